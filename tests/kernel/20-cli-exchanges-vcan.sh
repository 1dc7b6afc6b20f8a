# relvane-cli against `relvane-cli simulate` in another process over the kernel's virtual CAN
# interface vcan0, for a PXU1 and a PXU2: a configuration written, read back byte for byte with its
# admin block, and a firmware upload that the panel verified and kept.
# time-limit: 150
. "$SRC/tests/kernel/lib/common.sh"

python3 -c 'import sys; sys.stdout.buffer.write(bytes((i * 13 + (i >> 8)) & 255 for i in range(4100)))' >fw.bin
cli defaults -o base.cfg
# An admin block of 24 bytes: a serial number and other bytes, its CRC-16 (USB) high byte first at 22.
admin_block() {
  python3 - "$1" <<'PY'
import sys
block = bytearray(("SN-" + sys.argv[1]).encode().ljust(16, b"\0")) + bytes([7, 0, 0, 0, 0x5A, 0xA5, 0, 0])
crc = 0xFFFF
for byte in block:
    crc ^= byte
    for _ in range(8):
        crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
crc ^= 0xFFFF
block[22:24] = bytes([crc >> 8, crc & 0xFF])
sys.stdout.buffer.write(block)
PY
}
for product in PXU1 PXU2; do
  note "$product"
  cli set base.cfg panel.name="Bench $product" switches.3.name=Wipers switches.20.name="Last $product" \
    -o "$product.cfg"
  admin_block "$product" >"$product-admin.bin"
  start_simulate socketcan:vcan0 --product "$product" --firmware-out "flashed-$product.bin"
  expect_in simulate.err "Simulated $product 0.12 on socketcan:vcan0"

  cli write "$product.cfg" --admin "$product-admin.bin" --device vcan0 2>write.err ||
    { cat write.err; fail "$product: write failed"; }
  cli read -o "back-$product.cfg" --admin-out "back-$product.bin" --json --device vcan0 >read.json 2>read.err ||
    { cat read.err; fail "$product: read failed"; }
  cmp "$product.cfg" "back-$product.cfg" || fail "$product: the configuration read back differs from the one written"
  cmp "$product-admin.bin" "back-$product.bin" || fail "$product: the admin block read back differs"
  expect_in read.json "\"panel\":{\"product\":\"$product\",\"version\":\"0.12\"}"
  expect_in read.json '"device":"socketcan:vcan0"'

  cli --yes firmware fw.bin --product "$product" --device vcan0 >firmware.out 2>firmware.err ||
    { cat firmware.err; fail "$product: firmware upload failed"; }
  stop_simulate
  expect_in simulate.err "firmware updates 1"
  cmp fw.bin "flashed-$product.bin" || fail "$product: the panel kept other firmware than was sent"
done
