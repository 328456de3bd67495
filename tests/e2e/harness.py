"""Runs the real programs under Wine for the end-to-end tests, the way a user
would meet them: one Wine prefix, one X display and one persistent wineserver
per test run, and a Session that starts a program through lumbra-driver.exe,
waits for its windows and acts on them.

    python3 harness.py start    set up the prefix, the display and the server
    python3 harness.py stop     stop what `start` (or a test) set up

CTest runs `start` before and `stop` after the end-to-end tests. A test module
run on its own (python3 -m unittest test_x) starts whatever is missing at its
first Session; the last such test process to end stops it again.

Environment: LUMBRA_BUILD (the host build folder: prefix, screenshots, state,
the ZIP corpus), LUMBRA_DIST (the stub and the builder), LUMBRA_CORPUS (the
ZIP corpus's folder, overriding the build's), LUMBRA_STUB_BUILD (the Win32 build
folder that holds tools/driver/lumbra-driver.exe), LUMBRA_DRIVER (the
driver's path, overriding the former; the driver's fixture program lies
beside it), DISPLAY (used as is when set), LUMBRA_WINE_LOCALE (a Unix
locale such as ja_JP.UTF-8: the run then has a prefix, a display and a
server of its own, made and run in that locale, so that its Windows code
pages are the locale's).
"""
import atexit
import fcntl
import json
import os
import select
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("LUMBRA_BUILD", REPO / "build" / "host")).resolve()
DIST = Path(os.environ.get("LUMBRA_DIST", REPO / "dist")).resolve()
STUB_BUILD = Path(os.environ.get("LUMBRA_STUB_BUILD", REPO / "build" / "stub")).resolve()
# The ZIP corpus that the build writes (tests/corpus/zip).
CORPUS = Path(os.environ.get("LUMBRA_CORPUS", BUILD / "tests" / "corpus" / "zip")).resolve()
LOCALE = os.environ.get("LUMBRA_WINE_LOCALE", "")
_RUN = "-" + LOCALE.split(".")[0] if LOCALE else ""  # e.g. "-ja_JP": one run per locale
PREFIX = BUILD / ("wineprefix" + _RUN)
SCREENSHOTS = BUILD / "screenshots"
STATE_FILE = BUILD / ("wine-run%s.json" % _RUN)
LOCK_FILE = BUILD / ("wine-run%s.lock" % _RUN)
LOG_DIR = BUILD / ("wine-logs" + _RUN)

# Deadlines, not expectations: a window or an exit that takes longer is a
# failure; nothing ever waits this long when things go right. Generous
# because two cores may run two Wine tests and a build at once.
WINDOW_TIMEOUT = 30.0
EXIT_TIMEOUT = 30.0
# Time the driver itself may take beyond the wait it was asked for.
DRIVER_SLACK = 30.0

# The X screen: 24-bit colour so that screenshots and icon pixels are exact.
XVFB_SCREEN = "1024x768x24"


class HarnessError(AssertionError):
    """A test's expectation about the programs under Wine was not met; as an
    AssertionError it makes the test fail rather than error."""


# ------------------------------------------------------------ Wine paths ---

