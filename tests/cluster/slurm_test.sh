#!/usr/bin/env bash
# A whole cluster run: starts a one-node Slurm of its own, submits a 4-shard
# array over 12 generator images with tavrik-slurm, waits for the merge job
# and compares the merged rows (their times aside), the rebuilt common spot
# file and every image's products with one single-process run of the same
# list. The images sit in a folder whose name has a space and a quote, so
# that every layer of quoting is crossed.
#
#   slurm_test.sh BUILD_DIR      (tavrik, tavrik-gen, tavrik-merge, tavrik-slurm there)
#
# Exit status 0 passed, 1 failed, 77 skipped: when the daemons cannot start
# here (no root, no packages, a container that forbids them); under CI=true
# that is a failure instead, so CI never passes without the run.
set -uo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/one_node_slurm.sh"

fail() {
  echo "FAIL: $*"
  exit 1
}
cannot_start() {
  if [ "${CI:-}" = true ]; then fail "$* (CI=true: the cluster run must take place)"; fi
  echo "SKIP: $*"
  exit 77
}

work=$(mktemp -d "${TMPDIR:-/tmp}/tavrik_slurm_XXXXXX") || fail "no temporary folder"
cleanup() {
  slurm_cluster_stop
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# --- the images --------------------------------------------------------------
data="$work/data set 'A'"
mkdir -p "$data" "$work/single" "$work/cluster"
images=()
for i in $(seq -w 1 12); do
  format=smv
  [ "$i" = 05 ] && format=mar345
  "$build/tavrik-gen" --size 384 --seed "$i" --distance 28 --resolution 2.2 --ice 3.669 \
    --saturated 1 --spots 150 --format "$format" -o "$data/frame $i.img" >/dev/null ||
    fail "tavrik-gen could not write frame $i"
  images+=("$data/frame $i.img")
done
# One unreadable file: no spot list, so nothing of it in the common spot file,
# and its shard exits non-zero, which the afterany dependency must let through.
head -c 3000 "$data/frame 08.img" >"$data/frame 08.tmp" && mv "$data/frame 08.tmp" "$data/frame 08.img"

options=(-k8 1 -k9 "common spots.txt" -kc 0)

# --- the single-process run --------------------------------------------------
(cd "$work/single" && "$build/tavrik" --outdir out --json single.jsonl "${options[@]}" \
  "${images[@]}" >console.txt 2>&1)
status=$?
[ -s "$work/single/single.jsonl" ] || fail "the single run wrote no rows (exit status $status)"

# --- the cluster run ---------------------------------------------------------
slurm_cluster_start "$work/slurm" || cannot_start "$slurm_error"
submitted=$(cd "$work/cluster" && "$build/tavrik-slurm" --shards 4 --outdir out \
  --sbatch "--time=5 --job-name='tavrik test'" -- "${options[@]}" "${images[@]}" 2>&1) ||
  fail "tavrik-slurm: $submitted"
array_id=$(awk '$1 == "shards" { print $2 }' <<<"$submitted")
merge_id=$(awk '$1 == "merge" { print $2 }' <<<"$submitted")
[ -n "$array_id" ] && [ -n "$merge_id" ] || fail "no job ids in: $submitted"
state=$(slurm_wait_job "$merge_id" 120) || fail "the merge job did not end within 120 s"
if [ "$state" != COMPLETED ]; then
  fail "merge job $state: $(cat "$work"/cluster/out/slurm-*-merge.out 2>/dev/null)"
fi

# --- the comparison ----------------------------------------------------------
without_seconds() { sed 's/,"seconds":[^,}]*,/,/; s/,"finished_at":"[^"]*"}$/}/' "$1"; }
cd "$work" || fail "no work folder"
diff <(without_seconds single/single.jsonl) <(without_seconds cluster/out/results.jsonl) >/dev/null ||
  fail "results.jsonl differs from the single run's rows:"$'\n'"$(diff <(without_seconds single/single.jsonl) <(without_seconds cluster/out/results.jsonl) | head -20)"
[ "$(wc -l <cluster/out/results.jsonl)" -eq 12 ] || fail "results.jsonl does not hold 12 rows"
cmp -s "single/common spots.txt" "cluster/common spots.txt" ||
  fail "the rebuilt common spot file differs from the single run's"
[ -s "single/common spots.txt" ] || fail "the common spot file is empty"
# Every product of the single run, byte for byte; the shards wrote spot lists
# per image and their own rows and job output besides.
for product in single/out/*; do
  name=${product#single/out/}
  cmp -s "$product" "cluster/out/$name" || fail "cluster/out/$name differs or is missing"
done
echo "PASS: 4 shards on a one-node Slurm (array $array_id, merge $merge_id) equal the single run"
