#!/usr/bin/env bash
# Runs inside the kernel bench's guest (tests/kernel/lib/init starts it, as root, in the host's
# root folder): every test tests/kernel/NN-name.sh in order (those whose name matches $PATTERN
# when it is set), each in a folder of its own under its own time limit, from the same state of
# the CAN interfaces; or, with MODE=measure, the measurements of bench/kernel_can_bench.sh.
#
# Writes to $RESULTS (the host's BUILD_DIR/kernel-bench/results): one line per test to
# `results` ("PASS name 12.3s", "FAIL name 4.0s exit 1", "FAIL name 90.0s timed out"), the
# output of every test to logs/NAME.log (a failed test's folder to logs/NAME.files), the
# measurements to measure.txt, the name of the test under way to `running`, and `done` at the end.
#
# A test's time limit is its line "# time-limit: SECONDS" (60 when it has none).
set -uo pipefail

export RESULTS=/tmp/kernel-bench/results
export KB_MODULES=/tmp/kernel-bench/modules KB_BUSYBOX=/tmp/kernel-bench/busybox
export SRC BIN
export QT_QPA_PLATFORM=offscreen LANG=C.UTF-8 TZ=UTC
mkdir -p "$RESULTS/logs" /tmp/kernel-bench/work

# The state every test starts from: the drivers loaded, vcan0 up, the controllers down with the
# kernel's default transmit queue (of 10 frames, no other queueing discipline), nobody else on the
# bus, and sockets that can hold a burst.
# vcan0 has no bit timing: what one program sends back to back reaches the others at once, where a
# bus would spread it over its bit time (a 600-frame burst at 1 Mbit/s takes some 70 ms). A
# socket's default receive buffer (212992 bytes, a few hundred frames) then overflows whenever
# the emulated guest is slow to read, and the kernel drops the rest without a word. So sockets
# get 4 MB unless they ask for a size of their own; the measurements also run with the default.
baseline() {
  local module name
  echo 4194304 >/proc/sys/net/core/rmem_default
  # Whatever a test unloaded is loaded again, each module after those it needs.
  while read -r module; do
    name=${module%.ko}
    [ -d "/sys/module/${name//-/_}" ] || "$KB_BUSYBOX" insmod "$KB_MODULES/$module"
  done <"$KB_MODULES/order"
  ip link show vcan0 >/dev/null 2>&1 || ip link add dev vcan0 type vcan
  ip link set vcan0 up
  for interface in vcan0 can0 can1; do
    tc qdisc del dev "$interface" root 2>/dev/null
  done
  for interface in can0 can1; do
    if [ -e "/sys/class/net/$interface" ]; then
      ip link set "$interface" down
      ip link set "$interface" txqueuelen 10
    fi
  done
}

run_one() {
  local test=$1 name limit work start rc verdict
  name=$(basename "$test" .sh)
  limit=$(sed -n 's/^# time-limit: *\([0-9]\+\).*/\1/p' "$test" | head -n 1)
  limit=${limit:-60}
  work=$(mktemp -d "/tmp/kernel-bench/work/$name.XXXXXX")
  chmod 755 "$work"
  echo "$name" >"$RESULTS/running"
  baseline >"$RESULTS/logs/$name.log" 2>&1
  start=$(date +%s.%N)
  # timeout puts itself and the test in a process group of their own (its id is timeout's):
  # whatever the test left running is ended with the group.
  (
    cd "$work" || exit 1
    export WORK=$work HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/run
    mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
    exec timeout -k 5 "$limit" bash -euo pipefail "$test"
  ) >>"$RESULTS/logs/$name.log" 2>&1 &
  local pid=$!
  wait "$pid"
  rc=$?
  kill -KILL -- "-$pid" 2>/dev/null
  local seconds
  seconds=$(echo "$(date +%s.%N) $start" | awk '{ printf "%.1f", $1 - $2 }')
  # A failed test's folder (the programs' output, the logs it compared) goes with its log.
  [ "$rc" = 0 ] || cp -r "$work" "$RESULTS/logs/$name.files" 2>/dev/null
  case $rc in
    0) verdict="PASS $name ${seconds}s" ;;
    124 | 137) verdict="FAIL $name ${seconds}s timed out after $limit s" ;;
    *) verdict="FAIL $name ${seconds}s exit $rc" ;;
  esac
  echo "$verdict" >>"$RESULTS/results"
  : >"$RESULTS/running"
}

if [ "$MODE" = measure ]; then
  run_one "$SRC/bench/kernel_can_bench.sh"
else
  for test in "$SRC"/tests/kernel/[0-9]*.sh; do
    [ -z "$PATTERN" ] || [[ $(basename "$test" .sh) =~ $PATTERN ]] || continue
    run_one "$test"
  done
fi
echo done >"$RESULTS/done"
