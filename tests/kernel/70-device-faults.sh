# What the program does when its kernel interface changes under it, as the kernel tells it:
#  - an interface that is down, for an ordinary user who may not bring it up: the open fails at
#    once with the mend (exit 3), and no library writes its own lines to standard error;
#  - can0 goes down and comes back while `monitor` listens: both are said when they happen,
#    listening goes on, and no frame written while it was down is counted as sent;
#  - vcan0 goes down while a firmware upload waits for the panel's bootloader: the upload ends at
#    once as the adapter's failure (exit 3) with the sentence, not as a panel that did not answer;
#  - the controllers' driver is unloaded (rmmod kvaser_pci) while `monitor` listens on can0: it
#    says that can0 went away and ends with exit 3.
# time-limit: 150
. "$SRC/tests/kernel/lib/common.sh"

is_up() { ip link show "$1" | grep -q '<[^>]*\bUP\b'; }

note "a controller that is down, for an ordinary user"
expect_status 3 as_user "$BIN/relvane-cli" --settings "$WORK/relvane.ini" reset --device can0 --speed 500k \
  2>user.err
expect_in user.err "Unable to open CAN device socketcan:can0: it is down and could not be brought up ("
expect_in user.err "Operation not permitted"
expect_in user.err "; can0 is down: sudo ip link set can0 up type can bitrate 500000"
expect_not_in user.err "No communications with the PXU"
is_up can0 && fail "an ordinary user brought can0 up"

note "vcan0 down, for an ordinary user"
ip link set vcan0 down
expect_status 3 as_user "$BIN/relvane-cli" --settings "$WORK/relvane.ini" reset --device vcan0 2>vuser.err
expect_in vuser.err "vcan0 is down: sudo ip link set vcan0 up"
expect_not_in vuser.err "No communications with the PXU"
note "vcan0 down, for root: brought up"
cli monitor --device vcan0 --seconds 1 2>vroot.err || { cat vroot.err; fail "monitor on vcan0 as root failed"; }
is_up vcan0 || fail "root's open did not bring vcan0 up"

note "can0 down and up again while monitor --poll listens"
ip link set can1 type can bitrate 500000
ip link set can1 up
ip link set can0 type can bitrate 500000
ip link set can0 up
start_candump can1.log can1
"$BIN/relvane-cli" --settings "$WORK/relvane.ini" monitor --json --poll --seconds 600 --device can0 --speed 500k \
  </dev/null >monitor.json 2>monitor.err &
monitor_pid=$!
kb_background+=("$monitor_pid")
wait_for 30 grep -qF "listening on" monitor.err || { cat monitor.err; fail "monitor did not start"; }
sleep 2
ip link set can0 down
wait_for 10 grep -qF "can0 went down: nothing is sent or received until it is up again: sudo ip link set can0 up type can bitrate 500000" monitor.err ||
  { cat monitor.err; fail "monitor did not say that can0 went down"; }
sleep 3 # three polls that cannot go out
ip link set can0 up
wait_for 10 grep -qF "can0 is up again; listening goes on" monitor.err ||
  { cat monitor.err; fail "monitor did not say that can0 is up again"; }
cansend can1 123#AB
wait_for 10 grep -qF '"id":291' monitor.json || { cat monitor.err; fail "monitor does not listen after can0 came back"; }
sleep 1.5 # a poll after can0 came back
stop_monitor
stop_candump
sent=$(python3 -c 'import json, sys; print([json.loads(l) for l in open(sys.argv[1])][-1]["sent"])' monitor.json)
polls=$(grep -c ' 790#' can1.log || true)
note "polls counted as sent: $sent; polls can1 received: $polls"
[ "$sent" -ge 2 ] || fail "only $sent polls were sent"
expect_eq "$sent" "$polls" "frames monitor counted as sent / frames that reached the bus"

note "vcan0 down while a firmware upload waits for the bootloader"
python3 -c 'import sys; sys.stdout.buffer.write(bytes(range(256)) * 12)' >fw.bin
"$BIN/relvane-cli" --settings "$WORK/relvane.ini" --yes firmware fw.bin --product PXU2 --device vcan0 --json \
  </dev/null >firmware.json 2>firmware.err &
firmware_pid=$!
kb_background+=("$firmware_pid")
wait_for 30 grep -qF "Waiting for the panel's bootloader" firmware.err || { cat firmware.err; fail "the upload did not start"; }
ip link set vcan0 down
status=0
wait "$firmware_pid" || status=$?
ip link set vcan0 up
cat firmware.err
expect_eq 3 "$status" "the upload's exit status"
expect_in firmware.err "CAN Interface Error: vcan0 went down: nothing is sent or received until it is up again"
expect_not_in firmware.err "no PXU2 bootloader asked"
python3 - firmware.json <<'PY'
import json, sys
report = json.load(open(sys.argv[1]))
assert report["exchange"]["result"] == "adapter-error", report
assert any("vcan0 went down" in e for e in report["errors"]), report
PY

note "the controllers' driver unloaded while monitor listens on can0"
start_monitor gone.log --device can0 --speed 500k
"$KB_BUSYBOX" rmmod kvaser_pci
status=0
wait_for 10 bash -c "! kill -0 $monitor_pid 2>/dev/null" || fail "monitor still runs after can0 went away"
wait "$monitor_pid" || status=$?
cat gone.log.err
expect_eq 3 "$status" "monitor's exit status"
expect_in gone.log.err "can0 has gone away (its driver was unloaded, or the adapter unplugged)"

note "no library spoke for itself"
for file in *.err; do
  expect_not_in "$file" "RTNETLINK answers"
done
