#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run.
# Idempotent and non-interactive; works as root or through sudo.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  qt6-base-dev
  libsodium-dev
  libarchive-dev libarchive-tools unar
  libssl-dev
  p7zip-full p7zip-rar unrar
  libgtest-dev googletest
  firebird3.0-server firebird3.0-utils libfbclient2
  python3 python3-aiosmtpd prometheus-node-exporter
  libfaketime
  gzip bzip2 xz-utils zstd time bc
  zlib1g-dev
  clang libclang-rt-14-dev
  procps iproute2 netcat-openbsd acl
  passwd
  dpkg-dev lintian init-system-helpers adduser systemd
  fonts-wine fonts-liberation2 fonts-dejavu-core
  xvfb xauth x11-utils x11-apps netpbm
)

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)

# The administrators' group: root and its members may protect passwords, install, start and
# stop the services.
getent group vynadmin >/dev/null || "${as_root[@]}" groupadd --system vynadmin
# The services' account: the host of both services runs as it, never as root.
getent passwd vyn >/dev/null ||
  "${as_root[@]}" useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin --gid vynadmin vyn

# 7-Zip's RAR reader (p7zip-rar) and unrar are the independent readers of piar's encrypted
# archives (libarchive reads no encrypted RAR 5.0); Debian ships them only in its non-free
# component, which this machine's sources leave out: a sources file of its own adds it.
nonfree=/etc/apt/sources.list.d/debian-non-free.sources
if [ ! -f "$nonfree" ]; then
  printf '%s\n' 'Types: deb' 'URIs: http://deb.debian.org/debian' 'Suites: bookworm bookworm-updates' \
    'Components: non-free' 'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg' |
    "${as_root[@]}" tee "$nonfree" >/dev/null
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

export DEBIAN_FRONTEND=noninteractive
# The Firebird server package asks for a SYSDBA password; scripts/firebird.sh sets its own.
echo "firebird3.0-server shared/firebird/enabled boolean false" | "${as_root[@]}" debconf-set-selections 2>/dev/null || true
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
