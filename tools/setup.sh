#!/usr/bin/env bash
# Installs what is missing on Debian 12, builds, and then runs the program or the tests.
#
#   tools/setup.sh run [program options]   build and start talvik-captions
#   tools/setup.sh test                    build and run every test: fuzzing, the suite under ASan and
#                                          UBSan, then the release suite (ends with CTest's summary)
#   tools/setup.sh build                   only install and build
#
# Works as root or as a user with sudo. The build goes to ./build (BUILD_DIR overrides it), the
# sanitizer build to ./build-asan and the fuzz targets to ./build-fuzz.
set -euo pipefail

cd "$(dirname "$0")/.."
mode=${1:-run}
[ $# -gt 0 ] && shift

build_dir=${BUILD_DIR:-build}

packages=(
    # toolchain
    cmake ninja-build g++ clang libclang-rt-14-dev pkg-config
    # Qt 5.15
    qtbase5-dev qtbase5-dev-tools libqt5websockets5-dev qtmultimedia5-dev libqt5multimedia5-plugins
    qttools5-dev qttools5-dev-tools libqt5x11extras5-dev libxcb1-dev
    # the transcripts (SQLite through Qt SQL); sqlite3 for the transcript tests and for looking inside
    libqt5sql5-sqlite sqlite3
    # the service keys in the desktop keyring; the tests run their own D-Bus session and keyring
    qtkeychain-qt5-dev libqt5dbus5 dbus gnome-keyring libsecret-tools
    # audio, fonts and the display the program and its tests use
    pulseaudio pulseaudio-utils libpulse-dev espeak-ng sox xvfb xauth fonts-noto-cjk openssl ca-certificates
    # screenshots (tools/screenshots.sh)
    xdotool imagemagick openbox
    # window-manager and tray behaviour under Xvfb (close, maximise, a system tray); the package
    # and its checks (dpkg-shlibdeps, desktop-file-validate, appstreamcli)
    wmctrl trayer desktop-file-utils appstream dpkg-dev
    # reads exported SRT and WebVTT transcripts back (TestTranscriptExport)
    ffmpeg
    # where the time goes (build/bin/ListeningCost with TALVIK_LISTENING_PERF=1)
    linux-perf
)

install_missing() {
    local missing=()
    local p
    for p in "${packages[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$p")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

build() {
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
    cmake --build "$build_dir" -j "$(nproc)"
}

install_missing
case "$mode" in
run)
    build
    exec "$build_dir/bin/talvik-captions" "$@"
    ;;
build)
    build "$@"
    ;;
test)
    # The libraries stay in their layers: no include or link reaches a layer above.
    tools/check-layers.sh
    build
    # Bad input: every fuzz target for a bounded time under ASan and UBSan (the longer run is
    # `tools/fuzz.sh 600`). Its table of executions per second is printed.
    tools/fuzz.sh "${FUZZ_SECONDS:-30}"
    # The whole suite again, built with AddressSanitizer and UndefinedBehaviorSanitizer: a report
    # fails its test. The load test runs a shorter lecture there and judges no memory.
    cmake -S . -B "$build_dir-asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=address,undefined
    cmake --build "$build_dir-asan" -j "$(nproc)"
    ctest --test-dir "$build_dir-asan" --output-on-failure --timeout 900 -j "$(nproc)"
    # The release suite last: its summary ends the output.
    ctest --test-dir "$build_dir" --output-on-failure --timeout 600 -j "$(nproc)"
    ;;
*)
    echo "usage: $0 run|test|build" >&2
    exit 2
    ;;
esac
