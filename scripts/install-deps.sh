#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test, benchmark and fuzz.
# Idempotent: packages already present are left alone, and nothing is fetched when all are there.
# With --check it only tells: exit status 0 when every package is present, 1 (and the missing
# ones listed) otherwise.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  zlib1g-dev libpugixml-dev libcurl4-openssl-dev libssl-dev openssl curl
  libsqlite3-dev sqlite3 libicu-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libcpp-httplib-dev libsodium-dev nlohmann-json3-dev
  clang libclang-rt-14-dev clang-format locales
  minisign xvfb xauth fonts-dejavu-core python3 desktop-file-utils
  # The one-file setup program (scripts/bundle.sh) and its tests: the Wayland platform plugin,
  # the static decompressor, ICU's data tools, patchelf; bubblewrap for the sandbox, nginx and
  # its JavaScript module (the deployment guide's reply for each setup version).
  qt6-wayland libzstd-dev zstd icu-devtools patchelf bubblewrap nginx-light
  libnginx-mod-http-js
  # The tests that read the clock run once more at a set date (scripts/test-clock.sh).
  faketime
  # CI's builds take the objects compiled before from the compiler cache (.ci/run).
  ccache
  # What a screen reader sees, in tests: the assistive stack, its Python client and a private
  # session bus (scripts/assistive-session.sh).
  at-spi2-core python3-pyatspi dbus-x11
  # The load benchmark's plain file serving beside the setups' conversations (xsetup-load).
  wrk
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#packages[@]} packages present"
  exit 0
fi

if [ "${1:-}" = "--check" ]; then
  echo "install-deps: missing ${missing[*]}"
  exit 1
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
