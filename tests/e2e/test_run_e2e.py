#!/usr/bin/python3
"""The end-to-end suite's own process handling, with stand-in programs (no root, no display): a
crash on the way out fails the road that closed the program, and no time-out leaves a child behind."""

import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_e2e  # noqa: E402
from run_e2e import Guard, GuardFired, Processes, RoadFailure, Suite, group_members  # noqa: E402

# Stands in for the program: ready once its handlers are set; SIGUSR1 is the user closing it
# (File > Exit), and it ends as its mode says; SIGTERM keeps its default.
STAND_IN = r"""
import os, resource, signal, sys, time
resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
mode = sys.argv[1]
def close(signum, frame):
    if mode == "status":
        sys.exit(3)
    if mode == "segv":
        os.kill(os.getpid(), signal.SIGSEGV)
    if mode == "report":
        print("app/gui/frame.cpp:12:3: runtime error: member call on null pointer of type 'Frame'", flush=True)
    sys.exit(0)
signal.signal(signal.SIGUSR1, close)
print("ready", flush=True)
time.sleep(30)
"""


def children_of(pid):
    """The processes whose parent is pid."""
    found = []
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open("/proc/%s/stat" % name) as f:
                    if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                        found.append(int(name))
            except (OSError, IndexError):
                pass
    return found


def live_members(pgid):
    """The processes of a group that have not ended (an orphan's zombie waits for its reaper)."""
    live = []
    for pid in group_members(pgid):
        try:
            with open("/proc/%d/stat" % pid) as f:
                if f.read().rsplit(")", 1)[1].split()[0] != "Z":
                    live.append(pid)
        except OSError:
            pass
    return live


def wait_until(fn, seconds, what):
    end = time.monotonic() + seconds
    while not fn():
        if time.monotonic() > end:
            raise AssertionError("timed out waiting for %s" % what)
        time.sleep(0.02)


class FakeScreen:
    def shot(self, name):
        return name + ".png"


class FakeUi:
    def __init__(self, on_close=None):
        self.on_close = on_close

    def close_stray_dialogs(self):
        if self.on_close:
            self.on_close()
        return []


class StandInSuite(Suite):
    """The suite's road bookkeeping around roads that do nothing, with a stand-in program."""

    def __init__(self, work, mode):
        super().__init__(None, work, None, Processes(), FakeScreen(), None)
        self.mode = mode
        self.ui = FakeUi()

    def start_program(self):
        self.launch([sys.executable, "-c", STAND_IN, self.mode])
        wait_until(lambda: "ready" in self.program_output(), 10, "the stand-in to be ready")

    def road_connect(self):
        if not self.alive():
            self.start_program()

    def road_page_edit(self):
        pass


