#!/bin/sh
# Regenerates the seed corpus of the image-stack fuzz target with the
# generator: tiny NXmx data files (each a stack on its own) of every
# compression and both pixel widths, and a master file whose links lead
# nowhere once it is the fuzzer's input (the geometry is still parsed).
#
# usage: fuzz/make_stack_corpus.sh [path to tavrik-gen]   (default: build/tavrik-gen)
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
gen=${1:-"$root/build/tavrik-gen"}
corpus="$root/fuzz/corpus/fuzz_img_stack"
[ -x "$gen" ] || { echo "make_stack_corpus.sh: no generator at $gen" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -rf "$corpus"
mkdir -p "$corpus"
for compression in bslz4 lz4 deflate none; do
  for bits in 16 32; do
    "$gen" --format nxmx --slow 12 --fast 16 --spots 4 --seed 7 --frames 2 \
      --compression "$compression" --bit-depth "$bits" -o "$work/s_master.h5"
    cp "$work/s_data_000001.h5" "$corpus/data_${compression}_${bits}.h5"
  done
done
"$gen" --format nxmx --slow 12 --fast 16 --spots 4 --seed 7 --frames 3 --beam-x 0.5 \
  --beam-y 0.7 -o "$work/m_master.h5"
cp "$work/m_master.h5" "$corpus/master.h5"
