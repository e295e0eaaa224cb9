#!/usr/bin/env bash
# The main job on a fresh machine: installs what the project needs, builds, starts a local
# Firebird server with a sample database, writes a Vyn.ini beside the programs for it, runs one
# backup with "VynServices /BACKUP" and shows the archives it made and what they hold.
set -euo pipefail
cd "$(dirname "$0")/.."
top="$(pwd)"

bash scripts/install-deps.sh
cmake -B build -S . -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Only what the demo runs: the service host (which carries the packer) and the packer itself.
cmake --build build -j"$(nproc)" --target VynServices piar
bash scripts/firebird.sh start

# The server runs as its own user: the databases live where it may write.
demo="${VYN_DEMO_DIR:-/var/tmp/vyn-demo}"
mkdir -p "$demo/db"
chmod 0777 "$demo/db"
for name in SALES STOCK; do
  [ -e "$demo/db/$name.FDB" ] || bash bench/make-database.sh "$demo/db/$name.FDB" 16 --seed "${#name}$RANDOM"
done

password="${VYN_SYSDBA_PASSWORD:-vyn-local-test}"
ini="$top/build/bin/Vyn.ini"
# Written by hand, so the passwords stand in plain text: the file is for root's eyes only.
install -m 0600 /dev/null "$ini"
cat > "$ini" <<INI
[Sets]
DestDir=$demo/store
MirrorDestDir=$demo/mirror
FB_BackPath=
Net_BackDir=
PackBest=1
PackTest=1
ServerName=127.0.0.1
StartHour=23
GuardHour=1
[SourceFiles]
$demo/db/SALES.FDB=SYSDBA;$password
$demo/db/STOCK.FDB=SYSDBA;$password
INI

started="$(mktemp)"
trap 'rm -f "$started"' EXIT
echo
echo "== VynServices /BACKUP"
status=0
"$top/build/bin/VynServices" /BACKUP || status=$?

echo
echo "== Activity log ($top/build/bin/Log.txt), last entries"
tail -n 8 "$top/build/bin/Log.txt"
echo
echo "== Archives"
find "$demo/store" "$demo/mirror" -name '*.rar' -newer "$started" -printf '%p  %s bytes\n' | sort
for archive in $(find "$demo/store/Days" -name '*.rar' -newer "$started" | sort); do
  echo
  echo "== piar l $archive"
  "$top/build/bin/piar" l "$archive"
done
exit "$status"