def wine_path(path):
    """A Linux path as Wine sees it, through drive Z: (the Unix root)."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def _is_wine_path(path):
    return len(path) > 2 and path[0].isalpha() and path[1] == ":" and path[2] == "\\"


def linux_path(path):
    """A Wine path (drive letter, backslashes) as a Linux path."""
    if not _is_wine_path(path):
        raise ValueError("not a Wine path with a drive letter: %r" % path)
    drive, rest = path[0].lower(), path[3:].replace("\\", "/")
    if drive == "z":
        return Path("/") / rest
    return (PREFIX / "dosdevices" / (drive + ":")).resolve() / rest


# ---------------------------------------------- prefix, display, server ---

def _wine_env(display):
    env = dict(os.environ)
    env.update({
        "WINEPREFIX": str(PREFIX),
        "WINEDEBUG": "-all",
        # No prompts to install .NET or HTML support, no menu entries.
        "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d",
        "DISPLAY": display,
    })
    if LOCALE:
        # Wine takes the Windows locale, and with it the ANSI and OEM code
        # pages, from the Unix locale of each program it starts.
        env.update({"LANG": LOCALE, "LC_ALL": LOCALE})
    return env


def _load_state():
    try:
        return json.loads(STATE_FILE.read_text())
    except (OSError, ValueError):
        return {}


def _alive(pid, name):
    """True when pid runs a program whose command line contains name."""
    if not pid:
        return False
    try:
        return name.encode() in Path("/proc/%d/cmdline" % pid).read_bytes()
    except OSError:
        return False


def _spawn(args, log_name, env=None, keep_fd=None):
    """Starts a background program in a session of its own, its output
    appended to a log; returns its pid. Not a Popen: the program outlives
    this process when other test processes still use it."""
    LOG_DIR.mkdir(parents=True, exist_ok=True)
    log = os.open(LOG_DIR / log_name, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
    null = os.open(os.devnull, os.O_RDONLY)
    if keep_fd is not None:
        os.set_inheritable(keep_fd, True)
    try:
        return os.posix_spawnp(args[0], args, env or os.environ, setsid=True, file_actions=[
            (os.POSIX_SPAWN_DUP2, null, 0), (os.POSIX_SPAWN_DUP2, log, 1), (os.POSIX_SPAWN_DUP2, log, 2)])
    finally:
        os.close(log)
        os.close(null)


def _start_xvfb():
    """Starts Xvfb on a free display number (it picks one and tells us), so
    that runs in other worktrees on this machine keep their own."""
    read_end, write_end = os.pipe()
    try:
        pid = _spawn(["Xvfb", "-displayfd", str(write_end), "-screen", "0", XVFB_SCREEN, "-nolisten", "tcp"],
                     "xvfb.log", keep_fd=write_end)
    finally:
        os.close(write_end)
    number = b""
    deadline = time.monotonic() + 30
    try:
        while not number.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([read_end], [], [], left)[0]:
                raise HarnessError("Xvfb did not report its display; see %s" % (LOG_DIR / "xvfb.log"))
            chunk = os.read(read_end, 16)
            if not chunk:
                raise HarnessError("Xvfb ended at start; see %s" % (LOG_DIR / "xvfb.log"))
            number += chunk
    finally:
        os.close(read_end)
    return ":" + number.decode().strip(), pid


def _run_wine(args, env, timeout=300):
    result = subprocess.run(["wine"] + args, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, timeout=timeout)
    if result.returncode != 0:
        raise HarnessError("wine %s failed (%d): %s" % (" ".join(args), result.returncode,
                                                        result.stdout.decode(errors="replace")))


# Settings of the prefix, applied once (again whenever this text changes): a
# crash ends the program with an exit code instead of opening the crash
# dialog, and Wine draws title bars itself, so that the screen shows each
# window where the system says it is (there is no window manager to do it).
# Nor does Wine hand its windows to a window manager ("Managed"): Wine 8
# otherwise waits, each time a window is hidden, for a manager to withdraw
# it, and gives up only after 2 s; every dialog that ends, the stub's
# included, cost 2 s on the display that runs none.
PREFIX_SETTINGS = r"""REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\WineDbg]
"ShowCrashDialog"=dword:00000000

