#!/usr/bin/env python3
"""The real stub under Wine beside a plain Win32 extractor on zlib (zipx.exe,
and zipx-gui.exe, which also names each file in a window) under the same
Wine, and beside Info-ZIP unzip natively, on the same archives:

  tree-3k    about 3,000 small headers from /usr/include, zip -9
  tree-4k    about 4,000 files of text, headers and manual pages in folders
             of up to 544 files, zip -9
  big-6      one file of about 100 MB (text, source, programs), zip -6
  big-0      the same file stored
  many       65,535 entries: 65,534 entries of one folder, then one file

Each program's start and end is timed on an archive of one small file and
taken off its times. Every time is the best of --repeat runs (at least
three), taken in rounds that run each program once in turn, on the archive
and on the small one. Prints files/s, MB/s, the ratios to zipx.exe and the
start that was taken off.

No archive holds two names that differ only in case: on Windows they are one
file, and the stub would stop at its overwrite question. The self-extractors
are made with overwrite on and run as `/AUTO folder`, as a new user would
run them unattended. A run that leaves a window waiting (a message box, the
dialog) fails the benchmark loudly: it is looked for once a run has lasted
a while, and a run that outlasts its deadline is ended and reported.

Usage: bench/wine_bench.py [--repeat N] [--only NAME,...] [--stub EXE]
  --stub  another stub image (default dist/lumbra-stub.exe)
Needs dist/lumbra-sfx, the stub, Wine and Xvfb (the end-to-end tests'
prefix and display, tests/e2e/harness.py), and, for zipx, the Debian
packages gcc-mingw-w64-i686 and libz-mingw-w64-dev. The data is made once
under build/bench-data/wine (delete it to make it again)."""
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import struct
import zipfile
import zlib
from pathlib import Path

TOP = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(TOP / "tests" / "e2e"))
import harness  # noqa: E402
from bench_data import files  # noqa: E402

ZIPX_SOURCE = TOP.parent / "shared" / "bench" / "zipx.c"
WORK = Path(os.environ.get("LUMBRA_BENCH_DATA", TOP / "build" / "bench-data")) / "wine"
TOOLS = TOP / "build" / "bench-wine"
# Wine cannot make folders under /dev, so every program extracts into the
# temp folder.
SCRATCH = Path(tempfile.gettempdir())

# After this long a run is looked at for windows waiting for an answer;
# after DEADLINE it is ended and the benchmark fails.
LOOK_AFTER = 20.0
LOOK_EVERY = 10.0
DEADLINE = 900.0

ARCHIVES = ["tree-3k", "tree-4k", "big-6", "big-0", "many"]


class Stuck(Exception):
    pass


# ------------------------------------------------------------------ data ---

def safe_name(name):
    # No trailing dot or blank: Windows drops them, and the builder refuses them.
    return re.sub(r"[^A-Za-z0-9._-]", "_", name)[:60].rstrip(". ")


def make_tree_3k(root):
    """Small headers as they lie under /usr/include, less every file whose
    path equals an earlier one's without regard to case."""
    seen = set()
    count = 0
    for path in files("/usr/include", lambda p: p.endswith(".h") and os.path.getsize(p) <= 16384):
        relative = os.path.relpath(path, "/usr/include")
        if relative.lower() in seen or any(part != safe_name(part) for part in relative.split("/")):
            continue
        seen.add(relative.lower())
        target = root / relative
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(path, target)
        count += 1
        if count == 3000:
            break


def make_tree_4k(root):
    """Text, headers and manual pages, 544 to a folder, up to 4,000 files
    and 46 MB."""
    def sources():
        yield from ((p, None) for p in files("/usr/share/doc", lambda p: not p.endswith(".gz")))
        yield from ((p, "gz") for p in files("/usr/share/man", lambda p: p.endswith(".gz")))
        yield from ((p, None) for p in files("/usr/include", lambda p: True))
    count = total = 0
    for path, kind in sources():
        data = gzip.open(path).read() if kind else open(path, "rb").read()
        if not data or len(data) > 200_000:
            continue
        folder = root / ("part%02d" % (count // 544))
        folder.mkdir(parents=True, exist_ok=True)
        (folder / ("%04d-%s" % (count, safe_name(os.path.basename(path))))).write_bytes(data)
        count += 1
        total += len(data)
        if count == 4000 or total >= 46_000_000:
            break


def make_big(path):
    """About 100 MB of text, source and programs in one file."""
    quota = 100_000_000
    with open(path, "wb") as out:
        written = 0
        for pattern in [("/usr/share/doc", lambda p: not p.endswith(".gz")),
                        ("/usr/include", lambda p: True),
                        ("/usr/bin", lambda p: open(p, "rb").read(4) == b"\x7fELF"),
                        ("/usr/lib", lambda p: p.endswith(".so") or ".so." in p)]:
            for source in files(*pattern):
                data = open(source, "rb").read()[:quota - written]
                out.write(data)
                written += len(data)
                if written >= quota:
                    return


def make_many(path):
    """65,534 entries of one folder, then a file in it: every entry but the
    last names a folder that exists already. Written by hand: the count
    65,535 still fits the end record, where Python's zipfile would add a
    ZIP64 one."""
    dos_time, dos_date = 0, (2024 - 1980) << 9 | 1 << 5 | 1
    entries = [(b"many/", b"", 0x10)] * 65534 + [(b"many/last.txt", b"the last entry\n", 0)]
    local, central = bytearray(), bytearray()
    for name, data, attributes in entries:
        crc = zlib.crc32(data)
        offset = len(local)
        local += struct.pack("<IHHHHHIIIHH", 0x04034B50, 10, 0, 0, dos_time, dos_date, crc, len(data), len(data),
                             len(name), 0) + name + data
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 10, 0, 0, dos_time, dos_date, crc, len(data),
                               len(data), len(name), 0, 0, 0, 0, attributes, offset) + name
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central), len(local), 0)
    Path(path).write_bytes(bytes(local + central + end))


