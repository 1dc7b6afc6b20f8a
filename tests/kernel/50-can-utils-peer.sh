# can-utils as the independent peer on vcan0, both ways:
#  - candump's log of a read is what `decode` reads: the panel's exchange named, and the frames on
#    the utility's identifier are exactly those the read says it sent;
#  - frames of every kind from cansend are what `monitor --candump` logs, in order;
#  - what `send` and `replay` put on the bus is what candump sees, in order;
#  - canplayer plays a `monitor --candump` log, and candump sees its frames in order.
# The monitor only listens: its log holds what cansend sent and nothing of its own.
# time-limit: 120
. "$SRC/tests/kernel/lib/common.sh"

note "a read, logged by candump, decoded"
start_simulate socketcan:vcan0
start_candump read.log vcan0
cli read -o read.cfg --json --device vcan0 >read.json 2>read.err || { cat read.err; fail "read failed"; }
stop_candump
stop_simulate
cli decode read.log --json >decoded.json || fail "decode refused candump's log of the read"
python3 - read.json decoded.json <<'PY'
import json, sys
read = json.load(open(sys.argv[1]))
frames = [json.loads(line) for line in open(sys.argv[2])]
def count(**want):
    return sum(all(f.get(k) == v for k, v in want.items()) for f in frames)
checks = {
    "status frames of the PXU2": count(kind="status", product="PXU2", version="0.12") >= 1,
    "one read request for the admin block": count(kind="read admin request", direction="to panel") == 1,
    "one read request for the configuration": count(kind="read configuration request", direction="to panel") == 1,
    "the configuration's block end, 1624 bytes": count(kind="block end", block="configuration", bytes=1624) == 1,
    "nothing that decode cannot place": count(kind="unknown") == 0,
    # The utility's frames on the bus are the ones it counted as sent.
    "frames to the panel = frames the read sent": count(direction="to panel") == read["frames"]["sent"],
}
failed = [what for what, ok in checks.items() if not ok]
if failed:
    print("decoded kinds:", sorted({(f["kind"], f.get("direction")) for f in frames}), file=sys.stderr)
    print("read:", read["frames"], file=sys.stderr)
    sys.exit("decode of candump's log: " + "; ".join(failed))
PY

note "cansend -> monitor --candump"
sent=(123#DEADBEEF 12345678#01 321#R 7FF# 000#00 1FFFFFFF#0102030405060708 00000000#R 456#11.22.33)
# What a log says for each (cansend's dots between bytes are not written back).
logged=(123#DEADBEEF 12345678#01 321#R 7FF# 000#00 1FFFFFFF#0102030405060708 00000000#R 456#112233)
start_monitor monitor.log --device vcan0
for frame in "${sent[@]}"; do cansend vcan0 "$frame"; done
printf '%s\n' "${logged[@]}" >expected.txt
wait_for 10 test "$(wc -l <monitor.log)" -ge "${#sent[@]}" || true
stop_monitor
diff expected.txt <(frames_of monitor.log) || fail "monitor --candump did not log cansend's frames exactly and in order"
expect_in monitor.log.err "${#sent[@]} frames received"
expect_in monitor.log.err "0 frames sent by this program"

note "canplayer plays the monitor's log"
start_candump played.log vcan0
canplayer -I monitor.log vcan0=vcan0 || fail "canplayer refused the monitor's log"
stop_candump
diff <(frames_of monitor.log) <(frames_of played.log) || fail "candump did not see the monitor's log played back in order"

note "send -> candump"
start_candump send.log vcan0
cli send 123#0100000000000000 18FF1234#R 7FF# 0AB#C0.FF.EE --device vcan0 2>send.err || { cat send.err; fail "send failed"; }
stop_candump
diff <(printf '%s\n' 123#0100000000000000 18FF1234#R 7FF# 0AB#C0FFEE) <(frames_of send.log) ||
  fail "candump did not see send's frames in order"

note "replay -> candump"
python3 - >session.log <<'PY'
# 200 frames 2 ms apart: standard and extended, every length, remote frames among them.
for n in range(200):
    stamp = 1700000000 + n * 0.002
    length = n % 9
    data = "".join("%02X" % ((n * 7 + i) & 0xFF) for i in range(length))
    if n % 3 == 0:
        frame = "%08X#%s" % (0x18FF0000 + n, data)
    elif n % 17 == 5:
        frame = "%03X#R" % (0x100 + n)
    else:
        frame = "%03X#%s" % (0x200 + n, data)
    print("(%.6f) can0 %s" % (stamp, frame))
PY
start_candump replay.log vcan0
cli replay session.log --device vcan0 2>replay.err || { cat replay.err; fail "replay failed"; }
stop_candump
diff <(frames_of session.log) <(frames_of replay.log) || fail "candump did not see the replayed frames in order"
