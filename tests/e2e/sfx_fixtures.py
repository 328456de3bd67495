"""Fixtures for the stub's end-to-end tests: small ZIP archives written with
Python's zipfile or Info-ZIP zip, self-extractors made from them by the real
builder, and the reference extraction by Info-ZIP unzip to compare with."""
import os
import random
import subprocess
import tempfile
import zipfile
from pathlib import Path

from harness import BUILD, DIST

BUILDER = DIST / "lumbra-sfx"


def scratch_dir(prefix):
    """A fresh folder under the build tree (Wine reaches it through Z:)."""
    root = BUILD / "e2e-scratch"
    root.mkdir(parents=True, exist_ok=True)
    return Path(tempfile.mkdtemp(prefix=prefix + "-", dir=root))


def noise(size, seed):
    """Incompressible bytes: a stored or deflated entry of this size really
    takes size bytes to write."""
    return random.Random(seed).randbytes(size)


def write_zip(path, entries, method=zipfile.ZIP_STORED, date_time=(2021, 6, 15, 13, 45, 30)):
    """entries: name -> bytes (a name ending in "/" is a folder entry)."""
    with zipfile.ZipFile(path, "w", method) as archive:
        for name, data in entries.items():
            info = zipfile.ZipInfo(name, date_time)
            info.compress_type = method
            if name.endswith("/"):
                info.external_attr = 0o40755 << 16 | 0x10
            archive.writestr(info, data)
    return Path(path)


def info_zip(path, tree, *options):
    """Zips a folder with Info-ZIP zip, as a user would."""
    # -X: no extra timestamps, so unzip restores the DOS time the stub sees.
    subprocess.run(["zip", "-q", "-r", "-X", *options, str(Path(path).resolve()), "."], cwd=tree, check=True)
    return Path(path)


def make_sfx(archive, output, *options, password=None):
    """Builds a self-extractor with the real builder; fails the test with
    the builder's own message when it refuses. A `password` for the trial
    decode goes in through the environment, as users are asked to give it."""
    env = {k: v for k, v in os.environ.items() if k != "LUMBRA_SFX_PASSWORD"}
    if password is not None:
        env["LUMBRA_SFX_PASSWORD"] = password
    result = subprocess.run([str(BUILDER), "make", str(archive), str(output), *options],
                            capture_output=True, text=True, env=env, stdin=subprocess.DEVNULL)
    if result.returncode != 0:
        raise AssertionError("lumbra-sfx refused %s: %s" % (archive, result.stderr.strip()))
    return Path(output)


def unzip_reference(archive, target):
    """Info-ZIP unzip's extraction of the same archive, to compare trees."""
    subprocess.run(["unzip", "-q", "-o", str(archive), "-d", str(target)], check=True)
    return Path(target)


def tree(root, times=True):
    """{relative path: (kind, bytes, mtime)} for everything under root.
    Folder times are left out: the stub stamps files only."""
    result = {}
    root = Path(root)
    for path in sorted(root.rglob("*")):
        rel = path.relative_to(root).as_posix()
        if path.is_dir():
            result[rel] = ("folder",)
        else:
            stamp = int(path.stat().st_mtime) if times else None
            result[rel] = ("file", path.read_bytes(), stamp)
    return result


def assert_same_tree(test, actual, expected, times=True):
    """The two trees hold the same folders, files, contents and file times."""
    have, want = tree(actual, times), tree(expected, times)
    test.assertEqual(sorted(have), sorted(want), "the trees hold different paths")
    for rel in want:
        with test.subTest(path=rel):
            test.assertEqual(have[rel][0], want[rel][0])
            if want[rel][0] == "file":
                test.assertTrue(have[rel][1] == want[rel][1], "contents of %s differ" % rel)
                test.assertEqual(have[rel][2], want[rel][2], "time of %s differs" % rel)
