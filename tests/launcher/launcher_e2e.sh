#!/bin/bash
# The program with --launcher, end to end, run under xvfb-run: the start
# screen's window comes up with the front end's title, a screenshot of the
# screen is kept for review, and SIGTERM (the window manager's close, as SDL
# sees it) ends the program as a quit: status 0, the closing line, and no
# "settings.toml". SIGINT would not do: a background job of a
# non-interactive shell ignores it, and SDL then installs no quit handler.
# Arguments: the program, the stand-in BIOS, the game's demo.toml.
set -uo pipefail
program=$1 bios=$2 toml=$3
fail() { echo "FAIL: $*" >&2; exit 1; }

# The program writes its ini and settings files beside itself.
dir=$(mktemp -d /tmp/corvane-launcher-e2e-XXXXXX)
trap 'kill -KILL "$pid" 2>/dev/null; rm -rf "$dir"' EXIT
cp "$program" "$bios" "$toml" "$dir/" || fail "copy"
cd "$dir" || fail "cd"
export PSX_NO_DIALOGS=1 LIBGL_ALWAYS_SOFTWARE=1
"./$(basename "$program")" --bios "$(basename "$bios")" --game "$(basename "$toml")" --launcher \
  > out.txt 2> err.txt &
pid=$!

timeout 30 xdotool search --sync --name Launcher > /dev/null || { cat err.txt >&2; fail "no launcher window"; }
sleep 2  # a few frames drawn
xwd -root -silent | /usr/bin/convert xwd:- launcher.png || fail "screenshot"
if [ -n "${CORVANE_TEST_PNG_DIR:-}" ]; then cp launcher.png "$CORVANE_TEST_PNG_DIR/"; fi

kill -TERM "$pid"
for _ in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "still running 30 s after SIGTERM"
wait "$pid"
status=$?
[ "$status" -eq 0 ] || { cat err.txt >&2; fail "exit status $status"; }
grep -qx "corvane: launcher closed; exiting." out.txt || { cat out.txt >&2; fail "no closing line"; }
[ ! -e settings.toml ] || fail "settings.toml written after a quit"
[ -e keybinds.ini ] || fail "no keybinds.ini beside the program"
echo "launcher end to end: ok"
