#!/usr/bin/env bash
# The screenshot of the settings window in the README: the real VynSet under Xvfb at 96 dots
# per inch, run from a scratch copy of the programs with a sample settings file and log.
# Usage: bash docs/make-screenshot.sh [--run-wait] [BUILD_DIR]
#   writes docs/vynset-window.png; with --run-wait, docs/vynset-window-run-wait.png: the window
#   while its manual backup waits for another run, which this script plays by holding the run lock.
set -euo pipefail
cd "$(dirname "$0")/.."
runWait=false
if [[ ${1:-} == --run-wait ]]; then
  runWait=true
  shift
fi
build=${1:-build}
picture=docs/vynset-window.png
$runWait && picture=docs/vynset-window-run-wait.png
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
TestRestore=1
ArchivePassword=sample-archive-password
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

# Another run: this shell holds the run lock beside the settings until it ends.
if $runWait; then
  exec 9>"$work/Vyn.lock"
  flock -x 9
fi

# No service manager answers on this socket, so the window offers "Install"; the sample
# passwords are shown protected with a machine key of the scratch directory. A run keeps its
# private directory in the scratch directory too.
mkdir "$work/tmp"
DISPLAY=$display LC_ALL=C.UTF-8 VYNSCM_SOCKET="$work/none.sock" VYN_MACHINE_KEY_FILE="$work/machine.key" \
  TMPDIR="$work/tmp" "$work/VynSet" >/dev/null 2>&1 9>&- &
pids+=($!)
for _ in $(seq 100); do xwininfo -display "$display" -name "Backup Sets" >/dev/null 2>&1 && break; sleep 0.1; done
sleep 1

# "Manual backup now!" clicked through the X server's test extension (libXtst comes with
# x11-utils): the bottom panel's button, 378 + 70 and 449 + 11 pixels into the window.
if $runWait; then
  read -r left top < <(xwininfo -display "$display" -name "Backup Sets" |
    awk '/Absolute upper-left X/ {x = $4} /Absolute upper-left Y/ {y = $4} END {print x, y}')
  python3 - "$display" $((left + 448)) $((top + 460)) <<'PY'
import ctypes, sys
x11 = ctypes.CDLL("libX11.so.6")
xtst = ctypes.CDLL("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XFlush.argtypes = x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
display = x11.XOpenDisplay(sys.argv[1].encode())
if not display:
    sys.exit("cannot open display " + sys.argv[1])
xtst.XTestFakeMotionEvent(display, -1, int(sys.argv[2]), int(sys.argv[3]), 0)
xtst.XTestFakeButtonEvent(display, 1, 1, 0)
xtst.XTestFakeButtonEvent(display, 1, 0, 0)
x11.XFlush(display)
x11.XCloseDisplay(display)
PY
  sleep 2
fi

xwd -display "$display" -silent -name "Backup Sets" | xwdtopnm 2>/dev/null | pnmtopng > "$picture"
echo "$picture"
