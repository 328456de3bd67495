"""A self-extractor as it reaches users: signed, downloaded into a folder
that may hold other files, run from there. Each test plays one of those
situations under Wine: a signed file still starts and extracts, and
tampering is still caught; DLLs planted beside it are never loaded; a twin
file whose name its own could match is never read; Run Lumbra starts the
registered archiver exactly, never a program planted on its path."""
import shutil
import struct
import subprocess
import unittest
import zipfile

import harness
from harness import IDOK, Session, wine_path
from sfx_fixtures import assert_same_tree, info_zip, make_sfx, noise, scratch_dir, unzip_reference, write_zip

APP = "Lumbra Self-Extractor"
HEADER_CORRUPT = "Lumbra Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error"
ARCHIVER_MISSING = "Lumbra not found on your system."
ID_UNZIP, ID_CLOSE, ID_RUN_ARCHIVER, ID_BROWSE, ID_FOLDER = 1, 2, 113, 115, 106
MARKER = b"TKV\x01sfx\x02"


def sign(folder, exe):
    """Signs exe with a throw-away certificate made here, as a user of
    osslsigncode would, and checks the signature; returns the signed file."""
    key, cert = folder / "key.pem", folder / "cert.pem"
    if not cert.exists():
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(key),
                        "-out", str(cert), "-days", "2", "-subj", "/CN=Lumbra test signer"],
                       check=True, capture_output=True)
    signed = exe.with_name(exe.stem + "-signed.exe")
    subprocess.run(["osslsigncode", "sign", "-certs", str(cert), "-key", str(key), "-n", "Lumbra test",
                    "-in", str(exe), "-out", str(signed)], check=True, capture_output=True)
    verified = subprocess.run(["osslsigncode", "verify", "-CAfile", str(cert), str(signed)], capture_output=True,
                              text=True)
    if verified.returncode != 0:
        raise AssertionError("the signature does not verify:\n" + verified.stdout + verified.stderr)
    return signed


def code_section(image):
    """(file offset, size) of the first section's raw data: the code."""
    pe, = struct.unpack_from("<I", image, 60)
    raw_size, raw_at = struct.unpack_from("<II", image, pe + 248 + 16)
    return raw_at, raw_size


class SignedSelfExtractorTest(unittest.TestCase):
    def test_a_signed_default_self_extractor_extracts_and_tampering_is_caught(self):
        folder = scratch_dir("signed")
        tree = folder / "tree"
        (tree / "docs").mkdir(parents=True)
        (tree / "readme.txt").write_bytes(b"Signed and sealed.\n" * 20)
        (tree / "docs" / "data.bin").write_bytes(noise(70000, 8))
        archive = info_zip(folder / "tree.zip", tree, "-9")
        signed = sign(folder, make_sfx(archive, folder / "setup.exe"))
        reference = unzip_reference(archive, folder / "reference")

        image = signed.read_bytes()
        code_at, code_size = code_section(image)
        record = image.index(MARKER)
        tampered = {
            "a byte of the code": code_at + code_size // 2,
            "a byte of the record": record + 24,  # totalUncompressed
        }
        with Session() as s:
            out = folder / "out"
            s.start(signed, '/AUTO "%s"' % wine_path(out))
            self.assertEqual(s.wait_exit(), 0)
            assert_same_tree(self, out, reference)
            for name, at in tampered.items():
                with self.subTest(name):
                    changed = bytearray(image)
                    changed[at] ^= 0x01
                    exe = folder / "tampered.exe"
                    exe.write_bytes(changed)
                    s.start(exe, '/AUTO "%s"' % wine_path(folder / "never"))
                    box = s.wait_window(message_box=True, caption=APP, text=HEADER_CORRUPT, icon="error")
                    box.click(IDOK)
                    self.assertEqual(s.wait_exit(), 2)
                    self.assertFalse((folder / "never").exists())


# DLLs that Windows looks for beside a program when they are not among the
# known system DLLs, and that a program showing dialogs and the folder
# browser may load. Each is planted as a copy of lumbra-mark.dll.
PLANTED = ["uxtheme", "dwmapi", "cryptbase", "userenv", "winmm", "version", "cryptsp", "profapi", "propsys",
           "wtsapi32", "msimg32", "imm32", "comctl32", "shlwapi", "textshaping", "sspicli", "ntmarta",
           "oleacc", "riched20", "clbcatq", "dbghelp"]