def zip_tree(folder, archive, level):
    subprocess.run(["zip", "-q", "-X", "-r", "-%d" % level, str(archive), folder.name], cwd=folder.parent,
                   check=True)


def make_data():
    if (WORK / ".complete").exists():
        return
    shutil.rmtree(WORK, ignore_errors=True)
    WORK.mkdir(parents=True)
    print("making the benchmark data under %s ..." % WORK, flush=True)
    (WORK / "one").mkdir()
    (WORK / "one" / "one.txt").write_text("one small file\n")
    make_tree_3k(WORK / "tree-3k")
    make_tree_4k(WORK / "tree-4k")
    (WORK / "big").mkdir()
    make_big(WORK / "big" / "big.bin")
    # Fixed times, so the archives depend on the contents only.
    subprocess.run(["find", str(WORK), "-exec", "touch", "-h", "-t", "202401010000", "{}", "+"], check=True)
    zip_tree(WORK / "one", WORK / "one.zip", 6)
    zip_tree(WORK / "tree-3k", WORK / "tree-3k.zip", 9)
    zip_tree(WORK / "tree-4k", WORK / "tree-4k.zip", 9)
    zip_tree(WORK / "big", WORK / "big-6.zip", 6)
    zip_tree(WORK / "big", WORK / "big-0.zip", 0)
    make_many(WORK / "many.zip")
    for name in ["one"] + ARCHIVES:
        names = [i.filename.lower() for i in zipfile.ZipFile(WORK / (name + ".zip")).infolist()
                 if not i.filename.endswith("/")]
        if len(names) != len(set(names)):
            raise SystemExit("wine_bench: %s.zip holds names that clash without case" % name)
    (WORK / ".complete").touch()


