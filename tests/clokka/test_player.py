"""The real quellix and _clokka on one host console: what the player puts
into the registers is what the module, a process of its own that holds the
window mapped all along, reads."""

import os
import subprocess
import textwrap
import unittest

from clokka_support import RootTest

SOURCE_DIR = os.environ["KESK_SOURCE_DIR"]
BUILD_DIR = os.environ["KESK_BUILD_DIR"]

# Runs the player once on the console root with the given settings file,
# display and words, quitting at once, from the folder with its pictures.
PLAYER = """
import subprocess

def play(words, speed=None, display="lcd"):
    root = os.environ["KESK_ROOT"]
    os.makedirs(root + "/usr/kesk", exist_ok=True)
    if speed is not None:
        with open(root + "/usr/kesk/common.ini", "w") as f:
            f.write("[video]\\nspeed = %d\\n" % speed)
    with open(root + "/input", "w") as f:
        f.write("300 quit\\n")
    env = dict(os.environ, KESK_INPUT=root + "/input", KESK_RECORD=root + "/rec", KESK_DISPLAY=display)
    done = subprocess.run([os.environ["KESK_QUELLIX"]] + words, cwd=os.environ["KESK_BUILD_DIR"], env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
    # A normal shutdown of the player ends with status 1.
    assert done.returncode == 1, done.stdout.decode(errors="replace")
"""


# Starts the player without a movie, as the console's launcher does, at the
# full clock level; in the browser the clock button is pressed `steps` times,
# then the SD card is opened and its one movie played.
BROWSER = """
import shutil
import subprocess

def browse_and_play(steps, movie):
    root = os.environ["KESK_ROOT"]
    os.makedirs(root + "/mnt/sd", exist_ok=True)
    os.makedirs(root + "/usr/kesk", exist_ok=True)
    shutil.copy(movie, root + "/mnt/sd/movie.avi")
    with open(root + "/usr/kesk/common.ini", "w") as f:
        f.write("[video]\\nspeed = 0\\n")
    script = ["%d press 15\\n%d release 15\\n" % (300 + 200 * i, 350 + 200 * i) for i in range(steps)]
    at = 300 + 200 * steps
    script.append("%d press 13\\n%d release 13\\n%d press 13\\n%d release 13\\n%d quit\\n"
                  % (at, at + 50, at + 300, at + 350, at + 1500))
    with open(root + "/input", "w") as f:
        f.write("".join(script))
    env = dict(os.environ, KESK_INPUT=root + "/input", KESK_RECORD=root + "/rec", KESK_DISPLAY="lcd")
    done = subprocess.run([os.environ["KESK_QUELLIX"]], cwd=os.environ["KESK_BUILD_DIR"], env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
    output = done.stdout.decode(errors="replace")
    assert done.returncode == 1, output
    assert "play file name : /mnt/sd/movie.avi" in output, output
"""


def test_movie():
    return subprocess.run([os.path.join(SOURCE_DIR, "tests/media/make_media.sh"), os.path.join(BUILD_DIR, "media"),
                           "xvid_mp3_320x240.avi"], capture_output=True, text=True, check=True).stdout.strip()


class PlayerTest(RootTest):

    def test_the_clock_level_the_player_sets_is_what_get_FCLK_reads(self):
        # The player puts the stored level into effect when it starts a
        # movie; out-of-range levels count as the nearest end of the cycle.
        # (stored "speed", MHz read: full 266, normal 200, power save 133)
        cases = [(2, 133), (0, 265), (1, 199), (5, 265), (-1, 133)]
        run = self.run_py(PLAYER + textwrap.dedent("""
            movie = %r
            out = [_clokka.get_FCLK()]
            for speed in %r:
                play([movie], speed=speed)
                out.append(_clokka.get_FCLK())
        """) % (test_movie(), [c[0] for c in cases]))
        # A console starts at the normal level.
        self.assertEqual([199] + [c[1] for c in cases], run.result)

    def test_the_clock_level_cycled_in_the_browser_is_what_get_FCLK_reads_once_a_movie_plays(self):
        # (presses of the clock button from full, MHz read)
        cases = [(1, 199), (2, 133), (3, 265), (4, 199)]
        run = self.run_py(BROWSER + textwrap.dedent("""
            movie = %r
            out = []
            for steps in %r:
                browse_and_play(steps, movie)
                out.append(_clokka.get_FCLK())
        """) % (test_movie(), [c[0] for c in cases]))
        self.assertEqual([c[1] for c in cases], run.result)

    def test_the_display_the_player_shows_on_is_what_get_screen_info_reads(self):
        # (host display, the player's display-mode words, what is read)
        cases = [("monitor", ["monitor", "PAL"], (800, 600, 0)), ("ntsc", ["tv", "NTSC"], (670, 464, 1)),
                 ("pal", ["tv", "PAL"], (670, 560, 1)), ("lcd", [], (320, 240, 0))]
        run = self.run_py(PLAYER + textwrap.dedent("""
            _clokka.init()
            out = []
            for display, words in %r:
                play(words, display=display)
                out.append(_clokka.get_screen_info())
        """) % [(c[0], c[1]) for c in cases])
        self.assertEqual([c[2] for c in cases], run.result)


if __name__ == "__main__":
    unittest.main()
