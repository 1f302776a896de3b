# Stalls for an X server that a test script starts itself, as
# tests/support/xvfb_server.h gives the servers of the C++ tests: with
# STRIVON_TEST_X_STALLS set to "<stallMs>/<everyMs>" (e.g. 150/1000) the
# server is stopped (SIGSTOP) for stallMs once every everyMs. Sourced:
#   start_x_stalls <pid of the server>   (nothing happens when the variable is unset)
#   stop_x_stalls                        (before the server is stopped; safe to call twice)
# stop_x_stalls always leaves the server continued, so nothing stays stopped.

x_stalls_loop=""
x_stalls_server=""

start_x_stalls() {
  local server=$1 value=${STRIVON_TEST_X_STALLS:-} stall every
  [ -n "$value" ] || return 0
  if [[ ! $value =~ ^([0-9]+)/([0-9]+)$ ]] || ((10#${BASH_REMATCH[1]} <= 0 ||
    10#${BASH_REMATCH[2]} <= 10#${BASH_REMATCH[1]} || 10#${BASH_REMATCH[2]} > 3600000)); then
    echo "STRIVON_TEST_X_STALLS=\"${value:0:40}\" ignored: it takes <stallMs>/<everyMs> with 0 < stallMs < everyMs" >&2
    return 0
  fi
  stall=$(printf '%d.%03d' $((10#${BASH_REMATCH[1]} / 1000)) $((10#${BASH_REMATCH[1]} % 1000)))
  every=$((10#${BASH_REMATCH[2]} - 10#${BASH_REMATCH[1]}))
  every=$(printf '%d.%03d' $((every / 1000)) $((every % 1000)))
  x_stalls_server=$server
  # A TERM is taken only between steps (bash runs a trap once the sleep in
  # hand ends), so the loop never ends with the server stopped.
  (
    trap 'kill -CONT "$server" 2>/dev/null; exit 0' TERM
    while kill -0 "$server" 2>/dev/null; do
      sleep "$every"
      kill -STOP "$server" 2>/dev/null || break
      sleep "$stall"
      kill -CONT "$server" 2>/dev/null || break
    done
  ) &
  x_stalls_loop=$!
}

stop_x_stalls() {
  if [ -n "$x_stalls_loop" ]; then
    kill -TERM "$x_stalls_loop" 2>/dev/null || true
    wait "$x_stalls_loop" 2>/dev/null || true
  fi
  [ -z "$x_stalls_server" ] || kill -CONT "$x_stalls_server" 2>/dev/null || true
  x_stalls_loop=""
  x_stalls_server=""
}
