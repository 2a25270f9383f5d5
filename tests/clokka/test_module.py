"""_clokka on the host console: each case runs in a fresh interpreter,
since the module's state lives as long as the process."""

import errno
import os
import subprocess
import unittest

from clokka_support import (DPC_CNTL, DPC_X_MAX, DPC_Y_MAX, FPLL, MODULE_DIR, RootTest)

NOT_INITIALISED = "Not setting CPU speed to %d: not initialised.\n"

# A console at 133 MHz showing 400 x 240.
PRESET = {FPLL: 0x2E04, DPC_CNTL: 0, DPC_X_MAX: 399, DPC_Y_MAX: 239}


class LifecycleTest(RootTest):

    def test_shutdown_does_nothing_unless_initialised_and_cycles_leave_nothing_open(self):
        run = self.run_py("""
            out = [_clokka.shutdown(), _clokka.shutdown(), mappings()]
            _clokka.init()
            mapped = mappings()
            out += [_clokka.init(), mappings() == mapped]
            out += [_clokka.shutdown(), _clokka.shutdown(), mapped - mappings()]
            base = (descriptors(), mappings())
            for i in range(50):
                _clokka.get_FCLK()
                _clokka.get_screen_info()
                _clokka.init()
                _clokka.shutdown()
            out.append((descriptors(), mappings()) == base)
        """)
        # Nothing mapped before init; a second init maps nothing more; one
        # shutdown unmaps the module's window and a second has nothing to do.
        self.assertEqual([None, None, 0, None, True, None, None, 1, True], run.result)
        self.assertEqual("", run.stdout)

    def test_the_getters_and_init_map_the_window_right_after_import(self):
        for call, answer in [("get_FCLK()", 133), ("get_screen_info()", (400, 240, 0)), ("init()", None)]:
            with self.subTest(call):
                self.root.set_registers(PRESET)
                run = self.run_py("""
                    out = [mappings(), _clokka.%s]
                    _clokka.set_FCLK(200)
                """ % call)
                self.assertEqual([0, answer], run.result)
                # Initialised: the setting is written, without a complaint.
                self.assertEqual("", run.stdout)
                self.assertEqual(0x4904, self.root.register(FPLL))

    def test_set_FCLK_before_initialisation_or_after_shutdown_says_so_and_writes_nothing(self):
        self.root.set_registers(PRESET)
        before = self.root.window_bytes()
        run = self.run_py("""
            import contextlib, io
            said = io.StringIO()
            with contextlib.redirect_stdout(said):
                out = [_clokka.set_FCLK(150)]
                _clokka.init()
                _clokka.shutdown()
                out.append(_clokka.set_FCLK(MHZ=160))
            out.append(said.getvalue())
        """)
        # Through the interpreter's standard output, where the program's
        # own output goes and can be caught.
        self.assertEqual([None, None, NOT_INITIALISED % 150 + NOT_INITIALISED % 160], run.result)
        self.assertEqual("", run.stdout)
        self.assertEqual(before, self.root.window_bytes())


class ClockTest(RootTest):

    def test_set_FCLK_writes_the_pll_and_get_FCLK_reads_it_back(self):
        # (MHz asked, PLL setting: M-code, P-code 1, S-code 0; MHz read back)
        cases = [(200, 0x4904, 199), (266, 0x6404, 265), (133, 0x2E04, 133),
                 (20, 0x0004, 20), (648, 0xFF04, 646)]
        run = self.run_py("""
            _clokka.init()
            out = []
            for mhz in %r:
                _clokka.set_FCLK(mhz)
                out.append((register(0x0910), _clokka.get_FCLK()))
        """ % [c[0] for c in cases])
        self.assertEqual([(c[1], c[2]) for c in cases], run.result)

    def test_get_FCLK_reads_any_setting_another_program_makes(self):
        # Written into the window while the module holds it mapped. P-code
        # and M-code both count; the S-code bits do not; rounding is to the
        # nearest MHz (75.83 is 76, 29.49 is 29).
        cases = [(0x4904, 199), (0x4017, 76), (0x4014, 76), (0x0000, 29), (0xFFFF, 30)]
        self.root.set_registers(PRESET)
        run = self.run_py("""
            _clokka.init()
            out = []
            for value in %r:
                set_register(0x0910, value)
                out.append(_clokka.get_FCLK())
        """ % [c[0] for c in cases])
        self.assertEqual([c[1] for c in cases], run.result)

    def test_set_FCLK_takes_one_unsigned_integer_within_the_pll_range(self):
        # (arguments, outcome); the refused ones leave the PLL at 133 MHz.
        cases = [
            ("200", "ok"), ("MHZ=200", "ok"),
            ("'200'", "TypeError"), ("1.5", "TypeError"), ("None", "TypeError"), ("", "TypeError"),
            ("200, 1", "TypeError"), ("mhz=200", "TypeError"), ("MHZ=200, x=1", "TypeError"),
            ("200, MHZ=200", "TypeError"),
            # The M-code field holds multipliers 8 to 263 only; -1 arrives as
            # 4294967295.
            ("0", "ValueError"), ("19", "ValueError"), ("649", "ValueError"),
            ("4294967295", "ValueError"), ("-1", "ValueError"),
        ]
        self.root.set_registers(PRESET)
        run = self.run_py("""
            _clokka.init()
            out = []
            for args in %r:
                set_register(0x0910, 0x2E04)
                result = eval("outcome(_clokka.set_FCLK, %%s)" %% args)
                out.append((result[0], result[1:] == (None,) if result[0] == "ok" else register(0x0910)))
        """ % [c[0] for c in cases])
        self.assertEqual([(c[1], True if c[1] == "ok" else 0x2E04) for c in cases], run.result)
        self.assertEqual("", run.stdout)


