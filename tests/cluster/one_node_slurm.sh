# A one-node Slurm cluster of its own, for the cluster test and the cluster
# benchmark: munged, slurmctld and slurmd as root, with key, configuration,
# state, spool, sockets and logs in one temporary folder and ports of their
# own, so that nothing of the machine's own set-up is read or changed.
# Sourced by bash scripts (also under set -euo pipefail):
#
#   slurm_cluster_start DIR || { echo "$slurm_error"; ...; }   # exports SLURM_CONF
#   slurm_wait_job JOB_ID SECONDS                              # "COMPLETED", "FAILED", ...
#   slurm_cluster_stop                                         # by the recorded process ids
#
# The node has the machine's CPUs; a task takes one. Processes are tracked by
# their parent links (proctrack/linuxproc) and tasks are not bound (task/none):
# neither needs the cgroup hierarchy, which containers often keep read-only.

slurm_error=""
slurm_dir=""
slurm_pids=()
slurm_names=()
slurm_watchdog=""

# Two consecutive free TCP ports on this machine, picked at random.
_slurm_free_ports() {
  local port tries
  for ((tries = 0; tries < 50; ++tries)) do
    port=$((20000 + RANDOM % 30000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null &&
      ! (exec 3<>"/dev/tcp/127.0.0.1/$((port + 1))") 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  return 1
}

_slurm_fail() {
  slurm_error="one-node Slurm: $*"
  return 1
}

# Waits up to $2 tenths of a second for the command in $3... to succeed, while
# the process $1 lives; false when it died or the time ran out.
_slurm_wait_for() {
  local pid=$1 tenths=$2
  shift 2
  while ((tenths-- > 0)); do
    "$@" && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

_slurm_tail() {  # the last lines of a log, for the failure message
  tail -n 5 "$1" 2>/dev/null | sed 's/^/    /'
}

_slurm_node_idle() {
  [ "$(sinfo -h -n "$slurm_node" -o %t 2>/dev/null)" = idle ]
}

_slurm_write_conf() {
  local ports=$1
  cat >"$slurm_dir/slurm.conf" <<EOF
ClusterName=tavriktest
SlurmctldHost=$slurm_node
SlurmctldPort=$ports
SlurmdPort=$((ports + 1))
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$slurm_dir/munge/munge.socket
CredType=cred/munge
StateSaveLocation=$slurm_dir/state
SlurmdSpoolDir=$slurm_dir/spool
SlurmctldPidFile=$slurm_dir/slurmctld.pid
SlurmdPidFile=$slurm_dir/slurmd.pid
SlurmctldLogFile=$slurm_dir/log/slurmctld.log
SlurmdLogFile=$slurm_dir/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
MpiDefault=none
JobCompType=jobcomp/none
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
MailProg=/bin/true
# Start a job as soon as resources free up, not up to 3 s later in a batch.
SchedulerParameters=batch_sched_delay=0
NodeName=$slurm_node CPUs=$(nproc) RealMemory=100 State=UNKNOWN
PartitionName=debug Nodes=$slurm_node Default=YES MaxTime=INFINITE State=UP
EOF
}

# Kills the daemons when the calling script is gone without stopping them
# (killed by a test timeout, say), so that none outlives its test. It reads
# their ids from the file that _slurm_launch appends to.
_slurm_start_watchdog() {
  local owner=$$ list=$slurm_dir/daemon.pids
  (
    trap '' HUP INT TERM
    while kill -0 "$owner" 2>/dev/null; do sleep 1; done
    kill -TERM $(cat "$list") 2>/dev/null || true
    sleep 2
    kill -KILL $(cat "$list") 2>/dev/null || true
  ) </dev/null >/dev/null 2>&1 &
  slurm_watchdog=$!
}

# Starts a daemon in the foreground of a background job, its output in
# log/NAME.out, and records its process id.
_slurm_launch() {
  local name=$1
  shift
  "$@" >"$slurm_dir/log/$name.out" 2>&1 &
  slurm_pids+=($!)
  slurm_names+=("$name")
  echo $! >>"$slurm_dir/daemon.pids"
}

# The name of a daemon that has stopped, if any.
_slurm_stopped_daemon() {
  local i
  for i in "${!slurm_pids[@]}"; do
    if ! kill -0 "${slurm_pids[i]}" 2>/dev/null; then
      echo "${slurm_names[i]}"
      return 0
    fi
  done
  return 1
}

slurm_cluster_start() {
  slurm_dir=$1
  [ "$(id -u)" -eq 0 ] || { _slurm_fail "needs root (slurmd runs jobs as their users)"; return 1; }
  local tool
  for tool in munged mungekey slurmctld slurmd sbatch sinfo squeue scontrol; do
    command -v "$tool" >/dev/null 2>&1 ||
      { _slurm_fail "$tool not found (Debian packages slurm-wlm and munge)"; return 1; }
  done
  slurm_node=$(hostname -s 2>/dev/null || hostname)
  local ports
  ports=$(_slurm_free_ports) || { _slurm_fail "no free TCP ports"; return 1; }
  # munged wants its socket folder open to all and its key private.
  mkdir -p "$slurm_dir"/{munge,state,spool,log} && chmod 755 "$slurm_dir" "$slurm_dir/munge" ||
    { _slurm_fail "cannot make folders in $slurm_dir"; return 1; }
  mungekey -c -k "$slurm_dir/munge.key" 2>"$slurm_dir/log/mungekey.log" ||
    dd if=/dev/urandom of="$slurm_dir/munge.key" bs=128 count=1 2>/dev/null ||
    { _slurm_fail "cannot make a munge key"; return 1; }
  chmod 600 "$slurm_dir/munge.key"
  _slurm_write_conf "$ports"
  export SLURM_CONF=$slurm_dir/slurm.conf

  : >"$slurm_dir/daemon.pids"
  _slurm_start_watchdog
  _slurm_launch munged munged -F --force --socket="$slurm_dir/munge/munge.socket" \
    --key-file="$slurm_dir/munge.key" --pid-file="$slurm_dir/munge/munged.pid" \
    --log-file="$slurm_dir/log/munged.log" --seed-file="$slurm_dir/munge/munged.seed"
  _slurm_wait_for "${slurm_pids[0]}" 100 test -S "$slurm_dir/munge/munge.socket" || {
    _slurm_fail "munged did not start:"$'\n'"$(_slurm_tail "$slurm_dir/log/munged.out")"
    return 1
  }
  _slurm_launch slurmctld slurmctld -D -f "$SLURM_CONF"
  _slurm_launch slurmd slurmd -D -N "$slurm_node" -f "$SLURM_CONF"
  local tenths=300 name
  while ! _slurm_node_idle; do
    if name=$(_slurm_stopped_daemon); then
      _slurm_fail "$name stopped while starting:"$'\n'"$(_slurm_tail "$slurm_dir/log/$name.out")"
      return 1
    fi
    if ((tenths-- <= 0)); then
      _slurm_fail "node $slurm_node not idle after 30 s (state: $(sinfo -h -o %t 2>&1)):"$'\n'"$(_slurm_tail "$slurm_dir/log/slurmctld.log")"$'\n'"$(_slurm_tail "$slurm_dir/log/slurmd.log")"
      return 1
    fi
    sleep 0.1
  done
}

# Waits until the job has left the queue, at most $2 seconds; prints its final
# state (COMPLETED, FAILED, CANCELLED, TIMEOUT, ...). False when time ran out.
slurm_wait_job() {
  local id=$1 tenths=$(($2 * 10)) state
  while ((tenths-- > 0)); do
    state=$(scontrol show job "$id" 2>/dev/null | sed -n 's/.*JobState=\([A-Z_]*\).*/\1/p') || true
    case $state in
      PENDING | RUNNING | CONFIGURING | COMPLETING | SUSPENDED | REQUEUED | "") sleep 0.1 ;;
      *) echo "$state"; return 0 ;;
    esac
  done
  echo "TIMEOUT_WAITING"
  return 1
}

slurm_cluster_stop() {
  if [ ${#slurm_pids[@]} -gt 0 ]; then
    # Jobs still queued or running end first, so that no task outlives the
    # node; asked of our own controller only, never of the machine's cluster.
    if [[ " ${slurm_names[*]} " == *" slurmctld "* ]]; then
      local conf=$slurm_dir/slurm.conf ids
      ids=$(SLURM_CONF=$conf squeue -h -o %i 2>/dev/null) || true
      if [ -n "$ids" ]; then SLURM_CONF=$conf scancel --full --quiet $ids 2>/dev/null || true; fi
    fi
    local pid tenths i
    for ((i = ${#slurm_pids[@]} - 1; i >= 0; --i)); do
      pid=${slurm_pids[i]}
      kill -TERM "$pid" 2>/dev/null || continue
      for ((tenths = 0; tenths < 50; ++tenths)); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
      done
      kill -KILL "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    done
  fi
  slurm_pids=()
  slurm_names=()
  if [ -n "$slurm_watchdog" ]; then
    kill -KILL "$slurm_watchdog" 2>/dev/null || true
    wait "$slurm_watchdog" 2>/dev/null || true
    slurm_watchdog=""
  fi
}
