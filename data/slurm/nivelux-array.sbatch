#!/bin/bash
# Enhances a folder of photos as a Slurm job array, each task taking its own share of the files.
#
#   sbatch --array=0-3 nivelux-array.sbatch INPUT_FOLDER OUTPUT_FOLDER [nivelux-batch options]
#
# Every task writes into OUTPUT_FOLDER (on storage all nodes share) with a manifest of its own;
# resubmitting the same array after a failure or a cancellation enhances only what is missing.
# NIVELUX_BATCH names the program if it is not on the PATH.
#SBATCH --job-name=nivelux
#SBATCH --cpus-per-task=1
#SBATCH --output=nivelux-%A_%a.out
set -euo pipefail

input=$1
output=$2
shift 2
count=${SLURM_ARRAY_TASK_COUNT:-$((SLURM_ARRAY_TASK_MAX - SLURM_ARRAY_TASK_MIN + 1))}

exec "${NIVELUX_BATCH:-nivelux-batch}" --resume \
  --shard "$SLURM_ARRAY_TASK_ID/$count" \
  --jobs "${SLURM_CPUS_PER_TASK:-1}" \
  --output-dir "$output" "$@" "$input"
