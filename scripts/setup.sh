#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks for building, testing and packaging the console,
# then configures and builds it in build/. Quick when everything is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev qt6-serialport-dev qt6-qpa-plugins libgl-dev fonts-dejavu-core
  # lupdate and lrelease (CMake's Qt6LinguistTools) for the console's English translation.
  qt6-l10n-tools qt6-tools-dev
  # The serial server the network-port tests put in front of a pty (QtNetwork is in qt6-base-dev).
  ser2net
  clang libclang-rt-14-dev
  xvfb xauth
  lintian appstream desktop-file-utils help2man dpkg-dev fakeroot man-db util-linux
  libpcap-dev tshark
  # The pyserial script that bench section cli compares `korvel check` with.
  python3-serial
  # korvel-gateway: its store (Qt SQL's SQLite driver), its MQTT client, the broker and clients its
  # tests start, openssl for the certificates of their TLS case, and systemd-analyze for the
  # service unit's test.
  libqt6sql6-sqlite libmosquitto-dev mosquitto mosquitto-clients openssl systemd
  # The gateway's central store, metrics and status page: Qt SQL's PostgreSQL driver and the
  # server its test starts, Qt HttpServer and WebSockets, promtool to check the metrics, and the
  # headless browser that drives the page in its test.
  libqt6sql6-psql libpq-dev postgresql-15 qt6-httpserver-dev qt6-websockets-dev
  prometheus chromium chromium-driver python3-selenium
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  # tshark's package asks whether non-root users may capture; the answer is no, and no question.
  echo "wireshark-common wireshark-common/install-setuid boolean false" |
    $SUDO debconf-set-selections
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The start texts of the card-key fields live in a settings file, not in the program. Installed
# once; an existing file is left alone, as the operator may have put other keys in it.
settings_dir="${XDG_CONFIG_HOME:-$HOME/.config}/korvel-console"
if [ ! -e "$settings_dir/korvel-console.ini" ]; then
  install -D -m 600 config/korvel-console.ini "$settings_dir/korvel-console.ini"
  echo "setup: installed $settings_dir/korvel-console.ini"
fi

build_type="${KORVEL_BUILD_TYPE:-RelWithDebInfo}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="$build_type" "$@" >/dev/null
cmake --build build
