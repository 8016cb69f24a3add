#!/usr/bin/env bash
# Times tavrik as whole processes on generator images, side by side with
# peer tools doing comparable work on the same pixels: a source extractor on
# a FITS copy (spot finding), cjpeg on a PPM copy (JPEG encoding) and fabio
# (MAR345 decoding), and fabio and CBFlib on a CBF frame. Prints one table of
# medians (hyperfine's, and the frames' own runs taken in turns), the target ratios
# and the peak memory of a default run, and then the cold floor: what the
# analysis's pixel values and signal heights cost this machine as fresh
# memory, against source-extractor, beside a / c back to back
# (bench/cold_floor.sh).
#
# Every timed run of every tool comes 3 seconds after the run before it: a user
# screening one frame, or a worker starting, starts cold, and on a virtual
# machine the memory a process frees goes back to the host within about two
# seconds, so that back-to-back runs would find their pages warm.
#
#   bench/compare.sh            # installs what is missing, builds Release, runs
#   RUNS=20 bench/compare.sh    # more timed runs per command (default 10)
#   PAUSE=0 bench/compare.sh    # back to back (warm pages), for comparison
#   CLUSTER=0 bench/compare.sh  # leaves out the Slurm array
#   STREAM=0 bench/compare.sh   # leaves out the stream section
#   TAVRIK=/other/build/tavrik bench/compare.sh   # times another tavrik binary
#   bench/compare.sh stream     # the stream section alone (bench/stream_bench.sh)
#   bench/compare.sh stack      # the 50-frame Eiger2 16M stacks alone (bench/stack_bench.sh)
#
# Three kinds of frame at 2048^2 and 3072^2: the default frame (spots to
# 2.2 A, an ice ring, saturated spots), a low-background frame (40 counts at
# the beam, weak diffraction to 4.5 A) and a low-count frame of a
# photon-counting detector (mostly 0 to 5 counts).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
runs=${RUNS:-10}
pause=${PAUSE:-3}  # seconds before every timed run
build=$repo/build-bench
work=$build/compare
py=/usr/bin/python3   # the system Python, where python3-fabio installs
source bench/stream_bench.sh
source bench/stack_bench.sh
source bench/cold_floor.sh

# --- entry points: "stream" or "stack" runs that section alone ------------------
if [ "${1:-}" = stream ] || [ "${1:-}" = stack ]; then
  source scripts/setup-deps.sh
  tavrik_install_missing "${tavrik_build_packages[@]}"
  jobs=$(nproc 2>/dev/null || echo 2)
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTAVRIK_BUILD_TESTS=OFF \
    -DTAVRIK_BUILD_BENCH=ON >/dev/null
  tavrik=${TAVRIK:-$build/tavrik}
  gen=$build/tavrik-gen
  mkdir -p "$work"
  cd "$work"
  if [ "$1" = stream ]; then stream_bench; else stack_bench; fi
  exit 0
