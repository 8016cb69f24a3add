# shellcheck shell=bash disable=SC2154
# The cold floor section of bench/compare.sh (sourced by it; run after its
# timings and its fresh memory, which build bench/fresh_memory). Uses
# compare.sh's variables: build, tavrik, py, pause, runs, frames, real_cbf,
# median (the cold medians), have, and its extract_cmd.
#
# A cold run of any analysis that holds a frame's pixel values (4 bytes a
# pixel) and signal heights (8) takes those 12 bytes a pixel as fresh memory
# from the system. Per frame this prints what that fresh memory costs this
# machine after the pause and back to back (bench/fresh_memory, medians of
# 5), and a / c with a back to back (hyperfine, warmed up, no pause), where
# a process's memory costs what memory freed a moment ago does. A cold run
# does the warm run's work and also takes its arrays fresh; even with both
# cores sharing the page faults perfectly it takes no less than half of the
# two together, and never less than the warm run:
#   floor = max(a warm, (a warm + fresh cold - fresh warm) / 2) / c cold
# Where the floor is above a target on a / c, no analysis holding those
# arrays meets the target here at that hour.

# The median of the numbers given.
median_of() { printf '%s\n' "$@" | sort -n | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }'; }

# Median milliseconds of `fresh_memory MIB`, each run after the pause, then
# back to back: "cold warm". REQUIRES: fresh_memory built.
cold_floor_fresh_ms() {
  local mib=$1 cold=() warm=()
  for _ in 1 2 3 4 5; do
    sleep "$pause"
    cold+=("$("$build/bench/fresh_memory" "$mib" | awk '{ print $4 }')")
    warm+=("$("$build/bench/fresh_memory" "$mib" | awk '{ print $4 }')")
  done
  echo "$(median_of "${cold[@]}")" "$(median_of "${warm[@]}")"
}

# Median seconds of a and c back to back: "a c", or nothing when a run failed.
cold_floor_warm() {
  local image=$1 fits=$2
  hyperfine -N --warmup 2 --runs "$runs" --export-json warm.json \
    "$tavrik -ka 0 -kc 0 --outdir warm_out $image" "$(extract_cmd "$fits")" >/dev/null 2>&1 ||
    return 0
  $py -c 'import json; r = json.load(open("warm.json"))["results"]; print(r[0]["median"], r[1]["median"])'
}

cold_floor() {
  [ "${have[source-extractor]}" = 1 ] || return 0
  [ "${have[hyperfine]}" = 1 ] || return 0
  mkdir -p warm_out
  local rows=() kind size name pixels mib fresh warm
  for size in 2048 3072; do
    for kind in $frames; do
      name=${kind}${size}_001
      pixels=$((size * size))
      mib=$(((pixels * 12 + (1 << 20) - 1) >> 20))
      fresh=$(cold_floor_fresh_ms "$mib")
      warm=$(cold_floor_warm "$name.img" "$name.fits")
      rows+=("$name $mib $fresh ${median[c_${kind}${size}]:-0} ${warm:-0 0}")
    done
  done
  if [ -f real6m.fits ]; then
    pixels=$((2463 * 2527))
    mib=$(((pixels * 12 + (1 << 20) - 1) >> 20))
    fresh=$(cold_floor_fresh_ms "$mib")
    warm=$(cold_floor_warm "$real_cbf" real6m.fits)
    rows+=("real6m $mib $fresh ${median[r_extract]:-0} ${warm:-0 0}")
  fi
  printf '%s\n' "${rows[@]}" | $py -c '
import sys
print()
print("Cold floor: the pixel values and signal heights of a frame (12 bytes a pixel) as fresh memory,")
print("after the pause and back to back; tavrik -ka 0 -kc 0 (a) and source-extractor (c) back to")
print("back; c cold from the table above; floor = max(a warm, (a warm + fresh cold - fresh warm) / 2)")
print("/ c cold, the least a / c a cold run can take")
print("%-12s %5s %11s %11s %8s %8s %8s %11s" % ("frame", "MiB", "fresh cold", "fresh warm",
      "a warm", "c cold", "floor", "a/c warm"))
for line in sys.stdin:
    name, mib, cold, warm, c, a_warm, c_warm = line.split()
    cold, warm, c = float(cold), float(warm), float(c) * 1000
    a_warm, c_warm = float(a_warm) * 1000, float(c_warm) * 1000
    least = max(a_warm, (a_warm + cold - warm) / 2)
    floor = "%8.2f" % (least / c) if c > 0 and a_warm > 0 else "%8s" % "-"
    ratio = "%11.2f" % (a_warm / c_warm) if c_warm > 0 else "%11s" % "-"
    print("%-12s %5s %11.1f %11.1f %8.1f %8.1f %s %s" % (name, mib, cold, warm, a_warm, c, floor, ratio))
print("A floor above 0.60 puts a / c <= 0.60 out of reach of a cold run here at this hour (ms).")'
}
