#!/usr/bin/env bash
# Runs the main job (scripts/run without an address) as a headless machine
# would: no display and no sound server, so it starts its own Xvfb,
# PulseAudio and nginx-rtmp. Checks that it succeeds, reports the server's
# acceptance and per-second statistics, and that the server recorded H.264
# pictures and AAC sound for the whole time asked for. With
# STRIVON_TEST_X_STALLS set, the X server that scripts/run starts stalls as
# the tests' own servers then do (tests/support/x_stalls.sh).
# Usage: run_main_job.sh <source folder> <build folder>
set -uo pipefail
source_dir=$1
build_dir=$2
source "$(dirname "${BASH_SOURCE[0]}")/../support/x_stalls.sh"
scratch=$(mktemp -d)
trap 'stop_x_stalls; rm -rf "$scratch"' EXIT

fail() {
  echo "FAILED: $*"
  echo "--- output of scripts/run ---"
  cat "$scratch/out"
  exit 1
}

status=0
env -u DISPLAY PULSE_SERVER="unix:$scratch/no-sound-server" TMPDIR="$scratch" \
  STRIVON_RUN_NO_SETUP=1 STRIVON_BUILD_DIR="$build_dir" \
  "$source_dir/scripts/run" --seconds 4 --size 640x360 >"$scratch/out" 2>&1 &
run_pid=$!
# The run starts its X server itself; the stalls go to it once it has told
# its display (the process that listens on the display's socket).
if [ -n "${STRIVON_TEST_X_STALLS:-}" ]; then
  while kill -0 "$run_pid" 2>/dev/null; do
    display=$(sed -n 's/^screen: a private Xvfb on :\([0-9]*\)$/\1/p' "$scratch/out")
    if [ -n "$display" ]; then
      xvfb_pid=$(ss -Hxlp "src /tmp/.X11-unix/X$display" | sed -n 's/.*pid=\([0-9]*\),.*/\1/p' | head -n1)
      [ -z "$xvfb_pid" ] || start_x_stalls "$xvfb_pid"
      break
    fi
    sleep 0.1
  done
fi
wait "$run_pid" || status=$?
stop_x_stalls

[ "$status" -eq 0 ] || fail "scripts/run exited with $status"
grep -q 'screen: a private Xvfb' "$scratch/out" || fail "no private display"
grep -q 'sound: a private PulseAudio' "$scratch/out" || fail "no private sound server"
grep -q 'status .*: NetStream.Publish.Start$' "$scratch/out" || fail "the server never accepted the stream"
grep -Eq '^ +[0-9]+s  video +[0-9]+ kbit/s  audio +[0-9]+ kbit/s  frames +[1-9][0-9]* ' "$scratch/out" ||
  fail "no statistics line with pictures sent"
grep -q '^  video: h264 .* 640x360' "$scratch/out" || fail "the recording holds no 640x360 H.264 pictures"
grep -q '^  audio: aac .* 44100 Hz, 2 channels' "$scratch/out" || fail "the recording holds no AAC stereo sound"
# Without --verbose it prints what the README shows and nothing else (no
# word of the library's own workings), with a statistics line every second.
unexpected=$(grep -Ev -e '^(screen|sound|recorded by the server): ' -e '^publishing the screen to rtmp://' -e '^$' \
  -e '^  status (0: Start\.Audio\.Capture\.Suc|2: Net(Connection\.Connect\.(Success|Closed)|Stream\.Publish\.Start))$' \
  -e '^ +[0-9]+s  video ' -e '^stopped$' -e '^  (video|audio|duration): ' "$scratch/out")
[ -z "$unexpected" ] || fail "printed more than the README shows: $unexpected"
awk '/^ +[0-9]+s  video / { s = $1 + 0; if (n++ && s != last + 1) gap = 1; last = s } END { exit gap }' \
  "$scratch/out" || fail "a second without its statistics line"
# --seconds counts from the server's acceptance: the recording holds them
# all, not what was left of them after connecting.
duration=$(sed -n 's/^  duration: \([0-9.]*\) s,.*/\1/p' "$scratch/out")
[ -n "$duration" ] || fail "no duration in the summary"
awk -v d="$duration" 'BEGIN { exit !(d >= 3.7 && d <= 5.0) }' || fail "recorded $duration s of a 4 s run"
# Everything the run started is gone: only the kept recording stays.
pgrep -af "$scratch" && fail "processes still running"
leftovers=$(find "$scratch" -mindepth 1 -maxdepth 1 ! -name out ! -name 'strivon-recording-*')
[ -z "$leftovers" ] || fail "left behind: $leftovers"
echo "main job: ok"
