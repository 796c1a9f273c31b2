#!/usr/bin/python3
"""End-to-end suite: the installed orvane-config against orvane-devsim, driven as a person would.

The build is installed with `cmake --install` (prefix /usr, DESTDIR under the build tree) and the
program runs from there, finding its device library by its own run path. Everything runs inside a
private network namespace (and mount namespace) that this script makes with `unshare`: loopback
and a veth pair carry the product's UDP discovery broadcast to the simulated device on port 1302;
the machine's serial ports and USB devices are hidden by empty mounts, so the program's own search
finds only the simulator. Xvfb (-displayfd) and a session D-Bus (for the accessibility bus) are
started inside.

The program is driven by its menus, its list, its buttons and its dialogs: clicks and keys go in
through xdotool at the places the accessibility tree reports; texts are read from the
accessibility tree, the status bar (drawn, not a widget) by OCR, the list rows (images) by their
pixels. The simulator's control socket only injects device faults and reads the device's store.

Roads (each bounded in time; a screenshot at each road's end goes to BUILD/e2e/screens/):
  1 connect      2 page-edit    3 alarm-calc   4 export-import
  5 firmware     6 lost-link    7 techlog      8 exit-with-write
  9 keyboard-wait  10 keyboard-first  11 window-manager  12 screen-reader

A road fails on its own checks, on a dialog left open (closed, never waited on), on the program
ending or logging a toolkit warning. Every wait, road and the suite itself is bounded by one time
budget (see LOAD). --measure adds the connect-time and memory ratios; --theme dark runs the program
in the dark theme.

Needs root (for the namespaces); without it, it says so and skips. Exit status 0 when every road
chosen passed (or the suite skipped), 1 otherwise.
"""

import argparse
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import time
import traceback
import xml.etree.ElementTree as ET

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
INSIDE = "ORVANE_E2E_INSIDE"
OUTER_NAMESPACE = "ORVANE_E2E_OUTER_NAMESPACE"  # the caller's network namespace, never swept
NS_CIDR = "10.213.20.1/24"
DISCOVERY_PORT = 1302
FIRMWARE_VERSION = "7.3.1"  # what the simulator reports; the status bar must show it
FRAME_TITLE = "Orvane Display Controller Configuration Utility"

# Header texts of the pages.
NOT_CONNECTED = "Not currently connected to the Orvane device."
PROFILES = "Please select a profile to edit:"
FEATURES = "Please select a feature to edit:"
PAGES = "Please select a page to edit:"
EDIT_MODE = "Do you want simple or advanced editing:"
ALARMS = "Please select an alarm to edit:"
CALC_PIDS = "Please select a calculation PID to edit:"
LIST_HEADERS = (NOT_CONNECTED, PROFILES, FEATURES, PAGES, EDIT_MODE, ALARMS, CALC_PIDS)
LOST = "Connection to the Orvane device has been lost!"
REFORMAT_QUESTION = "WARNING: You are about to reformat the data storage area of this device!"
CANCEL_UPGRADE_QUESTION = "Do you want to cancel the firmware upgrade?"
IMPORT_QUESTION = "Importing this data will overwrite any existing data for the selected items!"

# Device command codes for the simulator's delay control.
CMD_IOCTL = 0x005D
CMD_FIRMWARE_CHUNK = 0x0024

ROAD_NAMES = {
    1: "connect",
    2: "page-edit",
    3: "alarm-calc",
    4: "export-import",
    5: "firmware",
    6: "lost-link",
    7: "techlog",
    8: "exit-with-write",
    9: "keyboard-wait",
    10: "keyboard-first",
    11: "window-manager",
    12: "screen-reader",
}
RUN_ORDER = [1, 2, 3, 4, 7, 6, 9, 10, 11, 12, 5, 8]  # 5 leaves the device disconnected, 8 ends the program


class RoadFailure(Exception):
    pass


class Timeout(RoadFailure):
    """A wait ran out of its own time."""


class GuardFired(RoadFailure):
    """A guard ran out: the block it bounds ends."""

    def __init__(self, guard, text):
        super().__init__(text)
        self.guard = guard


class BudgetMisfit(RoadFailure):
    """A wait or guard longer than the guard it runs in."""


def log(text):
    print(text, flush=True)


def run(command, timeout=60, check=True, **kwargs):
    """Runs a command with a time-out; its completed process (text output)."""
    result = subprocess.run(command, timeout=timeout, capture_output=True, text=True, **kwargs)
    if check and result.returncode != 0:
        raise RuntimeError("%s failed (%d): %s%s" % (" ".join(command), result.returncode, result.stdout,
                                                     result.stderr))
    return result


# ---- The time budget ------------------------------------------------------------------------------
#
# Every bound below is what an idle machine needs; LOAD stretches all of them alike for a loaded one
# (a connect there has taken 20 s). A passing run pays nothing for it: a wait ends as soon as its
# condition holds. The bounds nest, so that each can fire before the one around it:
#   a wait            ends within the guard it runs in (a road's, the start-up's, the measures'), and
#                     when that guard runs out first it says what it waited for;
#   a road's guard    LOAD x ROAD_SECONDS, inside one with its closing, LOAD x CLOSE_SECONDS more;
#   the suite's guard LOAD x the sum of the start-up, the chosen roads with their closings and the
#                     measures, plus LATE_SECONDS for each of these; the outer process's limit is
#                     that plus STOP_SECONDS.
# A wait or guard longer than the guard around it does not fit: it fails as it starts, naming both.
LOAD = 2
# Each road's own time (idle: 3 to 66 s), and never less than its longest wait.
ROAD_SECONDS = {1: 15, 2: 15, 3: 22, 4: 15, 5: 30, 6: 20, 7: 15, 8: 15, 9: 75, 10: 35, 11: 20, 12: 15}
START_SECONDS = 10     # the namespace, Xvfb, the session bus, the accessibility bus, the simulator
CLOSE_SECONDS = 4      # after each road: its screenshot, then closing what it left open
MEASURE_SECONDS = 190  # --measure: five connects, the worker benchmark, road 2 twenty times
# A guard's alarm is served once the call under way returns (an accessibility call: within its 4 s
# time-out).
LATE_SECONDS = 5
STOP_SECONDS = 20      # the suite stopping what it started
WAIT_MARGIN = 0.5      # a wait that its guard cuts short ends this long before the guard's alarm


def suite_seconds(roads, measure):
    """The suite's guard: the start-up, each road with its closing, the measures."""
    guards = [START_SECONDS] + [ROAD_SECONDS[n] + CLOSE_SECONDS for n in roads] + \
        ([MEASURE_SECONDS] if measure else [])
    return LOAD * sum(guards) + LATE_SECONDS * len(guards)


class Held:
    """A block that no time-out may cut in two (starting a child and recording it): the alarm of a
    guard and SIGTERM wait until it ends, then raise as they would have."""

    depth = 0
    pending = []  # (handler, signal number)

    def __enter__(self):
        Held.depth += 1
        return self

    def __exit__(self, kind, value, tb):
        Held.depth -= 1
        if Held.depth == 0 and Held.pending:
            pending, Held.pending = Held.pending, []
            for handler, signum in pending:
                handler(signum, sys._getframe(1))
        return False

    @staticmethod
    def handler(fn):
        """fn as a signal handler that waits while a Held block runs."""
        def held(signum, frame):
            if Held.depth:
                Held.pending.append((fn, signum))
            else:
                fn(signum, frame)
        return held


class Guard:
    """Bounds a block (a road, the start-up...) to LOAD x idle_seconds (or exactly `seconds`):
    GuardFired in the main thread once it runs longer, from the wait running then or else from an
    alarm. Guards nest; an inner one ends no later than the one around it."""

    active = []     # innermost last
    waiting = None  # what the wait running now waits for

    def __init__(self, name, idle_seconds=None, seconds=None):
        self.name = name
        self.seconds = LOAD * idle_seconds if seconds is None else seconds
        self.fired = False
        self.longest = None  # the longest wait inside: (seconds waited, its bound, what)

    @staticmethod
    def innermost():
        return Guard.active[-1] if Guard.active else None

    @staticmethod
    def check():
        """Raises again a guard's GuardFired that was caught on the way: the tree readers pass over
        errors, and one raised inside a toolkit callback (GI) is only printed."""
        for guard in Guard.active:
            if guard.fired:
                raise GuardFired(guard, guard.report)

    @staticmethod
    def ending():
        """The guard whose end the innermost one has: the outermost with that end."""
        inner = Guard.innermost()
        return next((g for g in Guard.active if g.end <= inner.end), inner) if inner else None

    def __enter__(self):
        outer = Guard.innermost()
        if outer is not None and self.seconds > outer.seconds:
            raise BudgetMisfit("the time budget does not fit: the guard of %s (%d s) is longer than the guard of "
                               "%s around it (%d s)" % (self.name, self.seconds, outer.name, outer.seconds))
        self.start = time.monotonic()
        self.end = self.start + self.seconds
        if outer is not None:
            self.end = min(self.end, outer.end)
        else:
            self.previous = signal.signal(signal.SIGALRM, Held.handler(Guard.expire))
        Guard.active.append(self)
        self.arm()
        return self

    def __exit__(self, kind, value, tb):
        signal.setitimer(signal.ITIMER_REAL, 0)
        Guard.active.pop()
        outer = Guard.innermost()
        if outer is None:
            signal.setitimer(signal.ITIMER_REAL, 0)
            signal.signal(signal.SIGALRM, self.previous)
        else:
            outer.arm()
        if kind is None and self.fired:
            raise GuardFired(self, self.report)  # caught on the way (see check): it still counts
        return False

    def arm(self):
        signal.setitimer(signal.ITIMER_REAL, max(0.001, self.end - time.monotonic()))

    def ran_out(self, where, waited=None, bound=None):
        """The GuardFired to raise: what ran out, after how long, during what."""
        self.fired = True
        text = "%s ran out of its %d s guard after %.0f s" % (self.name, self.seconds, time.monotonic() - self.start)
        if Guard.waiting:
            text += " while waiting for %s" % Guard.waiting
            if waited is not None:
                text += " (%.0f s of that wait's %d s)" % (waited, bound)
        self.report = text + ", at " + where
        return GuardFired(self, self.report)

    @staticmethod
    def expire(signum, frame):
        guard = Guard.ending()
        if guard is None or guard.fired or time.monotonic() < guard.end - 0.01:
            return  # already reported by the wait it cut short, or not its alarm
        raise guard.ran_out(code_path(frame))

    def note_wait(self, waited, bound, what):
        if self.longest is None or waited > self.longest[0]:
            self.longest = (waited, bound, what)


def code_path(frame):
    """Where the suite is: its own functions on the stack from the road down, e.g.
    'road_firmware:1313 > watch_progress:1410'."""
    here = os.path.abspath(__file__)
    steps = []
    while frame is not None:
        code = frame.f_code
        if os.path.abspath(code.co_filename) == here:
            if code.co_name in ("run_road", "measures", "inside"):
                break
            if code.co_name not in ("wait_for", "expire", "wait_bound"):
                steps.append("%s:%d" % (code.co_name, frame.f_lineno))
        frame = frame.f_back
    if len(steps) > 5:
        steps = steps[:4] + ["..."] + steps[-1:]
    return " > ".join(reversed(steps)) or "?"


def wait_bound(seconds, what):
    """A wait's bound, LOAD x seconds, checked against the guard it runs in: (bound, that guard)."""
    bound = LOAD * seconds
    guard = Guard.innermost()
    if guard is not None and bound > guard.seconds:
        raise BudgetMisfit("the time budget does not fit: the wait for %s (%d s) is longer than the whole guard "
                           "of %s (%d s), at %s" % (what, bound, guard.name, guard.seconds,
                                                    code_path(sys._getframe(1))))
    return bound, guard


def wait_for(fn, timeout, what, interval=0.15):
    """Polls fn until it returns something true; that value. Timeout after LOAD x timeout seconds, or
    GuardFired when the guard it runs in runs out first."""
    bound, guard = wait_bound(timeout, what)
    start = time.monotonic()
    end = start + bound
    cut = guard is not None and guard.end - WAIT_MARGIN < end
    if cut:
        end = guard.end - WAIT_MARGIN
    outer_wait = Guard.waiting
    Guard.waiting = what
    last_error = None
    try:
        while True:
            Guard.check()
            try:
                value = fn()
                if value:
                    return value
            except RoadFailure:
                raise
            except Exception as e:  # the tree changes under us while windows come and go
                last_error = e
            now = time.monotonic()
            if now >= end:
                if cut:
                    raise Guard.ending().ran_out(code_path(sys._getframe()), now - start, bound)
                # Which step: a road waits for one page or dialog in several places.
                raise Timeout("timed out after %.0f s waiting for %s%s (at %s)" %
                              (bound, what, (" (last error: %s)" % last_error) if last_error else "",
                               code_path(sys._getframe())))
            time.sleep(max(0.0, min(interval, end - now)))
    finally:
        Guard.waiting = outer_wait
        if guard is not None:
            guard.note_wait(time.monotonic() - start, bound, what)


def watch(fault, seconds, what, interval=0.15):
    """For what must not happen and has no moment of its own to wait for: fault() tells what a user
    would see if it happened (None while nothing shows); it is looked at for LOAD x seconds and the
    first sight fails the road."""
    def seen():
        found = fault()
        if found:
            raise RoadFailure("%s: %s" % (what, found))
        return False
    try:
        wait_for(seen, seconds, "nothing to show that %s" % what, interval)
    except Timeout:
        pass


def wait_exit(child, seconds, what):
    """The exit status of a process that is to end within LOAD x seconds."""
    wait_for(lambda: child.poll() is not None, seconds, what, interval=0.05)
    return child.returncode


# ---- The namespace --------------------------------------------------------------------------------


def set_up_namespace():
    """Inside the fresh namespaces: loopback, a veth pair with an address, broadcast and default route
    so the product's broadcast search reaches the simulator; serial and USB hidden."""
    links = sorted(name for _, name in socket.if_nameindex())
    if links != ["lo"]:
        raise RuntimeError("not a fresh network namespace (links: %s): refusing to broadcast" % links)
    run(["ip", "link", "set", "lo", "up"])
    run(["ip", "link", "add", "orv0", "type", "veth", "peer", "name", "orv1"])
    run(["ip", "addr", "add", NS_CIDR, "brd", "+", "dev", "orv0"])
    run(["ip", "link", "set", "orv0", "up"])
    run(["ip", "link", "set", "orv1", "up"])
    run(["ip", "route", "add", "default", "dev", "orv0"])
    # The mount namespace is private: these empty mounts hide the machine's ports from the program
    # and vanish with the namespace.
    for folder in ("/sys/class/tty", "/dev/serial", "/sys/class/hidraw", "/dev/bus/usb", "/sys/bus/usb/devices"):
        if os.path.isdir(folder):
            run(["mount", "-t", "tmpfs", "-o", "size=64k,mode=755", "e2e-hidden", folder])


# ---- Processes: Xvfb, D-Bus, the simulator, the program -------------------------------------------


class Processes:
    """The children the suite starts, each the leader of its own process group (what it starts in
    turn, as the session bus starts the accessibility bus, ends with it)."""

    def __init__(self):
        self.children = []

    def start(self, command, **kwargs):
        # Recorded before any time-out can end the suite, so that stop_all finds it.
        with Held():
            child = subprocess.Popen(command, start_new_session=True, **kwargs)
            self.children.append(child)
        return child

    def stop_all(self):
        """All at once, so that it ends within STOP_SECONDS: asked to end, killed after 5 s."""
        running = [child for child in reversed(self.children) if child.poll() is None]
        for child in running:
            signal_group(child, signal.SIGTERM)
        until = time.monotonic() + 5
        for child in running:
            try:
                child.wait(timeout=max(0.1, until - time.monotonic()))
            except subprocess.TimeoutExpired:
                pass
        # The leader's group: also what it started, whether the leader ended or not.
        for child in self.children:
            signal_group(child, signal.SIGKILL)
        for child in running:
            try:
                child.wait(timeout=5)
            except subprocess.TimeoutExpired:
                pass
        self.children = []