class ScreenTest(RootTest):

    def test_get_screen_info_reports_size_and_interlace_with_whole_frames(self):
        # (control, width - 1, height - 1) -> (width, height, flag)
        cases = [
            ((0x0000, 319, 239), (320, 240, 0)),
            ((0x0100, 319, 239), (320, 480, 1)),      # a field of 240 lines
            ((0x0100, 669, 279), (670, 560, 1)),
            ((0x0100, 669, 398), (670, 798, 1)),      # 399 is still a field
            ((0x0100, 669, 399), (670, 400, 1)),      # 400 is never doubled
            ((0xFEFF, 799, 599), (800, 600, 0)),      # only bit 8 is the flag
            ((0xFFFF, 0xFFFF, 0xFFFF), (65536, 65536, 1)),
        ]
        self.root.set_registers(PRESET)
        run = self.run_py("""
            out = []
            for cntl, x, y in %r:
                set_register(0x2800, cntl)
                set_register(0x2816, x)
                set_register(0x2818, y)
                out.append(_clokka.get_screen_info())
        """ % [c[0] for c in cases])
        self.assertEqual([c[1] for c in cases], run.result)


class FailureTest(RootTest):

    def test_a_window_that_cannot_be_had_raises_oserror_and_is_never_touched(self):
        # (host switch, errno): no device; a device that refuses the mapping.
        for switch, code in [("KESK_HOST_NO_MEM", errno.ENOENT), ("KESK_HOST_MEM_NO_MAP", errno.EPERM)]:
            with self.subTest(switch):
                self.root.set_registers(PRESET)
                before = self.root.window_bytes()
                run = self.run_py("""
                    out = [outcome(_clokka.init), outcome(_clokka.get_FCLK), outcome(_clokka.get_screen_info),
                           outcome(_clokka.set_FCLK, 200), outcome(_clokka.shutdown)]
                    base = descriptors()
                    for i in range(20):
                        outcome(_clokka.get_FCLK)
                    out.append(descriptors() - base)
                """, env={switch: "1"})
                failed = ("OSError", code, "/dev/mem")
                self.assertEqual([failed, failed, failed, ("ok", None), ("ok", None), 0], run.result)
                # A failed window leaves the module not initialised.
                self.assertEqual(NOT_INITIALISED % 200, run.stdout)
                self.assertEqual(before, self.root.window_bytes())

    def test_the_window_can_be_had_once_the_device_allows_it(self):
        self.root.set_registers(PRESET)
        run = self.run_py("""
            os.environ["KESK_HOST_MEM_NO_MAP"] = "1"
            out = [outcome(_clokka.get_FCLK)[0]]
            del os.environ["KESK_HOST_MEM_NO_MAP"]
            out.append(outcome(_clokka.get_FCLK))
        """)
        self.assertEqual(["OSError", ("ok", 133)], run.result)


class SafetyTest(RootTest):

    def test_no_device_of_the_pc_is_opened(self):
        # The module asks for "/dev/mem"; on a PC only the stand-in may answer.
        self.root.set_registers(PRESET)
        trace = os.path.join(self.root.path, "trace")
        run = self.root.python("""
            _clokka.init()
            _clokka.set_FCLK(200)
            out = [_clokka.get_FCLK(), _clokka.get_screen_info(), mappings()]
            _clokka.shutdown()
        """, wrapper=["strace", "-f", "-qq", "-e", "trace=%file", "-o", trace])
        self.assertEqual(0, run.returncode, run.stderr)
        self.assertEqual([199, (400, 240, 0), 2], run.result)
        harmless = ('"/dev/null"', '"/dev/urandom"')
        with open(trace) as f:
            devices = [line for line in f if '"/dev/' in line and not any(h in line for h in harmless)]
        self.assertEqual([], devices)


class BuildTest(unittest.TestCase):

    def test_the_module_links_nothing_of_the_player_and_exports_only_its_entry(self):
        [module] = [f for f in os.listdir(MODULE_DIR) if f.startswith("_clokka") and f.endswith(".so")]
        path = os.path.join(MODULE_DIR, module)
        dynamic = subprocess.run(["readelf", "-d", path], capture_output=True, text=True, check=True).stdout
        needed = {line.split("[")[1].split("]")[0] for line in dynamic.splitlines() if "(NEEDED)" in line}
        system = ("libstdc++.so", "libm.so", "libgcc_s.so", "libc.so", "ld-linux")
        self.assertEqual(set(), {n for n in needed if not n.startswith(system)})
        symbols = subprocess.run(["nm", "-D", "--defined-only", path], capture_output=True, text=True,
                                 check=True).stdout.split()
        self.assertEqual(["PyInit__clokka"], [s for s in symbols[2::3]])


if __name__ == "__main__":
    unittest.main()
