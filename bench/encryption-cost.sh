#!/usr/bin/env bash
# What an archive password costs a nightly run: "VynServices /BACKUP" over databases of three
# kinds, once with ArchivePassword set and once without, side by side in alternating order,
# medians per kind.
#
#   bench/encryption-cost.sh [ROUNDS] [SIZE_MB]
#
# Each run backs up one database through the local server and packs it at piar's default
# method (PackTest off, as the settings default). VYN_BENCH_DIR sets where the databases live
# (default /var/tmp/vyn-bench).
set -euo pipefail
cd "$(dirname "$0")/.."

rounds="${1:-5}"
size_mb="${2:-60}"
dir="${VYN_BENCH_DIR:-/var/tmp/vyn-bench}/encryption"
password="${VYN_SYSDBA_PASSWORD:-vyn-local-test}"

bash scripts/firebird.sh start >/dev/null
cmake -B build -S . >/dev/null
cmake --build build -j2 --target VynServices >/dev/null

mkdir -p "$dir/db"
chmod 0777 "$dir" "$dir/db"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
chmod 0755 "$work"

# shellcheck source=bench/timing.sh
. bench/timing.sh

# A host of its own per side, its settings beside it: the same database, with or without the
# archive password (written by hand: the run reads a plain one as it reads a protected one).
make_side() {
  local side="$1" database="$2" extra="$3"
  mkdir -p "$work/$side/store"
  cp build/bin/VynServices "$work/$side/"
  printf '[Sets]\nDestDir=%s\nServerName=127.0.0.1\n%s[SourceFiles]\n%s=SYSDBA;%s\n' \
    "$work/$side/store" "$extra" "$database" "$password" > "$work/$side/Vyn.ini"
  # Run as root, the host works as the services' account: the administrators' group owns it all.
  chgrp -R vynadmin "$work/$side"
  chmod -R g+rwX "$work/$side"
}

run_side() {
  "$work/$1/VynServices" /BACKUP >/dev/null
}

printf 'kind        database  plain (median)  encrypted (median)  ratio\n'
for kind in mixed ledger documents; do
  database="$dir/db/$kind.fdb"
  [ -f "$database" ] || bash bench/make-database.sh "$database" "$size_mb" --kind "$kind" --seed 61 >/dev/null
  make_side "plain-$kind" "$database" ""
  make_side "encrypted-$kind" "$database" "ArchivePassword=bench archive password
"
  plain=()
  encrypted=()
  for round in $(seq 1 "$rounds"); do
    if [ $((round % 2)) -eq 1 ]; then
      plain+=("$(seconds run_side "plain-$kind")")
      encrypted+=("$(seconds run_side "encrypted-$kind")")
    else
      encrypted+=("$(seconds run_side "encrypted-$kind")")
      plain+=("$(seconds run_side "plain-$kind")")
    fi
  done
  plain_median=$(printf '%s\n' "${plain[@]}" | median)
  encrypted_median=$(printf '%s\n' "${encrypted[@]}" | median)
  size=$(du -m "$database" | cut -f1)
  printf '%-10s  %5s MB  %12.2f s  %15.2f s  %5.3f\n' "$kind" "$size" "$plain_median" "$encrypted_median" \
    "$(echo "$encrypted_median / $plain_median" | bc -l)"
done
printf 'rounds: %s (goal: encrypted at most 1.03 x plain)\n' "$rounds"
