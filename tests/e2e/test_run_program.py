"""The self-extractor as an installer's wrapper, as a script or a deployment
tool meets it: the exit code of every kind of ending, the program started
after unzipping (its arguments, its folder, its exit code), the silent run
that shows no window at all, and the temporary folder that lasts as long as
the program and the processes it started."""
import shutil
import unittest
from pathlib import Path

import harness
from harness import IDCANCEL, IDOK, Session, wine_path
from sfx_fixtures import make_sfx, scratch_dir, write_zip

APP = "Lumbra Self-Extractor"
ID_UNZIP, ID_CLOSE, ID_FOLDER = 1, 2, 106


def probe_bytes():
    return harness.tool_path("lumbra-probe.exe").read_bytes()


def damage(exe, target):
    """A copy of the self-extractor whose readme.txt no longer matches its
    CRC: the self-check (which ends before the archive) passes, the run
    fails at that entry, the first of the archive."""
    image = bytearray(Path(exe).read_bytes())
    image[image.index(b"read me\n")] ^= 0x20
    Path(target).write_bytes(bytes(image))
    return Path(target)


def read_log(log):
    """The probe's log as {"cmdline": [...], "cwd": [...], ...}: each kind
    of line with its texts in order."""
    entries = {}
    if log.exists():
        for line in log.read_text(encoding="utf-8").splitlines():
            kind, _, text = line.partition(" ")
            entries.setdefault(kind, []).append(text)
    return entries


class RunProgramTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = scratch_dir("run")
        probe = probe_bytes()
        cls.archive = write_zip(cls.dir / "setup.zip", {
            "readme.txt": b"read me\n",
            "bin/": b"",
            "bin/setup.exe": probe,
            "bin/setup tool.exe": probe,
        })
        cls.small = write_zip(cls.dir / "small.zip", {"a.txt": b"alpha\n", "b.txt": b"beta\n"})

    def fresh(self, name):
        path = self.dir / name
        if path.is_dir():
            shutil.rmtree(path)
        elif path.exists():
            path.unlink()
        return path

    def sfx(self, name, *options, archive=None):
        return make_sfx(archive or self.archive, self.dir / name, *options)

    def log(self, name):
        log = self.fresh(name + ".log")
        return log, "/log=%s" % wine_path(log)

    def run_silently(self, s, exe, args):
        """Starts a silent run and returns its exit code, once it has ended
        without a single window of its own, not even a hidden one."""
        s.start(exe, args)
        code, windows = s.wait_exit_watching()
        self.assertEqual(windows, [], "no window at all, not even a hidden one")
        return code

    # -- exit codes

    def test_exit_codes_of_each_ending(self):
        exe = self.sfx("codes.exe")
        ask = self.sfx("ask.exe", "--message", "Install?", "--message-buttons", "yes-no")
        damaged = damage(exe, self.dir / "damaged.exe")
        corrupt = self.sfx("corrupt.exe", "--set", "stubCrc=+1")
        incomplete = self.sfx("incomplete.exe", "--set", "complete=0")

        def unzip(s, folder):
            dialog = s.wait_window(message_box=False)
            dialog.set_text(ID_FOLDER, wine_path(folder))
            dialog.click(ID_UNZIP)
            return dialog

        def close_at_once(s, folder):
            s.wait_window(message_box=False).click(ID_CLOSE)

        def decline(s, folder):
            s.wait_window(message_box=True, text="Install?").click(7)  # IDNO

        def overwrite_cancel(s, folder):
            folder.mkdir()
            (folder / "readme.txt").write_bytes(b"old\n")
            unzip(s, folder)
            s.wait_window(message_box=True, buttons=["yes", "no", "cancel"]).click(IDCANCEL)

        def keep_and_finish(s, folder):
            folder.mkdir()
            (folder / "readme.txt").write_bytes(b"old\n")
            dialog = unzip(s, folder)
            s.wait_window(message_box=True, buttons=["yes", "no", "cancel"]).click(7)  # No: keep it
            s.wait_window(message_box=True, text="2 file(s) unzipped successfully").click(IDOK)
            dialog.click(ID_CLOSE)

        def error_box(s, folder):
            s.wait_window(message_box=True, icon="error").click(IDOK)

        def failing_run(s, folder):
            unzip(s, folder)
            s.wait_window(message_box=True, icon="error").click(IDOK)

        def info(s, folder):
            s.wait_window(message_box=True, icon="none").click(IDOK)

        def unattended(s, folder):
            pass

        rows = [
            # name, program, arguments, what the user does, exit code
            ("all unzipped", exe, "/AUTO FOLDER", unattended, 0),
            ("a file kept at the user's word", exe, "", keep_and_finish, 0),
            ("-info answered", exe, "-info", info, 0),
            ("Close before a run", exe, "", close_at_once, 255),
            ("No to the startup question", ask, "", decline, 255),
            ("Cancel at the overwrite question", exe, "", overwrite_cancel, 255),
            ("damaged self-extractor", corrupt, "", error_box, 2),
            ("incomplete self-extractor", incomplete, "", error_box, 2),
            ("a data error during the run", damaged, "", failing_run, 2),
        ]
        for name, program, args, act, code in rows:
            with self.subTest(name), Session() as s:
                folder = self.fresh("codes-out")
                s.start(program, args.replace("FOLDER", '"%s"' % wine_path(folder)))
                act(s, folder)
                self.assertEqual(s.wait_exit(), code)

    # -- the program run after unzipping

    def test_program_gets_fixed_and_passed_on_arguments_verbatim(self):
        log, log_arg = self.log("args")
        exe = self.sfx("args.exe", "--run", '"bin/setup tool.exe" %s /exit=7 "fixed two" caf\u00e9' % log_arg)
        folder = self.fresh("args-out")
        target = wine_path(folder)
        app = wine_path(folder / "bin" / "setup tool.exe")
        rows = [
            ("quoted folder, then --", '/AUTO "%s" -- /quiet "two words" caf\u00e9 \u65e5\u672c' % target,
             ' /quiet "two words" caf\u00e9 \u65e5\u672c'),
            ("unquoted folder ends before --", "/AUTO %s -- /x" % target, " /x"),
            ("nothing after --", "/AUTO %s --" % target, ""),
        ]
        for name, args, passed in rows:
            with self.subTest(name), Session() as s:
                self.fresh("args-out")
                self.fresh("args.log")
                s.start(exe, args)
                self.assertEqual(s.wait_exit(), 7, "the program's own exit code")
                entries = read_log(log)
                self.assertEqual(entries.get("cmdline"),
                                 ['"%s" %s /exit=7 "fixed two" caf\u00e9%s' % (app, log_arg, passed)])
                self.assertEqual(entries.get("exe"), [app])
                self.assertEqual([c.rstrip("\\").lower() for c in entries["cwd"]], [target.lower()])
                self.assertEqual((folder / "readme.txt").read_bytes(), b"read me\n")

    def test_program_runs_after_the_dialog_and_without_waiting(self):
        log, log_arg = self.log("nowait")
        exe = self.sfx("nowait.exe", "--run", "bin/setup.exe %s /exit=9 /child=3000" % log_arg, "--run-nowait")
        folder = self.fresh("nowait-out")
        with Session() as s:
            s.start(exe)
            dialog = s.wait_window(message_box=False)
            dialog.set_text(ID_FOLDER, wine_path(folder))
            dialog.click(ID_UNZIP)
            # No result box: the dialog makes way for the program.
            self.assertEqual(s.wait_exit(), 0)
            self.assertNotIn("child-end", read_log(log), "ended without waiting for the program's child")
        harness.wait_for(lambda: read_log(log).get("child-end"), ["1"], what="the child's last line")
        self.assertEqual(read_log(log)["exit"], ["9"])

    def test_nothing_runs_after_a_cancel_or_an_error(self):
        log, log_arg = self.log("never")
        exe = self.sfx("never.exe", "--run", "bin/setup.exe %s" % log_arg)
        damaged = damage(exe, self.dir / "never-damaged.exe")
        for name, program, code in [("Close", exe, 255), ("data error", damaged, 2)]:
            with self.subTest(name), Session() as s:
                folder = self.fresh("never-out")
                s.start(program)
                dialog = s.wait_window(message_box=False)
                if code == 255:
                    dialog.click(ID_CLOSE)
                else:
                    dialog.set_text(ID_FOLDER, wine_path(folder))
                    dialog.click(ID_UNZIP)
                    s.wait_window(message_box=True, icon="error").click(IDOK)
                self.assertEqual(s.wait_exit(), code)
                self.assertFalse(log.exists(), "the program was started")

    def test_an_msi_is_handed_to_msiexec(self):
        # Wine's msiexec refuses a package that is none; what counts is that
        # it was started, by the system folder's path, with /i and the file.
        archive = write_zip(self.dir / "msi.zip", {"pkg/setup.msi": b"not really a package"})
        exe = self.sfx("msi.exe", "--run", "pkg/setup.msi /qn", archive=archive)
        folder = self.fresh("msi-out")
        with Session() as s:
            code = self.run_silently(s, exe, '/SILENT "%s"' % wine_path(folder))
        self.assertNotIn(code, (0, 2, 255), "msiexec's own code, not ours")
        self.assertTrue((folder / "pkg" / "setup.msi").exists())

    # -- silent runs

    def test_silent_run_shows_no_window(self):
        exe = self.sfx("silent.exe", "--message", "Install?", "--message-buttons", "yes-no")
        folder = self.fresh("silent-out")
        with Session() as s:
            code = self.run_silently(s, exe, "/silent %s" % wine_path(folder))
        self.assertEqual(code, 0)
        self.assertEqual((folder / "bin" / "setup tool.exe").read_bytes(), probe_bytes())

    def test_silent_errors_end_with_2_and_leave_nothing_waiting(self):
        damaged = damage(self.sfx("silent-ok.exe"), self.dir / "silent-damaged.exe")
        rows = [
            ("a data error", damaged),
            ("a damaged self-extractor", self.sfx("silent-corrupt.exe", "--set", "stubCrc=+1")),
            ("an incomplete one", self.sfx("silent-incomplete.exe", "--set", "complete=0")),
            ("an encrypted archive", self.sfx("silent-encrypted.exe", "--flags-extra", "0x100")),
        ]
        for name, exe in rows:
            with self.subTest(name), Session() as s:
                folder = self.fresh("silent-error")
                code = self.run_silently(s, exe, "/SILENT %s" % wine_path(folder))
                self.assertEqual(code, 2)

    def test_silent_run_keeps_existing_files_unless_built_to_overwrite(self):
        for name, options, after in [("kept", [], b"old\n"), ("overwritten", ["--overwrite"], b"alpha\n")]:
            with self.subTest(name), Session() as s:
                exe = make_sfx(self.small, self.dir / ("silent-%s.exe" % name), *options)
                folder = self.fresh("silent-existing")
                folder.mkdir()
                (folder / "a.txt").write_bytes(b"old\n")
                code = self.run_silently(s, exe, "/SILENT %s" % wine_path(folder))
                self.assertEqual(code, 0)
                self.assertEqual((folder / "a.txt").read_bytes(), after)
                self.assertEqual((folder / "b.txt").read_bytes(), b"beta\n")

    def test_silent_run_starts_the_program(self):
        log, log_arg = self.log("silent-run")
        exe = self.sfx("silent-run.exe", "--run", "bin/setup.exe %s /exit=3" % log_arg)
        folder = self.fresh("silent-run-out")
        with Session() as s:
            code = self.run_silently(s, exe, "/SILENT %s -- /passive" % wine_path(folder))
        self.assertEqual(code, 3)
        self.assertTrue(read_log(log)["cmdline"][0].endswith(" /exit=3 /passive"), read_log(log))

    # -- the temporary folder

    def test_temporary_folder_outlasts_the_programs_child(self):
        log, log_arg = self.log("temp")
        exe = self.sfx("temp.exe", "--run", "bin/setup.exe %s /exit=5 /child=2000" % log_arg, "--temp")
        for name, args in [("with the meter", ""), ("silent", "/SILENT")]:
            with self.subTest(name), Session() as s:
                self.fresh("temp.log")
                s.start(exe, args)
                code = s.wait_exit(timeout=60)
                entries = read_log(log)
                self.assertEqual(code, 5)
                # The child ended (and found its own file) before the stub did.
                self.assertEqual(entries.get("child-end"), ["1"], entries)
                folder = harness.linux_path(entries["cwd"][0])
                self.assertRegex(folder.name, r"^lumbra-[0-9a-f]{16}$")
                self.assertFalse(folder.exists(), "the temporary folder is removed")

    def test_temporary_folder_is_removed_after_a_failed_run(self):
        log, log_arg = self.log("temp-fail")
        exe = damage(self.sfx("temp-fail.exe", "--run", "bin/setup.exe %s" % log_arg, "--temp"),
                     self.dir / "temp-damaged.exe")
        with Session() as s:
            temp = harness.linux_path(self.temp_folder(s))
            before = set(temp.glob("lumbra-*"))
            self.assertEqual(self.run_silently(s, exe, "/SILENT"), 2)
            self.assertEqual(set(temp.glob("lumbra-*")), before)
            self.assertFalse(log.exists())

    def temp_folder(self, s):
        """The TEMP folder of the prefix's user, as Wine names it."""
        log, log_arg = self.log("where")
        exe = self.sfx("where.exe", "--run", "bin/setup.exe %s" % log_arg, "--temp")
        s.start(exe, "/SILENT")
        s.wait_exit()
        return read_log(log)["cwd"][0].rsplit("\\", 1)[0]


if __name__ == "__main__":
    unittest.main()
