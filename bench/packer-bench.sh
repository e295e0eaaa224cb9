#!/usr/bin/env bash
# Compares piar with the usual compressors on one file: compressed size, wall and CPU time, peak
# memory (from /usr/bin/time -v). Prints a Markdown table.
#
# usage: bench/packer-bench.sh [FILE [PIAR]]
#   FILE  any file; without one, a Firebird backup of about 220 MB, made once through the local
#         server by bench/make-database.sh and kept in VYN_BENCH_DIR (default /var/tmp/vyn-bench)
#   PIAR  the piar executable (default: build/bin/piar)
set -euo pipefail
cd "$(dirname "$0")/.."

file=${1:-}
if [ -z "$file" ]; then
  dir="${VYN_BENCH_DIR:-/var/tmp/vyn-bench}"
  file="$dir/packer.fbk"
  if [ ! -f "$file" ]; then
    bash scripts/firebird.sh start >/dev/null
    mkdir -p "$dir"
    chmod 0777 "$dir"
    rm -f "$dir/packer.fdb"
    bash bench/make-database.sh "$dir/packer.fdb" 300 --seed 9 --fbk "$file" >/dev/null
  fi
  cmake -B build -S . >/dev/null
  cmake --build build -j2 --target piar >/dev/null
fi
piar=$(realpath "${2:-build/bin/piar}")
file=$(realpath "$file")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
size=$(stat -c %s "$file")
xzSize=

# run NAME OUTPUT COMMAND...: runs the command under /usr/bin/time -v and prints a table row.
run() {
  local name=$1 out=$2
  shift 2
  rm -f "$out"
  /usr/bin/time -v -o "$work/time" "$@" > /dev/null
  local wall user rss packed
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s}' "$work/time")
  user=$(awk -F': ' '/User time/ {u = $2} /System time/ {s = $2} END {printf "%.2f", u + s}' "$work/time")
  rss=$(awk -F': ' '/Maximum resident set size/ {printf "%.0f", $2 / 1024}' "$work/time")
  packed=$(stat -c %s "$out")
  [ "$name" = "xz -6" ] && xzSize=$packed
  local vsXz="-"
  [ -n "$xzSize" ] && vsXz=$(awk -v p="$packed" -v x="$xzSize" 'BEGIN {printf "%.3f", p / x}')
  printf '| %-10s | %12d | %6.2f %% | %6s | %8.2f | %8s | %6s |\n' "$name" "$packed" \
    "$(awk -v p="$packed" -v s="$size" 'BEGIN {print 100 * p / s}')" "$vsXz" "$wall" "$user" "$rss"
}

echo "Input: $(basename "$file"), $size bytes; $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| tool       |   size bytes |   ratio | vs xz | wall s   | CPU s    | peak MB |"
echo "|------------|-------------:|--------:|------:|---------:|---------:|--------:|"
# xz first, so the other rows can be set against it.
run "xz -6"    "$work/out.xz"  sh -c 'xz -6 -c "$0" > "$1"' "$file" "$work/out.xz"
run "piar -m1" "$work/m1.rar"  "$piar" a -m1 "$work/m1.rar" "$file"
run "piar -m3" "$work/m3.rar"  "$piar" a -m3 "$work/m3.rar" "$file"
run "piar -m5" "$work/m5.rar"  "$piar" a -m5 "$work/m5.rar" "$file"
run "gzip -6"  "$work/out6.gz" sh -c 'gzip -6 -c "$0" > "$1"' "$file" "$work/out6.gz"
run "gzip -9"  "$work/out9.gz" sh -c 'gzip -9 -c "$0" > "$1"' "$file" "$work/out9.gz"
run "bzip2 -9" "$work/out.bz2" sh -c 'bzip2 -9 -c "$0" > "$1"' "$file" "$work/out.bz2"
run "zstd -19" "$work/out.zst" sh -c 'zstd -19 -q -c "$0" > "$1"' "$file" "$work/out.zst"
