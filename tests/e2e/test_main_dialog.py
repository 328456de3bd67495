"""The main dialog as a user meets it: what it shows, where, and what Close,
Escape, the close box, Help, About and Browse do."""
import unittest

from harness import IDOK, Session, wine_path
from sfx_fixtures import make_sfx, scratch_dir, write_zip

APP = "Lumbra Self-Extractor"
SCREEN_WIDTH, SCREEN_HEIGHT = 1024, 768  # the harness's X screen

# The dialog's items: id -> (class, text, visible). Texts the run sets later
# start empty; the hidden check box and the meter start hidden.
ITEMS = {
    105: ("Static", "Unzip to &folder: ", True),
    115: ("Button", "&Browse...", True),
    102: ("Button", "&Overwrite files without prompting", True),
    111: ("Button", "", False),
    1: ("Button", "&Unzip", True),
    113: ("Button", "Run &Lumbra", True),
    2: ("Button", "&Close", True),
    112: ("Button", "&About", True),
    104: ("Button", "&Help", True),
    103: ("Static", "", True),
    109: ("Static", "", True),
    201: ("Meter", "", False),
}
TAB_ORDER = [101, 105, 106, 115, 102, 111, 1, 113, 2, 112, 104, 103, 109, 201]


def description(name):
    return "To unzip all files in %s to the specified folder press the Unzip button." % name


class MainDialogTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = scratch_dir("dialog")
        cls.archive = write_zip(cls.dir / "small.zip", {"a.txt": b"alpha\n"})

    def sfx(self, name, *options):
        return make_sfx(self.archive, self.dir / name, *options)

    def open_dialog(self, session, exe, args=""):
        session.start(exe, args)
        return session.wait_window(message_box=False)

    def test_shows_the_archive_folder_and_commands(self):
        exe = self.sfx("setup.exe", "--folder", "C:\\Program Files\\Sample", "--overwrite")
        with Session() as s:
            dialog = self.open_dialog(s, exe)
            dialog.screenshot("main-dialog-before")
            self.assertEqual(dialog.caption, "%s - setup.exe" % APP)
            self.assertEqual([c.id for c in dialog.controls], TAB_ORDER)
            self.assertEqual(dialog.control(101).text, description("setup.exe"))
            self.assertEqual(dialog.control(106).text, "C:\\Program Files\\Sample")
            for id, (cls, text, visible) in ITEMS.items():
                with self.subTest(item=id):
                    control = dialog.control(id)
                    self.assertEqual((control.cls, control.text, control.visible), (cls, text, visible))
            self.assertEqual(dialog.control(102).checked, 1, "the overwrite flag sets the box")
            self.assertEqual(dialog.default_button, 1)
            self.assertEqual(dialog.focus_id, 106, "the folder field has the focus")
            # Code page 1252 is no Far-East one: every control keeps the
            # template's font (test_far_east shows the other side).
            statics = [dialog.control(i).font for i in (101, 105, 109)]
            self.assertEqual(len(set(statics)), 1, statics)
            self.assertNotIn(statics[0], (None, 0))
            left, top, right, bottom = dialog.rect
            self.assertEqual((left, top), ((SCREEN_WIDTH - (right - left)) // 2,
                                           (SCREEN_HEIGHT - (bottom - top)) // 2), "centred")
            dialog.click(2)
            self.assertEqual(s.wait_exit(), 255)

    def test_overwrite_box_starts_clear_without_the_flag(self):
        with Session() as s:
            dialog = self.open_dialog(s, self.sfx("plain.exe"))
            self.assertEqual(dialog.control(102).checked, 0)
            dialog.click(2)
            self.assertEqual(s.wait_exit(), 255)

    def test_long_names_are_described_but_titled_in_full(self):
        rows = [("24 characters", "x" * 20 + ".exe", "x" * 20 + ".exe"),
                ("25 characters", "y" * 21 + ".exe", "this self-extractor file")]
        for name, file_name, described in rows:
            with self.subTest(name), Session() as s:
                dialog = self.open_dialog(s, self.sfx(file_name))
                self.assertEqual(dialog.control(101).text, description(described))
                self.assertEqual(dialog.caption, "%s - %s" % (APP, file_name))
                dialog.click(2)
                self.assertEqual(s.wait_exit(), 255)

    def test_title_variants(self):
        rows = [
            ("title bar with a title", ["--title", "Sample Setup", "--title-bar"], "Sample Setup"),
            ("title bar, no title", ["--title-bar"], "Setup"),
            ("title without the title bar flag", ["--title", "Sample Setup"], "%s - titled.exe" % APP),
        ]
        for name, options, caption in rows:
            with self.subTest(name), Session() as s:
                dialog = self.open_dialog(s, self.sfx("titled.exe", *options))
                self.assertEqual(dialog.caption, caption)
                dialog.click(2)
                self.assertEqual(s.wait_exit(), 255)

    def test_every_way_to_close_is_a_cancel_with_exit_code_255(self):
        exe = self.sfx("closing.exe")
        ways = {
            "Close button": lambda d: d.click(2),
            "Escape": lambda d: d.press_key("escape"),
            "close box": lambda d: d.close_box(),
        }
        for name, close in ways.items():
            with self.subTest(name), Session() as s:
                close(self.open_dialog(s, exe))
                self.assertEqual(s.wait_exit(), 255)

    def test_help_and_about(self):
        help_text = ('To unzip all files in %s press the "Unzip" button. Files will be unzipped to the '
                     'folder specified in the "Unzip To Folder" field. This folder will be created if it '
                     'does not exist.\n\nYou can also unzip this file with a standard zip utility like '
                     'Lumbra or PKUNZIP.')
        # The help text names the file in full, even past 24 characters.
        name = "a-rather-long-setup-name.exe"
        exe = self.sfx(name)
        with Session() as s:
            dialog = self.open_dialog(s, exe)
            dialog.click(104)
            box = s.wait_window(message_box=True, caption=APP, icon="none", buttons=["ok"])
            self.assertEqual(box.text, help_text % name)
            self.assertEqual(box.owner, dialog.hwnd)
            box.click(IDOK)
            box.wait_gone()
            dialog.click(112)
            box = s.wait_window(message_box=True, caption=APP, icon="none", buttons=["ok"])
            self.assertTrue(box.text.startswith("This self-extracting Zip file was created by\n"), box.text)
            self.assertIn("Lumbra", box.text.split("\n", 1)[1])
            # The texts are packed in the OEM code page (437 here) and shown in
            # the ANSI one (1252): the middle dot, 0xFA in the one and 0xB7 in
            # the other, comes out converted, not as the ANSI reading of 0xFA.
            self.assertIn("lumbra-sfx \u00b7 the builder", box.text)
            self.assertNotIn("\u00fa", box.text)
            self.assertEqual(box.owner, dialog.hwnd)
            box.click(IDOK)
            box.wait_gone()
            dialog.click(2)
            self.assertEqual(s.wait_exit(), 255)

    def test_browse_is_removed_before_the_new_shell(self):
        # NT 3.51 has no folder browser: the button goes, the field stays.
        exe = self.sfx("oldshell.exe")
        with Session() as s:
            s.set_windows_version("oldshell.exe", "nt351")
            dialog = self.open_dialog(s, exe)
            self.assertFalse(dialog.has_control(115))
            self.assertTrue(dialog.control(106).enabled)
            dialog.click(2)
            self.assertEqual(s.wait_exit(), 255)

    def test_browse_opens_the_folder_browser(self):
        with Session() as s:
            dialog = self.open_dialog(s, self.sfx("browse.exe", "--folder", "C:\\kept"))
            dialog.click(115)
            browser = s.wait_window()
            self.assertEqual(browser.owner, dialog.hwnd)
            self.assertIn("Unzip to Folder:", [c.text for c in browser.controls])
            browser.click(2)  # Cancel: the field keeps its text
            browser.wait_gone()
            self.assertEqual(dialog.refresh().control(106).text, "C:\\kept")
            dialog.click(2)
            self.assertEqual(s.wait_exit(), 255)

    def test_dot_is_the_self_extractors_own_folder(self):
        for name, options, args in [("from the strings", ["--folder", "."], ""),
                                    ("from the command line", [], "/AUTO .")]:
            with self.subTest(name), Session() as s:
                exe = self.sfx("dot.exe", *options)
                if args:
                    # /AUTO starts the run at once: watch the result instead.
                    s.start(exe, args)
                    self.assertEqual(s.wait_exit(), 0)
                    self.assertTrue((self.dir / "a.txt").exists())
                    (self.dir / "a.txt").unlink()
                    continue
                dialog = self.open_dialog(s, exe)
                self.assertEqual(dialog.control(106).text, wine_path(self.dir))
                dialog.click(2)
                self.assertEqual(s.wait_exit(), 255)


if __name__ == "__main__":
    unittest.main()
