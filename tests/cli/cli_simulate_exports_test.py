#!/usr/bin/python3
"""The simulated panel's export messages, captured from the virtual CAN bus by `relvane-cli
monitor --candump` and decoded through the DBC that `relvane-cli dbc` wrote for the same
configuration, against the values the configuration and the switch positions give.

usage: cli_simulate_exports_test.py RELVANE_CLI SUPPORT_DIR"""
import queue
import re
import subprocess
import sys
import threading
import time
import unittest

CLI = sys.argv[1]
sys.path.insert(0, sys.argv[2])
import cli_process as cp  # noqa: E402
import dbc_support as ds  # noqa: E402

WAIT = 30.0  # hang guard only: every wait ends as soon as its condition holds
CANDUMP = re.compile(r"^\((\d+\.\d+)\) \S+ ([0-9A-F]{3}|[0-9A-F]{8})#([0-9A-F]*)$")


class Lines:
    """The lines of a stream, read on a thread of their own."""

    def __init__(self, stream):
        self.queue = queue.Queue()
        self.seen = []
        threading.Thread(target=self._run, args=(stream,), daemon=True).start()

    def _run(self, stream):
        for line in stream:
            self.queue.put(line.rstrip("\n"))

    def wait_for(self, predicate, what):
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            try:
                line = self.queue.get(timeout=0.2)
            except queue.Empty:
                continue
            self.seen.append(line)
            if predicate(line):
                return line
        raise AssertionError("no %s within %d s; lines seen:\n%s" % (what, WAIT, "\n".join(self.seen[-40:])))


