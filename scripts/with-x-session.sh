#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a command on a private X server (Xvfb) with the openbox window manager,
# and stops both afterwards. Focus, activation and key delivery differ from
# Qt's offscreen platform exactly where the window system takes part, so the
# window tests that depend on them also run here.
#
#   bash scripts/with-x-session.sh COMMAND [ARGS...]
#
# The command's exit status is the script's. The screen is 1920x1080 unless
# LINTREL_X_SCREEN says otherwise (e.g. 1280x800x24).
set -euo pipefail

if [ $# -eq 0 ]; then
  echo "usage: $0 COMMAND [ARGS...]" >&2
  exit 2
fi
for tool in Xvfb openbox xauth xprop mcookie; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "$0: $tool is missing (bash scripts/install-deps.sh installs it)" >&2
    exit 2
  fi
done

session=$(mktemp -d "${TMPDIR:-/tmp}/lintrel-x.XXXXXX")
xvfb_pid=""
wm_pid=""
cmd_pid=""
cleanup() {
  set +e # a stopped process reports its signal; every step must still run
  for pid in "$cmd_pid" "$wm_pid" "$xvfb_pid"; do
    if [ -n "$pid" ]; then
      kill "$pid" 2>/dev/null
      wait "$pid" 2>/dev/null
    fi
  done
  rm -rf "$session"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

# Only clients holding this session's cookie may connect. The server reads
# every entry of its file; the display number is known only once it runs.
export XAUTHORITY="$session/Xauthority"
cookie=$(mcookie)
touch "$XAUTHORITY"
xauth -q add :0 . "$cookie"

# Xvfb picks a free display itself and writes its number to the pipe; the
# window manager is ready once it has announced itself on the root window.
# Under load (several sessions starting at once) a server can come up that the
# window manager cannot open, so a failed start is tried again on a new server.
start_session() {
  rm -f "$session/displayfd"
  mkfifo "$session/displayfd"
  Xvfb -displayfd 3 -screen 0 "${LINTREL_X_SCREEN:-1920x1080x24}" -nolisten tcp -auth "$XAUTHORITY" \
    3>"$session/displayfd" >"$session/xvfb.log" 2>&1 &
  xvfb_pid=$!
  display=""
  read -r -t 20 display <"$session/displayfd" || true
  if [ -z "$display" ]; then
    echo "$0: Xvfb did not start" >&2
    cat "$session/xvfb.log" >&2
    return 1
  fi
  export DISPLAY=":$display"
  xauth -q add "$DISPLAY" . "$cookie"

  openbox --sm-disable >"$session/openbox.log" 2>&1 &
  wm_pid=$!
  for _ in $(seq 1 100); do
    if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
      return 0
    fi
    kill -0 "$wm_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "$0: openbox did not start on $DISPLAY" >&2
  cat "$session/openbox.log" >&2
  return 1
}
stop_session() {
  for pid in "$wm_pid" "$xvfb_pid"; do
    if [ -n "$pid" ]; then
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
  wm_pid=""
  xvfb_pid=""
}
started=""
for attempt in 1 2 3; do
  if start_session; then
    started=1
    break
  fi
  stop_session
  [ "$attempt" -eq 3 ] || sleep 0.5
done
if [ -z "$started" ]; then
  exit 2
fi

unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb
# In the background, so a TERM (a test's time limit) stops it and the servers
# at once instead of after it has finished.
status=0
"$@" &
cmd_pid=$!
wait "$cmd_pid" || status=$?
cmd_pid=""
exit "$status"
