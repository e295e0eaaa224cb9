#!/usr/bin/env bash
# Decoding speed of piar against libarchive's bsdtar: for each kind of the packer benchmark's
# corpus and each of -m3 and -m5, the wall time of `piar x`, `piar t` and `piar p > /dev/null`
# beside `bsdtar -x` on the same archive, in alternating order, medians of ROUNDS rounds, and each
# piar time as a ratio to bsdtar's (the goal: at most 1.0). With --encryption, instead: `piar a -t`
# (as the backup service packs) at the default level with and without -hp on the Firebird backups,
# paired, medians of wall and CPU time (the goal for the whole backup run: at most 1.03 x).
#
# usage: bench/packer-decode-bench.sh [--rounds N] [--encryption] [KIND...]
#   KIND  names in the corpus (default: every kind the packer benchmark makes but the 3 GB file)
# The corpus is the packer benchmark's (bench/packer-bench.sh makes it, with the Firebird
# backups); archives and extractions go to VYN_BENCH_DIR/decode. piar is build/bin/piar or PIAR.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=5
encryption=0
kinds=()
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds=$2; shift ;;
    --encryption) encryption=1 ;;
    *) kinds+=("$1") ;;
  esac
  shift
done
dir="${VYN_BENCH_DIR:-/var/tmp/vyn-bench}"
corpus="$dir/corpus"
work="$dir/decode"
piar=$(realpath "${PIAR:-build/bin/piar}")
mkdir -p "$work"

file_of() {  # KIND -> corpus file
  if [ -f "$corpus/$1.fbk" ]; then echo "$corpus/$1.fbk"; else echo "$corpus/$1"; fi
}

if [ ${#kinds[@]} -eq 0 ]; then
  if [ "$encryption" = 1 ]; then
    kinds=(gen-220 gen-30 ledger docs)
  else
    kinds=(gen-220 gen-30 ledger docs records neighbours random text sparse far periodic byte xyz pastwindow)
  fi
fi
for k in "${kinds[@]}"; do
  [ -f "$(file_of "$k")" ] || { echo "missing $(file_of "$k"): run bench/packer-bench.sh first" >&2; exit 1; }
done

# Wall seconds of one command.
wall() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}

# shellcheck source=bench/timing.sh
. bench/timing.sh

extract_piar() { rm -rf "$work/out"; mkdir "$work/out"; "$piar" x "$1" "$work/out"; }
extract_bsdtar() { rm -rf "$work/out"; mkdir "$work/out"; bsdtar -xf "$1" -C "$work/out"; }
print_piar() { "$piar" p "$1" "$2" >/dev/null; }

if [ "$encryption" = 1 ]; then
  # As the backup service packs (-t reads the archive back), the password through a pipe on
  # descriptor 3 as the manual recommends. Wall and CPU (user + system) seconds.
  timed() { /usr/bin/time -f "%e %U %S" "$@" 2>&1 >/dev/null | tail -1 | awk '{printf "%.3f %.3f\n", $1, $2 + $3}'; }
  add_plain() { rm -f "$work/a.rar"; cd "$(dirname "$1")"; timed "$piar" a -t "$work/a.rar" "$(basename "$1")"; cd - >/dev/null; }
  add_encrypted() {
    rm -f "$work/a.rar"
    cd "$(dirname "$1")"
    echo "bench password" | timed "$piar" a -t -hp -pfd3 "$work/a.rar" "$(basename "$1")" 3<&0
    cd - >/dev/null
  }
  echo "| kind | size MB | piar a -t wall | with -hp | ratio | piar a -t CPU | with -hp | ratio |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|"
  for k in "${kinds[@]}"; do
    f=$(file_of "$k")
    plain=() encrypted=()
    for i in $(seq "$rounds"); do
      if [ $((i % 2)) = 1 ]; then
        plain+=("$(add_plain "$f")"); encrypted+=("$(add_encrypted "$f")")
      else
        encrypted+=("$(add_encrypted "$f")"); plain+=("$(add_plain "$f")")
      fi
    done
    pw=$(printf '%s\n' "${plain[@]}" | cut -d' ' -f1 | median)
    ew=$(printf '%s\n' "${encrypted[@]}" | cut -d' ' -f1 | median)
    pc=$(printf '%s\n' "${plain[@]}" | cut -d' ' -f2 | median)
    ec=$(printf '%s\n' "${encrypted[@]}" | cut -d' ' -f2 | median)
    printf '| %s | %.1f | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f |\n' "$k" \
      "$(echo "$(stat -c %s "$f") / 1000000" | bc -l)" "$pw" "$ew" "$(echo "$ew / $pw" | bc -l)" \
      "$pc" "$ec" "$(echo "$ec / $pc" | bc -l)"
  done
  rm -f "$work/a.rar"
  exit 0
fi

echo "| kind | level | bsdtar -x | piar x | x / bsdtar | piar t | t / bsdtar | piar p | p / bsdtar |"
echo "|---|---|---:|---:|---:|---:|---:|---:|---:|"
for k in "${kinds[@]}"; do
  f=$(file_of "$k")
  name=$(basename "$f")
  for level in 3 5; do
    archive="$work/$k-m$level.rar"
    # Packed as the backup service packs: in the file's directory, by its bare name.
    [ -f "$archive" ] || (cd "$(dirname "$f")" && "$piar" a -m$level "$archive" "$name" >/dev/null)
    bsd=() x=() t=() p=()
    for i in $(seq "$rounds"); do
      # Alternating order: neither side always runs first on a warm or a busy machine.
      if [ $((i % 2)) = 1 ]; then
        bsd+=("$(wall extract_bsdtar "$archive")"); x+=("$(wall extract_piar "$archive")")
        t+=("$(wall "$piar" t "$archive")"); p+=("$(wall print_piar "$archive" "$name")")
      else
        p+=("$(wall print_piar "$archive" "$name")"); t+=("$(wall "$piar" t "$archive")")
        x+=("$(wall extract_piar "$archive")"); bsd+=("$(wall extract_bsdtar "$archive")")
      fi
    done
    b=$(printf '%s\n' "${bsd[@]}" | median)
    mx=$(printf '%s\n' "${x[@]}" | median)
    mt=$(printf '%s\n' "${t[@]}" | median)
    mp=$(printf '%s\n' "${p[@]}" | median)
    printf '| %s | -m%s | %.3f | %.3f | %.2f | %.3f | %.2f | %.3f | %.2f |\n' "$k" "$level" "$b" "$mx" \
      "$(echo "$mx / $b" | bc -l)" "$mt" "$(echo "$mt / $b" | bc -l)" "$mp" "$(echo "$mp / $b" | bc -l)"
  done
done
rm -rf "$work/out"
