#!/usr/bin/env bash
# The screenshot of the settings window in the README: the real VynSet under Xvfb at 96 dots
# per inch, run from a scratch copy of the programs with a sample settings file and log.
# Usage: bash docs/make-screenshot.sh [BUILD_DIR]   (writes docs/vynset-window.png)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
work=$(mktemp -d)
display=:$((90 + RANDOM % 100))
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

cp "$build/bin/VynSet" "$build/bin/VynServices" "$work/"
cat > "$work/Vyn.ini" <<'INI'
[Sets]
DestDir=/var/backups/vyn
MirrorDestDir=/mnt/mirror/vyn
Net_BackDir=/mnt/fbserver/backup
FB_BackPath=/var/lib/firebird/backup
PackBest=1
PackTest=1
ServerName=192.168.0.10
StartHour=23
GuardHour=1
LastDate=12/15/26
[Mail]
Host=mail.example.com
Mail=backup-admin@example.com
[SourceFiles]
/var/lib/firebird/data/shop.fdb=SYSDBA;sample-password
/var/lib/firebird/data/stock.fdb=SYSDBA;another-password
INI
printf '%s' $'\r\n12/15/26 23:00:01 Start backup SHOP.FDB\r\n12/15/26 23:00:09 Start pack SHOP.fbk\r\n12/15/26 23:00:14 Back and Pack SHOP success!\r\n12/15/26 23:00:14 Start backup STOCK.FDB\r\n12/15/26 23:00:31 Start pack STOCK.fbk\r\n12/15/26 23:00:46 Back and Pack STOCK success!' > "$work/Log.txt"

Xvfb "$display" -screen 0 720x600x24 -dpi 96 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do xdpyinfo -display "$display" >/dev/null 2>&1 && break; sleep 0.1; done

# No service manager answers on this socket, so the window offers "Install"; the sample
# passwords are shown protected with a machine key of the scratch directory.
DISPLAY=$display LC_ALL=C.UTF-8 VYNSCM_SOCKET="$work/none.sock" VYN_MACHINE_KEY_FILE="$work/machine.key" \
  "$work/VynSet" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do xwininfo -display "$display" -name "Backup Sets" >/dev/null 2>&1 && break; sleep 0.1; done
sleep 1
xwd -display "$display" -silent -name "Backup Sets" | xwdtopnm 2>/dev/null | pnmtopng > docs/vynset-window.png
echo "docs/vynset-window.png"
