#!/usr/bin/env bash
# The packer benchmark: piar's levels beside gzip -6, gzip -9, xz -6, zstd -19 and zstd -19
# --long on a corpus of data kinds, side by side in one run; size, wall and CPU time (user +
# system) and peak memory (from /usr/bin/time -v) per kind and tool, then a summary against the
# packer's goals. Prints Markdown.
#
# usage: bench/packer-bench.sh [--no-large] [--speed ROUNDS] [--memory] [FILE...]
#   FILE          benchmark these files instead of the corpus (all tools on each)
#   --no-large    leave out the multi-GB file
#   --memory      only the memory part: -m5's peak on 96 MiB of nothing but short matches with
#                 one, two and eight threads (the full run ends with it too)
#   --speed N     only the timings the goals compare, each pair in alternating order N times,
#                 medians: piar -m1, -m3 and -m5 against gzip -6, and piar -m5 against xz -6
#                 (time and size), with -m5's peak memory
#                 (the machine is shared; single timings vary by tens of percent)
#
# The corpus is made once in VYN_BENCH_DIR (default /var/tmp/vyn-bench):
#   gen-220.fbk, gen-30.fbk  Firebird backups of the generator's mixed databases (300 and 40 MB,
#                            bench/make-database.sh through the local server)
#   ledger.fbk               a backup of many narrow rows (make-database.sh --kind ledger, 85 MB)
#   docs.fbk                 a backup of a document store: large text and binary blobs, indexes
#                            (make-database.sh --kind documents, 150 MB)
#   records, random, text, sparse, far, periodic, byte, xyz, neighbours
#                            16 MiB each, bench/make-corpus.py
#   pastwindow               repeats just past the windows (make-corpus.py, about 49 MiB)
#   shortmatches             nothing but 2-byte matches, 96 MiB (make-corpus.py): one round of
#                            six 16 MiB stretches at -m5, the largest input buffer and trees, and
#                            sequences of five times its size; the memory part only
#   large.bin                gen-220.fbk 14 times (3.1 GB): piar and gzip -6 only
# piar is build/bin/piar (built here when missing) or PIAR.
set -euo pipefail
cd "$(dirname "$0")/.."

large=1
speed=0
memory=0
files=()
while [ $# -gt 0 ]; do
  case "$1" in
    --no-large) large=0 ;;
    --speed) speed=$2; shift ;;
    --memory) memory=1 ;;
    *) files+=("$(realpath "$1")") ;;
  esac
  shift
done
dir="${VYN_BENCH_DIR:-/var/tmp/vyn-bench}"
corpus="$dir/corpus"
if [ -z "${PIAR:-}" ]; then
  cmake -B build -S . >/dev/null
  cmake --build build -j2 --target piar >/dev/null
  PIAR=build/bin/piar
fi
piar=$(realpath "$PIAR")

make_backup() {  # NAME SIZE_MB SEED [KIND]
  local fbk="$corpus/$1.fbk"
  [ -f "$fbk" ] && return
  bash scripts/firebird.sh start >/dev/null
  local db="$dir/$1.fdb"
  rm -f "$db"
  bash bench/make-database.sh "$db" "$2" --seed "$3" --kind "${4:-mixed}" --fbk "$fbk" >/dev/null
  rm -f "$db"
}

