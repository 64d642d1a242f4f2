#!/usr/bin/env bash
# Runs nivelux-batch as a Slurm job array on this machine: starts munged, slurmctld and slurmd with
# a configuration of its own (state in a temporary folder, loopback only, no cgroups), submits the
# example job script over a generated folder, checks that every source was enhanced exactly once
# to the library's result, and stops the daemons it started whatever the outcome: at its end, on
# Ctrl-C, on SIGTERM or SIGHUP, and even when it is killed outright (ctest's timeout sends SIGKILL).
#
#   slurm_test.sh NIVELUX_BATCH LIBRARY_RESULT_CHECK JOB_SCRIPT
set -euo pipefail

# Every process this test starts, the daemons, the job steps slurmd starts and the tasks in them,
# carries the test's SLURM_CONF in its environment; no other process does, as the path is the
# test's own temporary folder. Prints their pids, leaving out the shell that asks.
processes_of() {
  local conf=$1 dir pid
  for dir in /proc/[0-9]*; do
    pid=${dir#/proc/}
    if [ "$pid" != $$ ] && [ "$pid" != "$BASHPID" ] &&
      grep -qszxF "SLURM_CONF=$conf" "$dir/environ"; then
      echo "$pid"
    fi
  done
}

# Whether process $1 still runs; one killed along with its parent stays a zombie until init
# collects it, which may take a while.
running() {
  local state
  state=$(sed 's/.*) //' "/proc/$1/stat" 2> /dev/null | cut -d' ' -f1) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}

# Sends SIGTERM to the given processes, then SIGKILL to any still there after 10 s.
stop_processes() {
  local pid left
  [ $# -gt 0 ] || return 0
  kill "$@" 2> /dev/null || true
  for _ in $(seq 50); do
    left=0
    for pid in "$@"; do
      running "$pid" && left=1
    done
    [ $left -eq 1 ] || return 0
    sleep 0.2
  done
  kill -9 "$@" 2> /dev/null || true
}

# Ends whatever is left of the test in folder $1 and removes the folder. Looks again after each
# round, for a step that slurmd was starting meanwhile.
sweep() {
  local pids
  for _ in 1 2 3 4 5; do
    pids=$(processes_of "$1/slurm.conf")
    [ -n "$pids" ] || break
    # shellcheck disable=SC2086  # one pid a word
    stop_processes $pids
  done
  rm -rf "$1"
}

# The watchdog: when the test with pid $2 ends by SIGKILL, no trap of its own runs; this one, in a
# session of its own (out of the reach of a kill of the test's process group or tree), then sweeps
# the folder. After any other end the folder is already gone and it has nothing to do.
if [ "${1-}" = --sweep-after ]; then
  while running "$2"; do
    sleep 1
  done
  [ -d "$3" ] && sweep "$3"
  exit 0
fi

batch=$1
check=$2
job_script=$3
tasks=4
photos=40
skip=77  # ctest's SKIP_RETURN_CODE

for tool in munged slurmctld slurmd sbatch sinfo python3 setsid; do
  if ! command -v "$tool" > /dev/null; then
    echo "SKIPPED: $tool is not installed (scripts/setup.sh --tests installs slurm-wlm and munge)"
    exit $skip
  fi
done

# The daemons run in the foreground as children of this shell (munged -F, slurmctld -D,
# slurmd -D), so that each one's pid is known the moment it starts, with no pid file to wait for,
# and a signal to the test's process group reaches them as well.
work=
daemons=()
start_daemon() {
  local name=$1
  shift
  "$@" > "$work/$name.out" 2>&1 &
  daemons+=($!)
}

show_logs() {
  local log
  [ -n "$work" ] || return 0
  for log in "$work"/*.log "$work"/*.out; do
    [ -f "$log" ] && { echo "== $log"; tail -n 30 "$log"; }
  done
}

# Runs once, however the test ends; a second Ctrl-C or SIGTERM does not cut it short.
cleaned_up=0
clean_up() {
  set +e
  trap '' HUP INT TERM
  [ $cleaned_up -eq 0 ] || return 0
  cleaned_up=1
  local i
  # slurmd first, munged last, as the others use it to the end.
  for ((i = ${#daemons[@]} - 1; i >= 0; i--)); do
    stop_processes "${daemons[i]}"
  done
  # The job steps and their tasks, which slurmd starts outside this shell's children.
  [ -z "$work" ] || sweep "$work"
}
finish() {
  local status=$?
  set +e
  [ $status -eq 0 ] || show_logs
  clean_up
  exit $status
}
interrupted() {
  echo "stopped by SIG$1"
  trap - EXIT
  clean_up
  exit $((128 + $2))
}
trap finish EXIT
trap 'interrupted HUP 1' HUP
trap 'interrupted INT 2' INT
trap 'interrupted TERM 15' TERM

work=$(mktemp -d /tmp/nivelux-slurm.XXXXXX)
chmod 755 "$work"
setsid -f bash "$0" --sweep-after $$ "$work" < /dev/null > /dev/null 2>&1
export SLURM_CONF=$work/slurm.conf

# Waits up to $1 seconds for the command that follows to succeed, and gives up at once should a
# daemon have ended.
wait_for() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds)) pid
  until "$@" > /dev/null 2>&1; do
    for pid in "${daemons[@]}"; do
      if ! running "$pid"; then
        echo "a daemon ended while waiting for: $*"
        return 1
      fi
    done
    if [ $SECONDS -ge $deadline ]; then
      echo "gave up after ${seconds}s waiting for: $*"
      return 1
    fi
    sleep 0.5
  done
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# munge, with a key of its own so that nothing outside the folder is needed.
head -c 1024 /dev/urandom > "$work/munge.key"
chmod 600 "$work/munge.key"
mkdir -m 700 "$work/munge"
start_daemon munged munged --foreground --force --key-file="$work/munge.key" \
  --socket="$work/munge/munge.socket" --pid-file="$work/munged.pid" \
  --log-file="$work/munged.log" --seed-file="$work/munged.seed"
wait_for 20 test -S "$work/munge/munge.socket"

host=$(hostname -s)
user=$(id -un)
memory=$(awk '/MemTotal/ { print int($2 / 1024 / 2) }' /proc/meminfo)
ctld_port=$(free_port)
slurmd_port=$(free_port)
while [ "$slurmd_port" = "$ctld_port" ]; do slurmd_port=$(free_port); done
mkdir -p "$work/state" "$work/spool"
cat > "$SLURM_CONF" << CONF
ClusterName=nivelux-test
SlurmctldHost=$host(127.0.0.1)
SlurmUser=$user
SlurmdUser=$user
AuthType=auth/munge
AuthInfo=socket=$work/munge/munge.socket
CredType=cred/munge
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
MpiDefault=none
NodeName=$host NodeAddr=127.0.0.1 CPUs=$(nproc) RealMemory=$memory State=UNKNOWN
PartitionName=test Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF
start_daemon slurmctld slurmctld -D -i
wait_for 30 sinfo -h
start_daemon slurmd slurmd -D
wait_for 60 bash -c "sinfo -h -N -o '%t' | grep -qE '^(idle|mix|alloc)'"

# Photos of the same names in two folders, to be kept apart in the output folder.
mkdir -p "$work/in" "$work/out"
python3 - "$work/in" "$photos" << 'PY'
import os, random, struct, sys
folder, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    random.seed(i)
    w, h = 48 + i % 5, 40
    row = (w * 3 + 3) // 4 * 4
    pixels = b"".join(
        bytes(min(255, (x * 5 + y * 3 + i * 7) % 200 + random.randrange(40)) for x in range(w * 3))
        + b"\0" * (row - w * 3) for y in range(h))
    header = b"BM" + struct.pack("<IHHI", 54 + len(pixels), 0, 0, 54) + struct.pack(
        "<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    path = os.path.join(folder, "eye%d" % (i % 2), "f%02d.bmp" % (i // 2))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    open(path, "wb").write(header + pixels)
PY

echo "submitting a job array of $tasks tasks over $photos photos"
# In the background, so that a signal to this shell alone is handled while the array runs.
NIVELUX_BATCH=$batch timeout 300 sbatch --wait --array=0-$((tasks - 1)) \
  --chdir="$work" --output="$work/job-%A_%a.out" \
  "$job_script" "$work/in" "$work/out" &
wait $!

# Every source once, in the task manifests, with its output; no other image in the folder.
python3 - "$work/in" "$work/out" "$tasks" > "$work/pairs.tsv" << 'PY'
import csv, glob, os, sys
inputs, out, tasks = sys.argv[1], sys.argv[2], int(sys.argv[3])
manifests = sorted(glob.glob(os.path.join(out, "nivelux-manifest-shard-*-of-%d.csv" % tasks)))
assert len(manifests) == tasks, manifests
done = {}
for manifest in manifests:
    with open(manifest, newline="") as f:
        for row in csv.DictReader(f):
            assert row["status"] == "done", row
            assert row["source"] not in done, "enhanced twice: " + row["source"]
            done[row["source"]] = row["output"]
sources = {os.path.join(root, name) for root, _, names in os.walk(inputs) for name in names}
assert set(done) == sources, sorted(sources ^ set(done))
outputs = {os.path.join(root, name) for root, _, names in os.walk(out)
           for name in names if name.endswith(".bmp")}
assert outputs == set(done.values()), sorted(outputs ^ set(done.values()))
for source, output in sorted(done.items()):
    rel = os.path.relpath(source, inputs)
    assert os.path.relpath(output, out) == rel[:-4] + "p.bmp", (source, output)
    print(source + "\t" + output)
PY
"$check" < "$work/pairs.tsv"
echo "every source enhanced exactly once by the job array"
