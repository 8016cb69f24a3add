# shellcheck shell=bash disable=SC2154
# The stream section of bench/compare.sh (sourced by it; `bench/compare.sh
# stream` runs it alone). Uses compare.sh's variables: repo, build, jobs,
# tavrik, gen, py; runs in compare.sh's work folder.
#
# 1. Rate: 200 frames of 2048^2 (ten generator frames, each under twenty
#    names) as CBF files in the page cache, screened with --jobs 2 -ka 0
#    -kc 0; then the same frames replayed by tavrik-replay (bslz4, encoded
#    before the clock starts) as fast as the receiver takes them into
#    --stream --jobs 2 -ka 0 -kc 0. Target: >= 0.9 x the files' frames/s.
# 2. Memory: the 200 frames replayed five times over (1000 frames); the
#    resident memory of tavrik, its receiving process and its workers after
#    row 200 and after row 1000 the same: tavrik and its workers within
#    1 MiB, the receiving process within what its queue holds.
# 3. Latency: 100 of the frames at 5 Hz; the median time from a frame's send
#    (tavrik-replay --send-times) to its row <= 1.5 x the rows' analysis time.
# 4. Eiger2 16M frames (4148 x 4362, 32-bit): per-frame times as one
#    worker screens it live, log and rows only; the processor time of the
#    run's own processes a frame; the cores that keep pace with 133 frames a
#    second.

now() { date +%s.%N; }

load_average() { cut -d' ' -f1-3 /proc/loadavg; }

# Starts tavrik-replay on a free local port with the given options, then
# the files after "--"; sets `endpoint` (printed once every frame is encoded)
# and `replay_pid`.
start_replay() {
  local options=()
  while [ "$1" != -- ]; do options+=("$1"); shift; done
  shift
  coproc replay { "$build/tavrik-replay" "${options[@]}" 'tcp://127.0.0.1:*' "$@"; }
  replay_pid=$replay_PID  # bash unsets replay_PID once the replay has ended
  read -r endpoint <&"${replay[0]}"
}

# Waits for the replay; one that still waits for a receiver once tavrik has
# ended (a run that failed) is ended, so that no sender outlives the bench.
finish_replay() {
  local _
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    kill -0 "$replay_pid" 2>/dev/null || break
    sleep 0.5
  done
  if kill -0 "$replay_pid" 2>/dev/null; then
    echo "  note: the replay had frames left; ended" >&2
    kill "$replay_pid"
  fi
  wait "$replay_pid" 2>/dev/null || true
}

stream_frames() {
  local i k
  rm -rf stream
  mkdir -p stream/frames stream/files stream/live stream/memory stream/latency stream/e16m
  for i in 0 1 2 3 4 5 6 7 8 9; do
    "$gen" --size 2048 --seed "$((40 + i))" --distance 150 --resolution 2.2 --ice 3.669 \
      --saturated 5 --hot 3 --format cbf -o "stream/frames/f${i}00.cbf" >/dev/null
    for k in $(seq -w 1 19); do ln "stream/frames/f${i}00.cbf" "stream/frames/f${i}$k.cbf"; done
  done
}

elapsed_since() { awk -v a="$1" -v b="$(now)" 'BEGIN { print b - a }'; }

