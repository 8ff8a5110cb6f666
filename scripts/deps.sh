#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent: apt runs only when
# something is missing, so repeated calls cost a dpkg query.
set -euo pipefail

APT_PACKAGES=(
  # build (ccache: a rebuild compiles only what changed)
  g++ cmake ninja-build pkg-config ca-certificates ccache
  libsqlite3-dev nlohmann-json3-dev libicu-dev libboost-dev
  libnghttp2-dev libcurl4-openssl-dev libbrotli-dev libsodium-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev
  # tests: GoogleTest, the HTTP clients, signed update packages and a test authority
  libgtest-dev libgmock-dev curl nghttp2-client minisign openssl
  # window tests: display, driver, keys, clipboard, session bus, keyring, the pairing QR code,
  # and the page's Japanese text
  xvfb webkit2gtk-driver xdotool xclip dbus-daemon gnome-keyring zbar-tools fonts-noto-cjk
  # the C++ formatter (scripts/format.sh): the layout depends on its version, Debian 12's is 14
  clang-format
  # benchmarks' baselines
  ripgrep wrk
  # fuzz targets: clang with libFuzzer and the sanitizers' run time, and the symbolizer
  clang-16 libclang-rt-16-dev llvm
)

# One query for all of them: the scripts call this at every start.
mapfile -t installed < <(dpkg-query -W -f='${Status} ${Package}\n' "${APT_PACKAGES[@]}" 2>/dev/null |
  sed -n 's/^install ok installed //p')
missing=()
for p in "${APT_PACKAGES[@]}"; do
  [[ " ${installed[*]} " == *" $p "* ]] || missing+=("$p")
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
