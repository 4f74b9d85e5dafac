#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need.
# Idempotent; run as root (or with sudo available) on Debian 12.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ccache
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libsecret-1-dev libsecret-tools
  gnome-keyring dbus dbus-x11 xvfb xauth
  libzstd-dev libbrotli-dev libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libsodium-dev libarchive-dev
  libspdlog-dev libfmt-dev libasio-dev libboost-dev libinih-dev libhowardhinnant-date-dev libproc2-dev uuid-dev tzdata
  libicu-dev webkit2gtk-driver imagemagick minisign chromium openssl
  iproute2 util-linux procps psmisc curl python3 zstd
  clang-19 libclang-rt-19-dev
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

# Node.js normally comes with the machine (with its own npm); only take Debian's when none is there.
command -v node >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -eq 0 ]; then
  echo "All packages present."
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update
"${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${packages[@]}"