def signal_group(child, signum):
    """Sends signum to the process group that child leads, which may live on after it in what it
    started. A reaped leader's number is signalled only while its group still has members: only
    they keep the kernel from giving it to another process."""
    if child.returncode is not None and not group_members(child.pid):
        return
    try:
        os.killpg(child.pid, signum)
    except (ProcessLookupError, PermissionError):
        pass


def start_xvfb(procs, screen="1024x800x24"):
    read_fd, write_fd = os.pipe()
    procs.start(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", screen, "-nolisten", "tcp",
                 "-noreset"], pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    data = [b""]

    def reported():
        import select
        ready, _, _ = select.select([read_fd], [], [], 0.1)
        if ready:
            chunk = os.read(read_fd, 32)
            if not chunk:
                raise RoadFailure("Xvfb ended before it reported its display")
            data[0] += chunk
        return data[0].endswith(b"\n")
    try:
        wait_for(reported, 10, "Xvfb to report its display", interval=0)
    finally:
        os.close(read_fd)
    return ":" + data[0].decode().strip()


def start_window_manager(procs, display, command, timeout=10):
    """Starts a window manager on the display; its process, once it manages the screen: the root names
    its check window, which names itself (EWMH), and it has published what it supports."""
    env = dict(os.environ, DISPLAY=display)
    child = procs.start([command], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def ready():
        if child.poll() is not None:
            raise RoadFailure("%s ended at once with status %s" % (command, child.returncode))
        out = run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK", "_NET_SUPPORTED"], env=env, timeout=10,
                  check=False).stdout
        found = re.search(r"_NET_SUPPORTING_WM_CHECK\(WINDOW\): window id # (0x[0-9a-f]+)", out)
        if not found or "_NET_SUPPORTED(ATOM) =" not in out:
            return False
        check = run(["xprop", "-id", found.group(1), "_NET_SUPPORTING_WM_CHECK"], env=env, timeout=10,
                    check=False).stdout
        return found.group(1) in check
    wait_for(ready, timeout, "%s to manage the screen" % command, interval=0.2)
    return child


def group_members(pgid):
    """The processes in process group pgid."""
    members = []
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open("/proc/%s/stat" % name) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except (OSError, IndexError):
                continue
            if int(fields[2]) == pgid:
                members.append(int(name))
    return members


def kill_namespace(namespace):
    """Kills every process in the network namespace `namespace` (a /proc/PID/ns/net link) but this
    one: what the suite's children started and left behind. The number of processes killed. Never
    the namespace of the machine (or of this suite's caller)."""
    try:
        machine = os.readlink("/proc/1/ns/net")
    except OSError:
        machine = None  # hidden (in a container): the caller's own is never swept either
    if not namespace or namespace in (machine, os.environ.get(OUTER_NAMESPACE)):
        return 0
    killed = 0
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) == os.getpid():
            continue
        try:
            # By a pidfd, so that the process checked is the process killed.
            fd = os.pidfd_open(int(name))
        except OSError:
            continue
        try:
            if os.readlink("/proc/%s/ns/net" % name) == namespace:
                signal.pidfd_send_signal(fd, signal.SIGKILL)
                killed += 1
        except OSError:
            pass
        finally:
            os.close(fd)
    return killed


def stop_child(child):
    """Ends a child started by Processes with its process group: asked, then killed after 5 s."""
    if child is None:
        return
    if child.poll() is None:
        signal_group(child, signal.SIGTERM)
        try:
            child.wait(timeout=5)
        except subprocess.TimeoutExpired:
            pass
    signal_group(child, signal.SIGKILL)
    child.wait(timeout=5)


def start_dbus(procs, work):
    # The accessibility bus that this bus starts puts its socket in the runtime folder, else in
    # ~/.cache/at-spi/bus_<display>: a path that every suite running at the same time shares (each
    # has display :0 in its own namespace), so one ending took the others' bus away.
    runtime = os.path.join(work, "bus-runtime")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    child = procs.start(["dbus-daemon", "--session", "--nofork", "--print-address=1",
                         "--address=unix:path=%s/bus" % work], stdout=subprocess.PIPE,
                        stderr=subprocess.DEVNULL, env=dict(os.environ, XDG_RUNTIME_DIR=runtime))
    import select
    wait_for(lambda: select.select([child.stdout], [], [], 0.1)[0], 10, "dbus-daemon to report its address",
             interval=0)
    address = child.stdout.readline().decode().strip()
    # The accessibility bus is started on demand by the first one who asks for it; ask here, so that
    # the program and the suite both find it up rather than racing its start (bounded).
    bound, _ = wait_bound(10, "the accessibility bus")
    result = subprocess.run(["dbus-send", "--session", "--print-reply", "--reply-timeout=%d" % (bound * 1000),
                             "--dest=org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus.GetAddress"],
                            capture_output=True, text=True, timeout=bound + 5,
                            env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address, XDG_RUNTIME_DIR=runtime))
    if result.returncode != 0 or "unix:" not in result.stdout:
        raise RuntimeError("the accessibility bus did not start: %s%s" % (result.stdout, result.stderr))
    return address


class Simulator:
    """orvane-devsim serving UDP on the discovery port, with its control socket."""

    def __init__(self, procs, path, work):
        self.procs = procs
        self.path = path
        self.work = work
        self.start()

    def start(self):
        procs, path, work = self.procs, self.path, self.work
        self.control_path = os.path.join(work, "devsim.control")
        self.log = open(os.path.join(work, "devsim.log"), "a")
        self.child = procs.start([path, "--udp", "0.0.0.0:%d" % DISCOVERY_PORT, "--control", self.control_path,
                                  "--firmware-version", FIRMWARE_VERSION], stdout=subprocess.PIPE,
                                 stderr=self.log)
        import select
        text = [""]

        def ready():
            if select.select([self.child.stdout], [], [], 0.1)[0]:
                chunk = os.read(self.child.stdout.fileno(), 256).decode()
                if not chunk:
                    raise RoadFailure("orvane-devsim ended at start: %s" % text[0])
                text[0] += chunk
            return "ready" in text[0]
        wait_for(ready, 10, "orvane-devsim to be ready", interval=0)

    def restart(self):
        """A fresh device (power cycled): the store emptied, out of any boot loader."""
        self.child.terminate()
        wait_exit(self.child, 5, "orvane-devsim to end")
        self.start()

    def control(self, command):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.settimeout(5)
        try:
            s.connect(self.control_path)
            s.sendall((command + "\n").encode())
            reply = b""
            while not reply.endswith(b"\n"):
                chunk = s.recv(256)
                if not chunk:
                    break
                reply += chunk
        finally:
            s.close()
        reply = reply.decode().strip()
        if reply != "ok":
            raise RuntimeError("devsim %s: %s" % (command, reply))

    def state(self):
        """The device's store and records: dict with storage, items {id: bytes}, image bytes..."""
        path = os.path.join(self.work, "devsim.state")
        self.control("dump " + path)
        state = {"items": {}}
        with open(path) as f:
            for line in f:
                words = line.split()
                if not words:
                    continue
                if words[0] == "item":
                    state["items"][int(words[1])] = bytes.fromhex(words[2]) if len(words) > 2 else b""
                elif words[0] == "storage":
                    keys = ("total", "free", "used", "reserved", "bad", "items")
                    state["storage"] = dict(zip(keys, map(int, words[1:])))
                else:
                    state[words[0]] = int(words[1])
        with open(path + ".image", "rb") as f:
            state["image"] = f.read()
        return state


def item_id(profile, kind, index):
    return (profile << 12) | (kind << 8) | index


def page_id(profile, display_code, page):
    return item_id(profile, 1, (display_code << 4) | page)


# ---- The screen -----------------------------------------------------------------------------------


class Screen:
    def __init__(self, display, folder):
        self.display = display
        self.folder = folder
        os.makedirs(folder, exist_ok=True)

    def env(self):
        return dict(os.environ, DISPLAY=self.display)

    def shot(self, name):
        path = os.path.join(self.folder, name + ".png")
        run(["import", "-display", self.display, "-window", "root", path], timeout=30, check=False)
        return path

    def shot_box(self, name, box):
        """A screenshot of one screen box (x, y, w, h), e.g. the main window for the README."""
        x, y, w, h = box
        path = os.path.join(self.folder, name + ".png")
        run(["import", "-display", self.display, "-window", "root", "-crop", "%dx%d+%d+%d" % (w, h, x, y),
             "+repage", path], timeout=30, check=False)
        return path

    def pixels(self):
        """The whole screen as (width, height, rgb bytes)."""
        out = subprocess.run(["import", "-display", self.display, "-window", "root", "-depth", "8", "ppm:-"],
                             capture_output=True, timeout=30).stdout
        # P6\n<w> <h>\n<max>\n<data>
        parts = out.split(b"\n", 3)
        width, height = map(int, parts[1].split())
        return width, height, parts[3]

    def ocr(self, box, name):
        """Text in a screen box (x, y, w, h), read by tesseract from a 4x enlargement."""
        x, y, w, h = box
        png = os.path.join(self.folder, "ocr-%s.png" % name)
        run(["import", "-display", self.display, "-window", "root", "-crop", "%dx%d+%d+%d" % (w, h, x, y),
             "+repage", "-colorspace", "Gray", "-resize", "400%", png], timeout=30)
        # tesseract's OpenMP threads spin for one another: beside busy loops one OCR took 80 to 120 s,
        # on one thread 0.2 s.
        result = run(["tesseract", png, "-", "--psm", "7"], timeout=30, check=False,
                     env=dict(os.environ, OMP_THREAD_LIMIT="1"))
        return result.stdout.strip()

    def move(self, x, y):
        run(["xdotool", "mousemove", str(int(x)), str(int(y))], env=self.env(), timeout=15)

    def click(self, x, y):
        # Two clicks at one place closer together than the desktop's double-click time (GTK: 400 ms,
        # 5 px) are a double click, whose second click the page list ignores: a person's next click
        # there comes later.
        last_x, last_y, last_t = getattr(self, "last_click", (0, 0, 0))
        wait = last_t + 0.5 - time.monotonic()
        if wait > 0 and abs(x - last_x) <= 8 and abs(y - last_y) <= 8:
            time.sleep(wait)
        # No --sync: it waits for a motion event, which never comes when the pointer is already there.
        run(["xdotool", "mousemove", str(int(x)), str(int(y)), "sleep", "0.05", "click", "1"], env=self.env(),
            timeout=15)
        self.last_click = (x, y, time.monotonic())

    def key(self, *keys, window=None):
        command = ["xdotool"]
        if window:
            command += ["windowfocus", "--sync", str(window)]
        command += ["key", "--delay", "40"] + list(keys)
        run(command, env=self.env(), timeout=15)

    def type_text(self, text, window=None):
        command = ["xdotool"]
        if window:
            command += ["windowfocus", "--sync", str(window)]
        command += ["type", "--delay", "20", text]
        run(command, env=self.env(), timeout=30)

    def window_id(self, title):
        result = run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % re.escape(title)], env=self.env(),
                     timeout=10, check=False)
        ids = result.stdout.split()
        return ids[-1] if ids else None


# ---- The accessibility tree -----------------------------------------------------------------------


