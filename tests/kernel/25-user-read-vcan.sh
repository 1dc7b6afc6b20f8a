# An ordinary user (no capabilities, no groups) reads the panel over vcan0, which root brought up.
# time-limit: 60
. "$SRC/tests/kernel/lib/common.sh"

start_simulate socketcan:vcan0
chmod 777 "$WORK"
as_user "$BIN/relvane-cli" --settings "$WORK/relvane.ini" read -o "$WORK/user.cfg" --device vcan0 ||
  fail "an ordinary user could not read the panel"
stop_simulate
expect_eq 1624 "$(stat -c %s user.cfg)" "the size of the configuration read"