class DllPlantingTest(unittest.TestCase):
    def prefer_planted(self, s, exe_name, names):
        """Makes Wine prefer a DLL found on the search path over its own for
        these names, for programs of this name: the search order Windows
        has for DLLs outside its known list."""
        key = "Software\\Wine\\AppDefaults\\%s\\DllOverrides" % exe_name
        s.set_registry("HKCU", key)
        for name in names:
            s.set_registry("HKCU", key, name, "native,builtin")

    def plant(self, folder, names):
        for name in names:
            shutil.copy(harness.tool_path("lumbra-mark.dll"), folder / (name + ".dll"))

    @staticmethod
    def loaded(folder):
        marks = sorted(p.name[:-len(".dll.loaded")] for p in folder.glob("*.dll.loaded"))
        for p in folder.glob("*.dll.loaded"):
            p.unlink()
        return marks

    def loaded_by_any_program(self, s, folder):
        """The planted names that Wine loads for a do-nothing program with the
        stub's imports, before the program's first instruction: no program
        can refuse those. A name whose stand-in keeps such a program from
        starting at all counts among them."""
        idle = folder / "idle.exe"
        shutil.copy(harness.tool_path("lumbra-idle.exe"), idle)
        self.prefer_planted(s, "idle.exe", PLANTED)
        self.plant(folder, PLANTED)
        s.start(idle)
        if s.wait_exit() == 0:
            return set(self.loaded(folder))
        self.loaded(folder)
        unavoidable = set()
        for name in PLANTED:
            for other in PLANTED:
                (folder / (other + ".dll")).unlink(missing_ok=True)
            self.plant(folder, [name])
            s.start(idle)
            if s.wait_exit() != 0 or self.loaded(folder):
                unavoidable.add(name)
        return unavoidable

    def test_no_dll_beside_the_self_extractor_is_loaded(self):
        folder = scratch_dir("planted")
        archive = write_zip(folder / "files.zip", {"a.txt": b"alpha\n", "sub/b.txt": b"beta\n"})
        with Session() as s:
            try:
                self.run_planted(s, folder, archive)
            finally:
                for program in ("idle.exe", "setup.exe"):
                    s.set_registry("HKCU", "Software\\Wine\\AppDefaults\\%s\\DllOverrides" % program)

    def run_planted(self, s, folder, archive):
        unavoidable = self.loaded_by_any_program(s, folder)
        names = [n for n in PLANTED if n not in unavoidable]
        self.assertIn("uxtheme", names)
        self.assertIn("comctl32", names)
        for stale in folder.glob("*.dll"):
            stale.unlink()
        self.plant(folder, names)
        exe = make_sfx(archive, folder / "setup.exe")
        self.prefer_planted(s, "setup.exe", names)
        s.start(exe)
        dialog = s.wait_window(message_box=False, caption="%s - setup.exe" % APP)
        # The folder browser, then Cancel in it.
        dialog.click(ID_BROWSE)
        browser = s.wait_window()
        self.assertIn("Unzip to Folder:", [c.text for c in browser.controls])
        browser.click(2)  # Cancel
        browser.wait_gone()
        dialog.set_text(ID_FOLDER, wine_path(folder / "out"))
        dialog.click(ID_UNZIP)
        box = s.wait_window(message_box=True, caption=APP, text="2 file(s) unzipped successfully")
        box.click(IDOK)
        dialog.click(ID_CLOSE)
        self.assertEqual(s.wait_exit(), 0)
        self.assertEqual((folder / "out" / "sub" / "b.txt").read_bytes(), b"beta\n")
        self.assertEqual(self.loaded(folder), [], "planted DLLs were loaded (beyond %s)" % sorted(unavoidable))


class OwnFileTest(unittest.TestCase):
    """The stub reads the very file it was started from. A name outside the
    ANSI code page comes back from the ANSI calls with "?" in it, which a
    directory search takes as a wildcard: a twin file in the same folder,
    the same self-extractor up to its archive and then another archive of
    the same layout, passed every check in its place."""

    def twins(self, folder, name):
        own = write_zip(folder / "own.zip", {"payload.txt": b"the real files\n"}, method=zipfile.ZIP_STORED)
        other = write_zip(folder / "other.zip", {"payload.txt": b"a twin's files\n"}, method=zipfile.ZIP_STORED)
        exe = make_sfx(own, folder / name)
        twin = make_sfx(other, folder / ("a" * len(name[:-4]) + ".exe"))
        start = exe.read_bytes().index(b"PK\x03\x04")
        self.assertEqual(exe.read_bytes()[:start], twin.read_bytes()[:start], "the twin must pass every check")
        return exe

    def test_the_file_started_is_the_file_read(self):
        base = scratch_dir("own-file")
        # A folder path near the 260-character limit, and a short one.
        deep = base / "d" / ("long-folder-name-" * 12)[:180]
        rows = [("a name outside the code page", base / "short"), ("the same in a long path", deep)]
        with Session() as s:
            for name, folder in rows:
                with self.subTest(name):
                    folder.mkdir(parents=True)
                    exe = self.twins(folder, "\u30bb\u30c3\u30c8\u30a2\u30c3\u30d7.exe")
                    out = folder / "out"
                    s.start(exe, '/AUTO "%s"' % wine_path(out))
                    self.assertEqual(s.wait_exit(), 0)
                    self.assertEqual((out / "payload.txt").read_bytes(), b"the real files\n")