[HKEY_CURRENT_USER\Software\Wine\X11 Driver]
"Decorated"="N"
"Managed"="N"
"""


def _prepare_prefix(env):
    """Creates the prefix when it is missing and applies PREFIX_SETTINGS."""
    if not (PREFIX / "system.reg").exists():
        _run_wine(["wineboot", "-i"], env)
    applied = PREFIX / "lumbra-settings.reg"
    if applied.exists() and applied.read_text() == PREFIX_SETTINGS:
        return
    # Inside the prefix: each locale's prefix is set up at the same time as
    # the others, and a file shared between them would race.
    pending = PREFIX / "lumbra-settings.pending.reg"
    pending.write_text(PREFIX_SETTINGS)
    _run_wine(["regedit", "/S", wine_path(pending)], env)
    pending.replace(applied)


def _start_server(env):
    """Starts a persistent wineserver in the foreground of its own session, so
    that its pid is ours to stop. A server still lingering after the prefix
    was made is waited for first: only one may run per prefix."""
    subprocess.run(["wineserver", "-w"], env=env, timeout=120)
    return _spawn(["wineserver", "-f", "-p"], "wineserver.log", env)


class _Locked:
    """Holds the run's lock file: one process at a time starts or stops
    things and rewrites the state."""

    def __enter__(self):
        BUILD.mkdir(parents=True, exist_ok=True)
        self.file = open(LOCK_FILE, "w")
        fcntl.flock(self.file, fcntl.LOCK_EX)
        return self

    def __exit__(self, *exc):
        self.file.close()


def start(fixture=True):
    """Makes sure the display, the prefix and the server are up; returns the
    environment for Wine programs. The fixture's start leaves them running
    until its stop. Otherwise the calling test process joins the users, and
    the last user to end stops what was started without the fixture: test
    modules run by hand side by side share one server, and none ends it
    under another."""
    with _Locked():
        state = _load_state()
        display = os.environ.get("DISPLAY")
        if not display:
            if _alive(state.get("xvfb_pid"), "Xvfb"):
                display = state["display"]
            else:
                display, state["xvfb_pid"] = _start_xvfb()
        env = _wine_env(display)
        # The server's first program opens Wine's desktop on the display of
        # its time: a server from another display is replaced.
        server_alive = _alive(state.get("server_pid"), "wineserver")
        if server_alive and state.get("display") != display:
            _kill_server(state)
            server_alive = False
        if not server_alive:
            _prepare_prefix(env)
            state["server_pid"] = _start_server(env)
        state["display"] = display
        if fixture:
            state["fixture"] = True
        if not state.get("fixture"):
            state["users"] = [pid for pid in state.get("users", []) if _running(pid)] + [os.getpid()]
            atexit.register(_leave)
        STATE_FILE.write_text(json.dumps(state))
    return env


def stop():
    """Stops the server (and every Wine program of the prefix) and the Xvfb
    that start() launched."""
    with _Locked():
        _stop(_load_state())


def _stop(state):
    _kill_server(state)
    if _alive(state.get("xvfb_pid"), "Xvfb"):
        os.kill(state["xvfb_pid"], signal.SIGTERM)
        _wait_gone(state["xvfb_pid"], "Xvfb")
    try:
        STATE_FILE.unlink()
    except FileNotFoundError:
        pass


def _leave():
    """A test process ends: the last one stops what no fixture owns."""
    with _Locked():
        state = _load_state()
        if state.get("fixture"):
            return
        users = [pid for pid in state.get("users", []) if pid != os.getpid() and _running(pid)]
        if users:
            state["users"] = users
            STATE_FILE.write_text(json.dumps(state))
        else:
            _stop(state)


def _running(pid):
    """True when the process exists and has not ended (zombies have)."""
    try:
        return Path("/proc/%d/stat" % pid).read_text().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def _kill_server(state):
    """Ends the prefix's server and with it every program still running."""
    if _alive(state.get("server_pid"), "wineserver"):
        subprocess.run(["wineserver", "-k"], env=_wine_env(state.get("display", "")), timeout=60)
        _wait_gone(state["server_pid"], "wineserver")


def _wait_gone(pid, name, timeout=30):
    deadline = time.monotonic() + timeout
    while _alive(pid, name) and time.monotonic() < deadline:
        time.sleep(0.1)
    try:
        os.waitpid(pid, os.WNOHANG)  # reaps it when this process started it
    except ChildProcessError:
        pass


_environment = None


def environment():
    """The Wine environment of this test run, started on first use."""
    global _environment
    if _environment is None:
        _environment = start(fixture=False)
    return _environment


def tool_path(name):
    """A program of the Win32 build: the driver or the driver's fixture."""
    explicit = os.environ.get("LUMBRA_DRIVER")
    folder = Path(explicit).parent if explicit else STUB_BUILD / "tools" / "driver"
    candidates = [folder / name, DIST / name]
    for candidate in candidates:
        if candidate.is_file():
            return candidate
    raise HarnessError("%s not found (looked at %s); build it with: cmake --build %s --target %s" % (
        name, ", ".join(map(str, candidates)), STUB_BUILD, name[:-4]))


# --------------------------------------------------------- screenshots ---

