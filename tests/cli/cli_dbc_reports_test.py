#!/usr/bin/python3
"""The panel's own reports read two ways: by relvane-cli decode --json (the link's decoder) and by
canmatrix from the DBC file relvane-cli dbc writes. A table of report frames, on the 11-bit
Send ID 1 and a 29-bit Send ID 2, must give the same switch positions, legacy bits, LED states,
analogue readings, battery, product and version both ways.

usage: cli_dbc_reports_test.py RELVANE_CLI SUPPORT_DIR"""
import json
import random
import re
import sys
import unittest

CLI = sys.argv[1]
sys.path.insert(0, sys.argv[2])
import dbc_support as ds  # noqa: E402

SEND_ID_1, SEND_ID_2 = 4, 5
SWITCH = re.compile(r"^Sw(\d\d)")


def report_frames():
    """Report frames (8 data bytes each): edge values, then pseudo-random ones."""
    frames = []
    for fill in (0x00, 0xFF):
        for command in (0, 7, 8, 9, 10, 54):
            frames.append(bytes([command]) + bytes([fill] * 7))
    frames += [
        bytes([0, 1, 0, 9, 0, 0, 0, 0]),          # PXU1 0.9
        bytes([0, 5, 2, 31, 0, 0, 0, 0]),         # KLB 2.31
        bytes([0, 7, 3, 3, 0, 0, 0, 0]),          # a product the utility does not know
        bytes([7, 0, 0, 0, 0, 0x0F, 0x00, 0x01]),  # bits beyond switch 20 set as well
        bytes([8, 0, 0b10100000, 0, 0, 0, 0, 0b101]),  # switch 1 and 16 at the ends
        bytes([10, 0, 0x0A, 0x5A, 0x5A, 0x05, 0xA5, 0xA5]),
        bytes([54, 0x01, 0x02, 0x80, 0x00, 0xFF, 0xFE, 0x32]),
    ]
    rng = random.Random(20)
    for _ in range(6):
        for command in (0, 7, 8, 9, 10, 54):
            frames.append(bytes([command]) + bytes(rng.randrange(256) for _ in range(7)))
    return frames


def candump_line(n, ident, extended, data):
    ident_text = "%08X" % ident if extended else "%03X" % ident
    return "(1700000000.%06d) can0 %s#%s\n" % (n, ident_text, data.hex().upper())


class DbcReportsMatchTheDecoderTest(ds.PanelConfigCase):
    cli = CLI

    def from_dbc(self, frame, data):
        """The report's values as the DBC describes them, in the decoder's terms."""
        raw = ds.raw_values(frame, data)
        phys = ds.phys_values(frame, data)
        command = raw.pop("Command")
        out = {}
        if command == 0:
            product = frame.signal_by_name("Product").values.get(raw["Product"], "product %d" % raw["Product"])
            out = {"product": product, "version": "%d.%d" % (raw["VersionMajor"], raw["VersionMinor"])}
        elif command in (7, 8, 9, 10):
            switches = {}
            for name, value in raw.items():
                match = SWITCH.match(name)
                self.assertIsNotNone(match, name)
                entry = switches.setdefault(int(match.group(1)), {})
                if command == 7:
                    self.assertTrue(name.endswith("_Leg"), name)
                    entry["on"] = bool(value)
                elif command == 10:
                    self.assertTrue(name.endswith("_Green") or name.endswith("_Red"), name)
                    entry["green" if name.endswith("_Green") else "red"] = bool(value)
                else:
                    entry["position"] = value
            out = {"switches": switches}
        elif command == 54:
            out = {"inputs": [phys["Analogue1"], phys["Analogue2"], phys["Analogue3"]], "battery": phys["Battery"]}
        return out

    @staticmethod
    def from_decoder(line):
        out = {}
        if "product" in line:
            out = {"product": line["product"], "version": line["version"]}
        elif "switches" in line:
            out = {"switches": {s["switch"]: {k: v for k, v in s.items() if k in ("on", "green", "red", "position")}
                                for s in line["switches"]}}
        elif "inputs" in line:
            out = {"inputs": [float(v) for v in line["inputs"]], "battery": float(line["battery"])}
        return out

    def test_every_report_decodes_alike(self):
        self.cfg.set_switch_name(2, "Wipers")
        self.cfg.set_switch_name(15, "Pit Limiter")
        self.cfg.set_panel_id(SEND_ID_2, 0x80000000 | 0x18FF0061)
        cfg_path, dbc_path, log_path = self.path("panel.cfg"), self.path("panel.dbc"), self.path("reports.log")
        self.cfg.save(cfg_path)
        self.run_cli("dbc", cfg_path, "-o", dbc_path)
        db = ds.load_dbc(dbc_path)

        cases = [(ident, extended, data) for ident, extended in ((0x60, False), (0x18FF0061, True))
                 for data in report_frames()]
        with open(log_path, "w") as f:
            for n, (ident, extended, data) in enumerate(cases):
                f.write(candump_line(n, ident, extended, data))
        decoded = [json.loads(line) for line in
                   self.run_cli("decode", "--json", log_path, "--config", cfg_path).stdout.splitlines()]
        self.assertEqual(len(decoded), len(cases))

        kinds = {0: "status", 7: "switch states", 8: "switch positions 1-16", 9: "switch positions 17-20",
                 10: "LED status", 54: "analogue inputs"}
        for (ident, extended, data), line in zip(cases, decoded):
            what = "%X#%s" % (ident, data.hex().upper())
            with self.subTest(frame=what):
                self.assertEqual(line["kind"], kinds[data[0]])
                self.assertEqual(line["direction"], "from panel")
                expected = self.from_decoder(line)
                self.assertTrue(expected, line)
                got = self.from_dbc(ds.frame_of(db, ident, extended), data)
                self.assertEqual(got, expected)
                # The masks as numbers: the DBC describes the 20 switches, the decoder keeps 24 bits.
                def mask(key):
                    return sum(1 << (sw - 1) for sw, entry in got["switches"].items() if entry[key])
                if data[0] == 7:
                    self.assertEqual(line["mask"] & 0xFFFFF, mask("on"))
                if data[0] == 10:
                    self.assertEqual((line["green"] & 0xFFFFF, line["red"] & 0xFFFFF), (mask("green"), mask("red")))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
