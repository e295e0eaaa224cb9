#!/usr/bin/env bash
# The nightly run benchmark: one run over several databases by "VynServices /BACKUP" against
# the same work done by hand in a shell script (the server's command-line backup, cp into the
# temporary directory, piar into the day slot), side by side, in alternating order.
#
#   bench/nightly-run.sh [ROUNDS] [DATABASES] [SIZE_MB]
#
# Both sides back up through a share directory (Net_BackDir), copy into a temporary directory
# and pack with piar at its default method. VYN_BENCH_DIR sets where the databases live
# (default /var/tmp/vyn-bench).
set -euo pipefail
cd "$(dirname "$0")/.."
top="$(pwd)"

rounds="${1:-3}"
count="${2:-3}"
size_mb="${3:-60}"
dir="${VYN_BENCH_DIR:-/var/tmp/vyn-bench}/nightly"
password="${VYN_SYSDBA_PASSWORD:-vyn-local-test}"

bash scripts/firebird.sh start >/dev/null
cmake -B build -S . >/dev/null
cmake --build build -j2 --target VynServices piar >/dev/null

mkdir -p "$dir/db"
chmod 0777 "$dir" "$dir/db"
databases=()
for i in $(seq 1 "$count"); do
  database="$dir/db/BASE$i.FDB"
  [ -f "$database" ] || bash bench/make-database.sh "$database" "$size_mb" --seed "$((40 + i))" >/dev/null
  databases+=("$database")
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/app" "$work/share" "$work/tmp" "$work/store-vyn" "$work/store-script/Days"
chmod 0777 "$work" "$work/share" "$work/tmp"
cp build/bin/VynServices "$work/app/"
{
  printf '[Sets]\nDestDir=%s\nNet_BackDir=%s\nFB_BackPath=%s\nServerName=127.0.0.1\n' \
    "$work/store-vyn" "$work/share" "$work/share"
  printf '[SourceFiles]\n'
  for database in "${databases[@]}"; do printf '%s=SYSDBA;%s\n' "$database" "$password"; done
} > "$work/app/Vyn.ini"

vyn_run() {
  TMPDIR="$work/tmp" "$work/app/VynServices" /BACKUP >/dev/null
}

script_run() {
  local day database name
  day="$(date +%u)"
  cp build/bin/piar "$work/tmp/piar"
  for database in "${databases[@]}"; do
    name="$(basename "$database" .FDB)"
    rm -f "$work/store-script/Days/$day$name.rar"
    fbsvcmgr 127.0.0.1:service_mgr user SYSDBA password "$password" action_backup \
      dbname "$database" bkp_file "$work/share/$name.fbk" verbose >/dev/null
    cp "$work/share/$name.fbk" "$work/tmp/$name.fbk"
    rm "$work/share/$name.fbk"
    (cd "$work/tmp" && ./piar a "$work/store-script/Days/$day$name.rar" "$name.fbk" >/dev/null)
    rm "$work/tmp/$name.fbk"
  done
  rm "$work/tmp/piar"
}

# shellcheck source=bench/timing.sh
. bench/timing.sh

vyn_times=()
script_times=()
for round in $(seq 1 "$rounds"); do
  if [ $((round % 2)) -eq 1 ]; then
    vyn_times+=("$(seconds vyn_run)")
    script_times+=("$(seconds script_run)")
  else
    script_times+=("$(seconds script_run)")
    vyn_times+=("$(seconds vyn_run)")
  fi
done

vyn_median=$(printf '%s\n' "${vyn_times[@]}" | median)
script_median=$(printf '%s\n' "${script_times[@]}" | median)
overhead=$(echo "($vyn_median - $script_median) * 100 / $script_median" | bc -l)
total_mb=$(du -cm "${databases[@]}" | tail -n 1 | cut -f1)
printf 'databases: %s of about %s MB (%s MB in all), rounds: %s\n' "$count" "$size_mb" "$total_mb" "$rounds"
printf 'VynServices /BACKUP   median %.2f s   (%s)\n' "$vyn_median" "${vyn_times[*]}"
printf 'shell script          median %.2f s   (%s)\n' "$script_median" "${script_times[*]}"
printf 'overhead              %+.1f %% (goal: within 5 %%)\n' "$overhead"
