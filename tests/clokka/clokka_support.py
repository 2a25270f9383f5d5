"""Runs _clokka in interpreters of its own, each on a host console root of
its own, and reads and writes the register window the module maps: on the
host console it is the file .host/registers of the root, 64 KiB of 16-bit
registers in the machine's byte order."""

import ast
import os
import struct
import subprocess
import sys
import tempfile
import textwrap
import unittest

MODULE_DIR = os.environ["CLOKKA_DIR"]

# Registers by byte offset in the window.
FPLL = 0x0910
DPC_CNTL = 0x2800
DPC_X_MAX = 0x2816
DPC_Y_MAX = 0x2818
WINDOW_SIZE = 0x10000

# What each snippet starts with: the module, and ways to report outcomes.
PRELUDE = """
import os
import sys
import _clokka

def outcome(f, *args, **kwargs):
    try:
        return ("ok", f(*args, **kwargs))
    except OSError as e:
        return ("OSError", e.errno, e.filename)
    except Exception as e:
        return (type(e).__name__,)

def descriptors():
    return len(os.listdir("/proc/self/fd"))

def mappings():
    with open("/proc/self/maps") as maps:
        return sum(".host/registers" in line for line in maps)

def _window(mode):
    return open(os.path.join(os.environ["KESK_ROOT"], ".host", "registers"), mode)

def register(offset):
    with _window("rb") as f:
        f.seek(offset)
        return int.from_bytes(f.read(2), sys.byteorder)

def set_register(offset, value):
    with _window("r+b") as f:
        f.seek(offset)
        f.write(value.to_bytes(2, sys.byteorder))
"""

RESULT = "RESULT "


class Run:
    def __init__(self, process):
        self.returncode = process.returncode
        self.stderr = process.stderr
        lines = process.stdout.splitlines(keepends=True)
        results = [l for l in lines if l.startswith(RESULT)]
        self.stdout = "".join(l for l in lines if not l.startswith(RESULT))
        self.result = ast.literal_eval(results[-1][len(RESULT):]) if results else None


class ConsoleRoot:
    """A console root folder with the register window file in it."""

    def __init__(self):
        self._dir = tempfile.TemporaryDirectory(prefix="clokka-")
        self.path = self._dir.name
        self.registers = os.path.join(self.path, ".host", "registers")

    def close(self):
        self._dir.cleanup()

    def set_registers(self, values):
        """Writes {offset: value}; makes a zeroed window first if there is none."""
        if not os.path.exists(self.registers):
            os.makedirs(os.path.dirname(self.registers), exist_ok=True)
            with open(self.registers, "wb") as f:
                f.write(bytes(WINDOW_SIZE))
        with open(self.registers, "r+b") as f:
            for offset, value in values.items():
                f.seek(offset)
                f.write(struct.pack("=H", value))

    def register(self, offset):
        with open(self.registers, "rb") as f:
            f.seek(offset)
            return struct.unpack("=H", f.read(2))[0]

    def window_bytes(self):
        with open(self.registers, "rb") as f:
            return f.read()

    def python(self, code, env=None, wrapper=()):
        """Runs `code` after the prelude in a fresh interpreter; the value of
        its variable `out`, when set, comes back as the run's result."""
        script = PRELUDE + textwrap.dedent(code) + "\nif 'out' in globals(): print(%r + repr(out), flush=True)\n" % RESULT
        full_env = dict(os.environ, PYTHONPATH=MODULE_DIR, KESK_ROOT=self.path)
        full_env.update(env or {})
        process = subprocess.run(list(wrapper) + [sys.executable, "-c", script], env=full_env,
                                 capture_output=True, text=True, timeout=60)
        return Run(process)


class RootTest(unittest.TestCase):
    """A test with a fresh console root; `run` fails on a crashed interpreter."""

    def setUp(self):
        self.root = ConsoleRoot()
        self.addCleanup(self.root.close)

    def run_py(self, code, env=None):
        run = self.root.python(code, env)
        self.assertEqual(0, run.returncode, run.stderr)
        return run