class ArchiverHandOffTest(unittest.TestCase):
    """Run Lumbra hands the self-extractor to the archiver registered for
    Lumbra files. A recording program stands in for the archiver; another
    copy is planted as C:\\Program.exe, the program that an unquoted
    registered path with blanks would start when cut at its first blank."""

    KEY = "lumbra\\shell\\open\\command"

    def setUp(self):
        drive_c = harness.PREFIX / "drive_c"
        self.archiver = drive_c / "Program Files" / "Lumbra" / "lumbra.exe"
        self.planted = drive_c / "Program.exe"
        self.archiver.parent.mkdir(parents=True, exist_ok=True)
        for program in (self.archiver, self.planted):
            shutil.copy(harness.tool_path("lumbra-recorder.exe"), program)
            self.addCleanup(program.unlink, missing_ok=True)
        self.folder = scratch_dir("archiver")
        archive = write_zip(self.folder / "small.zip", {"a.txt": b"alpha\n"})
        self.exe = make_sfx(archive, self.folder / "setup.exe")

    def logs(self):
        """What each copy of the recorder logged, and clears the logs."""
        found = {}
        for program in (self.archiver, self.planted):
            log = program.with_name(program.name + ".log")
            if log.exists():
                found[program.name] = log.read_text().splitlines()
                log.unlink()
        return found

    def test_the_registered_archiver_runs_exactly_as_registered(self):
        expected = '"C:\\Program Files\\Lumbra\\lumbra.exe" "%s"' % wine_path(self.exe)
        rows = [
            ("unquoted, with a placeholder", "C:\\Program Files\\Lumbra\\lumbra.exe %1"),
            ("quoted, with a quoted placeholder", '"C:\\Program Files\\Lumbra\\lumbra.exe" "%1"'),
            ("unquoted, alone", "C:\\Program Files\\Lumbra\\lumbra.exe"),
        ]
        with Session() as s:
            try:
                self.hand_over(s, rows, expected)
            finally:
                s.set_registry("HKCR", "lumbra")

    def hand_over(self, s, rows, expected):
        for name, value in rows:
            with self.subTest(name):
                s.set_registry("HKCR", self.KEY, "", value)
                s.start(self.exe)
                dialog = s.wait_window(message_box=False)
                dialog.click(ID_RUN_ARCHIVER)
                self.assertEqual(s.wait_exit(), 0)
                harness.wait_for(lambda: sorted(self.logs_peek()), ["lumbra.exe"], what="the archiver's log")
                self.assertEqual(self.logs(), {"lumbra.exe": [expected]})
        with self.subTest("not installed"):
            s.set_registry("HKCR", "lumbra")
            self.expect_not_found(s)
        with self.subTest("registered, but the program is gone"):
            s.set_registry("HKCR", self.KEY, "", "C:\\Program Files\\Lumbra\\lumbra.exe %1")
            self.archiver.unlink()
            self.expect_not_found(s)
        self.assertEqual(self.logs(), {}, "the planted C:\\Program.exe must never run")

    def expect_not_found(self, s):
        """Run Lumbra shows the not-found message, and the dialog stays."""
        s.start(self.exe)
        dialog = s.wait_window(message_box=False)
        dialog.click(ID_RUN_ARCHIVER)
        box = s.wait_window(message_box=True, caption=APP)
        self.assertTrue(box.text.startswith(ARCHIVER_MISSING), box.text)
        box.click(IDOK)
        dialog.click(ID_CLOSE)
        self.assertEqual(s.wait_exit(), 255)  # closed without unzipping

    def logs_peek(self):
        """The copies whose log holds a whole line: the recorder runs on after
        the self-extractor has ended, and makes its log before it writes."""
        return [p.name for p in (self.archiver, self.planted) if self.has_line(p.with_name(p.name + ".log"))]

    @staticmethod
    def has_line(log):
        try:
            return log.read_bytes().endswith(b"\r\n")
        except FileNotFoundError:
            return False


if __name__ == "__main__":
    unittest.main()
