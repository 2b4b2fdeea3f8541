#!/usr/bin/env bash
# Runs the real program under Xvfb against the local service stand-ins and a speaking virtual
# microphone, plays a scripted lecture, and takes screenshots of the caption bar (background
# hidden, then hovered), the language popup, the settings pages, the main window and the program's
# menu, in the
# Chinese and the English interface; and pictures of the service status in each state.
# Output: docs/screenshots/*.png
#
#   tools/screenshots.sh            (after tools/setup.sh build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
out=docs/screenshots
mkdir -p "$out"
cmake --build "$build" --target talvik-captions talvik_scripted_services >/dev/null

# The service status in each state, as both caption windows show it: the real windows, driven
# through the status model and drawn offscreen (no services needed).
cmake --build "$build" --target StatusScreenshots >/dev/null
for lang in zh en; do
    "$build/bin/StatusScreenshots" "$out" "$lang"
done
# The Service page with each recognition provider other than the first chosen (offscreen too).
cmake --build "$build" --target ServicePageScreenshots >/dev/null
for lang in zh en; do
    "$build/bin/ServicePageScreenshots" "$out" "$lang"
done
# The Transcripts window over a few sessions (offscreen too); the newest session as SRT lands
# beside it for the README's excerpt, and is not kept.
cmake --build "$build" --target TranscriptScreenshots >/dev/null
for lang in zh en; do
    "$build/bin/TranscriptScreenshots" "$out" "$lang"
done
rm -f "$out/transcript-sample.srt"
# The Service page with another translation service chosen, the popup's "Other pair…" and its
# chooser (offscreen).
cmake --build "$build" --target ProviderScreenshots >/dev/null
for lang in zh en; do
    QT_QPA_PLATFORM=offscreen "$build/bin/ProviderScreenshots" "$out" "$lang"
done

display=:87
Xvfb $display -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
work=$(mktemp -d)
cleanup() {
    touch "$work"/*/stop 2>/dev/null || true
    [ -n "${app:-}" ] && kill "$app" 2>/dev/null || true
    sleep 1
    kill "${wm:-}" "$xvfb" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
export DISPLAY=$display
sleep 1
# A window manager, so that the main window is really maximised as on a desktop.
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
sleep 1

wait_for() { # file text seconds
    for _ in $(seq 1 $(($3 * 10))); do
        grep -q "$2" "$1" 2>/dev/null && return 0
        sleep 0.1
    done
    echo "timed out waiting for '$2' in $1" >&2
    cat "$1" >&2
    return 1
}
shot() { # name geometry(WxH+X+Y)
    import -window root -crop "$2" +repage "$out/$1.png"
    echo "$out/$1.png"
}
click() { xdotool mousemove "$1" "$2" click 1; sleep "${3:-0.8}"; }

# The caption bar: 1200 x 170 at the bottom centre of a 1920 x 1080 screen.
bar_x=360
bar_y=$((1080 - 170 - 2))
bar="1200x170+$bar_x+$bar_y"

for lang in zh en; do
    data="$work/$lang"
    mkdir -p "$data"
    "$build/bin/talvik_scripted_services" --data-home "$data" >"$data/services.log" 2>"$data/services.err" &
    services=$!
    wait_for "$data/services.log" READY 60
    runtime=$(sed -n 's/^XDG_RUNTIME_DIR=//p' "$data/services.log")
    pulse=$(sed -n 's/^PULSE_SERVER=//p' "$data/services.log")

    xdotool mousemove 5 5
    XDG_DATA_HOME="$data" XDG_RUNTIME_DIR="$runtime" PULSE_SERVER="$pulse" \
        "$build/bin/talvik-captions" -language "$lang" >"$data/app.log" 2>&1 &
    app=$!
    wait_for "$data/services.log" "SESSION DONE" 90
    sleep 1

    shot "caption-bar-$lang" "$bar"
    xdotool mousemove $((bar_x + 600)) $((bar_y + 100))
    sleep 1
    shot "caption-bar-hover-$lang" "$bar"

    # Title bar buttons (centres, measured on the caption bar): language, settings, maximise.
    language_x=$((bar_x + 1000))
    setting_x=$((bar_x + 1100))
    max_x=$((bar_x + 1140))
    title_y=$((bar_y + 15))

    click "$language_x" "$title_y"
    shot "language-popup-$lang" "$bar"
    xdotool key Escape
    sleep 0.5

    xdotool mousemove $((bar_x + 600)) $((bar_y + 100))
    sleep 0.5
    click "$setting_x" "$title_y" 1.5
    settings=$(xdotool search --onlyvisible --name "^(设置|Setting)$" | head -n 1)
    eval "$(xdotool getwindowgeometry --shell "$settings")"
    shot "settings-caption-$lang" "${WIDTH}x${HEIGHT}+${X}+${Y}"
    # The second menu entry: 150 px wide column, 36 px top margin, 50 px rows.
    click $((X + 75)) $((Y + 36 + 50 + 25))
    shot "settings-audio-$lang" "${WIDTH}x${HEIGHT}+${X}+${Y}"
    # The third: the service page.
    click $((X + 75)) $((Y + 36 + 100 + 25))
    shot "settings-service-$lang" "${WIDTH}x${HEIGHT}+${X}+${Y}"
    xdotool windowclose "$settings" 2>/dev/null || xdotool key --window "$settings" Escape
    sleep 0.5

    xdotool mousemove $((bar_x + 600)) $((bar_y + 100))
    sleep 0.5
    click "$max_x" "$title_y" 1.5
    shot "main-window-$lang" "1920x1080+0+0"
    # No tray on this display: the program's menu opens from the title strip's menu button, left
    # of the settings button (buttons 20 px wide, 18 apart).
    click $((1919 - 133)) 15 1
    shot "app-menu-$lang" "460x330+1460+0"
    xdotool key Escape
    sleep 0.5

    kill "$app"
    wait "$app" 2>/dev/null || true
    app=
    touch "$data/stop"
    wait "$services" 2>/dev/null || true
done
