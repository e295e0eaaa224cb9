#!/usr/bin/env bash
# The server backup benchmark: starts the local server, builds the large database once (kept
# for later runs), and compares ServerBackup with fbsvcmgr on it.
#
#   bench/server-backup.sh [ROUNDS]
#
# VYN_BENCH_DIR sets where the database lives (default /var/tmp/vyn-bench).
set -euo pipefail
cd "$(dirname "$0")/.."

rounds="${1:-5}"
dir="${VYN_BENCH_DIR:-/var/tmp/vyn-bench}"
database="$dir/large.fdb"

bash scripts/firebird.sh start
mkdir -p "$dir"
chmod 0777 "$dir"
[ -f "$database" ] || bash bench/make-database.sh "$database" 220 --seed 7
cmake -B build -S . >/dev/null
cmake --build build -j2 --target serverbackup_bench
build/bin/serverbackup_bench "$database" "$dir" "$rounds"