def build_zipx():
    """zipx.exe and zipx-gui.exe from the peer's source; None when the
    cross compiler or its zlib is missing."""
    TOOLS.mkdir(parents=True, exist_ok=True)
    built = {}
    for name, extra in [("zipx.exe", []), ("zipx-gui.exe", ["-mwindows", "-DGUI"])]:
        exe = TOOLS / name
        if not exe.exists() or exe.stat().st_mtime < ZIPX_SOURCE.stat().st_mtime:
            result = subprocess.run(["i686-w64-mingw32-gcc", "-O2", "-s", "-static"] + extra +
                                    ["-o", str(exe), str(ZIPX_SOURCE), "-lz", "-luser32"],
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            if result.returncode != 0:
                print("wine_bench: %s not built (needs g++-mingw-w64-i686 and libz-mingw-w64-dev):\n%s" %
                      (name, result.stdout.decode(errors="replace")[:2000]))
                return None
        built[name] = exe
    return built


# ---------------------------------------------------------------- timing ---

def waiting_windows():
    """Descriptions of the windows that wait for an answer on the display: a
    message box, or a dialog whose Unzip button is enabled (a run disables
    it, and an unattended run closes the dialog when it ends)."""
    with harness.Session() as session:
        return [w.describe() for w in session.windows(any_process=True)
                if w.message_box or (w.cls == "#32770" and w.has_control(1) and w.control(1).enabled)]


def timed(command, env=None, what=""):
    """Wall time of one run. A run that still goes after LOOK_AFTER is
    looked at for windows every LOOK_EVERY seconds: a message box or a
    dialog on the screen means it waits for a person, which fails the
    benchmark at once. The looks run beside a blocking wait: a wait with a
    time-out polls, at up to 50 ms a step, which blurred every figure."""
    start = time.perf_counter()
    process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    ended = threading.Event()
    stuck = []

    def watch():
        next_look = start + LOOK_AFTER
        while not ended.wait(max(0.0, min(next_look, start + DEADLINE) - time.perf_counter())):
            now = time.perf_counter()
            waiting = waiting_windows() if env is not None else []
            if waiting or now >= start + DEADLINE:
                stuck.append("%s: %s after %.0f s:\n%s" % (
                    what, "waits for an answer" if waiting else "did not end", now - start,
                    "\n".join(waiting) or "(no window shown)"))
                process.kill()
                return
            next_look = now + LOOK_EVERY

    watcher = threading.Thread(target=watch, daemon=True)
    watcher.start()
    code = process.wait()
    elapsed = time.perf_counter() - start
    ended.set()
    watcher.join()
    if stuck:
        if env is not None:
            subprocess.run(["wineserver", "-k"], env=env, timeout=60)
            harness.start()
        raise Stuck(stuck[0])
    if code != 0:
        raise Stuck("%s: exit code %d" % (what, code))
    return elapsed


def best_in_rounds(runs, repeat):
    """The least wall time of each run (the run least disturbed), taken in
    rounds that run each once in turn: when the machine slows down for a
    while, every program has runs inside and outside that while. A run
    longer than a minute is not repeated; a run that gets stuck is reported
    and left out of later rounds. Returns the times and the stuck reports."""
    best, stuck = {}, {}
    for _ in range(repeat):
        for key, run in runs.items():
            if key in stuck or best.get(key, 0) > 60:
                continue
            try:
                seconds = run()
            except Stuck as error:
                stuck[key] = error
                continue
            best[key] = min(best.get(key, seconds), seconds)
    return best, stuck


def fresh_target():
    return Path(tempfile.mkdtemp(prefix="lumbra-wine-bench-", dir=SCRATCH))


def run_wine(program, args, env, what):
    target = fresh_target()
    try:
        return timed(["wine", str(program)] + [a.replace("{out}", harness.wine_path(target)) for a in args], env,
                     what)
    finally:
        shutil.rmtree(target, ignore_errors=True)


def run_unzip(archive):
    target = fresh_target()
    try:
        return timed(["unzip", "-qq", "-o", str(archive), "-d", str(target)], what="unzip " + archive.name)
    finally:
        shutil.rmtree(target, ignore_errors=True)


def main(argv):
    repeat = 3
    only = None
    stub = harness.DIST / "lumbra-stub.exe"
    args = argv[1:]
    while args:
        if args[0] == "--repeat":
            repeat = int(args[1])
        elif args[0] == "--only":
            only = args[1].split(",")
        elif args[0] == "--stub":
            stub = Path(args[1]).resolve()
        else:
            print(__doc__)
            return 2
        args = args[2:]
    make_data()
    zipx = build_zipx()
    env = harness.environment()
    work = Path(tempfile.mkdtemp(prefix="lumbra-wine-bench-"))
    failed = False
    try:
        def sfx(name):
            exe = work / (name + ".exe")
            subprocess.run([str(harness.DIST / "lumbra-sfx"), "make", str(WORK / (name + ".zip")), str(exe),
                            "--stub", str(stub), "--overwrite"] +
                           # The builder takes a count of 65,535 for the mark of a ZIP64 archive.
                           (["--raw"] if name == "many" else []), check=True, stdout=subprocess.DEVNULL)
            return exe

        programs = {}
        sfx_of = {}
        if zipx:
            for key in ("zipx.exe", "zipx-gui.exe"):
                programs[key] = (lambda exe: lambda name: run_wine(
                    exe, [harness.wine_path(WORK / (name + ".zip")), "{out}"], env, exe.name + " on " + name))(
                        zipx[key])
        programs["stub"] = lambda name: run_wine(sfx_of[name], ["/AUTO", "{out}"], env, "the stub on " + name)
        programs["unzip"] = lambda name: run_unzip(WORK / (name + ".zip"))

        sfx_of["one"] = sfx("one")
        print("%-8s %6s %7s  %-13s %8s %10s %9s %8s %8s" % (
            "archive", "files", "MB", "program", "s", "files/s", "MB/s", "/ zipx", "start"))
        for name in ARCHIVES:
            if only and name not in only:
                continue
            infos = [i for i in zipfile.ZipFile(WORK / (name + ".zip")).infolist()]
            count = sum(1 for i in infos if not i.filename.endswith("/"))
            entries = len(infos)
            size = sum(i.file_size for i in infos) / 1e6
            sfx_of[name] = sfx(name)
            # Each program's start is timed in the same rounds as its runs
            # on the archive, so that both come from the same stretch of
            # the machine's time. One file: zipx-gui.exe is zipx.exe.
            keys = [key for key in programs if not (key == "zipx-gui.exe" and name.startswith("big"))]
            runs = {}
            for key in keys:
                for archive in ("one", name):
                    runs[key, archive] = (lambda run, archive: lambda: run(archive))(programs[key], archive)
            best, stuck = best_in_rounds(runs, max(repeat, 3))
            seconds = {}
            for key in keys:
                errors = [stuck[key, a] for a in ("one", name) if (key, a) in stuck]
                if errors:
                    print("\n*** %s\n" % errors[0], flush=True)
                    failed = True
                    continue
                seconds[key] = max(best[key, name] - best[key, "one"], 1e-6)
                ratio = ("%8.2f" % (seconds["zipx.exe"] / seconds[key])) if "zipx.exe" in seconds else "%8s" % "-"
                print("%-8s %6d %7.1f  %-13s %8.3f %10.0f %9.1f %s %8.3f" % (
                    name, entries if name == "many" else count, size, key, seconds[key],
                    (entries if name == "many" else count) / seconds[key], size / seconds[key], ratio,
                    best[key, "one"]), flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failed:
        print("wine_bench: FAILED: a run waited for an answer or did not end (see *** above)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
