#!/usr/bin/env bash
# Runs nivelux-batch as a Slurm job array on this machine: starts munged, slurmctld and slurmd with
# a configuration of its own (state in a temporary folder, loopback only, no cgroups), submits the
# example job script over a generated folder, checks that every source was enhanced exactly once
# to the library's result, and stops the daemons it started whatever the outcome.
#
#   slurm_test.sh NIVELUX_BATCH LIBRARY_RESULT_CHECK JOB_SCRIPT
set -euo pipefail

batch=$1
check=$2
job_script=$3
tasks=4
photos=40
skip=77  # ctest's SKIP_RETURN_CODE

for tool in munged slurmctld slurmd sbatch sinfo python3; do
  if ! command -v "$tool" > /dev/null; then
    echo "SKIPPED: $tool is not installed (scripts/setup.sh installs slurm-wlm and munge)"
    exit $skip
  fi
done

work=$(mktemp -d /tmp/nivelux-slurm.XXXXXX)
chmod 755 "$work"

stop_daemons() {
  local pid_file pid
  for pid_file in "$work"/slurmd.pid "$work"/slurmctld.pid "$work"/munged.pid; do
    [ -s "$pid_file" ] || continue
    pid=$(cat "$pid_file")
    kill "$pid" 2> /dev/null || continue
    for _ in $(seq 50); do
      kill -0 "$pid" 2> /dev/null || break
      sleep 0.2
    done
    kill -9 "$pid" 2> /dev/null || true
  done
}
show_logs() {
  local log
  for log in "$work"/*.log "$work"/job-*.out; do
    [ -f "$log" ] && { echo "== $log"; tail -n 30 "$log"; }
  done
}
finish() {
  local status=$?
  [ $status -eq 0 ] || show_logs
  stop_daemons
  rm -rf "$work"
  exit $status
}
trap finish EXIT

# Waits up to $1 seconds for the command that follows to succeed.
wait_for() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  until "$@" > /dev/null 2>&1; do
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
munged --force --key-file="$work/munge.key" --socket="$work/munge/munge.socket" \
  --pid-file="$work/munged.pid" --log-file="$work/munged.log" --seed-file="$work/munged.seed"
wait_for 20 test -S "$work/munge/munge.socket"

host=$(hostname -s)
user=$(id -un)
memory=$(awk '/MemTotal/ { print int($2 / 1024 / 2) }' /proc/meminfo)
ctld_port=$(free_port)
slurmd_port=$(free_port)
while [ "$slurmd_port" = "$ctld_port" ]; do slurmd_port=$(free_port); done
mkdir -p "$work/state" "$work/spool"
export SLURM_CONF=$work/slurm.conf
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
slurmctld -i
wait_for 30 test -s "$work/slurmctld.pid"
slurmd
wait_for 30 test -s "$work/slurmd.pid"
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
NIVELUX_BATCH=$batch timeout 300 sbatch --wait --array=0-$((tasks - 1)) \
  --chdir="$work" --output="$work/job-%A_%a.out" \
  "$job_script" "$work/in" "$work/out"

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
