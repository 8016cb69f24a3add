#!/bin/sh
# Regenerates the seed corpus of the Stream V2 message fuzz target: the
# messages tavrik-replay makes of small generator frames (12 x 16 pixels),
# one series for each compression, a CBF frame (signed pixels, a mask) and
# a stack (pixel_mask from the file).
#
# usage: fuzz/make_stream_corpus.sh [build folder]   (default: build)
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
gen="$build/tavrik-gen"
replay="$build/tavrik-replay"
corpus="$root/fuzz/corpus/fuzz_stream_message"
for program in "$gen" "$replay"; do
  [ -x "$program" ] || { echo "make_stream_corpus.sh: no program at $program" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -rf "$corpus"
mkdir -p "$corpus"
"$gen" --slow 12 --fast 16 --spots 4 --seed 7 --saturated 1 -o "$work/smv.img"
"$gen" --slow 12 --fast 16 --spots 4 --seed 7 --format cbf -o "$work/cbf.cbf"
"$gen" --slow 12 --fast 16 --spots 4 --seed 7 --format nxmx --frames 2 -o "$work/s_master.h5"
for compression in bslz4 lz4 none; do
  for source in smv.img cbf.cbf s_master.h5; do
    mkdir -p "$work/out"
    "$replay" --compression "$compression" --save "$work/out" "$work/$source"
    for message in "$work/out"/*.cbor; do
      cp "$message" "$corpus/${compression}_${source%%.*}_$(basename "$message")"
    done
    rm -rf "$work/out"
  done
done
