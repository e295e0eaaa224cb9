#!/usr/bin/env bash
# What the restore test costs a nightly run: one run of "VynServices /BACKUP" over a generated
# database with TestRestore off and on, side by side in alternating order, at the default
# method and at the best one (the restore test goes on while the packer packs).
#
#   bench/restore-test.sh [ROUNDS] [SIZE_MB] [KIND]
#
# KIND is a kind of bench/make-database.sh (default mixed).
# The local server writes into the run's directory, as with FB_BackPath and Net_BackDir empty.
# VYN_BENCH_DIR sets where the database lives (default /var/tmp/vyn-bench).
set -euo pipefail
cd "$(dirname "$0")/.."

rounds="${1:-3}"
size_mb="${2:-240}"
kind="${3:-mixed}"
dir="${VYN_BENCH_DIR:-/var/tmp/vyn-bench}/restore"
password="${VYN_SYSDBA_PASSWORD:-vyn-local-test}"

bash scripts/firebird.sh start >/dev/null
cmake -B build -S . >/dev/null
cmake --build build -j2 --target VynServices >/dev/null

mkdir -p "$dir"
chmod 0777 "$dir"
database="$dir/${kind^^}$size_mb.FDB"
[ -f "$database" ] || bash bench/make-database.sh "$database" "$size_mb" --seed 61 --kind "$kind" >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/app" "$work/tmp" "$work/store"
chmod 0755 "$work"
chmod 1777 "$work/tmp"
cp build/bin/VynServices "$work/app/"

run() {  # TEST_RESTORE PACK_BEST
  printf '[Sets]\nDestDir=%s\nServerName=127.0.0.1\nTestRestore=%s\nPackBest=%s\n[SourceFiles]\n%s=SYSDBA;%s\n' \
    "$work/store" "$1" "$2" "$database" "$password" > "$work/app/Vyn.ini"
  seconds backup_now
}

backup_now() {
  TMPDIR="$work/tmp" "$work/app/VynServices" /BACKUP >/dev/null
}

# shellcheck source=bench/timing.sh
. bench/timing.sh

printf 'database: %s, %s MB, rounds: %s, load: %s\n' "$kind" "$(du -m "$database" | cut -f1)" "$rounds" \
  "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '| method | without | with the restore test | ratio |\n|---|---|---|---|\n'
for best in 0 1; do
  without=()
  with=()
  for round in $(seq 1 "$rounds"); do
    if [ $((round % 2)) -eq 1 ]; then
      without+=("$(run 0 "$best")")
      with+=("$(run 1 "$best")")
    else
      with+=("$(run 1 "$best")")
      without+=("$(run 0 "$best")")
    fi
  done
  a=$(printf '%s\n' "${without[@]}" | median)
  b=$(printf '%s\n' "${with[@]}" | median)
  printf '| %s | %.2f s | %.2f s | %.2f |\n' "$([ "$best" = 1 ] && echo 'best (-m5)' || echo 'default (-m3)')" \
    "$a" "$b" "$(echo "$b / $a" | bc -l)"
done
