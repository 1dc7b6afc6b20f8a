# Measurements in a real kernel, run by `scripts/kernel-bench --measure BUILD_DIR` inside its guest
# (with the helpers of tests/kernel/lib/common.sh); the report goes to $RESULTS/measure.txt, which
# the bench prints. Ratios, not times: the guest is emulated, so its clock says little about a
# real machine, but what one program keeps up with beside another on the same kernel does.
#
# 1. Receive rate over vcan0: `cangen vcan0 -g 0 -n N` (frames back to back, as fast as the guest
#    sends them, a counter in the data) while `relvane-cli monitor --candump` and `candump -L`
#    listen: frames sent, received, lost and out of order, for each listener, the monitor's share
#    of what candump got, and how long the monitor's lines took against the frames' arrival; with
#    the kernel's default socket receive buffer (what a user's machine has) and with the bench's
#    4 MB.
# 2. Write pacing over a kernel socket: `write` to `simulate` on vcan0 with candump beside; from
#    candump's time stamps, the gaps between the write's data frames against PacketDelayMs of the
#    settings (the smallest gap after a later data frame, its ratio to PacketDelayMs, and how many
#    gaps fall short of it), and the whole data phase against its floor.
# 3. Reads through the two emulated controllers: `simulate` on can1, reads on can0 at 500 kbit/s,
#    how many of them succeed. The emulated bus has no bit timing: a panel that streams its
#    block faster than a bus carries it overruns the receiving controller.
# time-limit: 1320
. "$SRC/tests/kernel/lib/common.sh"

report="$RESULTS/measure.txt"
: >"$report"
say() { echo "$*" | tee -a "$report"; }
frames=${KB_MEASURE_FRAMES:-10000}
runs=${KB_MEASURE_RUNS:-3}
reads=${KB_MEASURE_READS:-20}

say "Kernel CAN measurements: Linux $(uname -r) in QEMU, $(nproc) processors; $runs runs each"
say ""
say "1. Receive rate over vcan0 against cangen -g 0 -n $frames (standard frames, ID 123, 8 bytes, a counter)"

# count_log LOG: "received lost disordered span" of cangen's frames (ID 123, the counter in the
# data, little-endian, as cangen -D i writes it) in a candump log; span: seconds from the first to
# the last of them by the log's time stamps (candump's: when the kernel took the frame; the
# monitor's: when it wrote the line).
count_log() {
  python3 - "$1" "$frames" <<'PY'
import sys
expected = int(sys.argv[2])
seen = []
stamps = []
for line in open(sys.argv[1]):
    parts = line.split()
    if len(parts) < 3 or not parts[2].startswith("123#"):
        continue
    seen.append(int.from_bytes(bytes.fromhex(parts[2][4:]), "little"))
    stamps.append(float(parts[0].strip("()")))
disordered = sum(1 for a, b in zip(seen, seen[1:]) if b <= a)
print(len(seen), expected - len(seen), disordered, "%.6f" % (stamps[-1] - stamps[0] if stamps else 0))
PY
}

# settled FILE: returns once FILE has not grown for a second (20 s at most).
settled() {
  local size=-1 now tries
  for ((tries = 0; tries < 20; tries++)); do
    now=$(stat -c %s "$1")
    [ "$now" != "$size" ] || return 0
    size=$now
    sleep 1
  done
}

for buffer in default 4194304; do
  if [ "$buffer" = default ]; then
    echo 212992 >/proc/sys/net/core/rmem_default
    say "   socket receive buffer: the kernel's default (212992 bytes)"
  else
    echo "$buffer" >/proc/sys/net/core/rmem_default
    say "   socket receive buffer: 4 MB (the bench's)"
  fi
  for ((run = 1; run <= runs; run++)); do
    start_monitor monitor.log --device vcan0
    start_candump candump.log vcan0
    began=$(date +%s.%N)
    cangen vcan0 -g 0 -n "$frames" -I 123 -L 8 -D i
    offered=$(echo "$(date +%s.%N) $began" | awk -v n="$frames" '{ printf "%.0f", n / ($1 - $2) }')
    # The listeners write what they still hold.
    settled monitor.log
    settled candump.log
    stop_candump
    stop_monitor
    read -r m_received m_lost m_disordered m_span < <(count_log monitor.log)
    read -r c_received c_lost c_disordered c_span < <(count_log candump.log)
    ratio=$(awk -v m="$m_received" -v c="$c_received" 'BEGIN { printf "%.3f", (c ? m / c : 0) }')
    # How long the monitor took to write out what it received, against the time the frames took
    # to arrive (candump's span): 1 keeps pace; above 1 it falls behind and catches up later.
    pace=$(awk -v m="$m_span" -v c="$c_span" 'BEGIN { printf "%.2f", (c > 0 ? m / c : 0) }')
    say "   run $run ($offered frames/s on the guest's clock): monitor $m_received received, $m_lost lost," \
      "$m_disordered out of order; candump $c_received received, $c_lost lost, $c_disordered out of order;" \
      "monitor / candump $ratio; the monitor's span / candump's $pace"
  done
done
echo 4194304 >/proc/sys/net/core/rmem_default

say ""
say "2. Write pacing over a kernel socket (vcan0): gaps between a write's data frames, from candump's time stamps"
cli defaults -o base.cfg
cli set base.cfg panel.name="Pacing" -o w.cfg
start_simulate socketcan:vcan0
for delay in 2 5; do
  printf '%sPacketDelayMs=%s\n' "$kb_settings_text" "$delay" >"$WORK/relvane.ini"
  for ((run = 1; run <= runs; run++)); do
    start_candump write.log vcan0
    cli write w.cfg --device vcan0 2>write.err || { cat write.err; fail "the write failed"; }
    stop_candump
    cli decode write.log --json >write.json
    line=$(python3 - write.json "$delay" <<'PY'
import json, sys
delay_ms = float(sys.argv[2])
frames = [json.loads(line) for line in open(sys.argv[1])]
times = [f["time"] for f in frames if f["kind"] == "configuration data" and f.get("direction") == "to panel"]
gaps = [(b - a) * 1000 for a, b in zip(times, times[1:])]
# The first data frame is followed by a longer pause; the later gaps are the PacketDelayMs ones.
later = gaps[1:]
short = sum(1 for g in later if g < delay_ms)
floor = 20 + delay_ms * (len(later))
span = (times[-1] - times[0]) * 1000
print("%d data frames; smallest gap %.3f ms = %.3f x PacketDelayMs; %d of %d gaps shorter;"
      " data phase %.0f ms = %.3f x its floor (%.0f ms)"
      % (len(times), min(later), min(later) / delay_ms, short, len(later), span, span / floor, floor))
PY
)
    say "   PacketDelayMs $delay, run $run: $line"
  done
done
stop_simulate

say ""
say "3. Reads through the emulated controllers: simulate on can1, relvane-cli read on can0, 500 kbit/s"
start_simulate can1 --speed 500k
printf '%s' "$kb_settings_text" >"$WORK/relvane.ini"
ok=0
for ((run = 1; run <= reads; run++)); do
  rm -f controllers.cfg
  if cli read -o controllers.cfg --device can0 --speed 500k 2>read.err; then
    ok=$((ok + 1))
  else
    note "read $run: $(tail -n 1 read.err)"
  fi
done
stop_simulate
# The controllers' receive errors: overruns of a controller that the guest did not empty in time.
rx_errors() { ip -s link show "$1" | awk '/RX:/ { getline; print $3 }'; }
say "   $ok of $reads reads succeeded; receive errors: can0 $(rx_errors can0), can1 $(rx_errors can1)"
