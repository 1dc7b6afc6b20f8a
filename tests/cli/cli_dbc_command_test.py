#!/usr/bin/python3
"""relvane-cli dbc read back with canmatrix: every message, signal, cycle time and value table,
and frames built from known switch positions, group selections, constants and analogue values
decoded (and encoded again) to what the configuration says each byte holds.

usage: cli_dbc_command_test.py RELVANE_CLI SUPPORT_DIR"""
import re
import sys
import unittest

CLI = sys.argv[1]
sys.path.insert(0, sys.argv[2])
import dbc_support as ds  # noqa: E402

IDENT = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")


class DbcExportTest(ds.PanelConfigCase):
    cli = CLI

    def dbc_of(self, cfg, name="panel"):
        cfg_path, dbc_path = self.path(name + ".cfg"), self.path(name + ".dbc")
        cfg.save(cfg_path)
        result = self.run_cli("dbc", cfg_path, "-o", dbc_path)
        with open(dbc_path, encoding="latin-1") as f:
            text = f.read()
        return ds.load_dbc(dbc_path), text, result.stderr

    def check_names(self, db):
        for frame in db.frames:
            names = [s.name for s in frame.signals]
            self.assertEqual(len(names), len(set(names)), frame.name)
            for name in names + [frame.name]:
                self.assertRegex(name, IDENT)
                self.assertLessEqual(len(name), 32, name)
        for ecu in db.ecus:
            self.assertRegex(ecu.name, IDENT)

    def check_reports(self, db, cfg, ident=0x60, extended=False):
        frame = ds.frame_of(db, ident, extended)
        self.assertEqual(frame.size, 8)
        self.assertTrue(frame.is_multiplexed)
        names = {s.name for s in frame.signals}
        switch_names = [("Sw%02d_" % (sw + 1) + re.sub(r"[^A-Za-z0-9]+", "_", cfg.switch_name(sw)).strip("_")).rstrip("_")
                        for sw in range(20)]
        for base in switch_names:
            self.assertTrue({base, base + "_Leg", base + "_Green", base + "_Red"} <= names, base)

        positions = [(3 * sw + 1) % 8 if sw % 3 else sw % 8 for sw in range(20)]
        low = sum(positions[n] << (3 * n) for n in range(16))
        high = sum(positions[n] << (3 * (n - 16)) for n in range(16, 20))
        frame8 = bytes([8, 0]) + low.to_bytes(6, "big")
        frame9 = bytes([9, 0, 0, 0, 0, 0]) + high.to_bytes(2, "big")
        got = ds.raw_values(frame, frame8)
        got.update(ds.raw_values(frame, frame9))
        for sw in range(20):
            self.assertEqual(got[switch_names[sw]], positions[sw], switch_names[sw])

        mask = sum(1 << n for n in range(20) if positions[n])
        legacy = ds.raw_values(frame, bytes([7, 0, 0, 0, 0]) + mask.to_bytes(3, "big"))
        green, red = 0x0A5A5, 0xF0F0F
        leds = ds.raw_values(frame, bytes([10, 0]) + green.to_bytes(3, "big") + red.to_bytes(3, "big"))
        for sw in range(20):
            self.assertEqual(legacy[switch_names[sw] + "_Leg"], 1 if positions[sw] else 0)
            self.assertEqual(leds[switch_names[sw] + "_Green"], (green >> sw) & 1)
            self.assertEqual(leds[switch_names[sw] + "_Red"], (red >> sw) & 1)

        analogue = ds.phys_values(frame, bytes([54, 0x01, 0x02, 0x00, 0x00, 0xFF, 0xFF, 0x32]))
        self.assertEqual((analogue["Analogue1"], analogue["Analogue2"], analogue["Analogue3"], analogue["Battery"]),
                         (258, 0, 65535, 200))
        status = ds.raw_values(frame, bytes([0, 4, 0, 12, 0, 0, 0, 0]))
        self.assertEqual((status["Product"], status["VersionMajor"], status["VersionMinor"]), (4, 0, 12))
        announce = ds.raw_values(frame, bytes.fromhex("0F800012340426B5"))
        self.assertEqual((announce["AnnouncedId29Bit"], announce["AnnouncedReceiveId"], announce["AnnouncedProduct"]),
                         (1, 0x1234, 4))
        self.assertEqual(frame.signal_by_name("Product").values, {1: "PXU1", 4: "PXU2", 5: "KLB"})
        # Encoding a report gives the panel's bytes back.
        self.assertEqual(bytes(frame.encode({"Command": 8, **{switch_names[n]: positions[n] for n in range(16)}})),
                         frame8)

    def test_default_configuration_describes_only_the_reports(self):
        db, text, err = self.dbc_of(self.cfg)
        self.assertEqual(err, "File write complete: Data saved\n")
        self.assertEqual([f.name for f in db.frames], ["PanelReports"])
        self.check_reports(db, self.cfg)
        self.check_names(db)
        self.assertEqual([e.name for e in db.ecus], ["CAN_controller"])
        self.assertEqual(db.frames[0].transmitters, ["CAN_controller"])
        self.assertIn("Panel name: CAN  controller; panel type: Dash Panel (type 0)", db.ecus[0].comment)
        self.assertRegex(text, r'CM_ "Panel \'CAN  controller\', Dash Panel \(type 0\); written by Relvane [0-9.]+";')
        self.assertEqual(db.frames[0].cycle_time, 0)

    def all_exports_config(self):
        cfg = self.cfg
        cfg.set_switch_name(2, "Wipers")
        cfg.set_switch(2, max_pos=2, latching=True)
        cfg.set_export_values(2, [100, 2000, 0xBEEF, 0, 0, 0, 0, 0xFFFF])
        cfg.set_switch_name(3, "Lights")
        cfg.set_switch(3, max_pos=1)
        cfg.set_export_values(3, [0x0102, 0x0304])
        cfg.set_switch_name(6, "Pit Limiter")
        cfg.set_switch(6, max_pos=3, latching=True)
        cfg.set_export_values(6, [0x1111, 0x2222, 0x3333, 0x2222])   # positions 1 and 3 share a value
        cfg.set_switch_name(19, "Kill")
        cfg.set_export_values(19, [0, 0xA55A])
        # Group 5 (index 4): switches 9, 10, 11 (indexes 8-10).
        for sw, values in ((8, [0, 501]), (9, [0, 502]), (10, [0, 503])):
            cfg.set_group(sw, 4)
            cfg.set_export_values(sw, values)
        cfg.set_group(11, 1)   # group 2 holds switches 2 and 12
        cfg.set_export_values(11, [7, 0x0777])
        cfg.set_export_values(1, [9, 0x0999])
        S_L, S_M, G_L, G_M, C, A_L, A_M, A_8 = 1, 2, 3, 4, 5, 6, 7, 8
        cfg.set_export(0, 0x123, periodic=True, period=100,
                       rows=[(S_L, 2), (S_M, 2), (C, 0x5A), (G_M, 4), (G_L, 4), (A_L, 0), (A_M, 0), (A_8, 3)])
        cfg.set_export(1, 0x80000000 | 0x18FF1234, on_change=True,
                       rows=[(S_M, 3), (S_L, 3), (S_L, 6), (C, 7), (0, 0), (S_M, 6), (A_8, 2), (A_L, 3)])
        cfg.set_export(2, 0x7FF, on_change=True, periodic=True, period=50,
                       rows=[(G_L, 1), (0, 0), (A_M, 1), (0, 0), (A_L, 1), (A_M, 3), (A_L, 3), (C, 255)])
        cfg.set_export(3, 0x80000000 | 0x100, periodic=True, period=20,
                       rows=[(G_L, 4), (G_M, 4), (G_L, 1), (G_M, 1)])
        cfg.set_export(4, 0x200, on_change=True, periodic=False, period=500,   # period kept, not periodic
                       rows=[(A_M, 2), (A_L, 2), (A_8, 0), (A_8, 1)])
        cfg.set_export(5, 0x80000000 | 0x7FF, on_change=True, rows=[(C, 1), (C, 2), (C, 3)])
        cfg.set_export(6, 0x301, periodic=True, period=1000, rows=[(S_L, 19), (S_M, 19), (S_L, 2), (S_M, 2)])
        cfg.set_export(7, 0x80000000 | 0x1FFFFFFF, periodic=True, period=250,
                       rows=[(S_M, 19), (S_L, 19), (C, 0), (S_L, 30), (A_8, 9), (12, 3)])
        return cfg

    # name -> (byte order "I"/"M", start bit, length, factor); the expected value comes from the
    # model below.
    EXPECTED_LAYOUT = {
        "Export1": {"Sw03_Wipers": ("I", 0, 16, 1), "Const_Byte2": ("I", 16, 8, 1), "Group05": ("M", 31, 16, 1),
                    "Analogue1": ("I", 40, 16, 1), "Battery_8bit": ("I", 56, 8, 4)},
        "Export2": {"Sw04_Lights": ("M", 7, 16, 1), "Sw07_Pit_Limiter_LSB": ("I", 16, 8, 1),
                    "Const_Byte3": ("I", 24, 8, 1), "Sw07_Pit_Limiter_MSB": ("I", 40, 8, 1),
                    "Analogue3_8bit": ("I", 48, 8, 256), "Battery_LSB": ("I", 56, 8, 1)},
        "Export3": {"Group02_LSB": ("I", 0, 8, 1), "Analogue2_MSB": ("I", 16, 8, 256),
                    "Analogue2_LSB": ("I", 32, 8, 1), "Battery": ("M", 47, 16, 1), "Const_Byte7": ("I", 56, 8, 1)},
        "Export4": {"Group05": ("I", 0, 16, 1), "Group02": ("I", 16, 16, 1)},
        "Export5": {"Analogue3": ("M", 7, 16, 1), "Analogue1_8bit": ("I", 16, 8, 256),
                    "Analogue2_8bit": ("I", 24, 8, 256)},
        "Export6": {"Const_Byte0": ("I", 0, 8, 1), "Const_Byte1": ("I", 8, 8, 1), "Const_Byte2": ("I", 16, 8, 1)},
        "Export7": {"Sw20_Kill": ("I", 0, 16, 1), "Sw03_Wipers": ("I", 16, 16, 1)},
        "Export8": {"Sw20_Kill": ("M", 7, 16, 1), "Const_Byte2": ("I", 16, 8, 1)},
    }

    def expected_values(self, cfg, name, positions, analogue, battery):
        """What each signal should decode to (physical values), from the configuration alone."""
        ev = cfg.export_value
        gv = lambda g: ds.group_value(cfg, g, positions)  # noqa: E731
        table = {
            "Export1": {"Sw03_Wipers": ev(2, positions[2]), "Const_Byte2": 0x5A, "Group05": gv(4),
                        "Analogue1": analogue[0], "Battery_8bit": battery * 4},
            "Export2": {"Sw04_Lights": ev(3, positions[3]), "Sw07_Pit_Limiter_LSB": ev(6, positions[6]) & 0xFF,
                        "Const_Byte3": 7, "Sw07_Pit_Limiter_MSB": ev(6, positions[6]) >> 8,
                        "Analogue3_8bit": (analogue[2] >> 8) * 256, "Battery_LSB": (battery * 4) & 0xFF},
            "Export3": {"Group02_LSB": gv(1) & 0xFF, "Analogue2_MSB": (analogue[1] >> 8) * 256,
                        "Analogue2_LSB": analogue[1] & 0xFF, "Battery": battery * 4, "Const_Byte7": 255},
            "Export4": {"Group05": gv(4), "Group02": gv(1)},
            "Export5": {"Analogue3": analogue[2], "Analogue1_8bit": (analogue[0] >> 8) * 256,
                        "Analogue2_8bit": (analogue[1] >> 8) * 256},
            "Export6": {"Const_Byte0": 1, "Const_Byte1": 2, "Const_Byte2": 3},
            "Export7": {"Sw20_Kill": ev(19, positions[19]), "Sw03_Wipers": ev(2, positions[2])},
            "Export8": {"Sw20_Kill": ev(19, positions[19]), "Const_Byte2": 0},
        }
        return table[name]

    def test_all_eight_exports(self):
        cfg = self.all_exports_config()
        db, text, err = self.dbc_of(cfg)
        self.assertEqual(err, "File write complete: Data saved\n")
        self.check_names(db)
        self.check_reports(db, cfg)
        ids = {"Export1": (0x123, False, 100), "Export2": (0x18FF1234, True, 0), "Export3": (0x7FF, False, 50),
               "Export4": (0x100, True, 20), "Export5": (0x200, False, 0), "Export6": (0x7FF, True, 0),
               "Export7": (0x301, False, 1000), "Export8": (0x1FFFFFFF, True, 250)}
        self.assertEqual(sorted(f.name for f in db.frames), sorted(list(ids) + ["PanelReports"]))
        for name, (ident, extended, cycle) in ids.items():
            frame = ds.frame_of(db, ident, extended)
            self.assertEqual(frame.name, name)
            self.assertEqual(frame.size, 8, name)
            self.assertEqual(frame.cycle_time, cycle, name)
            self.assertEqual(frame.transmitters, ["CAN_controller"])
            self.assertEqual({s.name for s in frame.signals}, set(self.EXPECTED_LAYOUT[name]), name)
            for sig in frame.signals:
                self.assertFalse(sig.is_signed, sig.name)
                order, start, length, factor = self.EXPECTED_LAYOUT[name][sig.name]
                self.assertEqual(("I" if sig.is_little_endian else "M", sig.size, float(sig.factor)),
                                 (order, length, float(factor)), (name, sig.name))
                # the start bit as a DBC file gives it: the LSB (Intel) or the MSB (Motorola)
                self.assertEqual(sig.get_startbit(bit_numbering=1), start, (name, sig.name))

        # Value tables: one entry per position the switch can take; equal values share it.
        e1 = ds.frame_of(db, 0x123, False)
        self.assertEqual(e1.signal_by_name("Sw03_Wipers").values,
                         {100: "position 0", 2000: "position 1", 0xBEEF: "position 2"})
        e2 = ds.frame_of(db, 0x18FF1234, True)
        self.assertEqual(e2.signal_by_name("Sw04_Lights").values, {0x0102: "position 0", 0x0304: "position 1"})
        self.assertEqual(e2.signal_by_name("Sw07_Pit_Limiter_LSB").values,
                         {0x11: "position 0", 0x22: "position 1 or position 3", 0x33: "position 2"})
        self.assertEqual(e2.signal_by_name("Sw07_Pit_Limiter_MSB").values,
                         {0x11: "position 0", 0x22: "position 1 or position 3", 0x33: "position 2"})
        self.assertIn("Constant 7 (0x07)", e2.signal_by_name("Const_Byte3").comment)
        # The constant is also the signal's start value, so that an encoder sends it by default.
        self.assertEqual(float(e2.signal_by_name("Const_Byte3").initial_value), 7)
        self.assertEqual(float(e2.signal_by_name("Sw04_Lights").initial_value), 0)
        # Group tables: each member's value for each position but 0, and 0 for no selection (switch
        # 5 is still in its own group 5, with value 0 for its position 1).
        self.assertEqual(e1.signal_by_name("Group05").values,
                         {0: "no selection or switch 5 position 1", 501: "switch 9 position 1", 502: "switch 10 position 1",
                          503: "switch 11 position 1"})
        e3 = ds.frame_of(db, 0x7FF, False)
        self.assertEqual(e3.signal_by_name("Group02_LSB").values,
                         {0: "no selection", 0x99: "switch 2 position 1", 0x77: "switch 12 position 1"})
        self.assertEqual(ds.frame_of(db, 0x301, False).signal_by_name("Sw20_Kill").values,
                         {0: "position 0", 0xA55A: "position 1"})

        cases = [
            ([0] * 20, (0, 0, 0), 0),
            ([0, 0, 1, 1, 0, 0, 3, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1], (0x1234, 0xFFFF, 0x00FF), 0x32),
            ([0, 1, 2, 0, 0, 0, 2, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0], (65535, 258, 0x8000), 255),
            ([0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0], (1, 2, 3), 1),
        ]
        for positions, analogue, battery in cases:
            for exp, name in enumerate(sorted(ids)):
                ident, extended, _ = ids[name]
                frame = ds.frame_of(db, ident, extended)
                data = ds.export_bytes(cfg, exp, positions, analogue, battery)
                expected = self.expected_values(cfg, name, positions, analogue, battery)
                self.assertEqual(ds.phys_values(frame, data), {k: float(v) for k, v in expected.items()},
                                 (name, positions, analogue, battery))
                # And the other way: the signals' values make the frame's bytes.
                encoded = bytes(frame.encode({k: v for k, v in ds.raw_values(frame, data).items()}))
                self.assertEqual(encoded, data, (name, positions))

    def test_frame_format_and_bus_type_attributes(self):
        """Every message says in VFrameFormat whether it is extended, and the attribute alone is
        enough: with bit 31 taken off the 29-bit identifiers that fit 11 bits, those messages
        still read as extended. The file declares itself a CAN database (BusType)."""
        cfg = self.all_exports_config()
        cfg.set_panel_id(5, 0x80000000 | 0x1CF00002)   # the reports on Send ID 2 as 29-bit frames
        cfg.set_export(5, 0x80000000 | 0x7FE, on_change=True, rows=[(5, 1)])   # not 0x7FF, Export3's
        db, text, _ = self.dbc_of(cfg)
        self.assertEqual(db.attributes.get("BusType"), "CAN")
        # What VFrameFormat says of each message (the definition's default where a message has none).
        frame_format = lambda db, frame: frame.attribute("VFrameFormat", db)  # noqa: E731
        formats = {f.name: frame_format(db, f) for f in db.frames}
        self.assertEqual(formats, {f.name: "ExtendedCAN" if f.arbitration_id.extended else "StandardCAN"
                                   for f in db.frames})
        self.assertEqual(sorted(n for n, f in formats.items() if f == "ExtendedCAN"),
                         ["Export2", "Export4", "Export6", "Export8", "PanelReports2"])
        # Definitions before defaults before values, as DBC readers expect them.
        keyword_order = [line.split()[0] for line in text.splitlines()
                         if line.startswith(("BA_DEF_ ", "BA_DEF_DEF_ ", "BA_ "))]
        self.assertEqual(keyword_order, sorted(keyword_order, key=["BA_DEF_", "BA_DEF_DEF_", "BA_"].index))

        # An extended message whose identifier fits 11 bits differs from a standard one only by
        # bit 31 and the attribute: without the bit, the attribute alone must tell.
        small = [f for f in db.frames if f.arbitration_id.extended and f.arbitration_id.id <= 0x7FF]
        self.assertEqual(sorted(f.name for f in small), ["Export4", "Export6"])
        stripped = text
        for frame in small:
            compound = frame.arbitration_id.id | 0x80000000
            stripped = re.sub(r"(?<![0-9])%d(?![0-9])" % compound, str(frame.arbitration_id.id), stripped)
        path = self.path("stripped.dbc")
        with open(path, "w", encoding="latin-1") as f:
            f.write(stripped)
        plain = ds.load_dbc(path)
        for frame in small:
            read = ds.frame_of(plain, frame.arbitration_id.id, False)
            self.assertEqual((read.name, frame_format(plain, read)), (frame.name, "ExtendedCAN"))
        self.assertEqual({f.name: frame_format(plain, f) for f in plain.frames}, formats)

    def test_names_that_need_cleaning(self):
        cfg = self.cfg
        cfg.set_panel_name("3rd: Car #7 \"FW\"")
        cfg.set_switch_name(0, "Wipers/Front (2)")
        cfg.set_switch_name(1, "  ")
        cfg.set_switch_name(2, "\xd6lpumpe \xfc")
        cfg.set_switch_name(3, "__x__")
        cfg.set_export_values(0, [1, 2])
        S_L, S_M = 1, 2
        # The same switch twice as lone bytes: the names get a number to stay unique.
        cfg.set_export(0, 0x321, on_change=True,
                       rows=[(S_L, 0), (0, 0), (S_L, 0), (0, 0), (S_M, 1), (S_L, 2), (0, 0), (S_M, 3)])
        cfg.set_export(1, 0x800, on_change=True, rows=[(S_L, 0)])              # too large for 11 bits
        cfg.set_export(2, 0x60, periodic=True, period=10, rows=[(S_L, 0)])     # the reports' identifier
        cfg.set_export(3, 0x321, on_change=True, rows=[(S_L, 0)])              # Export1's identifier
        db, text, err = self.dbc_of(cfg)
        self.check_names(db)
        self.assertEqual([e.name for e in db.ecus], ["Panel_3rd_Car_7_FW"])
        self.assertEqual(sorted(f.name for f in db.frames), ["Export1", "PanelReports"])
        e1 = ds.frame_of(db, 0x321, False)
        self.assertEqual(sorted(s.name for s in e1.signals),
                         sorted(["Sw01_Wipers_Front_2_LSB", "Sw01_Wipers_Front_2_LSB_2", "Sw02_MSB",
                                 "Sw03_lpumpe_LSB", "Sw04_x_MSB"]))
        self.check_reports(db, cfg)
        self.assertIn("Export2 is left out: its destination 0x800 does not fit an 11-bit identifier", err)
        self.assertIn("Export3 is left out: its destination 0x60 is already the identifier of PanelReports", err)
        self.assertIn("Export4 is left out: its destination 0x321 is already the identifier of Export1", err)
        self.assertIn('CM_ "Export2 is left out', text)

    def test_second_send_identifier_and_29_bit_reports(self):
        cfg = self.cfg
        cfg.set_panel_id(4, 0x80000000 | 0x1CF00001)   # Send ID 1, 29-bit
        cfg.set_panel_id(5, 0x61)                      # Send ID 2
        db, _, _ = self.dbc_of(cfg)
        self.assertEqual(sorted(f.name for f in db.frames), ["PanelReports", "PanelReports2"])
        self.check_reports(db, cfg, 0x1CF00001, True)
        self.check_reports(db, cfg, 0x61, False)

    def test_overwrite_needs_yes(self):
        cfg_path, dbc_path = self.path("o.cfg"), self.path("o.dbc")
        self.cfg.save(cfg_path)
        with open(dbc_path, "w") as f:
            f.write("old")
        result = self.run_cli("dbc", cfg_path, "-o", dbc_path, expect=1)
        self.assertIn("File already exists. Overwrite file?", result.stderr)
        with open(dbc_path) as f:
            self.assertEqual(f.read(), "old")
        self.run_cli("--yes", "dbc", cfg_path, "-o", dbc_path)
        ds.load_dbc(dbc_path)
        self.run_cli("dbc", cfg_path, expect=2)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