class Ui:
    """Reads the program's windows through AT-SPI and acts on them through the screen."""

    def __init__(self, screen, pid):
        import pyatspi
        self.at = pyatspi
        pyatspi.setTimeout(4000, 15000)
        self.screen = screen
        self.pid = pid
        self._app = None
        self.listeners = []

    def app(self):
        if self._app is not None:
            try:
                if self._app.get_process_id() == self.pid and self._app.childCount >= 0:
                    return self._app
            except Exception:
                pass
        self._app = None
        desktop = self.at.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            a = desktop.getChildAtIndex(i)
            try:
                if a is not None and a.get_process_id() == self.pid:
                    self._app = a
                    return a
            except Exception:
                continue
        return None

    def registered(self, pid):
        """True while the desktop lists an application of this process (one that does not answer
        is not it: the program has gone)."""
        desktop = self.at.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            try:
                a = desktop.getChildAtIndex(i)
                if a is not None and a.get_process_id() == pid:
                    return True
            except Exception:
                continue
        return False

    def focused(self):
        """Role, name and place of each node of the main window that has the keyboard focus."""
        found = []
        for node in self.walk(self.frame()):
            try:
                if node.getState().contains(self.at.STATE_FOCUSED):
                    found.append("%s '%s' %s" % (node.getRoleName(), node.name, self.extents(node)))
            except Exception:
                continue
        return found

    def windows(self):
        app = self.app()
        if app is None:
            return []
        return [app.getChildAtIndex(i) for i in range(app.childCount)]

    def frame(self):
        for w in self.windows():
            if w is not None and w.getRoleName() == "frame" and w.name == FRAME_TITLE:
                return w
        return None

    def dialogs(self):
        """The program's top-level windows other than the main frame that are showing."""
        found = []
        for w in self.windows():
            try:
                if w is None or (w.getRoleName() == "frame" and w.name == FRAME_TITLE):
                    continue
                if self.showing(w):
                    found.append(w)
            except Exception:
                continue
        return found

    def showing(self, node):
        states = node.getState()
        return states.contains(self.at.STATE_SHOWING) and states.contains(self.at.STATE_VISIBLE)

    def walk(self, root, limit=4000):
        """Depth-first over the showing part of the tree under root."""
        stack = [root]
        seen = 0
        while stack and seen < limit:
            Guard.check()  # each node may be a call that waits for a program that does not answer
            node = stack.pop()
            if node is None:
                continue
            seen += 1
            yield node
            try:
                count = node.childCount
            except Exception:
                continue
            for i in range(count - 1, -1, -1):
                try:
                    child = node.getChildAtIndex(i)
                except Exception:
                    continue
                if child is not None:
                    stack.append(child)

    def find_all(self, root, role=None, name=None, showing=True):
        result = []
        for node in self.walk(root):
            try:
                if role and node.getRoleName() != role:
                    continue
                if name is not None and not (name(node.name) if callable(name) else node.name == name):
                    continue
                if showing and not self.showing(node):
                    continue
                result.append(node)
            except Exception:
                continue
        return result

    def find(self, root, role=None, name=None, showing=True):
        nodes = self.find_all(root, role, name, showing)
        return nodes[0] if nodes else None

    def texts(self, root):
        """Every showing label's text under root."""
        return [n.name for n in self.find_all(root, role="label") if n.name]

    def extents(self, node):
        e = node.queryComponent().getExtents(self.at.DESKTOP_COORDS)
        return e.x, e.y, e.width, e.height

    def click_node(self, node):
        """Clicks the middle of a node where the user sees it. A window the window manager is still
        placing or moving is aimed at again: the click goes once the node is still where the pointer
        was moved to."""
        aimed = []

        def settled():
            x, y, w, h = self.extents(node)
            if w <= 0 or h <= 0:
                raise RoadFailure("cannot click %s '%s': no extents" % (node.getRoleName(), node.name))
            spot = (x + w // 2, y + h // 2)
            if aimed and aimed[-1] == spot:
                return spot
            self.screen.move(*spot)
            aimed.append(spot)
            return None
        x, y = wait_for(settled, 5, "the %s '%s' to stay where the pointer went" % (node.getRoleName(), node.name))
        self.screen.click(x, y)

    # -- the main window --

    def wait_page(self, header, timeout=15):
        def seen():
            frame = self.frame()
            return frame is not None and self.find(frame, role="label", name=header) is not None
        wait_for(seen, timeout, "the page '%s'" % header)

    def showing_button(self, name, root=None):
        """The showing button, None while there is none (for a wait's poll)."""
        root = root or self.frame()
        return self.find(root, role="push button", name=name) if root is not None else None

    def button(self, name, root=None, timeout=5):
        """The showing button, once it shows: a user waits for it as long."""
        return wait_for(lambda: self.showing_button(name, root), timeout, "a showing button '%s'" % name)

    def button_enabled(self, name, root=None):
        node = self.showing_button(name, root)
        return node is not None and node.getState().contains(self.at.STATE_ENABLED)

    def press(self, name, root=None):
        """Clicks a showing, enabled button (looked up again while windows change under it)."""
        def clicked():
            node = self.showing_button(name, root)
            if node is None or not node.getState().contains(self.at.STATE_ENABLED):
                return False  # not shown yet, or update-UI handlers enable it on the next idle
            self.click_node(node)
            return True
        wait_for(clicked, 5, "the button '%s' to be there and enabled" % name)

    def menu(self, top, item):
        """Opens a menu of the menu bar by a click and clicks one of its items."""
        title = self.menu_title(top)
        self.click_node(title)

        def entry():
            for node in self.find_all(title, name=item):
                if node.getRoleName() in ("menu item", "check menu item"):
                    x, y, w, h = self.extents(node)
                    if w > 0 and h > 0:
                        return node
            return None
        node = wait_for(entry, 5, "the menu item '%s > %s'" % (top, item))
        self.click_node(node)

    def menu_title(self, top, timeout=5):
        """The menu bar's menu, once the window shows it."""
        def found():
            frame = self.frame()
            bar = self.find(frame, role="menu bar") if frame is not None else None
            return self.find(bar, role="menu", name=top) if bar is not None else None
        return wait_for(found, timeout, "the menu '%s'" % top)

    def menu_checked(self, top, item, timeout=5):
        def found():
            frame = self.frame()
            return self.find(frame, role="check menu item", name=item, showing=False) if frame is not None else None
        node = wait_for(found, timeout, "the check item '%s > %s'" % (top, item))
        return node.getState().contains(self.at.STATE_CHECKED)

    def set_text(self, node, text):
        """Types the text into a field as a person does: click into it, select all, type over it."""
        self.click_node(node)
        self.screen.key("ctrl+a")
        if not text:
            self.screen.key("BackSpace")
        for i, line in enumerate(text.split("\n")):
            if i:
                self.screen.key("Return")
            if line:
                self.screen.type_text(line)
        wait_for(lambda: self.text_of(node) == text, 5, "the field to read %r (reads %r)" % (text, self.text_of(node)))

    def text_of(self, node):
        t = node.queryText()
        return t.getText(0, t.characterCount)

    # -- the list of rows --

    def list_box_now(self):
        """Screen box of the page list: the showing scroll pane right below the page header; None
        while no list page shows (for a wait's poll)."""
        frame = self.frame()
        if frame is None:
            return None
        headers = [n for n in self.find_all(frame, role="label") if n.name in LIST_HEADERS]
        if not headers:
            return None
        hx, hy, hw, hh = self.extents(headers[0])
        panes = [self.extents(n) for n in self.find_all(frame, role="scroll pane")]
        panes = [p for p in panes if p[1] >= hy + hh and p[0] <= hx + hw // 2 <= p[0] + p[2]]
        return min(panes, key=lambda p: p[1]) if panes else None

    def list_box(self, timeout=5):
        """The page list's screen box, once a list page shows it."""
        return wait_for(self.list_box_now, timeout, "a list page's list below its header")

    def list_rows(self, min_band=20):
        """Screen boxes (x, y, w, h) of the rows the list shows, found by their pixels: each row is an
        image on the list's plain background, with a gap between rows. Bands lower than min_band
        pixels are left out."""
        box = self.list_box_now()
        if box is None:
            return []  # the list page not shown yet: no rows to see
        lx, ly, lw, lh = box
        width, height, data = self.screen.pixels()

        def pixel(px, py):
            i = (py * width + px) * 3
            return data[i], data[i + 1], data[i + 2]
        columns = [lx + lw // 2, lx + lw // 4, lx + 3 * lw // 4]
        # The list's own colour: the commonest along its left margin (the current row's highlight
        # spans the margin too, so the top left corner may be in it).
        margin = [pixel(lx + 2, py) for py in range(ly, min(ly + lh, height), 2)]
        background = max(set(margin), key=margin.count)

        def drawn(py):
            return any(sum(abs(a - b) for a, b in zip(pixel(px, py), background)) > 40 for px in columns)
        bands = []
        start = None
        bottom = min(ly + lh, height)
        for y in range(ly, bottom):
            if drawn(y):
                if start is None:
                    start = y
            elif start is not None:
                if y - start >= min_band:
                    bands.append((lx, start, lw, y - start))
                start = None
        if start is not None and bottom - start >= min_band:
            bands.append((lx, start, lw, bottom - start))
        return bands

    def page_rows(self, rows, expected):
        """The rows are those of a page of `expected` rows: all of them, or as many as reach the list's
        bottom (a long list shows its first rows until it is scrolled)."""
        box = self.list_box_now()
        if box is None:
            return False
        lx, ly, lw, lh = box
        reaches_bottom = rows[-1][1] + rows[-1][3] >= ly + lh - 60
        return len(rows) == expected or (len(rows) < expected and reaches_bottom)

    def click_row(self, index, expected=None):
        """Clicks the list's row `index` (0 first). `expected`, when given, is the page's row count; a
        long list shows only its first rows until it is scrolled."""
        # The page's header shows before the list is painted again, and on a loaded machine the last
        # page's rows can stay on the screen for a while: take the rows once two looks agree and,
        # when the page's row count is known, once they are the page's (all of them, or as many as
        # reach the list's bottom).
        seen = []

        def settled():
            rows = self.list_rows()
            # A bool: `seen` itself would be the value while empty, and true once appended to.
            ok = bool(rows and seen) and rows == seen[-1] and (not expected or self.page_rows(rows, expected))
            seen.append(rows)
            return rows if ok else None
        try:
            rows = wait_for(settled, 5, "the list's rows to settle", interval=0.1)
        except Timeout:
            if expected and seen and seen[-1]:
                raise RoadFailure("the list shows %d rows, expected %d" % (len(seen[-1]), expected))
            raise
        if index >= len(rows):
            raise RoadFailure("the list shows no row %d (%d rows)" % (index, len(rows)))
        x, y, w, h = rows[index]
        self.screen.click(x + w // 2, y + h // 2)

    def page_list(self, header):
        """The page list as a screen reader finds it: the showing list named by the page's header."""
        return self.find(self.frame(), role="list", name=header)

    def list_items(self, node):
        """(role, name, selected, focused) of each child of a list."""
        items = []
        for i in range(node.childCount):
            child = node.getChildAtIndex(i)
            states = child.getState()
            items.append((child.getRoleName(), child.name, states.contains(self.at.STATE_SELECTED),
                          states.contains(self.at.STATE_FOCUSED)))
        return items

    def listen(self, *kinds):
        """Records the program's events of these kinds from now on, as (type, source, detail1, any_data);
        the function returned takes in what has come and returns them all. The program learns of the
        listener from the registry's signal, sent before the registration returns: a call to the program
        after it is served after that news. Events still queued from before (the library queues every
        event while nothing reads them) are taken in and dropped."""
        from gi.repository import GLib
        heard = []

        def record(event):
            heard.append((str(event.type), event.source, event.detail1, event.any_data))
        self.at.Registry.registerEventListener(record, *kinds)
        self.listeners.append((record, kinds))
        context = GLib.MainContext.default()

        def hear():
            for _ in range(200):
                if not context.iteration(False):
                    break
            return heard
        self.extents(self.frame())  # a round trip (never cached): what the program sent before it is here
        hear()
        del heard[:]
        return hear

    def stop_listening(self):
        for record, kinds in self.listeners:
            self.at.Registry.deregisterEventListener(record, *kinds)
        self.listeners = []

    # -- the status bar --

    def status_bar(self, timeout=5):
        """The status bar: the frame's last showing panel, a thin strip at its bottom."""
        def found():
            frame = self.frame()
            if frame is None:
                return None
            fx, fy, fw, fh = self.extents(frame)
            for node in self.find_all(frame, role="panel"):
                x, y, w, h = self.extents(node)
                if 10 < h < 40 and w >= fw - 4 and abs((y + h) - (fy + fh)) <= 2:
                    return x, y, w, h
            return None
        return wait_for(found, timeout, "the status bar")

    def status_text(self):
        """The status bar's text as read by OCR, runs of blanks made one space. Its fields share the
        width less the size grip, so the whole bar is read at once."""
        x, y, w, h = self.status_bar()
        return re.sub(r"\s+", " ", self.screen.ocr((x + 2, y + 1, w - 24, h - 2), "status"))

    # -- dialogs --

    def dialog_texts(self, dialog):
        return [t for t in self.texts(dialog)]

    def describe_dialog(self, dialog):
        try:
            return "'%s' %s: %s" % (dialog.name, dialog.getRoleName(), " | ".join(self.dialog_texts(dialog)))
        except Exception as e:
            return "(unreadable dialog: %s)" % e

    def wait_dialog(self, title, timeout=15, text=None):
        """Waits for a showing dialog with this caption (and a label starting with `text`). A message
        box's accessible name is its kind ("Error", "Information"...), so the caption is read from its
        X window's title."""
        def seen():
            for d in self.dialogs():
                if text is not None and not any(t.startswith(text) for t in self.dialog_texts(d)):
                    continue
                if d.name == title or (d.getRoleName() == "alert" and self.screen.window_id(title)):
                    return d
            return None
        return wait_for(seen, timeout, "the dialog '%s'%s" % (title, (" saying '%s'" % text) if text else ""))

    def answer(self, dialog, button):
        name = dialog.name
        self.press(button, dialog)
        wait_for(lambda: not any(self.same(dialog, d) for d in self.dialogs()), 10,
                 "the dialog '%s' to close" % name)

    def same(self, a, b):
        try:
            return a == b or (a.name == b.name and self.extents(a) == self.extents(b))
        except Exception:
            return False

    def close_stray_dialogs(self):
        """Closes every dialog still showing (Cancel, No, OK or Escape); their descriptions."""
        found = []
        for _ in range(6):
            dialogs = self.dialogs()
            if not dialogs:
                break
            d = dialogs[-1]
            found.append(self.describe_dialog(d))
            closed = False
            for name in ("Cancel", "No", "OK", "Close"):
                node = self.find(d, role="push button", name=name)
                if node is not None:
                    try:
                        self.click_node(node)
                        closed = True
                    except Exception:
                        pass
                    break
            if not closed:
                wid = self.screen.window_id(d.name) if d.name else None
                if wid:
                    self.screen.key("Escape", window=wid)
            try:
                wait_for(lambda: not any(self.same(d, o) for o in self.dialogs()), 5,
                         "the stray dialog '%s' to close" % d.name)
            except Timeout:
                pass  # the next pass tries again
        return found

    def file_dialog(self, title, path):
        """Fills a file dialog with a full path and accepts it."""
        dialog = self.wait_dialog(title, timeout=15)
        entry = None
        for node in self.find_all(dialog, role="text"):
            if node.getState().contains(self.at.STATE_EDITABLE):
                entry = node
                break
        if entry is None:
            # An open dialog shows its location field on Ctrl+L.
            wid = wait_for(lambda: self.screen.window_id(title), 5, "the window of '%s'" % title)
            self.screen.key("ctrl+l", window=wid)
            entry = wait_for(lambda: next((n for n in self.find_all(dialog, role="text")
                                           if n.getState().contains(self.at.STATE_EDITABLE)), None), 5,
                             "the location field of '%s'" % title)
        self.set_text(entry, path)
        accept = wait_for(lambda: next((b for b in (self.find(dialog, role="push button", name=name)
                                                    for name in ("Save", "Open", "_Save", "_Open"))
                                        if b is not None), None), 5, "the Save or Open button of '%s'" % title)
        wait_for(lambda: accept.getState().contains(self.at.STATE_SENSITIVE), 5, "'%s' to accept" % title)
        self.click_node(accept)
        # The window that follows may bear the same title (the import dialog): this one must go.
        wait_for(lambda: not any(self.same(dialog, d) for d in self.dialogs()), 10, "'%s' to close" % title)


# ---- The suite ------------------------------------------------------------------------------------

# GLib's log lines name their domain and level: "(orvane-config:42): Gtk-CRITICAL **: ...", also
# GLib, GLib-GObject, GLib-GIO, Gdk, Pango, GdkPixbuf...; wx asserts say "assert".
TOOLKIT_COMPLAINT = re.compile(r"\b[A-Za-z][\w-]*-(CRITICAL|WARNING|ERROR) \*\*|\bassert", re.I)
# Raised inside GTK's file chooser by its own completion of a typed path, with no frame of the
# program's: the one complaint the suite lets pass.
CHOOSER_COMPLETION = re.compile(r"_gtk_file_chooser_entry|gtk_file_system_model_|file_chooser_entry|"
                                r"Gtk-CRITICAL \*\*: [^:]*: gtk_file_chooser_get_current_folder_file")


def toolkit_complaints(lines):
    """The program's output lines that report a toolkit critical, warning or failed assertion."""
    return [l.strip() for l in lines if TOOLKIT_COMPLAINT.search(l) and not CHOOSER_COMPLETION.search(l)]


# A sanitizer's report: ASan, LSan, TSan, MSan ("==42==ERROR: AddressSanitizer: ..."), UBSan
# ("file.cpp:12:3: runtime error: ...").
SANITIZER_REPORT = re.compile(r"\b(ERROR|WARNING): [A-Za-z]*Sanitizer\b|: runtime error: ")


def how_it_ended(status):
    if status is not None and status < 0:
        try:
            return "by signal %d (%s)" % (-status, signal.Signals(-status).name)
        except ValueError:
            return "by signal %d" % -status
    return "with status %s" % status


def close_fault(status, output, expected=(0,)):
    """Why a program that was closed did not end as it should, "" when it did: it ended by a signal
    or with a status other than those expected, or its output holds a sanitizer's report."""
    faults = []
    if status not in expected:
        faults.append("it ended %s" % how_it_ended(status))
    reports = [l.strip() for l in output.splitlines() if SANITIZER_REPORT.search(l)]
    if reports:
        faults.append("its output holds a sanitizer report: %s" % reports[0])
    return "; ".join(faults)



def firmware_file(path, size):
    """A valid firmware file: the 128-byte header and `size` image bytes; returns the image."""
    header = bytearray(128)
    header[0:4] = b"EHXF"
    header[4] = 1
    model = b"ODC-300"
    header[5:5 + len(model)] = model
    header[37:41] = (0x00010005).to_bytes(4, "little")
    version = b"7.4.0"
    header[41:41 + len(version)] = version
    image = bytes(((i * 7 + 3 + (i >> 8)) & 0xFF) for i in range(size))
    with open(path, "wb") as f:
        f.write(bytes(header) + image)
    return image


def encode_alarm(a):
    return bytes([1, a["enabled"], a["display_mask"], a["flags"], a["app_flags"], a["duration"], a["beep_type"]]) + \
        a["display_text"].encode("latin-1") + b"\0" + a["condition_expression"].encode("latin-1") + b"\0"


def encode_calc_pid(c):
    return bytes([1, c["valid"], c["flags"], c["app_flags"], c["default_precision"]]) + b"".join(
        c[k].encode("latin-1") + b"\0" for k in ("acronym", "units", "name", "calculation_expression"))


class Suite:
    def __init__(self, args, work, prefix, procs, screen, sim):
        self.args = args
        self.work = work
        self.prefix = prefix
        self.procs = procs
        self.screen = screen
        self.sim = sim
        self.program = None
        self.ui = None
        self.results = []
        self.rss = {}
        self.program_log = None
        self.program_log_start = 0
        self.end_seen = False  # the program's end was checked or reported (see ensure_program)

    # -- the program --

    def program_env(self):
        home = os.path.join(self.work, "home")
        for sub in ("", ".config", ".local/share", ".cache", "runtime"):
            os.makedirs(os.path.join(home, sub), exist_ok=True)
        os.chmod(os.path.join(home, "runtime"), 0o700)
        env = dict(os.environ, DISPLAY=self.screen.display, HOME=home, XDG_CONFIG_HOME=home + "/.config",
                   XDG_DATA_HOME=home + "/.local/share", XDG_CACHE_HOME=home + "/.cache",
                   XDG_RUNTIME_DIR=home + "/runtime", GDK_BACKEND="x11",
                   GTK_THEME="Adwaita:dark" if self.args.theme == "dark" else "Adwaita",
                   LANG="C.UTF-8", LC_ALL="C.UTF-8")
        # The installed program must find its device library by itself (no library path).
        env.pop("LD_LIBRARY_PATH", None)
        env.pop("NO_AT_BRIDGE", None)
        return env

    def launch(self, command, env=None):
        """Starts the program (its output appended to orvane-config.log)."""
        if self.program_log is not None:
            self.program_log.close()
        self.program_log = open(os.path.join(self.work, "orvane-config.log"), "a")
        self.program_log_start = self.program_log.tell()
        self.end_seen = False
        self.program = self.procs.start(command, env=env, stdout=self.program_log, stderr=subprocess.STDOUT,
                                        cwd=os.path.join(self.work, "home"))

    def program_output(self):
        """What the program running now (or last) wrote."""
        self.program_log.flush()
        with open(self.program_log.name, errors="replace") as f:
            f.seek(self.program_log_start)
            return f.read()

    def start_program(self):
        self.launch([os.path.join(self.prefix, "bin", "orvane-config")], env=self.program_env())
        self.ui = Ui(self.screen, self.program.pid)
        wait_for(self.frame_of_running_program, 15, "the main window")
        self.ui.wait_page(NOT_CONNECTED, 15)
        self.check_installed_layout()
        self.wait_started()
        self.rss.setdefault("start", self.resident_kb())

    def wait_started(self):
        """The main window as a user first meets it: where it stays (the same place on two looks), its
        connect row drawn, and taking input."""
        looks = []

        def settled():
            try:
                look = (self.ui.extents(self.ui.frame()), self.ui.list_rows())
            except RoadFailure:
                return False  # the list not laid out yet
            ok = bool(looks) and look == looks[-1] and len(look[1]) == 1 and self.menu_sensitive("Tools")
            looks.append(look)
            return ok
        wait_for(settled, 15, "the main window to settle with its connect row", interval=0.2)

    def wait_unregistered(self):
        """The program that ended is no longer listed by the accessibility registry."""
        pid = self.program.pid
        wait_for(lambda: not self.ui.registered(pid), 10, "the accessibility registry to let go of the program")

    def frame_of_running_program(self):
        """The main window, None while it is not there yet; a failure at once if the program ended."""
        frame = self.ui.frame()
        if frame is None and self.program.poll() is not None:
            code = self.program.returncode
            how = ("by signal %d" % -code) if code < 0 else ("with status %d" % code)
            self.program_log.flush()
            with open(self.program_log.name, errors="replace") as f:
                tail = f.read()[-2000:]
            raise RoadFailure("the program ended %s before its window appeared; its output: %s" % (how, tail))
        return frame

    def check_installed_layout(self):
        """The running program and its device library come from the install prefix."""
        exe = os.path.realpath("/proc/%d/exe" % self.program.pid)
        if not exe.startswith(os.path.realpath(self.prefix) + os.sep):
            raise RoadFailure("the program runs from %s, not from the install prefix" % exe)
        with open("/proc/%d/maps" % self.program.pid) as f:
            libs = {line.split()[-1] for line in f if "libvkrj2534" in line}
        if not libs:
            raise RoadFailure("the program has not loaded libvkrj2534.so")
        for lib in libs:
            if not os.path.realpath(lib).startswith(os.path.realpath(self.prefix) + os.sep):
                raise RoadFailure("the device library is loaded from %s, not from the prefix" % lib)

    def resident_kb(self):
        try:
            with open("/proc/%d/status" % self.program.pid) as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        return int(line.split()[1])
        except OSError:
            pass
        return 0

    def alive(self):
        return self.program is not None and self.program.poll() is None

    def end_program(self):
        if self.alive():
            self.program.terminate()
            self.wait_closed(7, "SIGTERM", expected=(0, -signal.SIGTERM))

    def stop_program(self):
        """Ends the program at once (a road cut short): that end is the suite's, no crash; one that
        came before it is still reported."""
        if self.alive():
            stop_child(self.program)
            self.end_seen = True

    def wait_closed(self, seconds, after, expected=(0,)):
        """The program's exit status once it ended within LOAD x seconds after `after` closed it; a
        RoadFailure when it ended otherwise than expected (a signal, a sanitizer's report, another
        status): a crash on the way out."""
        status = wait_exit(self.program, seconds, "the program to end after %s" % after)
        self.end_seen = True
        fault = close_fault(status, self.program_output(), expected)
        if fault:
            raise RoadFailure("the program did not close cleanly after %s: %s" % (after, fault))
        return status

    def ensure_program(self):
        if not self.alive():
            if self.program is not None and not self.end_seen:
                # Ended between the checks of the road before and now: this road fails for it.
                self.end_seen = True
                raise RoadFailure("the program had ended before the road began: %s" %
                                  close_fault(self.program.returncode, self.program_output(), ()))
            self.start_program()

    # -- common steps --

    def page_is(self, header):
        frame = self.ui.frame()
        return frame is not None and self.ui.find(frame, role="label", name=header) is not None

    def connect(self):
        """From the not-connected page: the "Connect to Orvane" row, then the profiles page."""
        self.ui.wait_page(NOT_CONNECTED, 10)
        self.ui.click_row(0, expected=1)
        self.wait_connected()

    def wait_connected(self):
        """The profiles page, once it takes input (see wait_takes_input)."""
        self.ui.wait_page(PROFILES, 15)
        self.wait_takes_input("the connect")

    def wait_takes_input(self, what, seconds=10):
        """The end of a wait on the device (the reads after a connect, a reformat, a failed connect):
        the page, or the failed connect's alert, shows before it ends, the window greyed and busy, and
        a key or click then goes nowhere, as it would for a user."""
        wait_for(lambda: self.menu_sensitive("Tools"), seconds, "the window to take input after %s" % what)

    def to_profiles(self):
        """Back to the profiles page from wherever the last road left the program: an editor is
        cancelled (confirming when asked), list pages go Back."""
        self.ensure_program()
        for _ in range(8):
            if self.page_is(PROFILES):
                return
            if self.page_is(NOT_CONNECTED):
                self.connect()
                return
            frame = self.ui.frame()
            cancel = self.ui.find(frame, role="push button", name="Cancel")
            if cancel is not None:
                self.ui.click_node(cancel)

                def question_or_list():
                    for d in self.ui.dialogs():
                        if any(t.startswith("Are you sure that you want to cancel?") for t in self.ui.dialog_texts(d)):
                            return d
                    return self.list_page() is not None
                shown = wait_for(question_or_list, 5, "the editor's Cancel to ask or go back to its list")
                if shown is not True:
                    self.ui.answer(shown, "Yes")
                    wait_for(lambda: self.list_page() is not None, 5, "the list page after the editor's Cancel")
            else:
                try:
                    back = self.ui.button("Back")
                except Timeout:
                    break
                before = self.list_page()
                self.ui.click_node(back)
                wait_for(lambda: self.list_page() not in (None, before), 5, "Back to leave the page '%s'" % before)
        self.ui.wait_page(PROFILES, 5)

    def list_page(self):
        """The header of the list page shown; None on an editor page."""
        frame = self.ui.frame()
        if frame is None:
            return None
        return next((n.name for n in self.ui.find_all(frame, role="label") if n.name in LIST_HEADERS), None)

    def open_profile_feature(self, profile, feature):
        """Profiles -> profile n -> a feature row (by its title, in the order the device's displays give)."""
        self.to_profiles()
        self.ui.click_row(profile - 1, expected=3)
        self.ui.wait_page(FEATURES)
        features = self.feature_titles()
        if feature not in features:
            raise RoadFailure("no feature '%s' (have %s)" % (feature, features))
        self.ui.click_row(features.index(feature), expected=len(features))

    def feature_titles(self):
        displays = {1: "Heads-Up Display (HUD)", 2: "Driver Information Center (DIC)", 4: "Radio"}
        titles = [displays[bit] for bit in (1, 2, 4)]  # the simulator reports all three
        return titles + ["Alarms", "Calculation PIDs", "Import Data", "Export Data"]

    def store(self):
        return self.sim.state()["items"]

    def wait_item(self, ident, expected, timeout=15):
        def stored():
            value = self.store().get(ident)
            return value == expected
        try:
            wait_for(stored, timeout, "item 0x%04x on the device" % ident)
        except Timeout:
            raise RoadFailure("item 0x%04x on the device is %r, expected %r" %
                              (ident, self.store().get(ident), expected))

    def expect_alert(self, title, text, timeout=15, button="OK"):
        dialog = self.ui.wait_dialog(title, timeout, text)
        self.ui.answer(dialog, button)

    # -- roads --

    def road_connect(self):
        """Start -> "Connect to Orvane" -> profiles, firmware version and block counts in the status bar."""
        self.end_program()
        self.start_program()
        t0 = time.monotonic()
        self.connect()
        self.connect_seconds = time.monotonic() - t0
        storage = self.sim.state()["storage"]
        expected_blocks = "Blocks Free %d/%d" % (storage["free"], storage["total"])

        def status_ok():
            self.last_status = self.ui.status_text()
            return ("Firmware Version: %s" % FIRMWARE_VERSION in self.last_status and
                    expected_blocks in self.last_status)
        self.last_status = ""
        try:
            wait_for(status_ok, 15, "the status bar", interval=0.5)
        except Timeout:
            raise RoadFailure("status bar reads '%s'; expected 'Firmware Version: %s' and '%s'" %
                              (self.last_status, FIRMWARE_VERSION, expected_blocks))
        # The main window as the README shows it (docs/main-window.png is a copy of this).
        self.screen.shot_box("main-window", self.ui.extents(self.ui.frame()))

    def road_page_edit(self):
        """Profile 2 -> HUD -> Page 3: advanced text saved; simple mode with two PIDs saved."""
        self.open_profile_feature(2, "Heads-Up Display (HUD)")
        self.ui.wait_page(PAGES)
        self.ui.click_row(2, expected=8)
        self.ui.wait_page(EDIT_MODE)
        self.ui.click_row(1, expected=2)
        self.ui.wait_page("This display supports 3 lines of text.")
        frame = self.ui.frame()
        text_box = wait_for(lambda: self.ui.find(frame, role="text"), 5, "the page text")
        # The editor shows the stored page, or the device's factory page 3 when none is stored.
        stored = self.store().get(page_id(2, 1, 3))
        expected_before = stored[:-1].decode() if stored else "OIL {1002}\nTFT {1000}"
        before = self.ui.text_of(text_box)
        if before != expected_before:
            raise RoadFailure("the editor opened with %r, not the device's page 3 %r" % (before, expected_before))
        new_text = "E2E {13}mph\nRPM {12}"
        self.ui.set_text(text_box, new_text)
        wait_for(lambda: self.ui.button_enabled("Save"), 5,
                 "Save to become enabled after the edit")
        self.ui.press("Save")
        self.ui.wait_page(PAGES)
        self.wait_item(page_id(2, 1, 3), new_text.encode() + b"\0")
        self.screen.shot("road2-advanced-saved")

        # Simple mode: it loads the fields of the saved text (line 1 Vehicle Speed, line 2 Engine Speed);
        # line 1 gets Engine Speed as its second field and line 2 Vehicle Speed as its first.
        self.ui.click_row(2, expected=8)
        self.ui.wait_page(EDIT_MODE)
        self.ui.click_row(0, expected=2)
        self.ui.wait_page("This display supports 3 lines of text.")
        frame = self.ui.frame()
        combos = wait_for(lambda: self.ui.find_all(frame, role="combo box"), 5, "the field choices")
        if len(combos) != 4:
            raise RoadFailure("the simple editor shows %d choices, expected 4" % len(combos))
        combos.sort(key=lambda c: (self.ui.extents(c)[1] // 10, self.ui.extents(c)[0]))
        loaded = [c.name for c in combos]
        if loaded != ["Vehicle Speed (mph)", "None", "Engine Speed (rpm)", "None"]:
            raise RoadFailure("the simple editor loaded %s from %r" % (loaded, new_text))
        self.choose(combos[1], "Engine Speed (rpm)")
        self.choose(combos[2], "Vehicle Speed (mph)")
        wait_for(lambda: self.ui.button_enabled("Save"), 5,
                 "Save to become enabled after the choices")
        self.ui.press("Save")
        # The saved text holds literal text ("E2E ", "RPM ") that the simple editor does not show.
        question = self.ui.wait_dialog("Warning", 15, "This page holds more than the simple editor shows")
        self.screen.shot("road2-simple-question")
        self.ui.answer(question, "Yes")
        self.ui.wait_page(PAGES)
        self.wait_item(page_id(2, 1, 3), b"{13}mph {12}rpm\n{13}mph\0")

    def choose(self, combo, label):
        """Selects the entry with this label in a drop-down choice, by clicks."""
        self.ui.click_node(combo)

        def entry():
            for node in self.ui.find_all(combo, role="menu item", name=label):
                x, y, w, h = self.ui.extents(node)
                if w > 0 and h > 0:
                    return node
            return None
        node = wait_for(entry, 5, "the choice entry '%s'" % label)
        self.ui.click_node(node)
        wait_for(lambda: combo.name == label or self.ui.find(combo, role="menu item", name=label,
                                                             showing=True) is None, 5,
                 "the choice to show '%s'" % label)

    def road_alarm_calc(self):
        """A calculation PID and an alarm edited and saved; a bad expression refused with its message;
        Clear."""
        self.open_profile_feature(1, "Calculation PIDs")
        self.ui.wait_page(CALC_PIDS)
        # Calculation PID 0 saved.
        self.ui.click_row(0, expected=8)
        self.ui.wait_page("Editing calculation PID 0.")
        fields = self.calc_pid_fields()
        self.ui.set_text(fields["name"], "Double RPM")
        self.ui.set_text(fields["units"], "rpm")
        self.ui.set_text(fields["acronym"], "DRPM")
        self.ui.set_text(fields["expression"], "(pid(12) * 2)")
        self.ui.press("Save")
        self.ui.wait_page(CALC_PIDS)
        stored = wait_for(lambda: self.store().get(item_id(1, 3, 0)), 15, "calculation PID 0 on the device")
        if stored[0] != 1 or not stored[5:].startswith(b"DRPM\0rpm\0Double RPM\0(pid(12) * 2)\0"):
            raise RoadFailure("calculation PID 0 stored as %r" % stored)

        # A bad expression is refused with the checker's message; nothing is stored.
        self.ui.click_row(1, expected=8)
        self.ui.wait_page("Editing calculation PID 1.")
        fields = self.calc_pid_fields()
        self.ui.set_text(fields["name"], "Broken")
        self.ui.set_text(fields["expression"], "(pid(12) *")
        self.ui.press("Save")
        self.expect_alert("Error", "Expression parsing/evaluation failed!")
        if not self.page_is("Editing calculation PID 1."):
            raise RoadFailure("the editor closed after the refused expression")
        if self.ui.text_of(self.calc_pid_fields()["expression"]) != "(pid(12) *":
            raise RoadFailure("the refused expression was not kept in the editor")
        if item_id(1, 3, 1) in self.store():
            raise RoadFailure("the refused calculation PID reached the device")
        self.ui.press("Cancel")
        self.expect_alert("Confirm", "Are you sure that you want to cancel?", button="Yes")
        self.ui.wait_page(CALC_PIDS)

        # Clear calculation PID 0: asked, then erased on the device.
        self.ui.click_row(0, expected=8)
        self.ui.wait_page("Editing calculation PID 0.")
        self.ui.press("Clear")
        self.expect_alert("Confirm", "Are you sure that you want to clear this calculation PID?", button="Yes")
        wait_for(lambda: item_id(1, 3, 0) not in self.store(), 15, "calculation PID 0 to be erased")
        # The editor stays, showing the defaults, unmodified: Cancel leaves without a question.
        self.ui.wait_page("Editing calculation PID 0.")
        if self.ui.text_of(self.calc_pid_fields()["name"]) == "Double RPM":
            raise RoadFailure("the cleared calculation PID still shows its name")
        self.ui.press("Cancel")
        self.ui.wait_page(CALC_PIDS)

        # Alarm 0 saved.
        self.to_features_from_list()
        features = self.feature_titles()
        self.ui.click_row(features.index("Alarms"), expected=len(features))
        self.ui.wait_page(ALARMS)
        self.ui.click_row(0, expected=8)
        self.ui.wait_page("Editing alarm 0.")
        frame, enabled, hud = self.alarm_boxes()
        # The fields follow "Alarm Enabled" at once, with no further input: a program that updated its
        # controls only on the next event left them disabled, now and then, after the first click in a
        # freshly shown editor, until the mouse moved. So: a few fresh editors, one click each.
        for attempt in range(4):
            want = not enabled.getState().contains(self.ui.at.STATE_CHECKED)
            self.ui.click_node(enabled)
            try:
                wait_for(lambda: hud.getState().contains(self.ui.at.STATE_ENABLED) == want, 2,
                         "the alarm fields to follow 'Alarm Enabled'", interval=0.05)
            except Timeout:
                raise RoadFailure("'Alarm Enabled' %s in a fresh editor, but the HUD box stayed %s with no "
                                  "further input" % ("ticked" if want else "cleared", "disabled" if want else "enabled"))
            if attempt == 3:
                break
            self.ui.press("Cancel")
            self.expect_alert("Confirm", "Are you sure that you want to cancel?", button="Yes")
            self.ui.wait_page(ALARMS)
            self.ui.click_row(0, expected=8)
            self.ui.wait_page("Editing alarm 0.")
            frame, enabled, hud = self.alarm_boxes()
        if not enabled.getState().contains(self.ui.at.STATE_CHECKED):
            self.ui.click_node(enabled)
        wait_for(lambda: hud.getState().contains(self.ui.at.STATE_ENABLED), 5, "the HUD box to be enabled")
        if not hud.getState().contains(self.ui.at.STATE_CHECKED):
            self.ui.click_node(hud)
        texts = sorted(self.ui.find_all(frame, role="text"), key=lambda n: self.ui.extents(n)[1])
        if len(texts) < 2:
            raise RoadFailure("the alarm editor shows %d text fields, expected the warning text and the condition"
                              % len(texts))
        # The warning text comes before the condition; the duration spin box is no text field.
        self.ui.set_text(texts[-2], "RPM Limit!")
        self.ui.set_text(texts[-1], "(pid(12) >= 5500)")
        self.ui.press("Save")
        self.ui.wait_page(ALARMS)
        stored = wait_for(lambda: self.store().get(item_id(1, 2, 0)), 15, "alarm 0 on the device")
        if stored[0] != 1 or stored[1] != 1 or not (stored[2] & 1):
            raise RoadFailure("alarm 0 stored as %r: not version 1, enabled, on the HUD" % stored)
        if not stored[7:].startswith(b"RPM Limit!\0(pid(12) >= 5500)\0"):
            raise RoadFailure("alarm 0 stored texts are %r" % stored[7:])

    def alarm_boxes(self):
        """The alarm editor's frame, its "Alarm Enabled" box and its HUD box, once they show."""
        def found():
            frame = self.ui.frame()
            if frame is None:
                return None
            enabled = self.ui.find(frame, role="check box", name="Alarm Enabled")
            hud = self.ui.find(frame, role="check box", name="HUD", showing=False)
            return (frame, enabled, hud) if enabled is not None and hud is not None else None
        return wait_for(found, 5, "the alarm editor's 'Alarm Enabled' and HUD boxes")

    def calc_pid_fields(self):
        """The calculation PID editor's text fields by the label before each, once they all show."""
        want = {"name": "PID Name:", "units": "Units:", "acronym": "Acronym:",
                "expression": "PID Calculation Expression:"}
        missing = []

        def found():
            frame = self.ui.frame()
            if frame is None:
                return None
            texts = [n for n in self.ui.find_all(frame, role="text")]
            labels = {n.name: n for n in self.ui.find_all(frame, role="label")}
            fields = {}
            del missing[:]
            for key, label in want.items():
                node = labels.get(label)
                if node is None:
                    missing.append("the label '%s'" % label)
                    continue
                lx, ly, lw, lh = self.ui.extents(node)
                # The field right below the label (each label stands above its field).
                best = None
                for t in texts:
                    tx, ty, tw, th = self.ui.extents(t)
                    if ty >= ly + lh - 2 and tx - 10 <= lx < tx + tw:
                        score = (ty - ly, abs(tx - lx))
                        if best is None or score < best[0]:
                            best = (score, t)
                if best is None:
                    missing.append("a field below '%s'" % label)
                    continue
                fields[key] = best[1]
            return None if missing else fields
        try:
            return wait_for(found, 5, "the calculation PID editor's fields")
        except Timeout:
            raise RoadFailure("the calculation PID editor shows no %s" % ", no ".join(missing))

    def to_features_from_list(self):
        """From a list page below a profile's features, Back once."""
        self.ui.click_node(self.ui.button("Back"))
        self.ui.wait_page(FEATURES)

    def road_export_import(self):
        """Export profile 2, reformat the storage area, import the file: the store equals the export."""
        export_path = os.path.join(self.work, "profile2.xml")
        if os.path.exists(export_path):
            os.remove(export_path)
        self.open_profile_feature(2, "Export Data")
        dialog = self.ui.wait_dialog("Export Orvane Data", 15)
        self.ui.press("OK", dialog)
        self.ui.file_dialog("Export Data", export_path)
        wait_for(lambda: not self.ui.dialogs(), 10, "the export dialog to close")
        wait_for(lambda: os.path.exists(export_path) and os.path.getsize(export_path) > 0, 10, "the export file")
        expected = self.expected_items(export_path, profile=2)
        if not expected:
            raise RoadFailure("the export holds no items")
        before = {k: v for k, v in self.store().items() if k >> 12 == 2}
        for ident, value in before.items():
            if expected.get(ident) != value:
                raise RoadFailure("the export does not hold item 0x%04x as stored (%r, stored %r)" %
                                  (ident, expected.get(ident), value))

        self.ui.menu("Tools", "Reformat Data Storage Area")
        self.expect_alert("Warning", REFORMAT_QUESTION, button="Yes")
        wait_for(lambda: self.sim.state()["storage"]["items"] == 0, 15, "the storage area to be empty")
        self.ui.wait_page(PROFILES, 15)
        self.wait_takes_input("the reformat")

        self.open_profile_feature(2, "Import Data")
        self.ui.file_dialog("Import Data", export_path)
        # The import dialog is titled like the file dialog before it: the one with an OK button.
        dialog = wait_for(lambda: next((d for d in self.ui.dialogs() if d.name == "Import Data" and
                                        self.ui.find(d, role="push button", name="OK") is not None), None),
                          15, "the import dialog")
        self.ui.press("OK", dialog)
        self.expect_alert("Warning", IMPORT_QUESTION, button="Yes")
        wait_for(lambda: not self.ui.dialogs(), 15, "the import dialog to close")

        def store_matches():
            now = {k: v for k, v in self.store().items() if k >> 12 == 2}
            self.last_store = now
            return now == expected
        self.last_store = {}
        try:
            wait_for(store_matches, 15, "the store to equal the export", interval=0.5)
        except Timeout:
            missing = sorted(k for k in expected if self.last_store.get(k) != expected[k])
            extra = sorted(k for k in self.last_store if k not in expected)
            raise RoadFailure("after the import the store differs from the export: wrong or missing %s, "
                              "extra %s" % (["0x%04x" % k for k in missing], ["0x%04x" % k for k in extra]))

    def expected_items(self, path, profile):
        """The user data items that importing this exchange file into a profile stores."""
        root = ET.parse(path).getroot()
        if root.tag != "orvane_configuration_data" or root.get("version") != "1":
            raise RoadFailure("the export's root is %s version %s" % (root.tag, root.get("version")))
        items = {}
        for code, section in ((1, "hud"), (2, "dic"), (3, "radio")):
            for s in root.findall(section):
                for p in s.findall("page_definition"):
                    items[page_id(profile, code, int(p.get("page_number")))] = (p.text or "").encode() + b"\0"
        for s in root.findall("alarms"):
            for a in s.findall("alarm"):
                fields = {c.tag: (c.text or "") for c in a}
                rec = {k: int(fields[k]) for k in ("enabled", "display_mask", "flags", "app_flags", "duration",
                                                     "beep_type")}
                rec["display_text"] = fields["display_text"]
                rec["condition_expression"] = fields["condition_expression"]
                items[item_id(profile, 2, int(a.get("alarm_number")))] = encode_alarm(rec)
        for s in root.findall("user_calc_pids"):
            for c in s.findall("user_calc_pid"):
                fields = {e.tag: (e.text or "") for e in c}
                rec = {k: int(fields[k]) for k in ("valid", "flags", "app_flags", "default_precision")}
                for k in ("acronym", "units", "name", "calculation_expression"):
                    rec[k] = fields[k]
                items[item_id(profile, 3, int(c.get("pid_number")))] = encode_calc_pid(rec)
        return items

    def road_firmware(self):
        """A valid upgrade advances and the device holds the whole image; a file that is not firmware
        is refused before any progress shows; a cancelled one never hangs, and a connect afterwards
        says the device waits in its boot loader."""
        self.ensure_program()
        path = os.path.join(self.work, "upgrade.ehx")
        image = firmware_file(path, 48 * 1024)
        reflashes = self.sim.state()["reflash_count"]
        connected = "Blocks Free" in self.ui.status_text()
        # Chunks answered a little late, so the progress is seen moving.
        self.sim.control("delay %d 20" % CMD_FIRMWARE_CHUNK)
        self.ui.menu("Tools", "Firmware Upgrade")
        self.ui.file_dialog("Open Firmware File", path)
        if connected:
            # The upgrade closed the connection: neither device field may still show it.
            self.ui.wait_dialog("Reflashing Firmware", 20)
            status = self.ui.status_text()
            if "Blocks Free" in status or "Firmware Version" in status:
                raise RoadFailure("the status bar still shows the connection during the upgrade: %r" % status)
        values = self.watch_progress(until_done=True)
        if len(set(values)) < 2 or values != sorted(values):
            raise RoadFailure("the progress did not advance: %s" % values)
        log("   progress seen: %d values from %s to %s" % (len(values), values[0], values[-1]))
        self.expect_alert("Done", None, timeout=15)
        state = self.sim.state()
        if state["reflash_count"] != reflashes + 1 or state["image"] != image:
            raise RoadFailure("the device holds %d image bytes after %d reflashes, expected %d after %d" %
                              (len(state["image"]), state["reflash_count"], len(image), reflashes + 1))
        self.ui.wait_page(NOT_CONNECTED, 10)
        # The keyboard focus is back in the list after the progress and the "Done" box.
        wait_for(self.list_focused, 5, "the page list to have the keyboard focus after the upgrade")
        self.screen.shot("road5-after-done")

        # A file that is not firmware, chosen while connected: the error comes at once, without the
        # progress dialog, and the connection and the page stay as they were (the file is checked
        # before the connection is touched).
        self.connect()
        not_firmware = os.path.join(self.work, "notes.ehx")
        with open(not_firmware, "w") as f:
            f.write("These are not the firmware you are looking for.\n" * 20)
        self.ui.menu("Tools", "Firmware Upgrade")
        self.ui.file_dialog("Open Firmware File", not_firmware)
        t0 = time.monotonic()

        def refusal():
            if any(d.name == "Reflashing Firmware" for d in self.ui.dialogs()):
                raise RoadFailure("the progress dialog opened for a file that is not firmware")
            return next((d for d in self.ui.dialogs()
                         if any(t.startswith("Firmware file is invalid or not supported.")
                                for t in self.ui.dialog_texts(d))), None)
        refused = wait_for(refusal, 4, "'Firmware file is invalid or not supported.'", interval=0.1)
        log("   a file that is not firmware refused after %.1f s" % (time.monotonic() - t0))
        self.ui.answer(refused, "OK")
        if self.sim.state()["reflash_count"] != reflashes + 1:
            raise RoadFailure("the file that is not firmware reached the device")
        # The task's status text goes last, after anything else it did (a connection change would
        # have replaced the page before): then the page tells.
        wait_for(lambda: not re.search("perform|reflash", self.ui.status_text().lower()), 10,
                 "the firmware task's status text to go", interval=0.5)
        if not self.page_is(PROFILES):
            raise RoadFailure("the file that is not firmware closed the connection")

        # The second upgrade, cancelled midway: Escape asks first and No goes on; Cancel, confirmed,
        # stops it, and the alert says how to get the device out of its boot loader. Its image takes
        # longer to write (512 chunks, each answered 150 ms late) than this whole road may take, so the
        # upgrade is still running at the click on Cancel however slow the steps before it are (a
        # shorter one reached 100% under load first: the dialog went with the click and the upgrade
        # ended in "Success").
        long_path = os.path.join(self.work, "long-upgrade.ehx")
        firmware_file(long_path, 512 * 512)
        self.sim.control("delay %d 150" % CMD_FIRMWARE_CHUNK)
        self.ui.menu("Tools", "Firmware Upgrade")
        self.ui.file_dialog("Open Firmware File", long_path)
        self.watch_progress(until_done=False)
        dialog = self.ui.wait_dialog("Reflashing Firmware", 5)
        wid = wait_for(lambda: self.screen.window_id("Reflashing Firmware"), 5, "the progress dialog's window")
        self.screen.key("Escape", window=wid)
        question = self.ui.wait_dialog("Warning", 10, CANCEL_UPGRADE_QUESTION)
        self.screen.shot("road5-cancel-question")
        self.ui.answer(question, "No")
        self.screen.shot("road5-after-no")
        bar = wait_for(lambda: self.ui.find(dialog, role="progress bar"), 5, "the progress bar")
        before = bar.queryValue().currentValue
        wait_for(lambda: bar.queryValue().currentValue > before, 20,
                 "the upgrade to go on after No")
        # Closing the main window (here File > Exit; the close box and Alt+F4 alike) asks the same.
        self.ui.menu("File", "Exit")
        question = self.ui.wait_dialog("Warning", 10, CANCEL_UPGRADE_QUESTION)
        self.ui.answer(question, "No")
        before = bar.queryValue().currentValue
        wait_for(lambda: bar.queryValue().currentValue > before, 20, "the upgrade to go on after No to Exit")
        if not self.alive():
            raise RoadFailure("File > Exit during the upgrade ended the program after No")
        self.ui.press("Cancel", dialog)
        self.expect_alert("Warning", CANCEL_UPGRADE_QUESTION, button="Yes")
        alert = self.ui.wait_dialog("Error", 15, "User cancelled.")
        if not any("Run the firmware upgrade again" in t for t in self.ui.dialog_texts(alert)):
            raise RoadFailure("the cancel alert does not say to run the upgrade again: %s" %
                              self.ui.dialog_texts(alert))
        self.ui.answer(alert, "OK")
        self.sim.control("back")
        wait_for(lambda: not any(d.name == "Reflashing Firmware" for d in self.ui.dialogs()), 10,
                 "the progress dialog to close")
        if self.sim.state()["reflash_count"] != reflashes + 1:
            raise RoadFailure("the cancelled upgrade completed on the device")
        # Cleanly disconnected (the program never reconnects by itself after an upgrade), and alive.
        self.ui.wait_page(NOT_CONNECTED, 10)
        if not self.alive():
            raise RoadFailure("the program ended after the cancelled upgrade")
        # The device was left in its boot loader by the cancel: a connect says so.
        log("   device after the cancel: boot mode %d" % self.sim.state()["boot_mode"])
        self.ui.click_row(0, expected=1)
        alert = self.ui.wait_dialog("Error", 15, "Failed to open connection to Orvane device!")
        if not any("waiting in its boot loader" in t for t in self.ui.dialog_texts(alert)):
            raise RoadFailure("the connect does not say the device waits in its boot loader: %s" %
                              self.ui.dialog_texts(alert))
        self.screen.shot("road5-boot-loader-connect")
        self.ui.answer(alert, "OK")
        self.ui.wait_page(NOT_CONNECTED, 10)
        self.wait_takes_input("the failed connect")
        # Power the device up afresh and connect.
        self.sim.restart()
        self.connect()

    def watch_progress(self, until_done):
        """Reads the progress dialog's bar; its values. Returns at the dialog's end or (not until_done)
        once the bar has moved."""
        dialog = self.ui.wait_dialog("Reflashing Firmware", 20)
        values = []

        def watched():
            if not any(d.name == "Reflashing Firmware" for d in self.ui.dialogs()):
                return True
            bar = self.ui.find(dialog, role="progress bar")
            if bar is not None:
                try:
                    v = bar.queryValue().currentValue
                    if not values or v != values[-1]:
                        values.append(v)
                        if len(values) == 3:
                            self.screen.shot("road5-progress-%s" % ("upgrade" if until_done else "cancel"))
                except Exception:
                    pass
            if not until_done and len(values) >= 2 and values[-1] > values[0]:
                self.screen.shot("road5-progress-before-cancel")
                return True
            return False
        try:
            wait_for(watched, 20, "the progress dialog to %s" % ("end" if until_done else "move"), interval=0.2)
        except Timeout as e:
            raise RoadFailure("%s (values %s)" % (e, values[-5:]))
        return values

    def road_lost_link(self):
        """The device goes silent: the lost-connection alert and the not-connected page; back: connect."""
        self.to_profiles()
        self.sim.control("silent")
        try:
            # The check runs every 5 s; a ping then waits for its three attempts.
            self.expect_alert("Error", LOST, timeout=20)
            self.ui.wait_page(NOT_CONNECTED, 10)
        finally:
            self.sim.control("back")
        self.connect()

    def road_techlog(self):
        """Enable Debugging, work with the device, Save Techlog: the file reads back to the session's log."""
        self.to_profiles()
        if self.ui.menu_checked("Debug", "Enable Debugging"):
            raise RoadFailure("Enable Debugging is ticked before it was chosen")
        self.ui.menu("Debug", "Enable Debugging")
        wait_for(lambda: self.ui.menu_checked("Debug", "Enable Debugging"), 5, "Enable Debugging to be ticked")
        # Device work while the log records: disconnect and connect again.
        self.ui.click_node(self.ui.button("Disconnect"))
        self.ui.wait_page(NOT_CONNECTED, 15)
        self.connect()
        path = os.path.join(self.work, "session.tr")
        if os.path.exists(path):
            os.remove(path)
        self.ui.menu("Debug", "Save Techlog")
        self.ui.file_dialog("Save Techlog", path)
        wait_for(lambda: os.path.exists(path) and os.path.getsize(path) > 0, 10, "the techlog file")
        reader = os.path.join(self.args.build, "tests", "app", "orvane-e2e-container-cat")
        result = subprocess.run([reader, path], capture_output=True, timeout=30)
        if result.returncode != 0:
            raise RoadFailure("the techlog does not read back: %s" % result.stderr.decode(errors="replace"))
        text = result.stdout.decode("utf-8", errors="strict")
        lines = text.splitlines()
        stamp = re.compile(r"^\[\d\d:\d\d:\d\d\.\d\d\d\] ")
        # A logged text may hold line breaks of its own (page texts): only each entry begins stamped.
        if not lines or not stamp.match(lines[0]) or not text.endswith("\n"):
            raise RoadFailure("the techlog does not begin with a stamped line or end a line: %r" % text[:200])
        if sum(1 for l in lines if stamp.match(l)) < 20:
            raise RoadFailure("the techlog holds only %d stamped lines" % len(lines))
        for needle in ("ENTER VKRJ2534LIB - VKRJ2534_PassThruOpen()", "Saving techlog: " + path):
            if not any(needle in l for l in lines):
                raise RoadFailure("the techlog lacks '%s' (%d lines)" % (needle, len(lines)))
        self.ui.menu("Debug", "Enable Debugging")
        wait_for(lambda: not self.ui.menu_checked("Debug", "Enable Debugging"), 5, "Enable Debugging to clear")

    def open_text_editor(self, profile, page):
        """Profile -> HUD -> Page -> Advanced Mode; the page text field."""
        self.open_profile_feature(profile, "Heads-Up Display (HUD)")
        self.ui.wait_page(PAGES)
        self.ui.click_row(page - 1, expected=8)
        self.ui.wait_page(EDIT_MODE)
        self.ui.click_row(1, expected=2)
        self.ui.wait_page("This display supports 3 lines of text.")
        return wait_for(lambda: self.ui.find(self.ui.frame(), role="text"), 5, "the page text")

    def road_exit_with_write(self):
        """File > Exit with a write still queued: the write reaches the device, the exit status is 0.
        The write is queued behind an erase and a storage read that the device answers slowly (the
        erase's first two requests lost, every answer late): Reset, a new text and Save, then Exit."""
        ident = page_id(1, 1, 1)
        self.ui.set_text(self.open_text_editor(1, 1), "FIRST")
        self.ui.press("Save")
        self.ui.wait_page(PAGES)
        self.wait_item(ident, b"FIRST\0")

        self.ui.click_row(0, expected=8)
        self.ui.wait_page(EDIT_MODE)
        self.ui.click_row(1, expected=2)
        self.ui.wait_page("This display supports 3 lines of text.")
        text_box = wait_for(lambda: self.ui.find(self.ui.frame(), role="text"), 5, "the page text")
        self.sim.control("drop %d 2" % CMD_IOCTL)
        self.sim.control("delay %d 400" % CMD_IOCTL)
        try:
            self.ui.press("Reset")
            self.expect_alert("Confirm", "Are you sure that you want to reset this text back to factory defaults?",
                              button="Yes")
            wait_for(lambda: self.ui.text_of(text_box) == "{13} MPH\n{12} RPM", 5, "the factory text after Reset")
            new_text = "BYE {13}"
            self.ui.set_text(text_box, new_text)
            self.ui.press("Save")
            self.ui.wait_page(PAGES)
            if self.store().get(ident) == new_text.encode() + b"\0":
                raise RoadFailure("the write reached the device before Exit: nothing was left queued to test")
            self.ui.menu("File", "Exit")
            self.wait_closed(10, "File > Exit")
        finally:
            self.sim.control("back")
        stored = self.store().get(ident)
        if stored != new_text.encode() + b"\0":
            raise RoadFailure("the write queued at Exit did not reach the device (item holds %r)" % stored)

    def main_window_id(self):
        """The main window's X window, once it shows."""
        return wait_for(lambda: self.screen.window_id(FRAME_TITLE), 5, "the main window on the screen")

    def list_focused(self):
        """True when the widget with the keyboard focus lies inside the page list."""
        lx, ly, lw, lh = self.ui.list_box()
        for node in self.ui.walk(self.ui.frame()):
            try:
                if not node.getState().contains(self.ui.at.STATE_FOCUSED):
                    continue
                x, y, w, h = self.ui.extents(node)
            except Exception:
                continue
            if lx <= x + w // 2 <= lx + lw and ly <= y + h // 2 <= ly + lh:
                return True
        return False

    def menu_sensitive(self, top):
        return self.ui.menu_title(top).getState().contains(self.ui.at.STATE_SENSITIVE)

    def keyboard_to_list(self, window):
        """Tab until the page list has the keyboard focus."""
        for _ in range(8):
            if self.list_focused():
                return
            before = self.ui.focused()
            self.screen.key("Tab", window=window)
            try:
                wait_for(lambda: self.list_focused() or self.ui.focused() != before, 3,
                         "the keyboard focus to move on Tab")
            except Timeout:
                pass  # the next Tab, or the report below
        if not self.list_focused():
            focused = self.ui.focused()
            ids = run(["xdotool", "search", "--name", "^%s$" % re.escape(FRAME_TITLE)], env=self.screen.env(),
                      timeout=10, check=False).stdout.split()
            has = run(["xdotool", "getwindowfocus"], env=self.screen.env(), timeout=10, check=False).stdout.strip()
            raise RoadFailure("Tab never brought the keyboard focus to the page list %s (focused: %s; windows %s, "
                              "typed into %s, X focus %s)" % (self.ui.list_box_now(), ", ".join(focused) or "nothing",
                                                              ids, window, has))

    def keyboard_connect(self, window):
        """Not connected, keyboard only: Down selects the connect row and opens nothing; Enter
        connects. Returns once the profiles page shows (while the reads after the connect still run)."""
        self.ui.wait_page(NOT_CONNECTED, 15)
        self.keyboard_to_list(window)
        self.screen.key("Down", window=window)
        watch(lambda: ("the page changed" if not self.page_is(NOT_CONNECTED) else
                       "the window went into a wait" if not self.menu_sensitive("Tools") else None),
              1.5, "Down alone opened the connect row")
        self.screen.key("Return", window=window)
        self.ui.wait_page(PROFILES, 20)  # the device answers slowly here

    def road_keyboard_wait(self):
        """Keyboard only, the device's answers slowed. Down selects the connect row, Enter connects;
        during the wait the window refuses input (Tools off, busy) and keys pressed then open nothing;
        the controls are live again when it ends. Then Alt+F4 during a second slow connect: the program
        ends within the worker's stop limit, with no other input."""
        self.disconnect()
        window = self.main_window_id()
        self.sim.control("delay %d 200" % CMD_IOCTL)
        try:
            self.keyboard_connect(window)
            # Keys at once, while the reads run; the looks that follow prove they still ran then.
            self.screen.key("Down", "Return", window=window)
            self.screen.shot("connect-wait")
            if self.menu_sensitive("Tools"):
                raise RoadFailure("the Tools menu takes input during the connect wait (or the reads were over)")
            if not self.menu_sensitive("File"):
                raise RoadFailure("the File menu (Exit) is off during the connect wait")
            self.wait_takes_input("the connect wait", 40)
            watch(lambda: None if self.page_is(PROFILES) else "the profiles page went", 1,
                  "keys pressed during the connect wait opened a page")
        finally:
            self.sim.control("back")

        self.disconnect()
        self.sim.control("delay %d 300" % CMD_IOCTL)
        try:
            self.keyboard_connect(window)
            if self.menu_sensitive("Tools"):
                raise RoadFailure("the second connect's reads were over before Alt+F4")
            self.screen.key("alt+F4", window=window)
            t0 = time.monotonic()
            # The worker's stop limit is 10 s.
            self.wait_closed(10, "Alt+F4 during the connect wait")
            log("   Alt+F4 during the connect wait: ended in %.1f s" % (time.monotonic() - t0))
        finally:
            self.sim.control("back")
        self.wait_unregistered()
        self.start_program()
        self.connect()

    def road_keyboard_first(self):
        """Keyboard first, as a new user meets the program: at start-up Return connects (the list has the
        focus on its one row, which is the current one); Enter, Space and keypad Enter open the row that
        shows the focus and the arrows move from it; after Disconnect and after a failed connect the
        first Return acts again; a double click on "Profile 2" opens one level; in PID Lookup Return and
        a double click choose a row; a lost connection ends the editor's open question before its alert."""
        window = self.main_window_id()
        # A fresh start: the first key is Return, nothing before it.
        self.to_profiles()
        self.screen.key("alt+F4", window=window)
        self.wait_closed(10, "Alt+F4")
        self.wait_unregistered()
        self.start_program()
        window = self.main_window_id()
        self.screen.shot("keyboard-first-start")
        self.screen.key("Return", window=window)
        self.wait_connected()

        def title():
            labels = self.ui.find_all(self.ui.frame(), role="label")
            return next((n.name for n in labels if n.name.startswith("Profile ")), "")

        def expect(header, breadcrumb, what):
            try:
                self.ui.wait_page(header, 10)
                wait_for(lambda: title() == breadcrumb, 5, "the title '%s'" % breadcrumb)
            except Timeout:
                raise RoadFailure("%s: the page shows '%s', expected '%s'" % (what, title(), breadcrumb))

        # Profiles: Down moves from the first row; Return opens Profile 2.
        self.screen.key("Down", "Return", window=window)
        expect(FEATURES, "Profile 2", "Down, Return on the profiles")
        self.screen.key("space", window=window)
        expect(PAGES, "Profile 2 -> HUD", "Space on the features")
        self.screen.key("KP_Enter", window=window)
        expect(EDIT_MODE, "Profile 2 -> HUD -> Page 1", "keypad Enter on the pages")
        self.screen.key("Up", "Down", "Return", window=window)
        try:
            wait_for(lambda: title() == "Profile 2 -> HUD -> Page 1" and self.ui.find(
                self.ui.frame(), role="push button", name="Cancel") is not None, 10, "the text editor")
        except Timeout:
            raise RoadFailure("Up, Down, Return on the edit modes did not open the advanced editor")
        # The editor opened by Return has the keyboard in its text: what the user types goes there.
        self.screen.type_text("ABC", window=window)
        page_text = wait_for(lambda: self.ui.find(self.ui.frame(), role="text"), 10, "the page text")
        try:
            wait_for(lambda: "ABC" in self.ui.text_of(page_text), 5, "the typed text in the page text")
        except Timeout:
            raise RoadFailure("the text editor opened by Return did not take the typed text: '%s'" %
                              self.ui.text_of(page_text))
        # PID Lookup: it opens on its first row; Return chooses the current row, as OK does, and so
        # does a double click on a row.
        for how in ("Return", "double click"):
            self.ui.press("Lookup PID")
            lookup = self.ui.wait_dialog("PID Lookup", 10)
            pid_window = wait_for(lambda: self.screen.window_id("PID Lookup"), 5, "the window of 'PID Lookup'")
            if how == "Return":
                self.screen.key("Down", "Return", window=pid_window)
            else:
                x, y, w, h = self.ui.extents(lookup)
                run(["xdotool", "mousemove", str(x + w // 3), str(y + 70), "sleep", "0.05", "click", "--repeat",
                     "2", "--delay", "120", "1"], env=self.screen.env(), timeout=15)
            try:
                wait_for(lambda: not any(self.ui.same(lookup, d) for d in self.ui.dialogs()), 10,
                         "PID Lookup to close")
            except Timeout:
                raise RoadFailure("%s on a row of PID Lookup did not choose it" % how)
        self.ui.click_node(self.ui.button("Cancel"))
        self.ui.answer(self.ui.wait_dialog("Confirm", 10, "Are you sure that you want to cancel?"), "Yes")
        self.ui.wait_page(PAGES, 10)

        # After Disconnect the first Return connects again.
        self.disconnect()
        self.screen.key("Return", window=window)
        self.wait_connected()

        # A failed connect: the error, then Return on the connect row tries again.
        self.disconnect()
        self.sim.control("silent")
        try:
            self.screen.key("Return", window=window)
            self.expect_alert("Error", "Failed to open connection", timeout=15)
            self.ui.wait_page(NOT_CONNECTED, 10)
            # The alert came during the connect's wait: the next Return goes nowhere until it ends.
            self.wait_takes_input("the failed connect")
        finally:
            self.sim.control("back")
        self.screen.key("Return", window=window)
        self.wait_connected()

        # A double click on "Profile 2" opens the profile, not a feature of it.
        rows = wait_for(self.ui.list_rows, 5, "the profile rows")
        if len(rows) < 2:
            raise RoadFailure("the profiles page shows %d rows" % len(rows))
        x, y, w, h = rows[1]
        run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "sleep", "0.05", "click", "--repeat", "2",
             "--delay", "120", "1"], env=self.screen.env(), timeout=15)
        # Both clicks have reached the program: the Return below comes after them.
        expect(FEATURES, "Profile 2", "a double click on Profile 2")
        # The second click moved nothing: Return opens the first feature.
        self.screen.key("Return", window=window)
        expect(PAGES, "Profile 2 -> HUD", "Return after the double click")
        self.screen.shot("keyboard-first-end")

        # A question about the page ends with it: the editor's Cancel question is open when the device
        # goes silent; the lost-connection alert shows alone and nothing about the editor remains.
        self.screen.key("Return", window=window)
        expect(EDIT_MODE, "Profile 2 -> HUD -> Page 1", "Return on the pages")
        self.screen.key("Down", "Return", window=window)
        text_box = wait_for(lambda: self.ui.find(self.ui.frame(), role="text"), 10, "the page text")
        self.ui.set_text(text_box, "edited")
        self.ui.press("Cancel")
        question = "Are you sure that you want to cancel?"
        self.ui.wait_dialog("Confirm", 10, question)
        self.sim.control("silent")
        try:
            alert = self.ui.wait_dialog("Error", 20, LOST)
            self.screen.shot("keyboard-first-lost")
            left = [self.ui.describe_dialog(d) for d in self.ui.dialogs()
                    if any(t.startswith(question) for t in self.ui.dialog_texts(d))]
            if left:
                raise RoadFailure("the cancel question stayed open under the lost-connection alert: %s" % left)
            self.ui.answer(alert, "OK")
            self.ui.wait_page(NOT_CONNECTED, 10)

            def left_open():
                return "; ".join(self.ui.describe_dialog(d) for d in self.ui.dialogs())
            try:
                wait_for(lambda: not self.ui.dialogs(), 5, "every dialog to close after the lost connection")
            except Timeout:
                raise RoadFailure("after the lost connection, still open: %s" % left_open())
            watch(left_open, 1, "a dialog opened after the lost connection")
        finally:
            self.sim.control("back")
        self.screen.key("Return", window=window)
        self.wait_connected()

    # -- under a window manager --

    def road_window_manager(self):
        """Under a window manager on a small screen, as users run it (openbox on its own 800x600 Xvfb):
        start, connect, a page's text editor with the PID lookup, the alarm editor (taller than the
        screen: it scrolls), a calculation PID editor, the About box, File > Exit. Any toolkit critical
        or warning the program logs from start to exit fails the road; the window stays on the screen
        with the window manager's decorations."""
        self.end_program()
        main_screen = self.screen
        log_path = os.path.join(self.work, "orvane-config.log")
        log_start = os.path.getsize(log_path) if os.path.exists(log_path) else 0
        xvfb = manager = None
        try:
            display = start_xvfb(self.procs, screen="800x600x24")
            xvfb = self.procs.children[-1]
            manager = start_window_manager(self.procs, display, "openbox")
            self.screen = Screen(display, main_screen.folder)
            self.start_program()
            self.window_manager_tour()
        finally:
            # Bounded without the road's guard, which may have run out already.
            self.screen = main_screen
            self.stop_program()
            stop_child(manager)
            stop_child(xvfb)
        # (On a failure above the suite still reports what the program logged.)
        with open(log_path, errors="replace") as f:
            f.seek(log_start)
            complaints = toolkit_complaints(f)
        if complaints:
            raise RoadFailure("under openbox at 800x600 the program logged: %s" % " | ".join(complaints[:3]))
        # The later roads go on with the program on the main screen, connected.
        self.start_program()
        self.connect()

    def window_manager_tour(self):
        window = self.main_window_id()
        extents = run(["xprop", "-id", window, "_NET_FRAME_EXTENTS"], env=self.screen.env(), timeout=10,
                      check=False).stdout
        if "_NET_FRAME_EXTENTS(CARDINAL) =" not in extents:
            raise RoadFailure("the window manager has not decorated the main window (%s)" % extents.strip())
        x, y, w, h = self.ui.extents(self.ui.frame())
        if x < 0 or y < 0 or x + w > 800 or y + h > 600 or w < 640:
            raise RoadFailure("the main window lies at %d,%d %dx%d on the 800x600 screen" % (x, y, w, h))
        self.screen.shot("road11-start")
        self.connect()

        # A page's text editor and the PID lookup from it.
        self.open_profile_feature(1, "Heads-Up Display (HUD)")
        self.ui.wait_page(PAGES)
        # On this screen the list's bottom edge cuts a row: a click on it opens that row.
        cut = self.click_cut_row("Profile 1 -> HUD -> Page %d", EDIT_MODE, 8)
        if cut:
            self.back_to(PAGES)
        self.ui.click_row(0, expected=8)
        self.ui.wait_page(EDIT_MODE)
        self.ui.click_row(1, expected=2)
        self.ui.wait_page("This display supports 3 lines of text.")
        self.press_in_view("Lookup PID")
        lookup = self.ui.wait_dialog("PID Lookup")
        self.screen.shot("road11-pid-lookup")
        self.ui.answer(lookup, "OK")
        self.press_in_view("Cancel")
        self.ui.wait_page(PAGES)

        # The alarm editor, taller than the screen: its buttons are scrolled to.
        self.to_features_from_list()
        features = self.feature_titles()
        self.ui.click_row(features.index("Alarms"), expected=len(features))
        self.ui.wait_page(ALARMS)
        if not cut:
            cut = self.click_cut_row("Profile 1 -> Alarms -> Alarm %d", "Editing alarm", 8, first=0)
            if cut:
                self.press_in_view("Cancel")
                self.ui.wait_page(ALARMS)
        self.ui.click_row(0, expected=8)
        self.ui.wait_page("Editing alarm 0.")
        self.screen.shot("road11-alarm-editor")
        self.press_in_view("Cancel")
        self.ui.wait_page(ALARMS)

        self.to_features_from_list()
        self.ui.click_row(features.index("Calculation PIDs"), expected=len(features))
        self.ui.wait_page(CALC_PIDS)
        if not cut:
            cut = self.click_cut_row("Profile 1 -> Calculation PIDs -> Calc PID %d", "Editing calculation PID", 8,
                                     first=0)
            if not cut:
                raise RoadFailure("no list on the 800x600 screen had a row cut by its bottom edge to click")
            self.press_in_view("Cancel")
            self.ui.wait_page(CALC_PIDS)
        self.ui.click_row(0, expected=8)
        self.ui.wait_page("Editing calculation PID 0.")
        self.screen.shot("road11-calc-pid-editor")
        self.press_in_view("Cancel")
        self.ui.wait_page(CALC_PIDS)

        self.ui.menu("Help", "About...")
        about = self.ui.wait_dialog("About")
        self.screen.shot("road11-about")
        self.ui.answer(about, "OK")

        self.ui.menu("File", "Exit")
        self.wait_closed(10, "File > Exit")

    def click_cut_row(self, breadcrumb, opened, expected, first=1):
        """Clicks the row that the list's bottom edge cuts, in the middle of the part that shows, and
        checks that it opened that row (a page whose header starts with `opened`, the title
        `breadcrumb` with the row's number, counted from `first`). A press used to scroll such a row into view under the pointer, so the
        release landed on another row and nothing opened. False when the list shows no row cut so
        (the last row in view is whole, or less than 10 px of it shows); screenshots before and after.
        `expected` is the page's row count."""
        lx, ly, lw, lh = self.ui.list_box()
        seen = []

        # Once the page's own rows show (the last page's can stay on the screen for a while).
        def settled():
            rows = self.ui.list_rows(min_band=10)
            ok = bool(rows and seen) and rows == seen[-1] and self.ui.page_rows(rows, expected)
            seen.append(rows)
            return rows if ok else None
        rows = wait_for(settled, 5, "the list's rows to settle", interval=0.1)
        x, y, w, h = rows[-1]
        # Every row is drawn at least 50 px tall; a band that short at the list's bottom is cut.
        if len(rows) < 2 or y + h < ly + lh - 3 or h >= 48:
            log("road 11: no row cut by the list's edge here (last band %d px at %d, list bottom %d)" %
                (h, y + h, ly + lh))
            return False
        index = len(rows) - 1
        self.screen.shot("road11-cut-row-before")
        self.screen.click(x + w // 2, y + h // 2)
        expected = breadcrumb % (index + first)
        def shown():
            return any(n.name.startswith(opened) for n in self.ui.find_all(self.ui.frame(), role="label"))
        try:
            wait_for(shown, 10, "the page '%s...'" % opened)
            wait_for(lambda: self.breadcrumb() == expected, 5, "the title '%s'" % expected)
        except Timeout:
            self.screen.shot("road11-cut-row-after")
            raise RoadFailure("a click on the cut row %d (%d px of it showing) did not open it: the title is '%s'"
                              % (index, h, self.breadcrumb()))
        self.screen.shot("road11-cut-row-after")
        return True

    def road_screen_reader(self):
        """The main window as a screen reader (Orca) reads it through AT-SPI: Back and Disconnect by
        their names; the page list as a list named by the page's header with a list item per row, named
        by the row's text (its title, then its description); the rows replaced with the page; the
        current row selected, and focused while the list has the keys; Down announced by the list's
        active descendant and the new row's focus. No showing button, list or choice goes unnamed."""
        window = self.screen.window_id(FRAME_TITLE)
        if not window:
            raise RoadFailure("no main window to type into")
        self.open_profile_feature(2, "Heads-Up Display (HUD)")
        self.ui.wait_page(PAGES)
        # Page 3's row shows the stored page, or the device's factory page when none is stored.
        stored = self.store().get(page_id(2, 1, 3))
        page3 = "Page 3\n" + (stored[:-1].decode() if stored else "OIL {1002}\nTFT {1000}")
        rows = self.read_rows(PAGES, 8)
        if [r.split("\n")[0] for r in rows] != ["Page %d" % k for k in range(1, 9)] or rows[2] != page3:
            raise RoadFailure("the pages list reads %r (page 3 should read %r)" % (rows, page3))
        self.expect_all_named("the pages page")
        self.ui.button("Back")
        self.ui.button("Disconnect")

        self.back_to(FEATURES)
        titles = self.feature_titles()
        rows = self.read_rows(FEATURES, len(titles))
        if rows != titles:
            raise RoadFailure("the features list reads %r, expected %r" % (rows, titles))
        self.expect_all_named("the features page")

        self.keyboard_to_list(window)
        node = self.ui.page_list(FEATURES)

        def current():
            return [(name, focused) for role, name, selected, focused in self.ui.list_items(node) if selected]
        wait_for(lambda: current() == [(titles[0], True)], 5,
                 "the first feature to read as the current, focused row (reads %r)" % current())
        hear = self.ui.listen("object:active-descendant-changed", "object:state-changed:focused")
        try:
            self.screen.key("Down", window=window)

            def said():
                said = []
                for kind, source, detail1, data in hear():
                    try:
                        if kind.startswith("object:active-descendant-changed") and data is not None:
                            said.append(("active descendant", data.name))
                        elif kind.startswith("object:state-changed:focused") and detail1 == 1:
                            said.append(("focused", source.name))
                    except Exception as e:  # another program's, gone since
                        said.append((kind, str(e)))
                return said

            def announced():
                heard = said()
                return ("active descendant", titles[1]) in heard and ("focused", titles[1]) in heard
            try:
                wait_for(announced, 5, "Down to be announced as the row '%s'" % titles[1])
            except Timeout:
                raise RoadFailure("Down was announced as %r, expected the row %r (the list's active descendant "
                                  "and the row's focus)" % (said(), titles[1]))
        finally:
            self.ui.stop_listening()
        if current() != [(titles[1], True)]:
            raise RoadFailure("after Down the current row reads %r, expected %r" % (current(), titles[1]))
        self.screen.shot("road12-features-second-row")

    def read_rows(self, header, count):
        """The names of the page list's rows once it has the page's `count` list items."""
        def rows():
            node = self.ui.page_list(header)
            items = self.ui.list_items(node) if node is not None else []
            return [name for role, name, _, _ in items] if len(items) == count and \
                all(role == "list item" for role, _, _, _ in items) else None
        try:
            return wait_for(rows, 5, "the list '%s' with %d rows" % (header, count))
        except Timeout:
            node = self.ui.page_list(header)
            lists = [(n.name, n.childCount) for n in self.ui.find_all(self.ui.frame(), role="list")]
            raise RoadFailure("no list '%s' of %d list items: %s" % (
                header, count, self.ui.list_items(node) if node is not None else "lists %r" % lists))

    def expect_all_named(self, where):
        roles = ("push button", "toggle button", "check box", "radio button", "combo box", "list", "list item")
        unnamed = ["%s at %s" % (n.getRoleName(), self.ui.extents(n)) for n in self.ui.find_all(self.ui.frame())
                   if n.getRoleName() in roles and not n.name.strip()]
        if unnamed:
            raise RoadFailure("unnamed on %s: %s" % (where, ", ".join(unnamed)))

    def breadcrumb(self):
        labels = self.ui.find_all(self.ui.frame(), role="label")
        return next((n.name for n in labels if n.name.startswith("Profile ")), "")

    def back_to(self, header):
        self.ui.click_node(self.ui.button("Back"))
        self.ui.wait_page(header)

    def press_in_view(self, name):
        """Presses a button of the main window that may lie below the fold of a small screen: it takes
        the keyboard focus first, which scrolls it into view, then it is clicked."""
        node = self.ui.button(name)
        node.queryComponent().grabFocus()
        wait_for(lambda: node.getState().contains(self.ui.at.STATE_FOCUSED), 5, "'%s' to take the focus" % name)
        # The scrolled content panel around it shows it whole.
        view = node.parent
        for _ in range(20):
            if view is None or view.getRoleName() in ("scroll pane", "frame"):
                break
            view = view.parent
        vx, vy, vw, vh = self.ui.extents(view if view is not None else self.ui.frame())

        def in_view():
            x, y, w, h = self.ui.extents(node)
            return w > 0 and h > 0 and vx <= x and x + w <= vx + vw and vy <= y and y + h <= vy + vh
        wait_for(in_view, 5, "'%s' to be scrolled into view" % name)
        self.ui.press(name)

    # -- measures --

    def disconnect(self):
        self.to_profiles()
        self.wait_takes_input("the connect")
        self.ui.click_node(self.ui.button("Disconnect"))
        self.ui.wait_page(NOT_CONNECTED, 15)

    def measure_user_connect(self, times):
        """Seconds from the click on "Connect to Orvane" until the profiles page takes input (the
        connect wait ends only once the reads are done, so the cache is filled then); the median."""
        samples = []
        for _ in range(times):
            self.disconnect()
            rows = wait_for(self.ui.list_rows, 5, "the connect row")
            x, y, w, h = rows[0]
            t0 = time.monotonic()
            self.screen.click(x + w // 2, y + h // 2)
            wait_for(lambda: self.page_is(PROFILES) and self.menu_sensitive("Tools"), 15,
                     "the profiles page to take input", interval=0.01)
            samples.append(time.monotonic() - t0)
        samples.sort()
        return samples[len(samples) // 2]

    def measure_worker_connect(self):
        """The worker's own full connect in seconds, from the worker benchmark run now (None without it)."""
        bench = os.path.join(self.args.build, "bench", "bench_worker")
        if not os.path.exists(bench):
            return None
        out = os.path.join(self.work, "bench_worker.json")
        bound, _ = wait_bound(10, "the worker benchmark")
        subprocess.run([bench, "--benchmark_filter=BM_WorkerFullConnect/0", "--benchmark_out=" + out,
                        "--benchmark_out_format=json"], capture_output=True, text=True, timeout=bound)
        try:
            with open(out) as f:
                data = json.load(f)
            b = next(b for b in data["benchmarks"] if b["name"].startswith("BM_WorkerFullConnect/0"))
        except (OSError, ValueError, StopIteration, KeyError):
            return None
        scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b.get("time_unit", "ns")]
        return b["real_time"] * scale

    def measures(self):
        """The issue's two measures, printed as ratios measured in this run."""
        self.ensure_program()
        self.to_profiles()
        user = self.measure_user_connect(5)
        worker = self.measure_worker_connect()
        if worker:
            log("measure: connect as a user %.1f ms / worker's full connect %.1f ms = %.2fx (goal 1.3x)" %
                (user * 1e3, worker * 1e3, user / worker))
        else:
            log("measure: connect as a user %.1f ms; no worker baseline (bench_worker not built or it failed)" % (user * 1e3))
        # Road 2 twenty times: the resident size must level off.
        sizes = []
        for i in range(20):
            with Guard("road 2 (%d of 20)" % (i + 1), ROAD_SECONDS[2]):
                self.road_page_edit()
            sizes.append(self.resident_kb())
        log("measure: resident size over 20 x road 2: first %d kB, last %d kB, growth %.2fx (goal: none)" %
            (sizes[0], sizes[-1], sizes[-1] / sizes[0]))

    def log_resident_ratio(self):
        """Resident size after the roads (the largest seen while the program ran) against start-up."""
        after = {k: v for k, v in self.rss.items() if k.startswith("after road") and v}
        if self.rss.get("start") and after:
            log("measure: resident size after %s: %d kB / after start-up %d kB = %.2fx (goal under 1.5x)" %
                (", ".join(k[6:] for k in after), max(after.values()), self.rss["start"],
                 max(after.values()) / self.rss["start"]))

    # -- running --

    def run_roads(self, roads):
        """Runs the roads in turn; False when one failed. Ends at once when the suite's own guard runs
        out (the roads not run count as failed)."""
        functions = {1: self.road_connect, 2: self.road_page_edit, 3: self.road_alarm_calc,
                     4: self.road_export_import, 5: self.road_firmware, 6: self.road_lost_link,
                     7: self.road_techlog, 8: self.road_exit_with_write, 9: self.road_keyboard_wait,
                     10: self.road_keyboard_first, 11: self.road_window_manager, 12: self.road_screen_reader}
        for i, n in enumerate(roads):
            name = ROAD_NAMES[n]
            t0 = time.monotonic()
            guard = Guard("road %d" % n, ROAD_SECONDS[n])
            # The road and then its closing (its screenshot, then closing what it left open) in one
            # guard, so that a road's guard served late takes its time from the closing.
            whole = Guard("road %d with its closing" % n, ROAD_SECONDS[n] + CLOSE_SECONDS)
            why, seconds, shot, stray, outer, running = "", None, "", [], None, False
            try:
                with whole:
                    why = self.run_road(n, functions[n], guard)
                    seconds = time.monotonic() - t0
                    running = self.alive()
                    shot = self.screen.shot("road%d-%s" % (n, name))
                    if self.alive() and self.ui is not None:
                        stray = self.ui.close_stray_dialogs()
            except GuardFired as e:
                if e.guard is whole:
                    stray.append("(stopped: %s)" % e)
                else:
                    outer = e.guard
                    why = why or str(e)
            except Exception as e:
                stray.append("(closing dialogs failed: %s)" % e)
            if seconds is None:
                seconds = time.monotonic() - t0
            if stray and not why:
                why = "dialog(s) left open: %s" % "; ".join(stray)
            elif stray:
                why += " [dialogs closed: %s]" % "; ".join(stray)
            if running and not self.alive():
                # Closing what the road left open ended the program: that is this road's crash.
                self.end_seen = True
                ended = "the program ended while the road closed: %s" % close_fault(
                    self.program.returncode, self.program_output(), ())
                why = why + "; " + ended if why else ended
            ok = not why
            self.results.append((n, name, ok, why))
            longest = ""
            if guard.longest:
                longest = "; longest wait %.1f of %d s for %s" % guard.longest
            log("road %d %-16s %s (%.1f s of its %d s guard%s)%s  screenshot %s" %
                (n, name, "PASS" if ok else "FAIL", seconds, guard.seconds, longest, "" if ok else ": " + why, shot))
            if self.alive():
                self.rss["after road %d" % n] = self.resident_kb()
            if outer is not None:
                for m in roads[i + 1:]:
                    self.results.append((m, ROAD_NAMES[m], False, "not run: %s ran out" % outer.name))
                    log("road %d %-16s FAIL: not run: %s ran out" % (m, ROAD_NAMES[m], outer.name))
                break
        return all(ok for _, _, ok, _ in self.results)

    def run_road(self, n, function, guard):
        """Runs one road within its guard; why it failed, "" when it passed."""
        why = ""
        log_path = os.path.join(self.work, "orvane-config.log")
        log_start = os.path.getsize(log_path) if os.path.exists(log_path) else 0
        try:
            with guard:
                if n != 1:
                    self.ensure_program()
                function()
        except GuardFired as e:
            if e.guard is not guard:
                raise
            why = str(e)
        except Exception as e:
            why = str(e) or e.__class__.__name__
            if not isinstance(e, RoadFailure):
                why += "\n" + traceback.format_exc()
        # What the toolkit complains about on the way (a widget used after it went away, a failed
        # assertion) fails the road too.
        if os.path.exists(log_path):
            with open(log_path, errors="replace") as f:
                f.seek(log_start)
                complaints = toolkit_complaints(f)
            if complaints:
                why = (why + "; " if why else "") + "the program logged: %s" % " | ".join(complaints[:3])
        # An end that a road's own close checked (File > Exit, Alt+F4) is seen already.
        if self.program is not None and self.program.poll() is not None and not self.end_seen:
            self.end_seen = True
            why = "the program ended during the road: %s (%s)" % (
                close_fault(self.program.returncode, self.program_output(), ()), why)
        return why


def road_order(chosen):
    """The chosen roads in the order they run, road 1 first (every road starts from a connected program)."""
    roads = [n for n in RUN_ORDER if n in chosen]
    return roads if 1 in roads else [1] + roads


def inside(args):
    """Runs in the private namespaces: sets them up, starts everything, runs the roads."""
    signal.signal(signal.SIGTERM, Held.handler(lambda signum, frame: sys.exit("e2e: stopped by SIGTERM")))
    work = args.work
    procs = Processes()
    namespace = None  # ours, once proven fresh: what is left in it at the end is killed
    roads = road_order(args.roads)
    suite = None
    ok = False
    try:
        try:
            with Guard("the suite", seconds=suite_seconds(roads, args.measure)) as whole:
                with Guard("the start-up", START_SECONDS):
                    set_up_namespace()
                    namespace = os.readlink("/proc/self/ns/net")
                    display = start_xvfb(procs)
                    os.environ["DISPLAY"] = display
                    os.environ["DBUS_SESSION_BUS_ADDRESS"] = start_dbus(procs, work)
                    os.environ.pop("NO_AT_BRIDGE", None)
                    screen = Screen(display, os.path.join(work, "screens"))
                    sim = Simulator(procs, os.path.join(args.build, "tools", "orvane-devsim"), work)
                suite = Suite(args, work, args.prefix, procs, screen, sim)
                ok = suite.run_roads(roads)
                if args.measure and not whole.fired:
                    measures = Guard("the measures", MEASURE_SECONDS)
                    try:
                        with measures:
                            if 8 in roads:
                                suite.start_program()
                            suite.measures()
                    except Exception as e:
                        log("measure: FAILED: %s" % e)
                        ok = False
                        if isinstance(e, GuardFired) and e.guard is not measures:
                            raise
        except GuardFired as e:
            ok = False
            if suite is None:
                log("e2e: FAILED: %s" % e)
                return 1
            log("%s" % e)
        passed = sum(1 for r in suite.results if r[2])
        failed = len(suite.results) - passed
        if suite.rss:
            log("resident size (kB): %s" % ", ".join("%s %d" % kv for kv in suite.rss.items()))
            suite.log_resident_ratio()
        log("e2e: %d passed, %d failed" % (passed, failed))
        with open(os.path.join(work, "results.json"), "w") as f:
            json.dump({"results": suite.results, "rss_kb": suite.rss}, f, indent=1)
        return 0 if ok else 1
    finally:
        procs.stop_all()
        left = kill_namespace(namespace) if namespace else 0
        if left:
            log("e2e: %d process(es) left behind in the namespace were killed" % left)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"), help="the build tree")
    parser.add_argument("--roads", default="1,2,3,4,5,6,7,8,9,10,11,12", help="roads to run, e.g. 1,7")
    parser.add_argument("--work", help=argparse.SUPPRESS)
    parser.add_argument("--prefix", help=argparse.SUPPRESS)
    parser.add_argument("--time-limit", type=int,
                        help="seconds for the whole suite (default: the sum of its guards, see LOAD; no less)")
    parser.add_argument("--theme", choices=("light", "dark"), default="light",
                        help="the program's GTK theme: Adwaita or Adwaita:dark")
    parser.add_argument("--measure", action="store_true",
                        help="after the roads, print the measures: connect as a user against the worker's own "
                        "connect, resident size after the roads against start-up and over 20 x road 2")
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    args.roads = sorted({int(r) for r in args.roads.split(",") if r.strip()})

    if os.environ.get(INSIDE) == "1":
        return inside(args)

    if os.geteuid() != 0:
        log("e2e: SKIPPED: the end-to-end suite needs root for its private network namespace")
        return 0
    program = os.path.join(args.build, "app", "orvane-config")
    if not os.path.exists(program):
        log("e2e: SKIPPED: %s is not built" % program)
        return 0
    missing = [t for t in ("Xvfb", "xdotool", "import", "dbus-daemon", "tesseract", "unshare", "ip", "cmake",
                           "xprop", "openbox")
               if shutil.which(t) is None]
    for helper in (os.path.join(args.build, "tools", "orvane-devsim"),
                   os.path.join(args.build, "tests", "app", "orvane-e2e-container-cat")):
        if not os.path.exists(helper):
            missing.append(helper)
    import importlib.util
    if importlib.util.find_spec("pyatspi") is None:
        missing.append("python3-pyatspi")
    if missing:
        log("e2e: FAILED: missing %s (scripts/setup.sh installs the packages)" % ", ".join(missing))
        return 1

    # The suite's own guard ends it; this limit, outside the namespaces, only ends a suite that could
    # not end itself (it adds the time to stop what the suite started).
    roads = road_order(args.roads)
    needed = suite_seconds(roads, args.measure) + STOP_SECONDS
    if args.time_limit is None:
        args.time_limit = needed
    elif args.time_limit < needed:
        log("e2e: FAILED: the time budget does not fit: --time-limit %d s is shorter than the %d s that the suite's "
            "guards add up to (roads %s with their closings, the start-up%s)" %
            (args.time_limit, needed, ",".join(map(str, roads)), ", the measures" if args.measure else ""))
        return 1
    log("budget: x%d for a loaded machine: roads %s; start-up %d s, each road's closing %d s%s; "
        "suite %d s, limit %d s" % (LOAD, ", ".join("%d: %d s" % (n, LOAD * ROAD_SECONDS[n]) for n in roads),
                                    LOAD * START_SECONDS, LOAD * CLOSE_SECONDS,
                                    (", measures %d s" % (LOAD * MEASURE_SECONDS)) if args.measure else "",
                                    suite_seconds(roads, args.measure), args.time_limit))

    work = os.path.join(args.build, "e2e")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    # Installed as a package would be (prefix /usr) under a staging root (DESTDIR), so that nothing,
    # not even a folder configured as absolute, lands outside the build tree.
    root = os.path.join(work, "root")
    prefix = os.path.join(root, "usr")
    bound, _ = wait_bound(60, "cmake --install")
    result = subprocess.run(["cmake", "--install", args.build, "--prefix", "/usr"], capture_output=True, text=True,
                            timeout=bound, env=dict(os.environ, DESTDIR=root))
    if result.returncode != 0 or not os.path.exists(os.path.join(prefix, "bin", "orvane-config")):
        log("e2e: FAILED: cmake --install into %s: %s%s" % (prefix, result.stdout[-2000:], result.stderr[-2000:]))
        return 1
    command = ["unshare", "--net", "--mount", "--propagation", "private", "--", sys.executable,
               os.path.abspath(__file__), "--build", args.build, "--roads", ",".join(map(str, args.roads)),
               "--work", work, "--prefix", prefix, "--theme", args.theme] + (["--measure"] if args.measure else [])
    env = dict(os.environ, **{INSIDE: "1", OUTER_NAMESPACE: os.readlink("/proc/self/ns/net")})
    # Its own process group, so that on the time limit everything it started can be ended with it.
    child = subprocess.Popen(command, env=env, start_new_session=True)
    try:
        return child.wait(timeout=args.time_limit)
    except subprocess.TimeoutExpired:
        log("e2e: FAILED: the suite took longer than %d s" % args.time_limit)
        # Its children lead process groups of their own: what outlives it is found by its namespace.
        try:
            namespace = os.readlink("/proc/%d/ns/net" % child.pid)
        except OSError:
            namespace = None
        if namespace == os.readlink("/proc/self/ns/net"):
            namespace = None  # not yet in its own: ours is never swept
        child.terminate()  # lets it stop its own children
        try:
            child.wait(timeout=15)
        except subprocess.TimeoutExpired:
            pass
        try:
            os.killpg(child.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        child.wait(timeout=15)
        if namespace is not None:
            kill_namespace(namespace)
        return 1


if __name__ == "__main__":
    sys.exit(main())
