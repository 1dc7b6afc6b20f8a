# Helpers for the tests of tests/kernel/, sourced first by each:
#   . "$SRC/tests/kernel/lib/common.sh"
# The runner gives every test BIN (the built programs), SRC (the source tree), WORK (an empty folder
# of the test's own, the current folder), HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR inside it,
# KB_MODULES (the guest's modules: can.ko, vcan.ko, kvaser_pci.ko ..., and `order`, the order they
# load in) and KB_BUSYBOX (busybox, for insmod). The test runs as root, with vcan0 up and can0/can1
# down (transmit queue 10); the next test finds every module loaded again, whatever this one did.

# Settings that put relvane-cli on the SocketCAN adapter at 500 kbit/s.
kb_settings_text='[InterfaceAdapterType]
Adapter=SocketCAN Adapter
InterfaceSpeed=6
'
printf '%s' "$kb_settings_text" >"$WORK/relvane.ini"
printf '%s' "$kb_settings_text" >"$WORK/simulate.ini"

# Programs started in the background by the helpers; ended when the test ends.
kb_background=()
kb_end_background() {
  local pid
  for pid in "${kb_background[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${kb_background[@]}"; do wait "$pid" 2>/dev/null || true; done
  kb_background=()
}
trap kb_end_background EXIT

# ---- checks --------------------------------------------------------------------------------------
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
note() { echo "-- $*"; }
# expect_eq WANTED GOT WHAT
expect_eq() {
  [ "$1" == "$2" ] || fail "$3: expected '$1', got '$2'"
}
# expect_in FILE TEXT: the file holds the text (a fixed string).
expect_in() {
  grep -qF -- "$2" "$1" || { echo "--- $1:" >&2; cat "$1" >&2; fail "$1 does not say: $2"; }
}
# expect_not_in FILE TEXT
expect_not_in() {
  ! grep -qF -- "$2" "$1" || { echo "--- $1:" >&2; cat "$1" >&2; fail "$1 says: $2"; }
}
# expect_status WANTED COMMAND...: runs COMMAND, whose exit status must be WANTED.
expect_status() {
  local wanted=$1 status=0
  shift
  "$@" || status=$?
  [ "$status" = "$wanted" ] || fail "exit status $status, expected $wanted: $*"
}
# wait_for SECONDS COMMAND...: true once COMMAND succeeds, false when SECONDS passed first.
wait_for() {
  local tenths=$(($1 * 10))
  shift
  while ((tenths-- > 0)); do
    "$@" && return 0
    sleep 0.1
  done
  "$@"
}

# ---- the programs --------------------------------------------------------------------------------
# relvane-cli with the test's settings (SocketCAN Adapter, 500 kbit/s). Qt's CAN bus log lines are
# left to RELVANE_DEBUG=1, as for a user.
cli() {
  "$BIN/relvane-cli" --settings "$WORK/relvane.ini" "$@"
}

# start_simulate DEVICE [OPTIONS...]: `relvane-cli simulate` on DEVICE in the background, with
# settings of its own; returns once the panel is on the bus. Its standard error goes to
# $WORK/simulate.err, its pid to $simulate_pid.
start_simulate() {
  local device=$1
  shift
  : >"$WORK/simulate.err"
  "$BIN/relvane-cli" --settings "$WORK/simulate.ini" simulate --device "$device" --seconds 600 "$@" \
    </dev/null >"$WORK/simulate.out" 2>"$WORK/simulate.err" &
  simulate_pid=$!
  kb_background+=("$simulate_pid")
  wait_for 30 grep -qF "); stop with Ctrl+C" "$WORK/simulate.err" ||
    { cat "$WORK/simulate.err" >&2; fail "simulate on $device did not start"; }
}
# stop_simulate: SIGTERM, and its exit status must be 0.
stop_simulate() {
  local status=0
  kill -TERM "$simulate_pid"
  wait "$simulate_pid" || status=$?
  [ "$status" = 0 ] || { cat "$WORK/simulate.err" >&2; fail "simulate ended with status $status"; }
}

# start_monitor FILE [OPTIONS...]: `relvane-cli monitor --candump` (with the test's settings and
# OPTIONS, e.g. --device vcan0) in the background, its log into FILE and its standard error into
# FILE.err; returns once it listens. $monitor_pid.
start_monitor() {
  local file=$1
  shift
  "$BIN/relvane-cli" --settings "$WORK/relvane.ini" monitor --candump --seconds 600 "$@" \
    </dev/null >"$file" 2>"$file.err" &
  monitor_pid=$!
  kb_background+=("$monitor_pid")
  wait_for 30 grep -qF "listening on" "$file.err" || { cat "$file.err" >&2; fail "monitor did not start"; }
}
# stop_monitor: SIGTERM, and its exit status must be 0.
stop_monitor() {
  local status=0
  kill -TERM "$monitor_pid"
  wait "$monitor_pid" || status=$?
  [ "$status" = 0 ] || fail "monitor ended with status $status"
}

# start_candump FILE INTERFACE [OPTIONS...]: candump -L (log format, with time stamps) of
# INTERFACE into FILE, in the background; $candump_pid. candump opens its socket at once, but
# give it a moment to bind before anything is sent.
start_candump() {
  local file=$1
  shift
  candump -L "$@" >"$file" 2>"$file.err" &
  candump_pid=$!
  kb_background+=("$candump_pid")
  sleep 0.3
}
# stop_candump: ends candump once the frames sent have had time to arrive.
stop_candump() {
  sleep 0.3
  kill -INT "$candump_pid" 2>/dev/null || true
  wait "$candump_pid" 2>/dev/null || true
}
# The frames of a candump or monitor --candump log without their time stamps and interface:
# "ID#DATA" one a line.
frames_of() {
  awk '{ print $3 }' "$1"
}

# as_user COMMAND...: runs COMMAND as the ordinary user nobody (no capabilities, no groups), with
# a home folder of its own.
as_user() {
  local home="/tmp/kernel-bench/user-home"
  mkdir -p "$home"
  chown nobody:nogroup "$home"
  setpriv --reuid=nobody --regid=nogroup --clear-groups --inh-caps=-all \
    env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$home/run" "$@"
}

# run_gtest PROGRAM FILTER [ENV=VALUE...]: runs the gtest program of $BIN with --gtest_filter=FILTER;
# fails when a test fails, when none ran, or when any was skipped (a test of the bench must run).
run_gtest() {
  local program=$1 filter=$2 log
  shift 2
  log="$WORK/$program.out"
  local status=0
  env "$@" "$BIN/$program" --gtest_filter="$filter" --gtest_color=no >"$log" 2>&1 || status=$?
  cat "$log"
  [ "$status" = 0 ] || fail "$program ($filter) failed"
  grep -q '^\[  PASSED  \] [1-9][0-9]* test' "$log" || fail "$program ($filter): no test ran"
  ! grep -q '^\[  SKIPPED \]' "$log" || fail "$program ($filter): a test was skipped"
}
