#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent: apt runs only when
# something is missing, so repeated calls cost a dpkg query.
set -euo pipefail

APT_PACKAGES=(
  g++ cmake ninja-build pkg-config git curl ca-certificates
  libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev nlohmann-json3-dev libicu-dev libboost-dev
  libnghttp2-dev libcurl4-openssl-dev libbrotli-dev libsodium-dev
  ripgrep nghttp2-client wrk procps util-linux iproute2
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev fonts-noto-cjk
  xvfb webkit2gtk-driver xdotool xclip dbus-daemon gnome-keyring zbar-tools
  minisign openssl
)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages (run as root to install): ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
