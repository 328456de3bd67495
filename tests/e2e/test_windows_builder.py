"""The builder for Windows, dist/lumbra-sfx.exe, through its command line
under Wine, with paths in Windows form: it makes the same self-extractors
as the Linux builder from an archive (byte for byte, also as a disk set),
packs a folder into a self-extractor that the stub extracts to the same
tree, reports on a file as `info` does, and refuses with the same one-line
messages and exit codes."""
import os
import shutil
import subprocess
import tempfile
import time
import unittest
import zipfile

import harness
from harness import CORPUS, DIST, Session, wine_path
from sfx_fixtures import BUILDER, info_zip, noise, scratch_dir

WINDOWS_BUILDER = DIST / "lumbra-sfx.exe"


def setUpModule():
    for path in (WINDOWS_BUILDER, BUILDER):
        if not path.is_file():
            raise harness.HarnessError("%s is missing: run scripts/build.sh" % path)


def on_windows(*args, cwd=None, builder=WINDOWS_BUILDER):
    """Runs the Windows builder under Wine; output with Windows line ends
    taken back to "\\n". The output goes through files, not pipes: the
    services Wine starts with a program inherit its handles and outlive it,
    and a pipe would stay open until they end."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        result = subprocess.run(["wine", str(builder), *args], env=harness.environment(), cwd=cwd,
                                stdin=subprocess.DEVNULL, stdout=out, stderr=err, timeout=300)
        out.seek(0)
        err.seek(0)
        return (result.returncode, out.read().decode("utf-8").replace("\r\n", "\n"),
                err.read().decode("utf-8").replace("\r\n", "\n"))


def on_linux(*args, cwd=None):
    result = subprocess.run([str(BUILDER), *args], cwd=cwd, capture_output=True, text=True, timeout=300,
                            stdin=subprocess.DEVNULL)
    return result.returncode, result.stdout, result.stderr


class WindowsBuilderTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = scratch_dir("winbuilder")
        tree = cls.tree = cls.dir / "tree"
        (tree / "docs" / "empty").mkdir(parents=True)
        (tree / "readme.txt").write_bytes(b"Read me first.\r\n" * 300)
        (tree / "docs" / "noise.bin").write_bytes(noise(40000, 5))
        (tree / "docs" / "empty.txt").write_bytes(b"")
        stamp = time.mktime((2011, 12, 13, 14, 15, 17, 0, 0, -1))  # an odd second
        os.utime(tree / "readme.txt", (stamp, stamp))
        cls.archive = info_zip(cls.dir / "tree.zip", tree, "-9")
        # Only in the folder: zip keeps such a name in UTF-8 without saying
        # so in the flags, and the builder takes it for code page 437.
        (tree / "docs" / "caf\u00e9.txt").write_bytes(b"a name outside ASCII\n")

    def fresh(self, name):
        folder = self.dir / name
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir()
        return folder

    def test_the_builder_carries_the_same_stub_as_on_linux(self):
        # Copied alone into a folder, it names the stub it carries (the
        # Linux builder's, the one built) and makes the Linux builder's file.
        folder = self.fresh("alone")
        shutil.copy(WINDOWS_BUILDER, folder)
        alone = folder / WINDOWS_BUILDER.name
        code, out, err = on_windows("--version", builder=alone)
        self.assertEqual((code, err), (0, ""))
        linux = on_linux("--version")[1]
        stub_line = [line for line in linux.splitlines() if line.startswith("stub: built in, ")]
        self.assertEqual(len(stub_line), 1, linux)
        self.assertIn(stub_line[0] + "\n", out)
        code, out, err = on_windows("make", wine_path(self.archive), wine_path(folder / "win.exe"), builder=alone)
        self.assertEqual((code, err), (0, ""), out)
        self.assertEqual(on_linux("make", str(self.archive), str(folder / "linux.exe"))[0], 0)
        self.assertEqual((folder / "win.exe").read_bytes(), (folder / "linux.exe").read_bytes())
        self.assertEqual(sorted(p.name for p in folder.iterdir()), sorted([alone.name, "win.exe", "linux.exe"]))

    def test_an_archive_makes_the_same_file_as_on_linux(self):
        # (case, options, output name)
        rows = [
            ("plain", [], "plain.exe"),
            ("texts and flags", ["--title", "Caf\u00e9 Setup", "--folder", "C:\\Program Files\\Lumbra",
                                 "--message", "Go on?", "--message-buttons", "yes-no", "--auto", "--overwrite"],
             "texts.exe"),
        ]
        for name, options, output in rows:
            with self.subTest(name):
                folder = self.fresh("same-" + output[:-4])
                code, out, err = on_windows("make", wine_path(self.archive), wine_path(folder / "win.exe"), *options)
                self.assertEqual((code, err), (0, ""))
                # The Linux builder's file beside it, and its summary with
                # the other path: the same figures and words.
                linux_code, linux_out, linux_err = on_linux("make", str(self.archive), str(folder / "linux.exe"),
                                                            *options)
                self.assertEqual((linux_code, linux_err), (0, ""))
                self.assertTrue(linux_out.startswith("lumbra-sfx: wrote %s: 5 entries, " % (folder / "linux.exe")),
                                linux_out)
                self.assertEqual(out, linux_out.replace(str(folder / "linux.exe"), wine_path(folder / "win.exe")))
                self.assertEqual((folder / "win.exe").read_bytes(), (folder / "linux.exe").read_bytes())

    def test_a_disk_set_is_the_same_as_on_linux(self):
        folder = self.fresh("span")
        (folder / "win").mkdir()
        (folder / "linux").mkdir()
        # Disks a little larger than the stub: the 40 KB archive takes several.
        span = str((DIST / "lumbra-stub.exe").stat().st_size + 5 * 1024)
        code, out, err = on_windows("make", wine_path(self.archive), wine_path(folder / "win" / "SETUP.EXE"),
                                    "--span", span)
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(on_linux("make", str(self.archive), str(folder / "linux" / "SETUP.EXE"), "--span", span)[0],
                         0)
        disks = sorted(p.name for p in (folder / "linux").iterdir())
        self.assertGreaterEqual(len(disks), 2)
        self.assertEqual(sorted(p.name for p in (folder / "win").iterdir()), disks)
        for disk in disks:
            with self.subTest(disk=disk):
                for name in ("SETUP.EXE", ".windows-label"):
                    self.assertEqual((folder / "win" / disk / name).read_bytes(),
                                     (folder / "linux" / disk / name).read_bytes())
                self.assertIn("copy %s" % wine_path(folder / "win" / disk / "SETUP.EXE"), out)

    def test_a_folder_becomes_a_self_extractor_that_extracts_it(self):
        # A relative path with backslashes, from the folder's parent.
        folder = self.fresh("from-folder")
        code, out, err = on_windows("make", "tree", wine_path(folder / "tree.exe"), "--level", "9", cwd=self.dir)
        self.assertEqual((code, err), (0, ""), out)
        self.assertTrue(out.startswith("lumbra-sfx: wrote %s: 5 entries, " % wine_path(folder / "tree.exe")), out)
        with zipfile.ZipFile(folder / "tree.exe") as z:
            self.assertIsNone(z.testzip())
        target = folder / "extracted"
        with Session() as s:
            s.start(folder / "tree.exe", '/AUTO "%s"' % wine_path(target))
            self.assertEqual(s.wait_exit(), 0)
        for path in sorted(self.tree.rglob("*")):
            rel = path.relative_to(self.tree)
            with self.subTest(path=rel.as_posix()):
                got = target / rel
                self.assertEqual(got.is_dir(), path.is_dir())
                if path.is_file():
                    self.assertEqual(got.read_bytes(), path.read_bytes())
                    # The builder writes each file's exact time beside the
                    # DOS one, and the stub restores it to the second.
                    self.assertEqual(int(got.stat().st_mtime), int(path.stat().st_mtime))
        self.assertEqual(len(list(target.rglob("*"))), len(list(self.tree.rglob("*"))))

    def test_a_tree_deeper_than_max_path_packs_as_on_linux(self):
        # Past MAX_PATH the walk reads the long form of the paths: the whole
        # tree goes in, and the file is the Linux builder's, byte for byte.
        folder = self.fresh("deep")
        tree = folder / "tree"
        folders = "/".join("%02d-" % i + "x" * 30 for i in range(8))
        files = {
            folders + "/deep.txt": noise(3000, 8),
            folders + "/\u0433\u043b\u0443\u0431\u043e\u043a\u043e.txt": b"a name outside ASCII\n",
            "\u6f22\u5b57" * 35 + ".txt": b"a name of 214 bytes\n",
        }
        for name, data in files.items():
            (tree / name).parent.mkdir(parents=True, exist_ok=True)
            (tree / name).write_bytes(data)
        (tree / folders / "empty").mkdir()
        self.assertGreater(len(wine_path(tree / folders / "empty")), 300)
        code, out, err = on_windows("make", wine_path(tree), wine_path(folder / "win.exe"))
        self.assertEqual((code, err), (0, ""), out)
        self.assertTrue(out.startswith("lumbra-sfx: wrote %s: 4 entries, " % wine_path(folder / "win.exe")), out)
        self.assertEqual(on_linux("make", str(tree), str(folder / "linux.exe"))[0], 0)
        self.assertEqual((folder / "win.exe").read_bytes(), (folder / "linux.exe").read_bytes())
        with zipfile.ZipFile(folder / "win.exe") as z:
            self.assertEqual(sorted(z.namelist()), sorted(list(files) + [folders + "/empty/"]))

    def test_info_reports_as_on_linux(self):
        folder = self.fresh("info")
        exe = folder / "info.exe"
        self.assertEqual(on_linux("make", str(self.archive), str(exe), "--title", "T")[0], 0)
        code, out, err = on_windows("info", wine_path(exe))
        self.assertEqual((code, err), (0, ""))
        linux = on_linux("info", str(exe))
        self.assertEqual(out.replace(wine_path(exe), str(exe)), linux[1])

    def test_refusals_and_usage_as_on_linux(self):
        folder = self.fresh("refused")
        bad_names = self.fresh("bad-names")
        (bad_names / "docs").mkdir()
        (bad_names / "docs" / "Read.me").write_bytes(b"one\n")
        (bad_names / "docs" / "read.ME").write_bytes(b"the other, the same name on Windows\n")
        crc_wrong = str(CORPUS / "files" / "crc-wrong.zip")
        # (case, arguments with paths as (path, in Windows form), exit code)
        rows = [
            ("damaged archive", ["make", crc_wrong, folder / "out.exe"], 1),
            ("names that differ in case", ["make", bad_names, folder / "out.exe"], 1),
            ("missing archive", ["make", folder / "missing.zip", folder / "out.exe"], 1),
            ("not a self-extractor", ["info", crc_wrong], 1),
            ("unknown option", ["make", crc_wrong, folder / "out.exe", "--bogus"], 2),
            ("--level for an archive", ["make", crc_wrong, folder / "out.exe", "--level", "5"], 2),
        ]
        for name, args, expected in rows:
            with self.subTest(name):
                code, out, err = on_windows(*[wine_path(a) if isinstance(a, (os.PathLike, str)) and
                                              os.path.isabs(str(a)) else str(a) for a in args])
                linux = on_linux(*map(str, args))
                self.assertEqual((code, out), (expected, ""))
                self.assertEqual(linux[0], expected)
                self.assertEqual(err.count("\n"), 1, err)
                # The same text, each with the paths as it was given them.
                text = err
                for a in args:
                    if os.path.isabs(str(a)):
                        text = text.replace(wine_path(a), str(a))
                self.assertEqual(text, linux[2])
                self.assertEqual(os.listdir(folder), [])


if __name__ == "__main__":
    unittest.main()