dense="$corpus/shortmatches"
whole_corpus=0
if [ ${#files[@]} -eq 0 ]; then
  whole_corpus=1
  mkdir -p "$corpus"
  chmod 0777 "$dir" "$corpus"
  [ -f "$dense" ] || python3 bench/make-corpus.py shortmatches 100663296 "$dense"
fi
if [ "$whole_corpus" = 1 ] && [ "$memory" = 0 ]; then
  make_backup gen-220 300 9
  make_backup gen-30 40 5
  make_backup ledger 85 3 ledger
  make_backup docs 150 7 documents
  synthetic="records neighbours random text sparse far periodic byte xyz pastwindow"
  for kind in $synthetic; do
    [ -f "$corpus/$kind" ] || python3 bench/make-corpus.py "$kind" 16777216 "$corpus/$kind"
  done
  files=("$corpus/gen-220.fbk" "$corpus/gen-30.fbk" "$corpus/ledger.fbk" "$corpus/docs.fbk")
  for kind in $synthetic; do files+=("$corpus/$kind"); done
  if [ "$large" = 1 ]; then
    if [ ! -f "$corpus/large.bin" ]; then
      for i in $(seq 14); do cat "$corpus/gen-220.fbk"; done > "$corpus/large.bin"
    fi
    files+=("$corpus/large.bin")
  fi
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
results="$work/results.tsv"

# measure KIND TOOL OUTPUT COMMAND...: one run under /usr/bin/time -v; appends a result line.
measure() {
  local kind=$1 tool=$2 out=$3
  shift 3
  rm -f "$out"
  /usr/bin/time -v -o "$work/time" "$@" >/dev/null
  local wall cpu rss
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s}' "$work/time")
  cpu=$(awk -F': ' '/User time/ {u = $2} /System time/ {s = $2} END {printf "%.2f", u + s}' "$work/time")
  rss=$(awk -F': ' '/Maximum resident set size/ {printf "%.0f", $2 / 1024}' "$work/time")
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$kind" "$tool" "$(stat -c %s "$out")" "$wall" "$cpu" "$rss" >> "$results"
  rm -f "$out"
}

sevenzip=$(command -v 7zz || command -v 7z || true)  # Debian's 7zip package installs 7zz

# interop KIND FILE: the file's -m3 and -m5 archives read back through every reader there is.
interop() {
  local kind=$1 f=$2 level verdict
  for level in 3 5; do
    rm -rf "$work/x" && mkdir -p "$work/x/b" "$work/x/u" "$work/x/z"
    local name
    name=$(basename "$f")
    # As the backup service calls it: in the file's directory, with the bare name.
    (cd "$(dirname "$f")" && "$piar" a -m$level "$work/x/i.rar" -- "$name" >/dev/null)
    verdict="bsdtar $( (bsdtar -xf "$work/x/i.rar" -C "$work/x/b" && cmp -s "$work/x/b/$name" "$f") && echo ok || echo FAIL)"
    rm -rf "$work/x/b"
    verdict="$verdict, unar $( (unar -q -o "$work/x/u" "$work/x/i.rar" >/dev/null && cmp -s "$work/x/u/$name" "$f") && echo ok || echo FAIL)"
    rm -rf "$work/x/u"
    if [ -n "$sevenzip" ]; then
      if "$sevenzip" i 2>/dev/null | grep -qw Rar5; then
        verdict="$verdict, 7-Zip $( ("$sevenzip" x -y -o"$work/x/z" "$work/x/i.rar" >/dev/null && cmp -s "$work/x/z/$name" "$f") && echo ok || echo FAIL)"
      else
        verdict="$verdict, 7-Zip: its build has no RAR reader"
      fi
    fi
    printf '%s\t-m%s\t%s\n' "$kind" "$level" "$verdict" >> "$work/interop.tsv"
  done
  rm -rf "$work/x"
}

echo "piar $(git rev-parse --short HEAD 2>/dev/null || echo '?'); $(nproc) cores; load at start $(cut -d' ' -f1-3 /proc/loadavg)"
echo

# The memory part: -m5 on the densest parse, whose sequences would take five times the input if
# they were all held; its peak against the level's stated 700 MB.
memory_part() {
  local mem="$work/memory.tsv"
  : > "$mem"
  cat "$dense" > /dev/null
  for t in 1 2 8; do
    results="$mem" measure shortmatches "piar -m5 -mt$t" "$work/o.rar" "$piar" a -m5 -mt$t "$work/o.rar" "$dense"
  done
  echo "Peak memory on 96 MiB of nothing but short matches (-m5, stated peak 700 MB):"
  echo
  echo "| kind | tool | size bytes | wall s | CPU s | peak MB |"
  echo "|---|---|---:|---:|---:|---:|"
  awk -F'\t' '{printf "| %s | %s | %d | %.2f | %.2f | %d |\n", $1, $2, $3, $4, $5, $6}' "$mem"
  echo
}

if [ "$memory" = 1 ]; then
  [ "$whole_corpus" = 1 ] || { echo "--memory measures the corpus's own file; leave out FILE" >&2; exit 2; }
  memory_part
  exit 0
fi

if [ "$speed" -gt 0 ]; then
  for f in "${files[@]}"; do
    kind=$(basename "$f")
    kind=${kind%.fbk}
    kind=${kind%.bin}
    cat "$f" > /dev/null
    for round in $(seq "$speed"); do
      measure "$kind" "gzip -6" "$work/o.gz" sh -c 'gzip -6 -c "$0" > "$1"' "$f" "$work/o.gz"
      measure "$kind" "piar -m1" "$work/o.rar" "$piar" a -m1 "$work/o.rar" "$f"
      measure "$kind" "piar -m3" "$work/o.rar" "$piar" a -m3 "$work/o.rar" "$f"
      [ "$kind" = large ] && continue
      measure "$kind" "piar -m5" "$work/o.rar" "$piar" a -m5 "$work/o.rar" "$f"
      measure "$kind" "xz -6" "$work/o.xz" sh -c 'xz -6 -c "$0" > "$1"' "$f" "$work/o.xz"
    done
  done
  echo "Medians of $speed rounds (wall time, piar on all cores):"
  echo
  echo "| kind | gzip -6 s | -m1 s | -m3 s | -m5 s | xz -6 s | -m1 / gzip -6 | -m3 / gzip -6 | -m5 / gzip -6 | -m5 / xz -6 | -m5 size / xz -6 | -m5 peak MB |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
  sort -t$'\t' -k1,1 -k2,2 -k4,4g "$results" | awk -F'\t' '
    {key = $1 SUBSEP $2; n[key]++; w[key, n[key]] = $4; size[key] = $3; if ($6 > peak[key]) peak[key] = $6; if (!($1 in seen)) {seen[$1] = 1; order[k++] = $1}}
    function med(kind, tool,   key, c) { key = kind SUBSEP tool; c = n[key]; if (!c) return ""; return w[key, int((c + 1) / 2)] }
    function r(a, b) { return (a != "" && b > 0) ? sprintf("%.2f", a / b) : "-" }
    function r3(a, b) { return (a != "" && b > 0) ? sprintf("%.3f", a / b) : "-" }
    function s(a) { return a == "" ? "-" : a }
    END {
      for (i = 0; i < k; i++) {
        x = order[i]; g = med(x, "gzip -6"); m1 = med(x, "piar -m1"); m3 = med(x, "piar -m3"); m5 = med(x, "piar -m5"); z = med(x, "xz -6")
        printf "| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", x, s(g), s(m1), s(m3), s(m5), s(z), r(m1, g), r(m3, g), r(m5, g), r(m5, z), r3(size[x SUBSEP "piar -m5"], size[x SUBSEP "xz -6"]), s(peak[x SUBSEP "piar -m5"])
      }
    }'
  exit 0
fi

for f in "${files[@]}"; do
  kind=$(basename "$f")
  kind=${kind%.fbk}
  kind=${kind%.bin}
  size=$(stat -c %s "$f")
  printf '%s\t%s\t%s\t-\t-\t-\n' "$kind" "input" "$size" >> "$results"
  cat "$f" > /dev/null  # in the page cache for every tool alike
  measure "$kind" "piar -m1" "$work/o.rar" "$piar" a -m1 "$work/o.rar" "$f"
  measure "$kind" "piar -m3" "$work/o.rar" "$piar" a -m3 "$work/o.rar" "$f"
  measure "$kind" "gzip -6" "$work/o.gz" sh -c 'gzip -6 -c "$0" > "$1"' "$f" "$work/o.gz"
  if [ "$kind" = large ]; then
    continue  # the others take an hour and more on 3 GB
  fi
  measure "$kind" "piar -m5" "$work/o.rar" "$piar" a -m5 "$work/o.rar" "$f"
  measure "$kind" "gzip -9" "$work/o.gz" sh -c 'gzip -9 -c "$0" > "$1"' "$f" "$work/o.gz"
  measure "$kind" "xz -6" "$work/o.xz" sh -c 'xz -6 -c "$0" > "$1"' "$f" "$work/o.xz"
  measure "$kind" "zstd -19" "$work/o.zst" sh -c 'zstd -19 -q -c "$0" > "$1"' "$f" "$work/o.zst"
  measure "$kind" "zstd -19 --long" "$work/o.zst" sh -c 'zstd -19 --long=27 -q -c "$0" > "$1"' "$f" "$work/o.zst"
  interop "$kind" "$f"
  if [ "$kind" = gen-220 ]; then
    # Peak memory with one thread and with more threads than cores.
    for t in 1 8; do
      measure "$kind" "piar -m3 -mt$t" "$work/o.rar" "$piar" a -m3 -mt$t "$work/o.rar" "$f"
      measure "$kind" "piar -m5 -mt$t" "$work/o.rar" "$piar" a -m5 -mt$t "$work/o.rar" "$f"
    done
  fi
done

echo "| kind | tool | size bytes | ratio | wall s | CPU s | peak MB | MiB/s |"
echo "|---|---|---:|---:|---:|---:|---:|---:|"
awk -F'\t' '$2 == "input" {size[$1] = $3; next}
  {printf "| %s | %s | %d | %.2f %% | %.2f | %.2f | %d | %.1f |\n", $1, $2, $3, 100 * $3 / size[$1], $4, $5, $6,
     size[$1] / 1048576 / ($4 > 0 ? $4 : 0.01)}' "$results"
echo
echo "Summary (ratios of the same run; wall time; piar on all cores):"
echo
echo "| kind | -m1 wall / gzip -6 | -m3 wall / gzip -6 | -m3 size / gzip -9 | -m5 wall / gzip -6 | -m5 size / xz -6 | -m5 wall / xz -6 | -m5 size / zstd -19 --long |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|"
awk -F'\t' '{v[$1, $2, "size"] = $3; v[$1, $2, "wall"] = $4; if (!($1 in seen)) {seen[$1] = 1; order[n++] = $1}}
  function r(a, b) { return (b > 0 && a != "") ? sprintf("%.2f", a / b) : "-" }
  END {
    for (i = 0; i < n; i++) {
      k = order[i]
      printf "| %s | %s | %s | %s | %s | %s | %s | %s |\n", k,
        r(v[k, "piar -m1", "wall"], v[k, "gzip -6", "wall"]), r(v[k, "piar -m3", "wall"], v[k, "gzip -6", "wall"]),
        r(v[k, "piar -m3", "size"], v[k, "gzip -9", "size"]), r(v[k, "piar -m5", "wall"], v[k, "gzip -6", "wall"]),
        r(v[k, "piar -m5", "size"], v[k, "xz -6", "size"]), r(v[k, "piar -m5", "wall"], v[k, "xz -6", "wall"]),
        r(v[k, "piar -m5", "size"], v[k, "zstd -19 --long", "size"])
    }
  }' "$results"
echo
echo "Interop: each kind's archives extracted and compared byte for byte:"
echo
echo "| kind | level | readers |"
echo "|---|---|---|"
awk -F'\t' '{printf "| %s | %s | %s |\n", $1, $2, $3}' "$work/interop.tsv"
if [ "$whole_corpus" = 1 ]; then
  echo
  memory_part
fi
