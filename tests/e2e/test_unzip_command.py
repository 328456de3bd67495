"""Unzip from the main dialog, as a user runs it: the folder checks, the
run with its status line and result box, the overwrite questions, cancel
during a run, unattended mode, and a second run in the same process."""
import shutil
import subprocess
import unittest

from harness import IDCANCEL, IDNO, IDOK, IDYES, Session, wine_path
from sfx_fixtures import (assert_same_tree, info_zip, make_sfx, noise, scratch_dir, unzip_reference,
                          write_zip)

APP = "Lumbra Self-Extractor"
ABORT_QUESTION = "Abort unzip operation?"


def overwrite_question(path):
    return "File %s already exists.  Overwrite file?" % path


class UnzipCommandTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = scratch_dir("unzip")
        cls.small = write_zip(cls.dir / "small.zip", {
            "docs/": b"",
            "docs/readme.txt": b"read me\n",
            "a.txt": b"alpha\n",
            "empty.txt": b"",
        })

    def out(self, name):
        folder = self.dir / name
        shutil.rmtree(folder, ignore_errors=True)
        return folder

    def open_dialog(self, session, exe, folder=None):
        session.start(exe)
        dialog = session.wait_window(message_box=False)
        if folder is not None:
            dialog.set_text(106, wine_path(folder))
        return dialog

    def expect_result_box(self, session, dialog, count):
        text = "%d file(s) unzipped successfully" % count
        box = session.wait_window(message_box=True, caption=APP, icon="none", buttons=["ok"], text=text)
        self.assertEqual(box.owner, dialog.hwnd)
        return box

    def test_unzips_into_a_new_folder_like_unzip_does(self):
        tree_dir = self.dir / "tree"
        (tree_dir / "sub" / "deeper").mkdir(parents=True, exist_ok=True)
        (tree_dir / "top.txt").write_bytes(b"top level\n")
        (tree_dir / "sub" / "deeper" / "data.bin").write_bytes(noise(70000, 3))
        (tree_dir / "sub" / "empty.txt").write_bytes(b"")
        subprocess.run(["touch", "-d", "2019-02-03 04:05:06", str(tree_dir / "top.txt")], check=True)
        archive = info_zip(self.dir / "stored.zip", tree_dir, "-0")
        exe = make_sfx(archive, self.dir / "stored.exe")
        target = self.out("new") / "made" / "by" / "the run"  # missing parents too
        with Session() as s:
            dialog = self.open_dialog(s, exe, target)
            dialog.click(1)
            box = self.expect_result_box(s, dialog, 3)
            after = dialog.refresh()
            self.assertEqual(after.control(109).text, "3 file(s) unzipped successfully")
            self.assertEqual(after.default_button, 2, "Close becomes the default button")
            after.screenshot("main-dialog-after")
            box.click(IDOK)
            box.wait_gone()
            self.assertTrue(dialog.refresh().control(1).enabled)
            dialog.click(2)
            self.assertEqual(s.wait_exit(), 0)
        assert_same_tree(self, target, unzip_reference(archive, self.out("new-reference")))

    def test_deflated_tree_of_thousands_of_files(self):
        # zip -9 over 3,000 small files of text, numbers and noise in 30
        # folders: every file, folder and time as unzip gives them.
        source = self.dir / "many"
        shutil.rmtree(source, ignore_errors=True)
        for n in range(3000):
            folder = source / ("dir%02d" % (n % 30))
            folder.mkdir(parents=True, exist_ok=True)
            kind = n % 3
            if kind == 0:
                data = ("line %d of file %d\n" % (n, n) * (n % 50 + 1)).encode()
            elif kind == 1:
                data = b",".join(b"%d" % (i * n % 997) for i in range(n % 400))
            else:
                data = noise(n % 700, n)
            (folder / ("file%04d.txt" % n)).write_bytes(data)
        archive = info_zip(self.dir / "many.zip", source, "-9")
        exe = make_sfx(archive, self.dir / "many.exe")
        target = self.out("many-out")
        with Session() as s:
            dialog = self.open_dialog(s, exe, target)
            dialog.click(1)
            self.expect_result_box(s, dialog, 3000).click(IDOK)
            dialog.click(2)
            self.assertEqual(s.wait_exit(), 0)
        assert_same_tree(self, target, unzip_reference(archive, self.out("many-reference")))

    def test_empty_folder_is_refused(self):
        exe = make_sfx(self.small, self.dir / "nofolder.exe")
        with Session() as s:
            dialog = self.open_dialog(s, exe)
            dialog.set_text(106, "")
            dialog.click(1)
            box = s.wait_window(message_box=True, caption=APP, text="No folder specified.", icon="error",
                                buttons=["ok"])
            self.assertEqual(box.owner, dialog.hwnd)
            box.click(IDOK)
            box.wait_gone()
            after = dialog.refresh()
            self.assertEqual(after.default_button, 2)
            self.assertTrue(after.control(1).enabled)
            dialog.click(2)
            self.assertEqual(s.wait_exit(), 255)  # closed without unzipping

    def test_overwrite_questions(self):
        # Each answer to "already exists" for a.txt, with docs/readme.txt after it.
        exe = make_sfx(self.small, self.dir / "overwrite.exe")
        rows = [
            ("Yes replaces the file", IDYES, b"alpha\n", True),
            ("No keeps the file and goes on", IDNO, b"old\n", True),
            ("Cancel ends the run", IDCANCEL, b"old\n", False),
        ]
        for name, answer, a_after, completes in rows:
            with self.subTest(name), Session() as s:
                target = self.out("overwrite")
                target.mkdir()
                (target / "a.txt").write_bytes(b"old\n")
                dialog = self.open_dialog(s, exe, target)
                dialog.click(1)
                box = s.wait_window(message_box=True, caption=APP, icon="none",
                                    buttons=["yes", "no", "cancel"],
                                    text=overwrite_question(wine_path(target / "a.txt")))
                box.click(answer)
                if completes:
                    self.expect_result_box(s, dialog, 3 if answer == IDYES else 2).click(IDOK)
                    dialog.click(2)
                # Cancel ends the run and the dialog, with no further message,
                # and the exit code tells the cancel.
                self.assertEqual(s.wait_exit(), 0 if completes else 255)
                self.assertEqual((target / "a.txt").read_bytes(), a_after)
                self.assertEqual((target / "empty.txt").exists(), completes)

    def test_click_on_close_during_a_run_asks_first(self):
        # 400 small files, together under the size that shows the meter at
        # once: each file costs a few platform calls under Wine, so the run
        # lasts long enough for the click that follows the Unzip click to
        # reach one of its cancel polls (a single large file would be
        # written before the driver's next request arrives).
        names = ["f%03d.bin" % n for n in range(400)]
        archive = write_zip(self.dir / "many-files.zip", {name: noise(1000, n) for n, name in enumerate(names)})
        exe = make_sfx(archive, self.dir / "cancel.exe")
        for name, answer in [("No lets the run go on", IDNO), ("Yes aborts it", IDYES)]:
            with self.subTest(name), Session() as s:
                target = self.out("cancel")
                dialog = self.open_dialog(s, exe, target)
                dialog.click(1)
                dialog.mouse_click(2)
                box = s.wait_window(message_box=True, caption=APP, text=ABORT_QUESTION, icon="question",
                                    buttons=["yes", "no"])
                self.assertEqual(box.default_button, IDNO)
                during = dialog.refresh()
                self.assertRegex(during.control(109).text, r"^Unzipping f\d{3}\.bin$")
                self.assertFalse(during.control(1).enabled, "Unzip is disabled while the run lasts")
                if answer == IDNO:
                    during.screenshot("main-dialog-during")
                box.click(answer)
                if answer == IDNO:
                    self.expect_result_box(s, dialog, len(names)).click(IDOK)
                    self.assertTrue(dialog.refresh().has_control(2))
                    self.assertEqual(sorted(p.name for p in target.iterdir()), names)
                    dialog.click(2)
                self.assertEqual(s.wait_exit(), 0 if answer == IDNO else 255)
                if answer == IDYES:
                    # The run stopped where it was: the files after it were never made.
                    made = sorted(p.name for p in target.iterdir())
                    self.assertLess(len(made), len(names))
                    self.assertEqual(made, names[:len(made)])

    def test_unattended_runs_end_without_a_result_box(self):
        rows = [
            ("from the flag", ["--auto", "--folder", "FOLDER"], ""),
            ("from /AUTO with a folder", [], "/AUTO FOLDER"),
            ("from /auto with a quoted folder", [], '/auto "FOLDER" ignored words'),
        ]
        for name, options, args in rows:
            with self.subTest(name), Session() as s:
                target = self.out("auto")
                options = [o.replace("FOLDER", wine_path(target)) for o in options]
                exe = make_sfx(self.small, self.dir / "auto.exe", *options)
                s.start(exe, args.replace("FOLDER", wine_path(target)))
                self.assertEqual(s.wait_exit(), 0)
                self.assertEqual((target / "docs" / "readme.txt").read_bytes(), b"read me\n")
                self.assertEqual((target / "a.txt").read_bytes(), b"alpha\n")

    def test_noauto_overrides_the_flag(self):
        target = self.out("noauto")
        exe = make_sfx(self.small, self.dir / "noauto.exe", "--auto", "--folder", wine_path(target))
        with Session() as s:
            s.start(exe, "/NOAUTO")
            dialog = s.wait_window(message_box=False)
            self.assertFalse(target.exists(), "nothing unzipped before Unzip is pressed")
            dialog.click(2)
            self.assertEqual(s.wait_exit(), 255)

    def test_second_run_into_another_folder(self):
        exe = make_sfx(self.small, self.dir / "twice.exe")
        first, second = self.out("first"), self.out("second")
        with Session() as s:
            dialog = self.open_dialog(s, exe, first)
            dialog.click(1)
            self.expect_result_box(s, dialog, 3).click(IDOK)
            dialog.set_text(106, wine_path(second))
            dialog.click(1)
            self.expect_result_box(s, dialog, 3).click(IDOK)
            dialog.click(2)
            self.assertEqual(s.wait_exit(), 0)
        for target in (first, second):
            self.assertEqual((target / "docs" / "readme.txt").read_bytes(), b"read me\n")

    # Files in front of the filler, so that a run lasts for many cancel
    # polls: a run of one file could end before the click that follows the
    # Unzip click reaches the queue.
    LEAD_FILES = 400

    def sfx_with_end_record_at(self, name, offset):
        """A self-extractor whose archive's end record lies at offset: small
        stored files, then one stored filler sized by a first trial build."""
        def build(size):
            entries = {"lead/f%03d.bin" % n: noise(500, n) for n in range(self.LEAD_FILES)}
            entries["fill.bin"] = noise(size, 5)
            archive = write_zip(self.dir / (name + ".zip"), entries)
            exe = make_sfx(archive, self.dir / (name + ".exe"))
            image = exe.read_bytes()
            at = image.index(b"TKV\x01sfx\x02") + 20  # endRecordOffset
            return exe, int.from_bytes(image[at:at + 4], "little")
        exe, found = build(100000)
        exe, found = build(100000 + offset - found)
        self.assertEqual(found, offset)
        return exe

    def test_meter_threshold_is_the_end_records_offset(self):
        # Below 512 KB the meter waits for the timer, whose tick is ignored
        # while the abort question is up; from 512 KB on it shows at once.
        for offset, meter_at_once in [(0x7FFFF, False), (0x80000, True)]:
            with self.subTest(hex(offset)), Session() as s:
                exe = self.sfx_with_end_record_at("threshold", offset)
                dialog = self.open_dialog(s, exe, self.out("threshold"))
                dialog.click(1)
                dialog.mouse_click(2)
                box = s.wait_window(message_box=True, text=ABORT_QUESTION)
                during = dialog.refresh()
                self.assertEqual(during.control(201).visible, meter_at_once)
                self.assertEqual(during.control(109).visible, not meter_at_once)
                box.click(IDNO)
                self.expect_result_box(s, dialog, self.LEAD_FILES + 1).click(IDOK)
                dialog.click(2)
                self.assertEqual(s.wait_exit(), 0)

    def test_large_archive_shows_the_meter(self):
        # An end record beyond 512 KB shows the meter from the start of the run;
        # afterwards both the meter and the status line are hidden. One large
        # file alone is unpacked before a click can arrive, hence the lead files.
        exe = self.sfx_with_end_record_at("large", 0xA0000)
        with Session() as s:
            dialog = self.open_dialog(s, exe, self.out("large"))
            dialog.click(1)
            dialog.mouse_click(2)
            box = s.wait_window(message_box=True, text=ABORT_QUESTION)
            during = dialog.refresh()
            self.assertTrue(during.control(201).visible)
            self.assertFalse(during.control(109).visible)
            during.screenshot("main-dialog-meter")
            box.click(IDNO)
            self.expect_result_box(s, dialog, self.LEAD_FILES + 1).click(IDOK)
            after = dialog.refresh()
            self.assertFalse(after.control(201).visible)
            self.assertFalse(after.control(109).visible)
            self.assertEqual(after.control(109).text,
                             "%d file(s) unzipped successfully" % (self.LEAD_FILES + 1))
            dialog.click(2)
            self.assertEqual(s.wait_exit(), 0)


    def test_password_dialog_asks_before_an_encrypted_run(self):
        # The dialog's template is unpacked from the store each time it is
        # shown: Cancel abandons the run, a second Unzip shows it again, and
        # the right password then unzips the archive.
        tree_dir = self.dir / "secret-tree"
        tree_dir.mkdir(exist_ok=True)
        (tree_dir / "plan.txt").write_bytes(b"the plan\n" * 100)
        (tree_dir / "data.bin").write_bytes(noise(5000, 7))
        archive = info_zip(self.dir / "secret.zip", tree_dir, "-P", "open sesame")
        exe = make_sfx(archive, self.dir / "secret.exe", password="open sesame")
        target = self.out("secret")
        with Session() as s:
            dialog = self.open_dialog(s, exe, target)
            dialog.click(1)
            ask = s.wait_window(message_box=False, caption=APP + " - Password")
            self.assertEqual(ask.owner, dialog.hwnd)
            self.assertEqual(ask.control(401).text.replace("\r\n", "\n"),
                             "This self-extracting Zip file is password protected.\n\nPlease type the &password:")
            self.assertEqual(ask.control(402).style & 0x20, 0x20, "the field masks what is typed")
            self.assertEqual([ask.control(i).text for i in (1, 2)], ["OK", "Cancel"])
            ask.click(IDCANCEL)
            ask.wait_gone()
            self.assertFalse(target.exists())
            dialog.click(1)
            ask = s.wait_window(message_box=False, caption=APP + " - Password")
            ask.set_text(402, "open sesame")
            ask.click(IDOK)
            self.expect_result_box(s, dialog, 2).click(IDOK)
            dialog.click(2)
            self.assertEqual(s.wait_exit(), 0)
        # Contents and names; the times have the DOS clock's 2-second steps.
        assert_same_tree(self, target, tree_dir, times=False)


if __name__ == "__main__":
    unittest.main()
