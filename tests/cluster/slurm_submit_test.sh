#!/usr/bin/env bash
# tavrik-slurm's submissions without a cluster: a stand-in sbatch records its
# options and the job script it reads, stand-ins for tavrik and tavrik-merge
# print the words they get, and running the recorded scripts shows the exact
# commands the tasks and the merge would run.
#
#   slurm_submit_test.sh SOURCE_DIR
set -uo pipefail
script=$1/tavrik/programs/slurm/tavrik-slurm
work=$(mktemp -d "${TMPDIR:-/tmp}/tavrik_submit_XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# tavrik-slurm, a tavrik and a tavrik-merge that print their words one a line,
# and an sbatch that keeps its options and script per call.
mkdir -p "$work/bin" "$work/path" "$work/run"
cp "$script" "$work/bin/tavrik-slurm"
for tool in tavrik tavrik-merge; do
  printf '#!/bin/sh\nprintf "%%s\\n" "%s" "$@"\n' "$tool" >"$work/bin/$tool"
done
cat >"$work/path/sbatch" <<'EOF'
#!/bin/sh
n=$(cat "$SBATCH_LOG/calls" 2>/dev/null || echo 0)
echo $((n + 1)) >"$SBATCH_LOG/calls"
printf '%s\n' "$@" >"$SBATCH_LOG/options_$n"
cat >"$SBATCH_LOG/script_$n"
echo "$((100 + n));cluster"
EOF
chmod +x "$work"/bin/* "$work/path/sbatch"
# Only these tools on PATH, so that the machine's own Slurm, if any, is not seen.
for tool in env bash sh xargs printf readlink dirname mkdir cat ls; do
  ln -s "$(type -P "$tool")" "$work/path/$tool"
done
export SBATCH_LOG=$work/log

# Submits in $work/run; the output in $work/out, the status in $status.
submit() {
  rm -rf "$SBATCH_LOG"
  mkdir -p "$SBATCH_LOG"
  (cd "$work/run" && PATH="$work/path" "$work/bin/tavrik-slurm" "$@") >"$work/out" 2>&1
  status=$?
}
# The words of recorded script $1 when run as array task $2.
words_of() {
  (cd "$work/run" && SLURM_ARRAY_TASK_ID=$2 sh "$SBATCH_LOG/script_$1")
}
expect_words() {  # what actual expected...
  local what=$1 actual=$2
  shift 2
  local expected
  expected=$(printf '%s\n' "$@")
  [ "$actual" = "$expected" ] || fail "$what:"$'\n'"$(diff <(echo "$expected") <(echo "$actual"))"
}

# Names with a space, a quote, a dollar and a backslash reach tavrik intact;
# -k9 goes to the merge as --spots, the tasks keep -k8 1.
odd=("it's \$HOME.img" 'a\b "c".img')
submit --shards 3 --outdir "out dir" --sbatch "--time=5 --job-name='my run'" -- \
  -k8 1 -k9 "all spots.txt" -kc 0 "${odd[@]}"
[ "$status" -eq 0 ] || fail "submission failed: $(cat "$work/out")"
expect_words "printed ids" "$(cat "$work/out")" "shards 100" "merge 101"
expect_words "task 2" "$(words_of 0 2)" tavrik --shard 2/3 --outdir "out dir" \
  --json "out dir/shard_2.jsonl" -k8 1 -kc 0 "${odd[@]}"
expect_words "merge" "$(words_of 1 "")" tavrik-merge -o "out dir/results.jsonl" \
  --spots "all spots.txt" "out dir/shard_0.jsonl" "out dir/shard_1.jsonl" "out dir/shard_2.jsonl"
expect_words "array options" "$(cat "$SBATCH_LOG/options_0")" --parsable --array=0-2 \
  --job-name=tavrik "--output=out dir/slurm-%A_%a.out" --time=5 "--job-name=my run"
expect_words "merge options" "$(cat "$SBATCH_LOG/options_1")" --parsable \
  --dependency=afterany:100 --job-name=tavrik-merge "--output=out dir/slurm-%j-merge.out" \
  --time=5 "--job-name=my run"
[ -d "$work/run/out dir" ] || fail "the output folder was not made"

# A common spot file is rebuilt only when tavrik would write it: the last
# -k8 decides, read as a leading number.
k8_cases=("1,0|" "0,1|--spots" "07x|--spots" "-0|" " +2|--spots" "on|")
for case in "${k8_cases[@]}"; do
  IFS=, read -r -a values <<<"${case%%|*}"
  spots=${case#*|}
  args=()
  for v in "${values[@]}"; do args+=(-k8 "$v"); done
  submit --shards 1 --outdir o -- "${args[@]}" -k9x common.txt a.img
  case $(words_of 1 "") in *--spots*) got=--spots ;; *) got="" ;; esac
  [ "$got" = "$spots" ] || fail "-k8 '${values[*]}' with -k9: merge got '$got', expected '$spots'"
  case $(words_of 0 0) in *-k9* | *common.txt*) fail "-k8 '${values[*]}': -k9 reached the task" ;; esac
done

# Refusals, each with its reason and no job submitted.
refusal() {  # expected-text args...
  local text=$1
  shift
  submit "$@"
  [ "$status" -eq 1 ] || fail "'$*' exited $status, not 1"
  grep -qF -- "$text" "$work/out" || fail "'$*' did not say '$text': $(cat "$work/out")"
  [ -z "$(ls "$SBATCH_LOG")" ] || fail "'$*' submitted a job"
}
refusal "--json is set by tavrik-slurm" --shards 2 --outdir o -- --json x.jsonl a.img
refusal "N must be a whole number" --shards 0 --outdir o a.img
refusal "--outdir DIR is needed" --shards 2 a.img
refusal "no images" --shards 2 --outdir o --
refusal "unbalanced quotes" --shards 2 --outdir o --sbatch "--comment='x" a.img
rm "$work/path/sbatch"
refusal "sbatch not found" --shards 2 --outdir o a.img

[ "$failures" -eq 0 ] && echo "PASS" || exit 1