class SimulatedExportsTest(cp.CliTestCase):
    cli = CLI
    settings_text = "[Devices]\nDeviceName0=Dash Panel\n"

    def configuration(self):
        base = self.path("base.cfg")
        self.run_cli("defaults", "-o", base)
        cfg = ds.Config.load(base)
        cfg.set_switch_name(2, "Wipers")
        cfg.set_switch(2, max_pos=2, latching=True)
        cfg.set_export_values(2, [100, 2000, 0xBEEF])
        cfg.set_switch_name(3, "Horn")   # momentary 0/1 (the default)
        cfg.set_export_values(3, [0x0010, 0x0A0B])
        for sw, values in ((8, [0, 501]), (9, [0, 502])):
            cfg.set_group(sw, 4)
            cfg.set_export_values(sw, values)
        S_L, S_M, G_L, G_M, C, A_L, A_M, A_8 = 1, 2, 3, 4, 5, 6, 7, 8
        # On change only: sent at the start and whenever its bytes change.
        cfg.set_export(0, 0x123, on_change=True,
                       rows=[(S_L, 2), (S_M, 2), (C, 0x5A), (G_M, 4), (G_L, 4), (S_L, 3), (S_M, 3), (A_8, 3)])
        # Periodic only, 29-bit.
        cfg.set_export(1, 0x80000000 | 0x18FF1234, periodic=True, period=100,
                       rows=[(A_L, 0), (A_M, 0), (A_8, 1), (A_M, 2), (A_L, 2), (A_L, 3), (A_M, 3), (C, 1)])
        cfg.set_export(2, 0, periodic=True, period=20, rows=[(C, 9)])   # no destination: never sent
        path = self.path("car.cfg")
        cfg.save(path)
        return cfg, path

    EXPORTS = {0x123: (0, False, "Export1"), 0x18FF1234: (1, True, "Export2")}

    def expected(self, cfg, name, positions, analogue, battery):
        ev = cfg.export_value
        if name == "Export1":
            return {"Sw03_Wipers": ev(2, positions[2]), "Const_Byte2": 0x5A,
                    "Group05": ds.group_value(cfg, 4, positions), "Sw04_Horn": ev(3, positions[3]),
                    "Battery_8bit": battery * 4}
        return {"Analogue1": analogue[0], "Analogue2_8bit": (analogue[1] >> 8) * 256, "Analogue3": analogue[2],
                "Battery": battery * 4, "Const_Byte7": 1}

    def test_exports_on_the_bus_decode_to_the_configured_values(self):
        cfg, cfg_path = self.configuration()
        dbc_path = self.path("car.dbc")
        self.run_cli("dbc", cfg_path, "-o", dbc_path)
        db = ds.load_dbc(dbc_path)
        self.assertEqual(ds.frame_of(db, 0x18FF1234, True).cycle_time, 100)

        device = cp.virtual_bus_device()
        sim = self.start("simulate", "--device", device, "--speed", "7", "--config", cfg_path,
                         stdin=subprocess.PIPE)
        sim_err = Lines(sim.stderr)
        sim_err.wait_for(lambda line: line.startswith("Simulated PXU2"), "start line of simulate")
        monitor = self.start("monitor", "--candump", "--adapter", "SocketCAN Adapter", "--device", device,
                             "--speed", "7")
        frames = Lines(monitor.stdout)

        def command(text, answer):
            sim.stdin.write(text + "\n")
            sim.stdin.flush()
            return sim_err.wait_for(lambda line: line.startswith(answer), "answer to " + text)

        def wait_exports(wanted, what):
            """Waits until a frame of each export in `wanted` (name -> bytes) has carried its bytes,
            in any order; every export frame on the way must be one of the two messages."""
            pending = dict(wanted)

            def match(line):
                m = CANDUMP.match(line)
                if not m:
                    return False
                ident, extended = int(m.group(2), 16), len(m.group(2)) == 8
                if ident not in self.EXPORTS:
                    self.assertNotEqual(ident, 0, "the export without a destination was sent: " + line)
                    return False
                self.assertEqual(extended, self.EXPORTS[ident][1], line)
                name = self.EXPORTS[ident][2]
                if pending.get(name) == bytes.fromhex(m.group(3)):
                    del pending[name]
                return not pending
            frames.wait_for(match, what)

        positions, analogue, battery = [0] * 20, [0, 0, 0], 0

        def check(names, what):
            """The frames of `names` with the bytes the current inputs give, decoded through the DBC
            to the values the configuration gives."""
            wanted = {}
            for name in names:
                exp, extended = {"Export1": (0, False), "Export2": (1, True)}[name]
                data = ds.export_bytes(cfg, exp, positions, analogue, battery)
                wanted[name] = data
                frame = ds.frame_of(db, 0x123 if exp == 0 else 0x18FF1234, extended)
                self.assertEqual(ds.phys_values(frame, data),
                                 {k: float(v) for k, v in self.expected(cfg, name, positions, analogue, battery).items()},
                                 what)
            wait_exports(wanted, what)

        # Periodic: the first periodic frames with the panel's initial inputs.
        check(["Export2"], "periodic Export2 at start")
        # A switch that changes what Export1 carries: sent on change.
        command("press 3", "Switch 3 pressed: position 1")
        positions[2] = 1
        check(["Export1"], "Export1 after switch 3 went to position 1")
        command("release 3", "Switch 3 released: position 1")
        command("press 3", "Switch 3 pressed: position 2")
        positions[2] = 2
        check(["Export1"], "Export1 after switch 3 went to position 2")
        # Group 5: switch 10 selected while held (momentary), then no selection again.
        command("press 10", "Switch 10 pressed: position 1")
        positions[9] = 1
        check(["Export1"], "Export1 with switch 10 selected in group 5")
        command("press 4", "Switch 4 pressed: position 1")
        positions[3] = 1
        check(["Export1"], "Export1 with switch 4 held")
        command("release 10", "Switch 10 released: position 0")
        positions[9] = 0
        check(["Export1"], "Export1 with group 5 empty again")
        # Analogue readings: the periodic message takes them, Export1 its battery byte on change.
        command("analogue 4660 65535 258 50", "Analogue inputs 4660 65535 258, battery byte 50")
        analogue, battery = [4660, 65535, 258], 50
        check(["Export2", "Export1"], "Export2 with the new readings, Export1 with the new battery byte")

        answer = command("exports", "Export 1: 0x123, on change:")
        self.assertEqual(answer, "Export 1: 0x123, on change: " +
                         " ".join("%02X" % b for b in ds.export_bytes(cfg, 0, positions, analogue, battery)))
        second = sim_err.wait_for(lambda line: line.startswith("Export 2"), "second export line")
        self.assertEqual(second, "Export 2: 0x18FF1234 29-bit, every 100 ms: " +
                         " ".join("%02X" % b for b in ds.export_bytes(cfg, 1, positions, analogue, battery)))

        # The periodic message keeps coming, several times in a row, all with the same bytes.
        for n in range(3):
            check(["Export2"], "periodic Export2 number %d" % (n + 1))

    def test_a_configuration_that_cannot_be_read_is_refused_before_the_bus_is_opened(self):
        result = self.run_cli("simulate", "--config", self.path("none.cfg"), "--device", cp.virtual_bus_device(),
                              "--seconds", "1", expect=5)
        self.assertIn("File reading error: Error opening file - returned 2", result.stderr)
        self.assertNotIn("Simulated PXU2", result.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