def bmp_to_png(bmp, png):
    """Converts the driver's 24-bit bottom-up BMP to an RGB PNG."""
    data = Path(bmp).read_bytes()
    offset, = struct.unpack_from("<I", data, 10)
    width, height, _, bits = struct.unpack_from("<iiHH", data, 18)
    if bits != 24:
        raise HarnessError("%s: %d bits per pixel, expected 24" % (bmp, bits))
    stride = (width * 3 + 3) & ~3
    raw = bytearray()
    for y in range(abs(height)):
        row = y if height < 0 else abs(height) - 1 - y
        start = offset + row * stride
        bgr = data[start:start + width * 3]
        rgb = bytearray(len(bgr))
        rgb[0::3], rgb[1::3], rgb[2::3] = bgr[2::3], bgr[1::3], bgr[0::3]
        raw += b"\0" + rgb  # filter type 0 for every row

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, abs(height), 8, 2, 0, 0, 0)  # 8-bit RGB
    Path(png).write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
                          + chunk(b"IEND", b""))


# ---------------------------------------------------------------- windows ---

class Control:
    """One child of a window: id, class, text, style, visible, enabled,
    checked (0, 1, 2, or None for what is no check box or radio button), rect
    in the parent's client coordinates [left, top, right, bottom]."""

    def __init__(self, fields):
        self.fields = fields
        self.hwnd = fields["hwnd"]
        self.id = fields["id"]
        self.cls = fields["class"]
        self.text = fields["text"]
        self.style = fields["style"]
        self.visible = fields["visible"]
        self.enabled = fields["enabled"]
        self.checked = fields["checked"]
        self.rect = fields["rect"]
        self.font = fields.get("font")  # a static control's font handle, None for other classes

    def __repr__(self):
        return "<%s id=%d %r%s%s%s style=%#x rect=%s>" % (
            self.cls, self.id, self.text, "" if self.visible else " hidden", "" if self.enabled else " disabled",
            "" if self.checked is None else " checked=%d" % self.checked, self.style, self.rect)


class Window:
    """A top-level window as the driver described it when it was found (call
    refresh() for its present state). Fields: hwnd, pid, cls, caption, rect
    and client (screen coordinates), style, exstyle, visible, enabled, owner,
    active, message_box; for message boxes text, icon ("none", "error",
    "question", "warning", "information", "application" or "unknown") and
    buttons (names in order: "ok", "cancel", "yes", ...); default_id (what
    the dialog manager reports, None for none), default_button (the id of
    the button drawn as the default one, None for none), focus_id and
    controls."""

    def __init__(self, session, fields):
        self.session = session
        self.fields = fields
        self.hwnd = fields["hwnd"]
        self.pid = fields["pid"]
        self.cls = fields["class"]
        self.caption = fields["caption"]
        self.rect = fields["rect"]
        self.client = fields["client"]
        self.style = fields["style"]
        self.exstyle = fields["exstyle"]
        self.visible = fields["visible"]
        self.enabled = fields["enabled"]
        self.owner = fields["owner"]
        self.active = fields["active"]
        self.message_box = fields["message_box"]
        self.text = fields.get("text")
        self.icon = fields.get("icon")
        self.buttons = fields.get("buttons")
        self.default_id = fields["default_id"]
        self.default_button = fields["default_button"]
        self.focus_id = fields["focus_id"]
        self.controls = [Control(c) for c in fields["controls"]]

    def control(self, id):
        for c in self.controls:
            if c.id == id:
                return c
        raise HarnessError("no control with id %d in\n%s" % (id, self.describe()))

    def has_control(self, id):
        return any(c.id == id for c in self.controls)

    def describe(self):
        """Everything known about the window, for failure messages."""
        lines = ["%s %r (hwnd %#x, pid %d)%s%s" % (
            self.cls, self.caption, self.hwnd, self.pid, "" if self.visible else " hidden",
            "" if self.enabled else " disabled")]
        lines.append("  rect %s client %s style %#x exstyle %#x owner %#x%s" % (
            self.rect, self.client, self.style, self.exstyle, self.owner, " active" if self.active else ""))
        if self.message_box:
            lines.append("  message box: text %r icon %s buttons %s" % (self.text, self.icon, self.buttons))
        lines.append("  default id %s, default button %s, focus on %s" % (
            self.default_id, self.default_button, self.focus_id))
        lines += ["  %r" % c for c in self.controls]
        return "\n".join(lines)

    def __repr__(self):
        return "<Window %s>" % self.describe()

    # Acting on the window; see the Session methods of the same names.
    def refresh(self):
        return self.session.describe(self)

    def click(self, id):
        self.session.click(self, id)

    def mouse_click(self, id=None, mode="post"):
        self.session.mouse_click(self, id, mode)

    def press_key(self, key, mode="post"):
        self.session.press_key(self, key, mode)

    def close(self):
        self.session.close(self)

    def close_box(self):
        self.session.close_box(self)

    def set_text(self, id, text):
        self.session.set_text(self, id, text)

    def wait_gone(self, timeout=WINDOW_TIMEOUT):
        self.session.wait_gone(self, timeout)

    def screenshot(self, name):
        return self.session.screenshot(self, name)

    def measure_text(self, id):
        return self.session.measure_text(self, id)