elif [ $# -gt 0 ]; then
  echo "usage: bench/compare.sh [stream|stack]" >&2
  exit 2
fi

# --- dependencies --------------------------------------------------------------
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
declare -A have
install_peer() {  # package name; a failure only leaves that peer out
  if dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; then
    have[$1]=1
  elif DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "$1" >/dev/null 2>&1; then
    have[$1]=1
  else
    echo "note: package $1 cannot be installed; its comparison is skipped" >&2
    have[$1]=0
  fi
}
source scripts/setup-deps.sh
tavrik_install_missing "${tavrik_packages[@]}"
$sudo apt-get update -qq || echo "note: apt-get update failed; using the package lists at hand" >&2
for pkg in hyperfine time source-extractor libjpeg-turbo-progs python3-fabio; do install_peer "$pkg"; done
if [ "${have[hyperfine]}" != 1 ]; then
  echo "hyperfine is needed for the timings" >&2
  exit 1
fi

# --- build -------------------------------------------------------------------
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTAVRIK_BUILD_TESTS=OFF \
  -DTAVRIK_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j"$jobs" --target tavrik tavrik-gen decode_image >/dev/null
tavrik=${TAVRIK:-$build/tavrik}
gen=$build/tavrik-gen
decode=$build/bench/decode_image
# CBFlib's reader is built only where libcbf-dev is installed.
cbflib=$build/bench/cbflib_read
cmake --build "$build" -j"$jobs" --target cbflib_read >/dev/null 2>&1 ||
  echo "note: CBFlib (libcbf-dev) is missing; its comparison is skipped" >&2

# --- images ------------------------------------------------------------------
rm -rf "$work"
mkdir -p "$work"
cd "$work"
frames="s lb lc"  # default, low background, low count
frame_options() {  # the same patterns as the micro-benchmarks
  case $1 in
    s) echo "--resolution 2.2 --ice 3.669 --saturated 5 --hot 3" ;;
    lb) echo "--background 40 --resolution 4.5 --spots 400" ;;
    lc) echo "--low-count" ;;
  esac
}
make_image() {  # kind size format file
  local kind=$1 size=$2 format=$3 file=$4
  local distance
  distance=$(awk -v s="$size" 'BEGIN { printf "%.4f", 150.0 * s / 2048.0 }')
  # shellcheck disable=SC2046
  "$gen" --size "$size" --seed 7 --distance "$distance" $(frame_options "$kind") \
    --format "$format" -o "$file" >/dev/null
}
for kind in $frames; do
  for size in 2048 3072; do make_image "$kind" "$size" smv "${kind}${size}_001.img"; done
done
make_image s 3450 mar345 m3450_001.img
# A Pilatus 6M frame: 2463 x 2527 pixels of 172 um, module gaps and 949 bad pixels.
"$gen" --slow 2527 --fast 2463 --pixel-size 0.172 --distance 300 --seed 7 --resolution 2.2 \
  --ice 3.669 --saturated 5 --hot 3 --modules --bad-pixels 949 --format cbf -o p6m_001.cbf >/dev/null

# The SMV pixels again as 16-bit FITS (BZERO 32768) and as an RGB PPM.
cat >convert.py <<'PY'
import array, sys

def read_smv(path):
    with open(path, "rb") as f:
        data = f.read()
    end = data.index(b"}")
    fields = {}
    for item in data[1:end].decode("ascii", "replace").split(";"):
        if "=" in item:
            key, value = item.split("=", 1)
            fields[key.strip()] = value.strip()
    size1, size2 = int(fields["SIZE1"]), int(fields["SIZE2"])
    start = int(fields["HEADER_BYTES"])
    pixels = array.array("H")
    pixels.frombytes(data[start:start + 2 * size1 * size2])
    if fields.get("BYTE_ORDER", "little_endian") != sys.byteorder + "_endian":
        pixels.byteswap()
    return size1, size2, pixels

def card(text):
    return text.ljust(80).encode("ascii")

def write_fits(path, size1, size2, pixels):
    cards = [card("SIMPLE  = %20s" % "T"), card("BITPIX  = %20d" % 16),
             card("NAXIS   = %20d" % 2), card("NAXIS1  = %20d" % size1),
             card("NAXIS2  = %20d" % size2), card("BZERO   = %20d" % 32768),
             card("BSCALE  = %20d" % 1), card("END")]
    header = b"".join(cards)
    header += b" " * (-len(header) % 2880)
    stored = array.array("H", (p ^ 0x8000 for p in pixels))  # v - 32768 as two's complement
    if sys.byteorder == "little":
        stored.byteswap()  # FITS is big-endian
    body = stored.tobytes()
    body += b"\0" * (-len(body) % 2880)
    with open(path, "wb") as f:
        f.write(header + body)

def write_ppm(path, size1, size2, pixels):
    # Inverted grey level of the count, as tavrik renders it: background light.
    table = bytes(255 - min(v, 255) for v in range(256)) + b"\0" * (65536 - 256)
    grey = bytes(table[v] for v in pixels)
    rgb = bytearray(3 * len(grey))
    rgb[0::3] = grey
    rgb[1::3] = grey
    rgb[2::3] = grey
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (size1, size2))
        f.write(rgb)

for name in sys.argv[1:]:
    size1, size2, pixels = read_smv(name + ".img")
    write_fits(name + ".fits", size1, size2, pixels)
    write_ppm(name + ".ppm", size1, size2, pixels)
