"""Helpers of the DBC tests: configuration files built byte by byte, the bytes an export message
carries for given switch positions and analogue readings, and canmatrix loading that fails on
any warning of the reader."""
import contextlib
import io
import logging
import struct

import canmatrix
import canmatrix.formats

import cli_process

CONFIG_SIZE = 1624


class Config:
    """A configuration block, patched at the layout's offsets."""

    def __init__(self, data):
        self.data = bytearray(data)
        assert len(self.data) == CONFIG_SIZE

    @classmethod
    def load(cls, path):
        with open(path, "rb") as f:
            return cls(f.read())

    def save(self, path):
        with open(path, "wb") as f:
            f.write(self.data)

    # panel
    def set_panel_name(self, name):
        raw = name.encode("latin-1")[:15]
        self.data[0:16] = raw + b"\0" * (16 - len(raw))

    def panel_name(self):
        return self.data[0:16].split(b"\0")[0].decode("latin-1")

    def set_panel_id(self, k, value):
        struct.pack_into("<I", self.data, 589 + 4 * k, value)

    def panel_id(self, k):
        return struct.unpack_from("<I", self.data, 589 + 4 * k)[0]

    # switches (0-based)
    def set_switch_name(self, sw, name):
        raw = name.encode("latin-1")[:15]
        off = 20 + 28 * sw
        self.data[off:off + 16] = raw + b"\0" * (16 - len(raw))

    def switch_name(self, sw):
        off = 20 + 28 * sw
        return self.data[off:off + 16].split(b"\0")[0].decode("latin-1")

    def set_switch(self, sw, max_pos, initial=0, latching=False):
        flags = struct.unpack_from("<H", self.data, 20 + 28 * sw + 16)[0] & ~0x7F
        flags |= (max_pos & 7) | ((initial & 7) << 3) | (0x40 if latching else 0)
        struct.pack_into("<H", self.data, 20 + 28 * sw + 16, flags)

    def max_position(self, sw):
        return struct.unpack_from("<H", self.data, 20 + 28 * sw + 16)[0] & 7

    def set_export_values(self, sw, values):
        for k, v in enumerate(values):
            struct.pack_into("<H", self.data, 628 + 20 * sw + 2 * k, v)

    def export_value(self, sw, k):
        return struct.unpack_from("<H", self.data, 628 + 20 * sw + 2 * k)[0]

    def set_group(self, sw, group_index):
        off = 628 + 20 * sw + 16
        self.data[off] = (self.data[off] & 0x80) | (group_index & 0x1F)

    def group(self, sw):
        return self.data[628 + 20 * sw + 16] & 0x1F

    # exports (0-based)
    def set_export(self, exp, dest, on_change=False, periodic=False, period=0, rows=()):
        off = 1028 + 24 * exp
        control = (period & 0x3FFFFFFF) | (0x40000000 if periodic else 0) | (0x80000000 if on_change else 0)
        struct.pack_into("<II", self.data, off, dest, control)
        rows = list(rows) + [(0, 0)] * (8 - len(rows))
        for i, (fmt, val) in enumerate(rows):
            self.data[off + 16 + i] = fmt
            self.data[off + 8 + i] = val

    def export(self, exp):
        off = 1028 + 24 * exp
        dest, control = struct.unpack_from("<II", self.data, off)
        rows = [(self.data[off + 16 + i], self.data[off + 8 + i]) for i in range(8)]
        return dest, control, rows


def group_value(cfg, group, positions):
    for sw in range(20):
        if cfg.group(sw) == group and positions[sw] != 0:
            return cfg.export_value(sw, positions[sw])
    return 0


def analogue_value(source, analogue, battery):
    return analogue[source] if source < 3 else battery * 4


def export_bytes(cfg, exp, positions, analogue=(0, 0, 0), battery=0):
    """The eight bytes of export `exp` for these inputs, row by row."""
    _, _, rows = cfg.export(exp)
    out = bytearray(8)
    for i, (fmt, val) in enumerate(rows):
        if fmt in (1, 2) and val < 20:
            v = cfg.export_value(val, positions[val])
        elif fmt in (3, 4) and val < 20:
            v = group_value(cfg, val, positions)
        elif fmt in (6, 7) and val <= 3:
            v = analogue_value(val, analogue, battery)
        elif fmt == 8 and val <= 3:
            out[i] = battery if val == 3 else analogue[val] >> 8
            continue
        elif fmt == 5:
            out[i] = val
            continue
        else:
            continue
        out[i] = (v & 0xFF) if fmt in (1, 3, 6) else (v >> 8)
    return bytes(out)


class _Collect(logging.Handler):
    def __init__(self):
        super().__init__(logging.WARNING)
        self.records = []

    def emit(self, record):
        self.records.append(record)


def load_dbc(path):
    """Loads a DBC with canmatrix; raises when the reader complains: a warning or an error in its
    log, or anything it prints (it reports lines it cannot parse with print)."""
    collect = _Collect()
    root = logging.getLogger()
    root.addHandler(collect)
    printed = io.StringIO()
    try:
        with contextlib.redirect_stdout(printed), contextlib.redirect_stderr(printed):
            db = canmatrix.formats.loadp_flat(path)
    finally:
        root.removeHandler(collect)
    complaints = [r.getMessage() for r in collect.records] + printed.getvalue().splitlines()
    if complaints:
        raise AssertionError("canmatrix complained about %s:\n%s" % (path, "\n".join(complaints)))
    return db


def frame_of(db, ident, extended):
    frame = db.frame_by_id(canmatrix.ArbitrationId(ident, extended=extended))
    assert frame is not None, "no message for 0x%X (%s)" % (ident, "29-bit" if extended else "11-bit")
    return frame


def raw_values(frame, data):
    return {name: sig.raw_value for name, sig in frame.decode(bytearray(data)).items()}


def phys_values(frame, data):
    return {name: float(sig.phys_value) for name, sig in frame.decode(bytearray(data)).items()}


class PanelConfigCase(cli_process.CliTestCase):
    """A settings file that names one 20-switch panel, and the default configuration of
    relvane-cli loaded as `self.cfg` before each test."""

    settings_text = "[Devices]\nDeviceName0=Dash Panel\nDevNumSwit0=20\n"

    def setUp(self):
        super().setUp()
        base = self.path("base.cfg")
        self.run_cli("defaults", "-o", base)
        self.cfg = Config.load(base)
