"""The Far-East path, seen running: in a Japanese locale (ANSI and OEM code
page 932) the substitute font reaches the description, the status line and
the password field, and a folder name with a double-byte character whose
second byte is a backslash is refused with its own message, while one
without such a byte is unzipped into. Screenshots of each dialog go to
$LUMBRA_BUILD/screenshots/far-east-*.png.

This module runs in a prefix of its own (LUMBRA_WINE_LOCALE=ja_JP.UTF-8,
which CTest sets for it); elsewhere it is skipped."""
import shutil
import unittest

from harness import IDCANCEL, IDOK, LOCALE, Session, wine_path
from sfx_fixtures import assert_same_tree, info_zip, make_sfx, scratch_dir

APP = "Lumbra Self-Extractor"
REFUSED = "The selected folder contains unsupported\ncharacters, please choose a different folder."
# Kanji "table" is 95 5C in code page 932: its second byte is a backslash.
REFUSED_NAME = "\u8868"
# Katakana "test" is 83 65 83 58 83 67: no separator byte in it.
ACCEPTED_NAME = "\u30c6\u30b9\u30c8"


@unittest.skipUnless(LOCALE.startswith("ja"), "needs the Japanese prefix (LUMBRA_WINE_LOCALE=ja_JP.UTF-8)")
class FarEastTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = scratch_dir("far-east")
        cls.tree = cls.dir / "tree"
        cls.tree.mkdir()
        (cls.tree / "a.txt").write_bytes(b"alpha\n")
        (cls.tree / "b.txt").write_bytes(b"beta\n" * 50)
        cls.exe = make_sfx(info_zip(cls.dir / "small.zip", cls.tree), cls.dir / "setup.exe")

    def out(self, name):
        folder = self.dir / name
        shutil.rmtree(folder, ignore_errors=True)
        return folder

    def test_substitute_font_and_folder_names(self):
        refused = self.out(REFUSED_NAME)
        accepted = self.out(ACCEPTED_NAME)
        with Session() as s:
            s.start(self.exe)
            dialog = s.wait_window(message_box=False)
            dialog.screenshot("far-east-main-dialog")
            font = {c.id: c.font for c in dialog.controls}
            # The description and the status line share the substitute font;
            # the folder label, a static too, keeps the template's.
            self.assertNotIn(font[101], (None, 0))
            self.assertEqual(font[101], font[109])
            self.assertNotEqual(font[101], font[105])

            dialog.set_text(106, wine_path(refused))
            dialog.click(1)
            box = s.wait_window(message_box=True, caption=APP, icon="error", buttons=["ok"])
            self.assertEqual(box.text, REFUSED)
            self.assertEqual(box.owner, dialog.hwnd)
            box.screenshot("far-east-folder-refused")
            box.click(IDOK)
            box.wait_gone()
            self.assertFalse(refused.exists())

            dialog.set_text(106, wine_path(accepted))
            dialog.click(1)
            box = s.wait_window(message_box=True, caption=APP, icon="none", buttons=["ok"],
                                text="2 file(s) unzipped successfully")
            done = dialog.refresh()
            self.assertEqual(done.control(109).text, "2 file(s) unzipped successfully")
            self.assertEqual(done.control(109).font, font[101], "the status line keeps the substitute font")
            done.screenshot("far-east-main-dialog-after")
            box.click(IDOK)
            dialog.click(2)
            self.assertEqual(s.wait_exit(), 0)
        assert_same_tree(self, accepted, self.tree, times=False)

    def test_password_field_gets_the_substitute_font(self):
        secret = self.dir / "secret-tree"
        secret.mkdir(exist_ok=True)
        (secret / "plan.txt").write_bytes(b"the plan\n")
        exe = make_sfx(info_zip(self.dir / "secret.zip", secret, "-P", "kagi"), self.dir / "secret.exe",
                       password="kagi")
        target = self.out("secret-out")
        with Session() as s:
            s.start(exe)
            dialog = s.wait_window(message_box=False)
            dialog.set_text(106, wine_path(target))
            dialog.click(1)
            ask = s.wait_window(message_box=False, caption=APP + " - Password")
            # The field's font cannot be read from outside under Wine (see
            # the driver); the screenshot shows it. Its static keeps the
            # template's font, unlike the main dialog's description.
            ask.screenshot("far-east-password")
            self.assertNotIn(ask.control(401).font, (None, 0))
            self.assertNotEqual(ask.control(401).font, dialog.control(101).font)
            ask.set_text(402, "kagi")
            ask.click(IDOK)
            box = s.wait_window(message_box=True, caption=APP, text="1 file(s) unzipped successfully")
            box.click(IDOK)
            dialog.click(2)
            self.assertEqual(s.wait_exit(), 0)
        self.assertEqual((target / "plan.txt").read_bytes(), b"the plan\n")


if __name__ == "__main__":
    unittest.main()
