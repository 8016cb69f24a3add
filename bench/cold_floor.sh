# shellcheck shell=bash disable=SC2154
# The cold floor section of bench/compare.sh (sourced by it; run after its
# timings). Uses compare.sh's variables: build, tavrik, py, pause, runs,
# frames, median (the cold medians), have, and its extract_cmd.
#
# A cold run of any analysis that holds a frame's pixel values (4 bytes a
# pixel) and signal heights (8) takes those 12 bytes a pixel as fresh memory
# from the system. Per frame this prints what that fresh memory alone costs
# this machine after the pause (bench/fresh_memory, medians of 5), as a
# share of source-extractor's cold time c: where the share is above a
# target on a / c, no analysis holding those arrays can meet the target
# here at that hour. Beside it, a / c back to back (hyperfine, warmed up, no
# pause), where a process's memory costs what memory freed a moment ago
# does, as on a machine whose fresh pages are cheap.

# Median milliseconds of `fresh_memory MIB`, each run after the pause.
cold_floor_fresh_ms() {
  local mib=$1 times=()
  for _ in 1 2 3 4 5; do
    sleep "$pause"
    times+=("$("$build/bench/fresh_memory" "$mib" | awk '{ print $4 }')")
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }'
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
  cmake --build "$build" -j"$jobs" --target fresh_memory >/dev/null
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
print("Cold floor: the pixel values and signal heights (12 bytes a pixel) as fresh memory after the")
print("pause, against source-extractor cold (c); and a / c back to back, no pause")
print("%-14s %8s %10s %9s %12s %14s" % ("frame", "MiB", "fresh, ms", "c, ms", "fresh / c", "a / c warm"))
for line in sys.stdin:
    name, mib, fresh, c, a_warm, c_warm = line.split()
    fresh, c, a_warm, c_warm = float(fresh), float(c) * 1000, float(a_warm), float(c_warm)
    share = "%12.2f" % (fresh / c) if c > 0 else "%12s" % "-"
    warm = "%14.2f" % (a_warm / c_warm) if c_warm > 0 else "%14s" % "-"
    print("%-14s %8s %10.1f %9.1f %s %s" % (name, mib, fresh, c, share, warm))
print("A fresh / c above 0.60 puts a / c <= 0.60 out of reach of a cold run here at this hour.")'
}
