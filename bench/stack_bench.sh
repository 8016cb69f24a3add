# shellcheck shell=bash disable=SC2154
# The stack section of bench/compare.sh (sourced by it; `bench/compare.sh
# stack` runs it alone). Uses compare.sh's variables: repo, build, jobs,
# tavrik, gen, py, pause; runs in compare.sh's work folder.
#
# One stack of STACK_FRAMES (default 50) Eiger2 16M frames (4148 x 4362,
# 32-bit, bslz4, module gaps, the master's pixel_mask deflated), of default
# frames and of --low-count frames, screened by one process with
# --jobs 1 -ka 0 -kc 0: each frame's own "seconds" from its row; the median
# (targets 0.35 s default, 0.45 s low count) and the first frame against it
# (target 1.3 x), with what the first frame's arrays cost as fresh memory
# (cold_floor_fresh_ms of bench/cold_floor.sh, whose median_of it uses too). Then `--frames 2:2` alone,
# whole process, wall time, after the pause a cold start takes (target
# 1.2 s), medians of STACK_RUNS runs (default 5).

stack_make() {
  local kind=$1 master=$2
  local options=(--slow 4362 --fast 4148 --seed 11 --distance 300 --resolution 2.2 --saturated 5
                 --hot 3 --format nxmx --bit-depth 32 --modules --frames "${STACK_FRAMES:-50}")
  if [ "$kind" = low-count ]; then options+=(--low-count); fi
  [ -f "$master" ] || "$gen" "${options[@]}" -o "$master" >/dev/null
}

# Prints "median first" of the rows' seconds of a whole-stack run.
stack_frame_seconds() {
  "$tavrik" --jobs 1 -ka 0 -kc 0 --outdir stack/out --json - "$1" 2>/dev/null |
    $py -c '
import json, statistics, sys
seconds = [json.loads(line)["seconds"] for line in sys.stdin if line.strip()]
print("%.3f %.3f %d" % (statistics.median(seconds), seconds[0], len(seconds)))'
}

# Median wall seconds of `--frames 2:2` runs, each after the pause.
stack_second_frame_alone() {
  local master=$1 start times=()
  for _ in $(seq "${STACK_RUNS:-5}"); do
    sleep "$pause"
    start=$(date +%s.%N)
    "$tavrik" --jobs 1 -ka 0 -kc 0 --frames 2:2 --outdir stack/out "$master" >/dev/null 2>&1
    times+=("$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { print b - a }')")
  done
  median_of "${times[@]}"
}

stack_bench() {
  local kind master median first count limit alone
  cmake --build "$build" -j"$jobs" --target tavrik tavrik-gen fresh_memory >/dev/null
  mkdir -p stack/out
  echo "Stacks of ${STACK_FRAMES:-50} Eiger2 16M frames, --jobs 1 -ka 0 -kc 0 (load average at the start: $(cut -d' ' -f1-3 /proc/loadavg))"
  # The first frame of a process takes a frame's pixel values and signal
  # heights (12 bytes a pixel) as fresh memory; the frames after it reuse
  # them. With both cores sharing the page faults perfectly, it takes no
  # less than half of that and a median frame's work together.
  local fresh warm
  read -r fresh warm < <(cold_floor_fresh_ms $(((4148 * 4362 * 12 + (1 << 20) - 1) >> 20)))
  for kind in default low-count; do
    master=stack/${kind}_master.h5
    stack_make "$kind" "$master"
    sleep "$pause"
    read -r median first count < <(stack_frame_seconds "$master")
    alone=$(stack_second_frame_alone "$master")
    limit=0.35
    if [ "$kind" = low-count ]; then limit=0.45; fi
    $py - "$kind" "$median" "$first" "$count" "$alone" "$limit" "$fresh" "$warm" <<'PY'
import sys
kind, median, first, count, alone, limit, fresh, warm = sys.argv[1], *map(float, sys.argv[2:])
met = lambda ok: "met" if ok else "NOT met"
print("  %s frames (%d): median %.3f s (target <= %.2f) %s; first %.3f s = %.2f x the median (target <= 1.3) %s"
      % (kind, count, median, limit, met(median <= limit), first, first / median, met(first <= 1.3 * median)))
print("  %s --frames 2:2 alone, wall: %.2f s (target <= 1.2) %s" % (kind, alone, met(alone <= 1.2)))
least = max(median, (median + (fresh - warm) / 1000) / 2)
print("  %s first frame: its pixel values and signal heights fresh after the pause %.0f ms (%.0f back"
      " to back); the least a first frame can take, %.3f s = %.2f x the median" %
      (kind, fresh, warm, least, least / median))
PY
  done
}