# The files and the stream take turns, STREAM_ROUNDS rounds (default 3):
# this machine's speed drifts within minutes, and the two timed one after
# the other would each meet another speed. Medians of the rounds; the
# verdict takes the median of each round's own ratio, the two runs of a
# round being the nearest in time.
stream_rate() {
  local cbf_frames=(stream/frames/*.cbf) start files=() live=() round
  cat "${cbf_frames[@]}" >/dev/null  # into the page cache
  for round in $(seq "${STREAM_ROUNDS:-3}"); do
    start=$(now)
    "$tavrik" --jobs 2 -ka 0 -kc 0 --outdir stream/files "${cbf_frames[@]}" >/dev/null
    files+=("$(elapsed_since "$start")")
    start_replay --compression bslz4 -- "${cbf_frames[@]}"
    start=$(now)
    "$tavrik" --stream "$endpoint" --series 1 --jobs 2 -ka 0 -kc 0 --outdir stream/live >/dev/null ||
      echo "  note: the --stream run of round $round failed" >&2
    live+=("$(elapsed_since "$start")")
    finish_replay
  done
  $py - "${files[*]}" "${live[*]}" <<'PY'
import statistics, sys
files, live = ([float(t) for t in arg.split()] for arg in sys.argv[1:3])
f, l = statistics.median(files), statistics.median(live)
ratios = [a / b for a, b in zip(files, live)]
r = statistics.median(ratios)
print("Rate (200 frames of 2048^2, --jobs 2 -ka 0 -kc 0; medians of %d rounds in turns)" % len(files))
print("  CBF files in the page cache   %7.2f s  %6.2f frames/s   (rounds: %s s)"
      % (f, 200 / f, ", ".join("%.1f" % t for t in files)))
print("  --stream, bslz4, rate 0       %7.2f s  %6.2f frames/s   (rounds: %s s)"
      % (l, 200 / l, ", ".join("%.1f" % t for t in live)))
print("  stream / files, frames/s      %7.2f  (rounds: %s; medians' ratio %.2f)"
      % (r, ", ".join("%.2f" % x for x in ratios), f / l))
print("  (target >= 0.90)  %s" % ("met" if r >= 0.9 else "NOT met"))
PY
}

# The run ends --idle seconds after the last message, not at the series' end,
# so that the look after row 1000 finds every process still there, at rest.
# The receiving process may differ by its queue: it holds up to four queued
# messages and the one it hands over while the sender is ahead, none after
# the last frame.
stream_memory() {
  local cbf_frames=(stream/frames/*.cbf) largest queue_mib
  echo "Memory (1000 frames: the 200 replayed as 5 series; resident, from /proc)"
  mkdir -p stream/memory/messages
  "$build/tavrik-replay" --compression bslz4 --save stream/memory/messages stream/frames/f?00.cbf
  largest=$(stat -c %s stream/memory/messages/image_*.cbor | sort -n | tail -n 1)
  queue_mib=$(awk -v b="$largest" 'BEGIN { printf "%.1f", 5 * b / 1048576 }')
  start_replay --compression bslz4 --series 5 -- "${cbf_frames[@]}"
  $py "$repo/bench/stream_rows.py" memory --at 200,1000 --every 100 --queue-mib "$queue_mib" -- \
    "$tavrik" --stream "$endpoint" --idle 5 --jobs 2 -ka 0 -kc 0 --outdir stream/memory --json - ||
    echo "  not measured: the run failed"
  finish_replay
}

stream_latency() {
  local cbf_frames=(stream/frames/*[02468].cbf)  # 100 frames, all ten patterns
  echo "Latency (100 frames of 2048^2 at 5 Hz, bslz4, --jobs 2 -ka 0 -kc 0)"
  start_replay --compression bslz4 --rate 5 --send-times stream/latency/send_times.txt \
    -- "${cbf_frames[@]}"
  $py "$repo/bench/stream_rows.py" latency --send-times stream/latency/send_times.txt -- \
    "$tavrik" --stream "$endpoint" --series 1 --jobs 2 -ka 0 -kc 0 --outdir stream/latency --json - ||
    echo "  not measured: the run failed"
  finish_replay
}

# Four generator frames of an Eiger2 16M sent twice as one series of eight,
# to one worker (the other core is left to the run's own processes and the
# sender), as fast as it takes them, with -ka 0 -kc 0 and with default
# settings (a live run's default products are the log and the rows too).
# The processor time a frame is taken from the first row to the last; --idle
# is long enough for the first frame of a fresh worker.
stream_16m() {
  local master=stream/e16m/e16m_master.h5 settings
  "$gen" --slow 4362 --fast 4148 --seed 7 --distance 300 --resolution 2.2 --saturated 5 --hot 3 \
    --format nxmx --bit-depth 32 --modules --frames 4 -o "$master" >/dev/null
  for settings in "-ka 0 -kc 0" ""; do
    echo "Eiger2 16M (4148 x 4362, 32-bit, bslz4; 8 frames, --jobs 1${settings:+ $settings})"
    start_replay --compression bslz4 -- "$master" "$master"
    # shellcheck disable=SC2086
    $py "$repo/bench/stream_rows.py" cpu --at 1,8 --pace 133 -- \
      "$tavrik" --stream "$endpoint" --idle 10 --jobs 1 $settings --outdir stream/e16m --json - ||
      echo "  not measured: the run failed"
    finish_replay
  done
}

stream_bench() {
  cmake --build "$build" -j"$jobs" --target tavrik tavrik-gen tavrik-replay >/dev/null
  stream_frames
  echo "Stream (load average at the start: $(load_average))"
  stream_rate
  stream_memory
  stream_latency
  stream_16m
  echo "  (load average at the end: $(load_average))"
}