PY
# shellcheck disable=SC2046
$py convert.py $(for kind in $frames; do echo "${kind}2048_001 ${kind}3072_001"; done)

printf 'X_IMAGE\nY_IMAGE\nFLUX_AUTO\n' >extract.param
: >empty.sex
extract_cmd() {
  echo "source-extractor $1 -c empty.sex -FILTER N -DETECT_THRESH 3.5 -ANALYSIS_THRESH 3.5" \
    "-DETECT_MINAREA 5 -BACK_SIZE 64 -CATALOG_TYPE ASCII_HEAD -CHECKIMAGE_TYPE NONE" \
    "-PARAMETERS_NAME extract.param -CATALOG_NAME /dev/null -VERBOSE_TYPE QUIET"
}

# --- timings -----------------------------------------------------------------
declare -A median
time_cmd() {  # key command
  hyperfine -N --warmup 1 --prepare "sleep $pause" --runs "$runs" --export-json "t_$1.json" \
    "$2" >/dev/null 2>&1 || {
    echo "note: '$2' failed; left out" >&2
    return 0
  }
  median[$1]=$($py -c 'import json,sys; print("%.4f" % json.load(open(sys.argv[1]))["results"][0]["median"])' "t_$1.json")
}
# Commands whose times are compared with each other run in turns, one run of
# each per round, each after the pause: this machine's speed drifts within
# minutes, and commands timed one after another would each meet another speed.
time_together() {  # key command [key command ...]
  local out
  out=$($py - "$runs" "$pause" "$@" <<'PY'
import shlex, statistics, subprocess, sys, time
runs, pause = int(sys.argv[1]), float(sys.argv[2])
pairs = list(zip(sys.argv[3::2], sys.argv[4::2]))
times = {key: [] for key, _ in pairs}
for turn in range(runs + 1):  # a round of warmup: the files in the page cache
    for key, command in pairs:
        time.sleep(pause)
        start = time.perf_counter()
        done = subprocess.run(shlex.split(command), stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
        if done.returncode != 0:
            times[key] = None
        elif turn >= 1 and times[key] is not None:
            times[key].append(time.perf_counter() - start)
for key, t in times.items():
    if t:
        print(key, "%.4f" % statistics.median(t))
    else:
        print("note: '%s' failed; left out" % key, file=sys.stderr)
PY
  )
  while read -r key value; do median[$key]=$value; done <<<"$out"
}
# Per frame: the analysis (a), source-extractor (c), the default run with its
# two JPEGs (b) and one cjpeg encode of the frame (d), all in turns.
cjpeg_cmd() { echo "cjpeg -quality 60 -outfile $1.cjpeg.jpg $1.ppm"; }  # not tavrik's STEM.jpg
for size in 2048 3072; do
  together=()
  for kind in $frames; do
    name=${kind}${size}_001
    together+=("a_${kind}$size" "$tavrik -ka 0 -kc 0 $name.img" "b_${kind}$size" "$tavrik $name.img")
    if [ "${have[source-extractor]}" = 1 ]; then
      together+=("c_${kind}$size" "$(extract_cmd "$name.fits")")
    fi
    if [ "${have[libjpeg-turbo-progs]}" = 1 ]; then together+=("d_${kind}$size" "$(cjpeg_cmd "$name")"); fi
  done
  time_together "${together[@]}"
done
time_cmd e_tavrik "$decode m3450_001.img"
if [ "${have[python3-fabio]}" = 1 ]; then
  time_cmd e_fabio "$py -c \"import fabio; fabio.open('m3450_001.img').data\""
  time_cmd e_import "$py -c \"import fabio\""
fi

# CBF: tavrik's whole read (Content-MD5 checked) after the heap preparation
# tavrik makes before it reads, and the plain read; CBFlib without its digest
# check; fabio in one process, its import time taken off below.
time_cmd f_tavrik "$decode --prepare-heap p6m_001.cbf"
time_cmd f_plain "$decode p6m_001.cbf"
if [ -x "$cbflib" ]; then time_cmd f_cbflib "$cbflib p6m_001.cbf"; fi
if [ "${have[python3-fabio]}" = 1 ]; then
  time_cmd f_fabio "$py -c \"import fabio; fabio.open('p6m_001.cbf').data\""
fi

# The analysis of that frame (-ka 0 -kc 0) against source-extractor on its
# pixels as 32-bit FITS, module gaps and bad pixels written as 0; the same for
# the real Pilatus 6M frame beside the repository when it is there. The FITS
# copies are written through fabio's CBF reader.
real_cbf=$repo/../shared/data/real/pilatus6m_x06sa_run2_1_00148.cbf
if [ "${have[python3-fabio]}" = 1 ]; then
  cat >cbf_fits.py <<'PY'
import sys
import fabio
import numpy

for source, target in zip(sys.argv[1::2], sys.argv[2::2]):
    data = fabio.open(source).data.astype(numpy.int64)
    data[data < 0] = 0
    # The PPM copy for cjpeg: inverted grey of the count, as for the SMV frames.
    grey = (255 - numpy.minimum(data, 255)).astype(numpy.uint8)
    with open(target[:-len(".fits")] + ".ppm", "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (grey.shape[1], grey.shape[0]))
        f.write(numpy.repeat(grey, 3).tobytes())
    rows, columns = data.shape
    cards = ["SIMPLE  = %20s" % "T", "BITPIX  = %20d" % 32, "NAXIS   = %20d" % 2,
             "NAXIS1  = %20d" % columns, "NAXIS2  = %20d" % rows, "END"]
    header = b"".join(card.ljust(80).encode("ascii") for card in cards)
    header += b" " * (-len(header) % 2880)
    body = data.astype(">i4").tobytes()
    body += b"\0" * (-len(body) % 2880)
    with open(target, "wb") as f:
        f.write(header + body)
PY
  if [ -f "$real_cbf" ]; then
    $py cbf_fits.py p6m_001.cbf p6m_001.fits "$real_cbf" real6m.fits
  else
    echo "note: $real_cbf is absent; the real Pilatus frame is left out" >&2
    $py cbf_fits.py p6m_001.cbf p6m_001.fits
  fi
  time_cmd p_tavrik "$tavrik -ka 0 -kc 0 p6m_001.cbf"
  if [ "${have[source-extractor]}" = 1 ]; then time_cmd p_extract "$(extract_cmd p6m_001.fits)"; fi
  if [ -f real6m.fits ]; then
    # Products of the default run go here, not beside the shared frame.
    together=(r_tavrik "$tavrik -ka 0 -kc 0 --outdir real_out $real_cbf"
              r_default "$tavrik --outdir real_out $real_cbf")
    if [ "${have[source-extractor]}" = 1 ]; then together+=(r_extract "$(extract_cmd real6m.fits)"); fi
    if [ "${have[libjpeg-turbo-progs]}" = 1 ]; then together+=(r_cjpeg "$(cjpeg_cmd real6m)"); fi
    time_together "${together[@]}"
  fi
else
  echo "note: python3-fabio is missing; the CBF analysis comparison is skipped" >&2
fi

rss_kb=0
if [ "${have[time]}" = 1 ]; then
  rss_kb=$(/usr/bin/time -v "$tavrik" s3072_001.img 2>&1 >/dev/null |
    awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }')
fi

# --- table -------------------------------------------------------------------
$py - "$rss_kb" <<PY
import sys
m = {k: float(v) for k, v in [$(for k in "${!median[@]}"; do printf '("%s","%s"),' "$k" "${median[$k]}"; done)]}
rss_kb = int(sys.argv[1] or 0)
ms = lambda k: "%9.1f" % (m[k] * 1000) if k in m else "        -"
print("Medians of %s runs, each %s s after the last (hyperfine; a frame's a, b, c and d in turns), ms"
      % ("$runs", "$pause"))
print("%-52s %9s %9s" % ("", "2048^2", "3072^2"))
rows = [("a  tavrik -ka 0 -kc 0 (analysis and log), default", "a_s"),
        ("   the same, low-background frame", "a_lb"),
        ("   the same, low-count frame", "a_lc"),
        ("b  tavrik (analysis, log, two JPEGs), default", "b_s"),
        ("   the same, low-background frame", "b_lb"),
        ("   the same, low-count frame", "b_lc"),
        ("c  source-extractor on the FITS copy, default", "c_s"),
        ("   the same, low-background frame", "c_lb"),
        ("   the same, low-count frame", "c_lc"),
        ("d  cjpeg -quality 60 on the PPM copy, default", "d_s"),
        ("   the same, low-background frame", "d_lb"),
        ("   the same, low-count frame", "d_lc")]
for label, key in rows:
    print("%-52s %s %s" % (label, ms(key + "2048"), ms(key + "3072")))
print("%-52s %9s %s" % ("e  tavrik decode, MAR345 3450^2", "", ms("e_tavrik")))
print("%-52s %9s %s" % ("   python3 -c 'import fabio; fabio.open(f).data'", "", ms("e_fabio")))
print("%-52s %9s %s" % ("   python3 -c 'import fabio'", "", ms("e_import")))
def fabio_alone(key):  # a fabio run less its import time
    return m[key] - m["e_import"] if key in m and "e_import" in m else None
def fabio_row(value):
    print("%-52s %9s %s" % ("   fabio decode alone (difference)", "",
                             "%9.1f" % (value * 1000) if value is not None else "        -"))
fabio = fabio_alone("e_fabio")
fabio_row(fabio)
print("%-52s %9s %s" % ("f  tavrik CBF read, MD5 checked, 2463 x 2527", "", ms("f_tavrik")))
print("%-52s %9s %s" % ("   the same without the heap preparation", "", ms("f_plain")))
print("%-52s %9s %s" % ("   CBFlib read, no digest check", "", ms("f_cbflib")))
fabio_cbf = fabio_alone("f_fabio")
fabio_row(fabio_cbf)
print("%-52s %9s %s" % ("p  tavrik -ka 0 -kc 0 on that frame", "", ms("p_tavrik")))
print("%-52s %9s %s" % ("   source-extractor on its FITS copy (gaps 0)", "", ms("p_extract")))
print("%-52s %9s %s" % ("   the same two on the real Pilatus 6M frame", ms("r_tavrik"), ms("r_extract")))
print("%-52s %9s %s" % ("   its default run (b) and cjpeg on its PPM copy (d)", ms("r_default"),
                         ms("r_cjpeg")))
print()
print("Targets")
def verdict(name, value, limit, text):
    if value is None:
        print("  %-50s %s" % (name, "not measured"))
    else:
        print("  %-50s %7.2f  (target <= %.2f)  %s" % (name, value, limit,
              "met" if value <= limit else "NOT met") + ("  " + text if text else ""))
ratio = lambda x, y: m[x] / m[y] if x in m and y in m else None
frame_names = (("s", "default"), ("lb", "low background"), ("lc", "low count"))
for size in ("2048", "3072"):
    for key, name in frame_names:
        verdict("a / c  (%s, %s)" % (name, size), ratio("a_" + key + size, "c_" + key + size),
                0.6, "")
    for key, name in frame_names[1:]:
        verdict("a(%s) / a(default)  (%s)" % (name, size),
                ratio("a_" + key + size, "a_s" + size), 1.2, "")
    for key, name in frame_names:
        a, b, d = (m.get(k + "_" + key + size) for k in "abd")
        verdict("b / (a + 1.5 x 2 x d)  (%s, %s)" % (name, size),
                b / (a + 3.0 * d) if a and b and d else None, 1.0, "")
verdict("a(3072) / a(2048)", ratio("a_s3072", "a_s2048"), 2.5, "(pixel ratio 2.25)")
verdict("e: tavrik decode / fabio decode",
        m["e_tavrik"] / fabio if fabio and "e_tavrik" in m else None, 1.0, "")
peers = [v for v in (m.get("f_cbflib"), fabio_cbf) if v]
verdict("f: tavrik CBF read / faster peer",
        m["f_tavrik"] / min(peers) if peers and "f_tavrik" in m else None, 0.75, "")
verdict("p: CBF analysis / source-extractor", ratio("p_tavrik", "p_extract"), 0.6, "")
verdict("   the same, real Pilatus 6M frame", ratio("r_tavrik", "r_extract"), 0.6, "")
a, b, d = m.get("r_tavrik"), m.get("r_default"), m.get("r_cjpeg")
verdict("b / (a + 1.5 x 2 x d)  (real Pilatus 6M frame)",
        b / (a + 3.0 * d) if a and b and d else None, 1.0, "")
pixels = 3072 * 3072
# A one-frame run's peak memory against 15 bytes a pixel plus 16 MiB.
verdict("peak memory of b on 3072^2, (bytes - 16 MiB)/pixel",
        (rss_kb * 1024.0 - (16 << 20)) / pixels if rss_kb else None, 15.0,
        "(%.1f MiB)" % (rss_kb / 1024.0) if rss_kb else "")
PY

# --- fresh memory -----------------------------------------------------------------
# What this machine charges for fresh memory, after the pause and back to
# back: a cold run pays it for every array of the analysis, and on a virtual
# machine that hands freed memory back to its host it can cost more than the
# analysis itself.
cmake --build "$build" -j"$jobs" --target fresh_memory >/dev/null
read -r fresh_cold fresh_warm < <(cold_floor_fresh_ms 128)
printf '\nFresh memory, 128 MiB with huge pages advised, medians of 5: %s ms after the pause, %s ms back to back\n' \
  "$fresh_cold" "$fresh_warm"
cold_floor

# --- HDF5 image stacks ------------------------------------------------------------
# An Eiger2 16M frame (4148 x 4362, 32-bit, bitshuffle + LZ4, module gaps):
# decoding by decode_stack (open, read, widen to int, mask the gap value)
# against h5py reading the same frame through the same plugin, import
# excluded; and the analysis of the frame's pixels (-ka 0 -kc 0, on the SMV
# image of the same pattern: the same counts) against source-extractor.
cd "$repo"
install_peer python3-h5py
cmake --build "$build" -j"$jobs" --target decode_stack >/dev/null
cd "$work"
eiger2=(--slow 4362 --fast 4148 --seed 7 --distance 300 --resolution 2.2 --saturated 5 --hot 3)
"$gen" "${eiger2[@]}" --format nxmx --bit-depth 32 --modules -o e16m_master.h5
"$gen" "${eiger2[@]}" -o e16m_001.img
$py convert.py e16m_001
time_cmd s_decode "$build/bench/decode_stack e16m_data_000001.h5"
if [ "${have[python3-h5py]}" = 1 ]; then
  time_cmd s_h5py "$py -c \"import h5py; h5py.File('e16m_data_000001.h5', 'r')['/entry/data/data'][0]\""
  time_cmd s_import "$py -c \"import h5py\""
fi
time_cmd s_analysis "$tavrik -ka 0 -kc 0 e16m_001.img"
s_rss_kb=0
if [ "${have[time]}" = 1 ]; then
  s_rss_kb=$(/usr/bin/time -v "$tavrik" --frames 1:1 e16m_master.h5 2>&1 >/dev/null |
    awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }')
fi
if [ "${have[source-extractor]}" = 1 ]; then time_cmd s_extract "$(extract_cmd e16m_001.fits)"; fi

$py - <<PY
m = {k: float(v) for k, v in [$(for k in "${!median[@]}"; do printf '("%s","%s"),' "$k" "${median[$k]}"; done)]}
ms = lambda v: "%9.1f" % (v * 1000) if v is not None else "        -"
h5py_alone = m["s_h5py"] - m["s_import"] if "s_h5py" in m and "s_import" in m else None
print()
print("Eiger2 16M frame, 4148 x 4362, 32-bit bitshuffle + LZ4; medians of $runs runs, ms")
print("%-60s %s" % ("f  decode_stack (open, read, int pixels, mask)", ms(m.get("s_decode"))))
print("%-60s %s" % ("   python3 -c 'import h5py; h5py.File(f)[...][0]'", ms(m.get("s_h5py"))))
print("%-60s %s" % ("   python3 -c 'import h5py'", ms(m.get("s_import"))))
print("%-60s %s" % ("   h5py read alone (difference)", ms(h5py_alone)))
print("%-60s %s" % ("g  tavrik -ka 0 -kc 0 on the frame's pixels", ms(m.get("s_analysis"))))
print("%-60s %s" % ("   source-extractor on the FITS copy", ms(m.get("s_extract"))))
def verdict(name, value, limit):
    if value is None:
        print("  %-44s not measured" % name)
    else:
        print("  %-50s %7.2f  (target <= %.2f)  %s" % (name, value, limit,
              "met" if value <= limit else "NOT met"))
verdict("f: decode_stack / h5py read",
        m["s_decode"] / h5py_alone if h5py_alone and "s_decode" in m else None, 1.1)
verdict("g: analysis / source-extractor",
        m["s_analysis"] / m["s_extract"] if "s_analysis" in m and "s_extract" in m else None, 0.6)
rss_kb = $s_rss_kb
verdict("peak memory, default run of frame 1, (bytes - 16 MiB)/pixel",
        (rss_kb * 1024.0 - (16 << 20)) / (4148 * 4362) if rss_kb else None, 15.0)
if rss_kb:
    print("  (%.1f MiB)" % (rss_kb / 1024.0))
PY

# --- stacks: 50 Eiger2 16M frames screened by one process (bench/stack_bench.sh)
echo
stack_bench

# --- stream: frames received with --stream (bench/stream_bench.sh) -------------
if [ "${STREAM:-1}" = 1 ]; then
  echo
  stream_bench
fi

# --- cluster: a 4-shard Slurm array against one process -----------------------
# 100 frames of 2048^2 (ten generator frames, each under ten names), default
# products. One process with --jobs 1, then tavrik-slurm with 4 shards on a
# one-node Slurm started here (as in the cluster test), timed from submission
# to the end of the merge job. Needs root; without it the lines say why.
cluster_frames() {
  local i k
  mkdir -p cluster/frames
  for i in 0 1 2 3 4 5 6 7 8 9; do
    "$gen" --size 2048 --seed "$((20 + i))" --distance 150 --resolution 2.2 --ice 3.669 \
      --saturated 5 --hot 3 -o "cluster/frames/f${i}0.img" >/dev/null
    for k in 1 2 3 4 5 6 7 8 9; do ln "cluster/frames/f${i}0.img" "cluster/frames/f${i}$k.img"; done
  done
}
now() { date +%s.%N; }
cluster_bench() {
  cmake --build "$build" -j"$jobs" --target tavrik-merge >/dev/null
  cluster_frames
  local frames=(cluster/frames/*.img) start single slurm submitted merge_id state
  start=$(now)
  "$tavrik" --jobs 1 --outdir cluster/single --json cluster/single.jsonl "${frames[@]}" >/dev/null
  single=$(awk -v a="$start" -v b="$(now)" 'BEGIN { print b - a }')
  source "$repo/tests/cluster/one_node_slurm.sh"
  trap slurm_cluster_stop EXIT
  if ! slurm_cluster_start "$work/cluster/slurm"; then
    printf 'Cluster (100 frames of 2048^2)\n  1 process --jobs 1   %7.2f s  %6.2f frames/s\n' \
      "$single" "$(awk -v t="$single" 'BEGIN { print 100 / t }')"
    printf '  4-shard Slurm array  not measured: %s\n' "$slurm_error"
    return 0
  fi
  # A controller that has just started holds its first jobs about 2 s; a
  # cluster in service does not, so the clock starts once that has passed.
  sleep 4
  start=$(now)
  submitted=$("$build/tavrik-slurm" --shards 4 --outdir cluster/slurm_out -- "${frames[@]}")
  merge_id=$(awk '$1 == "merge" { print $2 }' <<<"$submitted")
  state=$(slurm_wait_job "$merge_id" 600)
  slurm=$(awk -v a="$start" -v b="$(now)" 'BEGIN { print b - a }')
  slurm_cluster_stop
  awk -v s="$single" -v c="$slurm" -v state="$state" 'BEGIN {
    print "Cluster (100 frames of 2048^2, default products; submission and merge included)"
    printf "  1 process --jobs 1           %7.2f s  %6.2f frames/s\n", s, 100 / s
    printf "  4-shard Slurm array, 1 node  %7.2f s  %6.2f frames/s  (merge job %s)\n", c, 100 / c, state
    r = s / c
    printf "  array / single, frames/s     %7.2f  (target >= 1.60)  %s\n", r, (r >= 1.6 ? "met" : "NOT met")
  }'
}
if [ "${CLUSTER:-1}" = 1 ]; then
  echo
  cluster_bench
fi