def _describe_all(answer):
    """The windows a failed request reports, for its failure message."""
    shown = answer.get("windows", []) + ([answer["window"]] if "window" in answer else [])
    parts = [Window(None, w).describe() for w in shown]
    hidden = answer.get("hidden", [])
    if hidden:
        parts.append("hidden: " + ", ".join("%s %r" % (h["class"], h["caption"]) for h in hidden))
    return "\n".join(parts) if parts else "(no windows)"


# ---------------------------------------------------------------- session ---

class Session:
    """One program under test, driven through one lumbra-driver.exe. Use as a
    context manager: on leaving, a program still running is ended and Windows
    versions set through the session are reset.

        with Session() as s:
            s.start(exe, "-info")
            box = s.wait_window(message_box=True, text="...")
            box.click(IDOK)
            assert s.wait_exit() == 0
    """

    def __init__(self):
        self.env = environment()
        self._versions = set()
        # Files that receive each started program's output (a crash
        # handler's report, for one): kept when not empty.
        self._logs = []
        # The driver's own complaints go to a file: a pipe nobody reads
        # could fill up and stall it.
        self._driver_log = _new_log("lumbra-driver")
        with open(self._driver_log, "wb") as errors:
            self._driver = subprocess.Popen(["wine", str(tool_path("lumbra-driver.exe"))], env=self.env,
                                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=errors)
        self._pending = b""

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close_session()

    def close_session(self):
        if self._driver.poll() is None:
            try:
                self._call("kill")
                for exe in sorted(self._versions):
                    self._call("set_version", exe=exe, version=None)
                self._call("quit")
            except HarnessError:
                pass
            try:
                self._driver.wait(timeout=DRIVER_SLACK)
            except subprocess.TimeoutExpired:
                self._driver.kill()
                self._driver.wait()
        self._driver.stdin.close()
        self._driver.stdout.close()
        for log in self._logs + [self._driver_log]:
            if log.stat().st_size == 0:
                log.unlink()

    def _call(self, cmd, wait=0.0, **args):
        """Sends one request and returns the answer; the driver's own waits
        end first, so its silence beyond them means it hangs."""
        request = dict(args, cmd=cmd)
        try:
            self._driver.stdin.write(json.dumps(request).encode() + b"\n")
            self._driver.stdin.flush()
        except BrokenPipeError:
            raise HarnessError("the driver has ended: %s" % self._driver_stderr()) from None
        deadline = time.monotonic() + wait + DRIVER_SLACK
        fd = self._driver.stdout.fileno()
        while b"\n" not in self._pending:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                raise HarnessError("the driver did not answer %r" % request)
            chunk = os.read(fd, 65536)
            if not chunk:
                raise HarnessError("the driver ended while answering %r: %s" % (request, self._driver_stderr()))
            self._pending += chunk
        line, self._pending = self._pending.split(b"\n", 1)
        return json.loads(line.decode("utf-8"))

    def _driver_stderr(self):
        if self._driver.poll() is None:
            return "(still running)"
        return "exit code %d; %s" % (self._driver.returncode, self._driver_log.read_text(errors="replace"))

    def _do(self, cmd, wait=0.0, **args):
        """A request that must succeed."""
        answer = self._call(cmd, wait, **args)
        if not answer["ok"]:
            raise HarnessError("%s: %s\n%s%s" % (cmd, answer["error"], _describe_all(answer), self._output()))
        return answer

    def _output(self):
        """What the last program printed, for failure messages."""
        if not self._logs or not self._logs[-1].exists():
            return ""
        text = self._logs[-1].read_text(errors="replace")
        return "\noutput of the program (%s):\n%s" % (self._logs[-1], text[:3000]) if text else ""

    # -- the program

    def start(self, exe, args="", cwd=None, cmdline=None):
        """Starts a program: exe is a Linux path, or a Wine path with a drive
        letter ("A:\\SETUP.EXE"); the command line is its quoted Wine path,
        then a blank and args when there are any, unless cmdline gives it
        whole. Returns the process id."""
        exe_wine = str(exe) if _is_wine_path(str(exe)) else wine_path(exe)
        if cmdline is None:
            cmdline = '"%s"' % exe_wine + (" " + args if args else "")
        log = _new_log(exe_wine.rsplit("\\", 1)[-1].rsplit(".", 1)[0])
        self._logs.append(log)
        request = {"exe": exe_wine, "cmdline": cmdline, "log": wine_path(log)}
        if cwd is not None:
            request["cwd"] = wine_path(cwd)
        return self._do("start", **request)["pid"]

    def wait_exit(self, timeout=EXIT_TIMEOUT):
        """Waits for the program to end and returns its exit code; fails, with
        the windows still shown, when it does not end in time."""
        return self._do("wait_exit", timeout, timeout_ms=int(timeout * 1000))["exit_code"]

    def wait_exit_watching(self, timeout=EXIT_TIMEOUT):
        """Waits for the program to end, noting every top-level window it has
        meanwhile (shown or hidden, looked at every 50 ms); returns the exit
        code and the windows, each as "class caption (shown|hidden)"."""
        answer = self._do("wait_exit", timeout, timeout_ms=int(timeout * 1000), watch=True)
        return answer["exit_code"], answer["windows_seen"]

    def kill(self):
        self._do("kill")

    # -- windows

    def wait_window(self, timeout=WINDOW_TIMEOUT, any_process=False, **expected):
        """Waits for the program's next new visible top-level window and
        returns it. Each keyword names a Window field the window must have
        (cls, caption, message_box, text, icon, buttons, ...): a window that
        differs fails the test at once with its full description, as does
        the program's exit or the end of the wait."""
        answer = self._call("wait_window", timeout, timeout_ms=int(timeout * 1000), any_process=any_process)
        if not answer["ok"]:
            want = ", ".join("%s=%r" % kv for kv in sorted(expected.items())) or "any window"
            raise HarnessError("waiting for a window (%s): %s\nwindows now:\n%s%s" % (
                want, answer["error"], _describe_all(answer), self._output()))
        window = Window(self, answer["window"])
        wrong = [(name, getattr(window, name), value) for name, value in sorted(expected.items())
                 if getattr(window, name) != value]
        if wrong:
            raise HarnessError("unexpected window:\n%s\nwhere expected %s" % (
                window.describe(), "; ".join("%s %r (not %r)" % (name, value, have) for name, have, value in wrong)))
        return window

    def windows(self, any_process=False):
        """Every visible top-level window of the program, described."""
        answer = self._do("windows", any_process=any_process)
        return [Window(self, w) for w in answer["windows"]]

    def describe(self, window):
        return Window(self, self._do("describe", hwnd=_hwnd(window))["window"])

    def wait_gone(self, window, timeout=WINDOW_TIMEOUT):
        """Waits until the window is closed or hidden."""
        self._do("wait_gone", timeout, hwnd=_hwnd(window), timeout_ms=int(timeout * 1000))

    # -- acting as the user

    def click(self, window, id):
        """Clicks the button with this id (posted BM_CLICK: returns at once,
        also when the click opens a modal box)."""
        self._do("click", hwnd=_hwnd(window), id=id)

    def mouse_click(self, window, id=None, mode="post"):
        """A left click in the middle of a control (or of the window): "post"
        puts button-down and button-up in the program's queue as input
        messages; "input" moves the real pointer there and clicks."""
        args = {"hwnd": _hwnd(window), "mode": mode}
        if id is not None:
            args["id"] = id
        self._do("mouse_click", **args)

    def press_key(self, window, key, mode="post"):
        """Presses and releases a key ("escape", "return", "tab", "space",
        arrows, "f1", a letter) on the control of the window that has the
        focus: posted, or as real input with mode="input"."""
        self._do("key", hwnd=_hwnd(window), key=key, mode=mode)

    def close(self, window):
        """Posts WM_CLOSE."""
        self._do("close", hwnd=_hwnd(window))

    def close_box(self, window):
        """The close box of the title bar (WM_SYSCOMMAND with SC_CLOSE)."""
        self._do("close_box", hwnd=_hwnd(window))

    def set_text(self, window, id, text):
        self._do("set_text", hwnd=_hwnd(window), id=id, text=text)

    def screenshot(self, window, name):
        """Saves what the window shows as $LUMBRA_BUILD/screenshots/name.png
        and returns that path."""
        SCREENSHOTS.mkdir(parents=True, exist_ok=True)
        png = SCREENSHOTS / (name + ".png")
        with tempfile.TemporaryDirectory(dir=BUILD) as scratch:
            bmp = Path(scratch) / "shot.bmp"
            self._do("screenshot", hwnd=_hwnd(window), path=wine_path(bmp))
            bmp_to_png(bmp, png)
        return png

    def measure_text(self, window, id):
        """How the static control with this id lays out its text, measured in
        the program's own process with the control's font: {"width",
        "height"} of the text word-wrapped at the control's client width
        (DrawText with DT_CALCRECT and DT_WORDBREAK; wider than the client
        when one word is), "line_height" of the font, "missing_glyphs", the
        characters the font cannot draw (shown as empty boxes), and the
        control's "client_width" and "client_height"."""
        answer = self._do("measure_text", hwnd=_hwnd(window), id=id)
        return {key: answer[key] for key in ("width", "height", "line_height", "missing_glyphs", "client_width",
                                             "client_height")}

    # -- the system around the program

    def define_drive(self, letter, folder, type="floppy"):
        """Points a drive letter at a Linux folder ("floppy" on A: and B:,
        "removable", "fixed", "cdrom", "network"; "none" removes it). The
        folder's .windows-label file is the volume label, effective at once:
        redefining the letter is how a test changes disks. Returns what the
        system now reports: {"drive_type": DRIVE_*, "label": str or None}."""
        answer = self._do("define_drive", letter=letter, path=str(Path(folder).resolve()) if folder else "",
                          type=type)
        return {"drive_type": answer["drive_type"], "label": answer["label"]}

    def set_windows_version(self, exe_name, version):
        """Makes Wine report another Windows version ("win31", "win95",
        "nt351", "win7", ...) to programs with this file name; None returns
        to the default. Reset when the session ends."""
        self._do("set_version", exe=exe_name, version=version)
        if version is None:
            self._versions.discard(exe_name)
        else:
            self._versions.add(exe_name)

    def set_registry(self, root, key, name="", value=None):
        """Sets a string value under HKCU or HKCR ("" names the key's default
        value); value None deletes the key and everything under it."""
        args = dict(root=root, key=key, name=name)
        if value is not None:
            args["value"] = value
        self._do("set_registry", **args)


