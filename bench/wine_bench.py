#!/usr/bin/env python3
"""Times the real stub under Wine extracting the benchmark's archives, and
Info-ZIP unzip extracting the same archives, and prints MB/s of output and
the ratios. Wine's own cost of starting and ending a program is measured on
a self-extractor of an empty archive and taken off the stub's time.

Usage: bench/wine_bench.py ARCHIVE.zip... [--repeat N]
Needs dist/lumbra-stub.exe and dist/lumbra-sfx; uses the end-to-end tests'
Wine prefix and display (tests/e2e/harness.py)."""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile
from pathlib import Path

TOP = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(TOP / "tests" / "e2e"))
import harness  # noqa: E402

# Wine cannot make folders under /dev, so both extract into the temp folder.
SCRATCH = Path(tempfile.gettempdir())


def best_of(repeat, run):
    """The least wall time of repeat runs: the run least disturbed."""
    times = []
    for _ in range(repeat):
        times.append(run())
    return min(times)


def timed(command, env=None):
    start = time.perf_counter()
    # A run that shows a box waits for a person: give up rather than hang.
    subprocess.run(command, env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=300)
    return time.perf_counter() - start


def run_stub(exe, env):
    target = Path(tempfile.mkdtemp(prefix="lumbra-wine-bench-", dir=SCRATCH))
    try:
        return timed(["wine", str(exe), "/AUTO", harness.wine_path(target)], env)
    finally:
        shutil.rmtree(target, ignore_errors=True)


def run_unzip(archive):
    target = Path(tempfile.mkdtemp(prefix="lumbra-unzip-bench-", dir=SCRATCH))
    try:
        return timed(["unzip", "-q", "-o", str(archive), "-d", str(target)])
    finally:
        shutil.rmtree(target, ignore_errors=True)


def main(argv):
    repeat = 3
    if "--repeat" in argv:
        at = argv.index("--repeat")
        repeat = int(argv[at + 1])
        argv = argv[:at] + argv[at + 2:]
    archives = [Path(a) for a in argv[1:]]
    env = harness.environment()
    work = Path(tempfile.mkdtemp(prefix="lumbra-wine-bench-"))
    try:
        empty = work / "empty.zip"
        zipfile.ZipFile(empty, "w").close()
        empty_exe = work / "empty.exe"
        subprocess.run([str(harness.DIST / "lumbra-sfx"), "make", str(empty), str(empty_exe)], check=True,
                       stdout=subprocess.DEVNULL)
        start_cost = best_of(repeat, lambda: run_stub(empty_exe, env))
        print("Wine: start and end of a self-extractor of an empty archive: %.3f s" % start_cost)
        print("%-14s %10s %12s %12s %12s %8s" % ("archive", "MB out", "stub s", "stub MB/s", "unzip MB/s",
                                                  "ratio"))
        for archive in archives:
            exe = work / (archive.stem + ".exe")
            subprocess.run([str(harness.DIST / "lumbra-sfx"), "make", str(archive), str(exe)], check=True,
                           stdout=subprocess.DEVNULL)
            size = sum(i.file_size for i in zipfile.ZipFile(archive).infolist()) / 1e6
            stub = best_of(repeat, lambda: run_stub(exe, env))
            unzip = best_of(repeat, lambda: run_unzip(archive))
            stub_rate = size / max(stub - start_cost, 1e-6)
            unzip_rate = size / unzip
            print("%-14s %10.1f %12.3f %12.1f %12.1f %8.2f" % (archive.name, size, stub, stub_rate, unzip_rate,
                                                               stub_rate / unzip_rate))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main(sys.argv)
