# The two emulated SJA1000 controllers (kvaser_pci) on one emulated bus, can0 and can1:
#  - a controller that is down is given the program's bit rate and brought up (as root), and
#    carries the program's frames to the other controller at that rate;
#  - a controller that is up at another rate is left as it is and named with its mend;
#  - an ordinary user sends on a controller that is up, and is told the mend of a wrong rate;
#  - with the kernel's transmit queue of 10 frames, every frame a write to `simulate` on can1
#    counts as sent left can0 (candump on can0 sees each frame the controller transmitted);
#  - a firmware upload through a queue of 10 frames that drains as a bus would: the kernel refuses
#    frames while the queue is full, the program tries them again, and every frame counted as sent
#    left can0.
# The emulated bus has no bit timing: a burst (the firmware's data frames) would reach can1 faster
# than the guest empties the controller, and can1 would lose frames. So can0's queue is given the
# pace of a bus for the upload: a token bucket (tc's tbf) that lets some 500 frames a second out
# and holds 10. Even so, on a loaded machine the guest may not empty can1 in time (a controller
# holds some 5 frames): whether the panel took the configuration and kept the image is noted, not
# checked; exchanges with the panel are checked over vcan0.
# time-limit: 200
. "$SRC/tests/kernel/lib/common.sh"

# bring_up INTERFACE BITRATE (as root, as an administrator would)
bring_up() {
  ip link set "$1" down
  ip link set "$1" type can bitrate "$2"
  ip link set "$1" up
}
# The bit rate the kernel reports for INTERFACE, and whether it is up.
rate_of() { ip -details link show "$1" | grep -o 'bitrate [0-9]*' | head -n 1 | cut -d' ' -f2; }
is_up() { ip link show "$1" | grep -q '<[^>]*\bUP\b'; }

for rate in 500k:500000 125k:125000; do
  speed=${rate%%:*} bits=${rate##*:}
  note "can0 down, the program at $speed"
  ip link set can0 down
  bring_up can1 "$bits"
  start_candump can1.log can1
  cli send 321#C0FFEE --device can0 --speed "$speed" 2>send.err || { cat send.err; fail "send on can0 failed"; }
  stop_candump
  is_up can0 || fail "the program did not bring can0 up"
  expect_eq "$bits" "$(rate_of can0)" "can0's bit rate"
  expect_eq "321#C0FFEE" "$(frames_of can1.log)" "what can1 received at $speed"
done

note "can0 up at 125 kbit/s, the program at 500k"
cli send 321#01 --device can0 --speed 500k 2>send.err || true
expect_in send.err "can0 runs at 125 kbit/s, the panel bus at 500 kbit/s: sudo ip link set can0 down && sudo ip link set can0 up type can bitrate 500000"
expect_eq 125000 "$(rate_of can0)" "can0's bit rate, left as it was"

note "an ordinary user"
start_candump can1.log can1
as_user "$BIN/relvane-cli" --settings "$WORK/relvane.ini" send 322#0102 --device can0 --speed 125k 2>user.err ||
  { cat user.err; fail "an ordinary user could not send on can0"; }
stop_candump
expect_eq "322#0102" "$(frames_of can1.log)" "what can1 received from the ordinary user"
as_user "$BIN/relvane-cli" --settings "$WORK/relvane.ini" send 323#01 --device can0 --speed 500k 2>user.err || true
expect_in user.err "can0 runs at 125 kbit/s, the panel bus at 500 kbit/s: sudo ip link set can0 down && sudo ip link set can0 up type can bitrate 500000"

note "a write and a firmware upload through a transmit queue of 10"
ip link set can0 down
ip link set can1 down
expect_eq 10 "$(cat /sys/class/net/can0/tx_queue_len)" "can0's transmit queue"
start_simulate can1 --speed 500k --product PXU1
expect_eq 500000 "$(rate_of can1)" "can1's bit rate, set by simulate"
cli defaults -o base.cfg
cli set base.cfg panel.name="Controllers" -o w.cfg
# candump on can0 needs it up: at the panel's rate, as the program would have brought it up.
bring_up can0 500000
start_candump can0.log can0
status=0
cli write w.cfg --device can0 --speed 500k --json >write.json 2>write.err || status=$?
stop_candump
note "write through the controllers: exit status $status ($(tail -n 1 write.err))"
sent=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["frames"]["sent"])' write.json)
[ "$sent" -gt 400 ] || { cat write.err; fail "the write sent only $sent frames"; }
expect_eq "$sent" "$(grep -c ' 790#' can0.log)" "frames the write counted as sent / frames can0 transmitted"

stop_simulate
start_simulate can1 --speed 500k --product PXU1 --firmware-out flashed.bin
python3 -c 'import sys; sys.stdout.buffer.write(bytes((i * 13 + (i >> 8)) & 255 for i in range(4100)))' >fw.bin
# The kernel counts a CAN frame as 16 bytes: 64 kbit/s is 500 frames a second, 160 bytes 10 frames.
tc qdisc replace dev can0 root tbf rate 64kbit burst 32 limit 160
start_candump can0.log can0
status=0
cli --yes firmware fw.bin --product PXU1 --device can0 --speed 500k --json >firmware.json 2>firmware.err || status=$?
stop_candump
stop_simulate
kept="the panel kept the image"
cmp -s fw.bin flashed.bin || kept="the panel did not keep the image (can1 lost frames)"
refused=$(tc -s qdisc show dev can0 | grep -o 'dropped [0-9]*' | head -n 1 | cut -d' ' -f2)
note "firmware upload through the controllers: exit status $status, $kept; frames the kernel refused" \
  "while can0's queue was full: $refused"
[ "${refused:-0}" -gt 0 ] || fail "can0's queue was never full: the retry of a refused frame did not run"
sent=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["frames"]["sent"])' firmware.json)
expect_eq "$sent" "$(grep -c ' 790#' can0.log)" "frames the upload counted as sent / frames can0 transmitted"