def wait_for(read, expected, timeout=WINDOW_TIMEOUT, what="the value"):
    """Calls read until it returns expected; fails at the deadline naming
    what was awaited and the last value read."""
    deadline = time.monotonic() + timeout
    while True:
        value = read()
        if value == expected:
            return
        if time.monotonic() >= deadline:
            raise HarnessError("%s is still %r, not %r" % (what, value, expected))
        time.sleep(0.05)


def _new_log(stem):
    """A fresh, empty file in LOG_DIR named after stem."""
    LOG_DIR.mkdir(parents=True, exist_ok=True)
    handle, path = tempfile.mkstemp(prefix=stem + "-", suffix=".log", dir=LOG_DIR)
    os.close(handle)
    return Path(path)


def _hwnd(window):
    return window if isinstance(window, int) else window.hwnd


def make_volume(folder, label):
    """A folder that stands for a disk with this volume label."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    (folder / ".windows-label").write_text(label + "\n")
    return folder


# Dialog and message-box ids, as the system defines them.
IDOK, IDCANCEL, IDABORT, IDRETRY, IDIGNORE, IDYES, IDNO = 1, 2, 3, 4, 5, 6, 7


def main(argv):
    if argv[1:] == ["start"]:
        env = start(fixture=True)
        print("wine ready: prefix %s, display %s" % (PREFIX, env["DISPLAY"]))
    elif argv[1:] == ["stop"]:
        stop()
        print("wine stopped")
    else:
        print("usage: harness.py start|stop", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