class Fixture(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        os.makedirs(os.path.join(self.work.name, "home"))
        self.suites = []

    def tearDown(self):
        for suite in self.suites:
            suite.procs.stop_all()
            suite.program_log.close()
        # Whatever a failed test left running (only children of this process).
        for pid in children_of(os.getpid()):
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
        self.work.cleanup()

    def suite(self, mode):
        suite = StandInSuite(self.work.name, mode)
        self.suites.append(suite)
        suite.start_program()
        return suite


class ClosingTest(Fixture):
    def test_exit_is_checked(self):
        """The user closes the program: only a clean end passes."""
        cases = [("clean", None), ("status", "it ended with status 3"),
                 ("segv", "it ended by signal 11 (SIGSEGV)"),
                 ("report", "its output holds a sanitizer report: app/gui/frame.cpp:12:3: runtime error")]
        for mode, failure in cases:
            with self.subTest(mode=mode):
                suite = self.suite(mode)
                suite.program.send_signal(signal.SIGUSR1)
                if failure is None:
                    self.assertEqual(suite.wait_closed(5, "File > Exit"), 0)
                else:
                    with self.assertRaises(RoadFailure) as caught:
                        suite.wait_closed(5, "File > Exit")
                    self.assertIn("did not close cleanly after File > Exit: " + failure, str(caught.exception))

    def test_sigterm_is_a_clean_end(self):
        suite = self.suite("clean")
        suite.end_program()
        self.assertEqual(suite.program.returncode, -signal.SIGTERM)

    def test_crash_while_the_road_closes_fails_that_road(self):
        suite = self.suite("segv")

        def crash():
            suite.program.send_signal(signal.SIGUSR1)
            suite.program.wait(timeout=5)
        suite.ui = FakeUi(on_close=crash)
        self.assertFalse(suite.run_roads([1]))
        n, _, ok, why = suite.results[0]
        self.assertEqual((n, ok), (1, False))
        self.assertIn("the program ended while the road closed: it ended by signal 11 (SIGSEGV)", why)

    def test_crash_between_roads_fails_the_next_road(self):
        suite = self.suite("clean")
        self.assertTrue(suite.run_roads([1]))
        suite.program.send_signal(signal.SIGSEGV)
        suite.program.wait(timeout=5)
        self.assertFalse(suite.run_roads([2]))
        n, _, ok, why = suite.results[-1]
        self.assertEqual((n, ok), (2, False))
        self.assertIn("the program had ended before the road began: it ended by signal 11 (SIGSEGV)", why)

    def test_a_failed_wait_names_its_step(self):
        """A road waits for one page or dialog in several places: its failure says at which."""
        suite = self.suite("clean")

        def no_dialog(title, timeout, text=None):
            run_e2e.wait_for(lambda: None, 0.05, "the dialog '%s'" % title)
        suite.ui.wait_dialog = no_dialog
        suite.road_page_edit = lambda: suite.expect_alert("Error", "Failed to open connection")
        self.assertFalse(suite.run_roads([2]))
        n, _, ok, why = suite.results[-1]
        self.assertEqual((n, ok), (2, False))
        self.assertRegex(why, r"^timed out after 0 s waiting for the dialog 'Error' \(at expect_alert:\d+\)$")


class WatchTest(unittest.TestCase):
    """What must not happen is looked at for its whole bound; the first sight fails the road."""

    def test_watch(self):
        load = run_e2e.LOAD
        run_e2e.LOAD = 0.5
        try:
            for shows_at, failure in ((None, None), (3, "Down opened the row: the page changed")):
                with self.subTest(shows_at=shows_at):
                    looks = []

                    def fault():
                        looks.append(time.monotonic())
                        return "the page changed" if len(looks) == shows_at else None
                    start = time.monotonic()
                    if failure is None:
                        run_e2e.watch(fault, 1, "Down opened the row", interval=0.05)
                        self.assertGreaterEqual(time.monotonic() - start, 0.5)
                        self.assertGreater(len(looks), 3)
                    else:
                        with self.assertRaisesRegex(RoadFailure, "^%s$" % failure):
                            run_e2e.watch(fault, 1, "Down opened the row", interval=0.05)
                        self.assertEqual(len(looks), shows_at)
        finally:
            run_e2e.LOAD = load


class ProcessesTest(Fixture):
    def test_time_out_between_start_and_record_leaves_nothing_running(self):
        """The guard's alarm fires while the child starts (its exec held back by a second): the
        child is recorded all the same, and stop_all ends it."""
        procs = Processes()
        with self.assertRaises(GuardFired):
            with Guard("the start", seconds=0.2):
                procs.start(["sleep", "30"], preexec_fn=lambda: time.sleep(1))
        procs.stop_all()
        self.assertEqual(children_of(os.getpid()), [], "a child was left running")

    def test_stop_all_ends_what_a_child_started(self):
        """Asked to end, or killed when it does not (a group that ignores SIGTERM)."""
        for script in ("sleep 30 & wait", "trap '' TERM; sleep 30 & wait"):
            with self.subTest(script=script):
                procs = Processes()
                child = procs.start(["sh", "-c", script])
                wait_until(lambda: len(group_members(child.pid)) == 2, 5, "sh to start sleep")
                procs.stop_all()
                wait_until(lambda: not live_members(child.pid), 5, "the child's group to end (it is left running)")


class ClickScreen:
    def __init__(self):
        self.clicks = []

    def click(self, x, y):
        self.clicks.append((x, y))


class ClickRowTest(unittest.TestCase):
    """A page's list is clicked once its own rows show, not the last page's still on the screen."""

    BOX = (300, 200, 400, 500)  # the list: 8 rows of 60 px reach its bottom, 7 of 40 px do not

    def looks(self, stale_looks):
        last_page = [(300, 210 + 50 * i, 400, 40) for i in range(7)]
        page = [(300, 210 + 62 * i, 400, 60) for i in range(8)]
        looks = [last_page] * stale_looks + [page] * 20
        ui = run_e2e.Ui.__new__(run_e2e.Ui)
        ui.screen = ClickScreen()
        ui.list_box_now = lambda: self.BOX
        ui.list_rows = lambda min_band=20: looks.pop(0)
        return ui

    def test_a_stale_list_is_not_taken_for_the_page(self):
        for stale in (0, 3):
            with self.subTest(stale_looks=stale):
                ui = self.looks(stale)
                ui.click_row(2, expected=8)
                self.assertEqual(ui.screen.clicks, [(500, 210 + 62 * 2 + 30)])

    def test_a_list_that_never_shows_the_page_fails_with_its_count(self):
        ui = self.looks(1000)
        load = run_e2e.LOAD
        run_e2e.LOAD = 0.2  # a bound of 1 s
        try:
            with self.assertRaisesRegex(RoadFailure, "the list shows 7 rows, expected 8"):
                ui.click_row(2, expected=8)
        finally:
            run_e2e.LOAD = load


class LateControlTest(unittest.TestCase):
    """A control that shows a moment after the step that brings it is waited for, bounded: the
    page's header can show before its buttons, menus and list do."""

    class Node:
        def __init__(self, name):
            self.name = name

        def getState(self):
            return LateControlTest.State()

    class State:
        def contains(self, state):
            return True

    def late_ui(self, after, **found):
        """A window whose controls (by role) all show `after` seconds from now."""
        start = time.monotonic()
        ui = run_e2e.Ui.__new__(run_e2e.Ui)
        ui.at = type("At", (), {"STATE_ENABLED": 1, "STATE_CHECKED": 2, "STATE_SENSITIVE": 3})
        ui.frame = lambda: "frame"
        ui.extents = lambda node: (0, 0, 10, 10)
        ui.clicked = []
        ui.click_node = lambda node: ui.clicked.append(node.name)

        def find(root, role=None, name=None, showing=True):
            if root is None or time.monotonic() - start < after:
                return None
            return self.Node(name or role)
        ui.find = find
        ui.find_all = lambda root, role=None, name=None, showing=True: (
            [self.Node("")] if find(root, role, name) is not None else [])
        return ui

    def test_each_lookup_waits_for_its_control(self):
        steps = {
            "press": lambda ui: ui.press("Lookup PID"),
            "button": lambda ui: ui.button("Lookup PID"),
            "menu": lambda ui: ui.menu_title("Tools"),
            "check item": lambda ui: ui.menu_checked("Debug", "Enable Debugging"),
        }
        for what, step in steps.items():
            with self.subTest(what):
                ui = self.late_ui(0.5)
                step(ui)  # raised at once before: "no showing button 'Lookup PID'"
        ui = self.late_ui(0.5)
        ui.press("Lookup PID")
        self.assertEqual(ui.clicked, ["Lookup PID"])

    def test_a_control_that_never_shows_fails_after_the_bound_with_its_name(self):
        load = run_e2e.LOAD
        run_e2e.LOAD = 0.1  # a bound of 0.5 s
        try:
            ui = self.late_ui(1000)
            start = time.monotonic()
            with self.assertRaisesRegex(RoadFailure, "Lookup PID"):
                ui.press("Lookup PID")
            self.assertGreaterEqual(time.monotonic() - start, 0.4)
            with self.assertRaisesRegex(RoadFailure, "the menu 'Tools'"):
                ui.menu_title("Tools")
        finally:
            run_e2e.LOAD = load


if __name__ == "__main__":
    unittest.main()
