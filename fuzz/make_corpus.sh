#!/bin/sh
# Regenerates the seed corpora under fuzz/corpus/ with the synthetic image
# generator: small valid SMV files of every pixel type and byte order, small
# MAR345 files (one with an overflow record), MAR300 files cut after the
# header record and a few rows (a whole MAR300 image is at least 2.9 MB) and
# small CBF files of every element type and byte order.
#
# usage: fuzz/make_corpus.sh [path to tavrik-gen]   (default: build/tavrik-gen)
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
gen=${1:-"$root/build/tavrik-gen"}
corpus="$root/fuzz/corpus"
[ -x "$gen" ] || { echo "make_corpus.sh: no generator at $gen" >&2; exit 1; }

# Few spots keep the tiny images from being all spot.
common="--spots 20 --seed 7"

rm -rf "$corpus"
mkdir -p "$corpus/fuzz_img_read_smv" "$corpus/fuzz_img_read_mar345" \
         "$corpus/fuzz_img_read_mar300" "$corpus/fuzz_img_read"

for type in unsigned_char signed_char unsigned_short signed_short unsigned_long signed_long; do
  "$gen" $common --slow 24 --fast 32 --type "$type" \
    -o "$corpus/fuzz_img_read_smv/${type}_le.img"
  "$gen" $common --slow 24 --fast 32 --type "$type" --big-endian \
    -o "$corpus/fuzz_img_read_smv/${type}_be.img"
done

# 32-bit word `value` in the byte order of the file's header words.
word() {
  if [ "$2" = big ]; then
    printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $(( ($1 >> 24) & 255 )) $(( ($1 >> 16) & 255 )) \
      $(( ($1 >> 8) & 255 )) $(( $1 & 255 )))"
  else
    printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $(( $1 & 255 )) $(( ($1 >> 8) & 255 )) \
      $(( ($1 >> 16) & 255 )) $(( ($1 >> 24) & 255 )))"
  fi
}

# MAR345, 32 x 32, in host order and swapped. The generator clips at 65535 and
# so writes no overflow record: the second pair gets one added by hand (count
# 1 in word 2, then the record at byte 4096: address 33, value 70000).
host=little
[ "$(printf '\001\000' | od -An -tu2 | tr -d ' ')" = 1 ] || host=big
for swap in "" --swap; do
  name=host; order=$host
  if [ -n "$swap" ]; then
    name=swapped
    if [ "$host" = little ]; then order=big; else order=little; fi
  fi
  out="$corpus/fuzz_img_read_mar345/mar345_${name}.img"
  "$gen" $common --size 32 --format mar345 $swap -o "$out"
  over="$corpus/fuzz_img_read_mar345/mar345_${name}_overflow.img"
  {
    head -c 8 "$out"
    word 1 "$order"
    tail -c +13 "$out" | head -c 4084
    word 33 "$order"
    word 70000 "$order"
    tail -c +4097 "$out"
  } > "$over"
done

# MAR300, 1200 x 1200 in every word layout, cut after the header record and
# three row records of 2400 bytes each.
for opts in "" "--swap" "--vax" "--swap --vax"; do
  name=mar300_$(echo "ieee $opts" | sed 's/ieee --vax/vax/; s/ --/_/g; s/ //g')
  "$gen" $common --size 1200 --format mar300 $opts -o "$corpus/full.tmp"
  head -c 9600 "$corpus/full.tmp" > "$corpus/fuzz_img_read_mar300/${name}_cut.img"
done
rm -f "$corpus/full.tmp"

# CBF, 24 rows of 500 pixels (one module gap along the fast axis), with bad
# pixels, every element type and both byte orders; a copy of each without
# Content-MD5 lets mutated data reach the decoder.
mkdir -p "$corpus/fuzz_img_read_cbf"
for type in signed_long unsigned_long signed_short unsigned_short; do
  for order in le be; do
    flag=""; [ "$order" = be ] && flag=--big-endian
    out="$corpus/fuzz_img_read_cbf/${type}_${order}.cbf"
    "$gen" $common --slow 24 --fast 500 --saturated 2 --modules --bad-pixels 5 --format cbf \
      --type "$type" $flag -o "$out"
    grep -av '^Content-MD5: ' "$out" > "${out%.cbf}_no_md5.cbf"
  done
done

# The dispatch target starts from every format.
cp "$corpus"/fuzz_img_read_smv/unsigned_short_le.img "$corpus"/fuzz_img_read_smv/signed_long_be.img \
   "$corpus"/fuzz_img_read_mar345/*.img "$corpus"/fuzz_img_read_mar300/*.img \
   "$corpus"/fuzz_img_read_cbf/signed_long_le.cbf "$corpus"/fuzz_img_read_cbf/signed_short_be_no_md5.cbf \
   "$corpus/fuzz_img_read/"

# Compressed frames: a selector byte (0: gzip, 1: bzip2) before the file, one
# member or stream, and two in a row.
mkdir -p "$corpus/fuzz_img_read_compressed"
compressed="$corpus/fuzz_img_read_compressed"
smv="$corpus/fuzz_img_read_smv/unsigned_short_le.img"
{ printf '\000'; gzip -9n < "$smv"; } > "$compressed/smv.gz"
{ printf '\001'; bzip2 -9 < "$smv"; } > "$compressed/smv.bz2"
for mar345 in "$corpus"/fuzz_img_read_mar345/*.img; do
  { printf '\000'; head -c 1000 "$mar345" | gzip -9n; tail -c +1001 "$mar345" | gzip -9n; } \
    > "$compressed/$(basename "$mar345" .img)_members.gz"
  break
done
cbf="$corpus/fuzz_img_read_cbf/signed_short_be_no_md5.cbf"
{ printf '\001'; head -c 2000 "$cbf" | bzip2 -9; tail -c +2001 "$cbf" | bzip2 -9; } \
  > "$compressed/cbf_streams.bz2"
