#!/bin/sh
# Runs a libFuzzer binary for a few seconds from a seed corpus. New inputs go to
# a scratch folder, so the seeds in the source tree stay as they are.
# Usage: run_fuzz.sh BINARY SEED_DIR WORK_DIR SECONDS
set -eu
binary=$1
seeds=$2
work=$3
seconds=$4
rm -rf "$work"
mkdir -p "$work"
cd "$work"
exec "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 "$work" "$seeds"
