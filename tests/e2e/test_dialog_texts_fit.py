"""Every text of the main dialog and the password dialog shows whole: each
static control's text, word-wrapped at the control's width in the control's
own font (measured inside the program by the driver), fits the control, and
the font has a glyph for each of its characters (none is drawn as an empty
box). On a double-byte system the dialogs get other fonts than on a Western
one, so CTest runs this module in the default prefix (code page 1252) and
in Japanese (932), Korean (949) and Chinese (936, 950) ones. Screenshots go to
$LUMBRA_BUILD/screenshots/texts-fit-<code page>-*.png."""
import unittest

from harness import IDOK, LOCALE, Session, wine_path
from sfx_fixtures import info_zip, make_sfx, scratch_dir

APP = "Lumbra Self-Extractor"
CODE_PAGE = {"ja_JP": "932", "ko_KR": "949", "zh_CN": "936", "zh_TW": "950"}.get(LOCALE[:5], "1252")

# Names of the self-extractor, as the description shows them: a short one,
# the longest one it names (24 characters), and one it replaces by "this
# self-extractor file".
NAMES = [
    ("short", "setup.exe"),
    ("longest named", "sample-setup-2026-12.exe"),
    ("replaced", "sample-setup-2026-12-a.exe"),
]
# Ten double-byte characters and ".exe": 24 bytes, still named.
DOUBLE_BYTE_NAMES = {
    "932": "\u65e5\u672c\u8a9e\u306e\u30bb\u30c3\u30c8\u30a2\u30c3\u30d7.exe",  # 日本語のセットアップ
    "949": "\ud55c\uad6d\uc5b4\uc124\uce58\ud504\ub85c\uadf8\ub7a8\uc785.exe",  # 한국어설치프로그램입
    "936": "\u7b80\u4f53\u4e2d\u6587\u5b89\u88c5\u7a0b\u5e8f\u6587\u4ef6.exe",  # 简体中文安装程序文件
    "950": "\u7e41\u9ad4\u4e2d\u6587\u5b89\u88dd\u7a0b\u5f0f\u6a94\u6848.exe",  # 繁體中文安裝程式檔案
}
if CODE_PAGE in DOUBLE_BYTE_NAMES:
    NAMES.append(("longest named, double-byte", DOUBLE_BYTE_NAMES[CODE_PAGE]))


class DialogTextsFitTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = scratch_dir("texts-fit")
        tree = cls.dir / "tree"
        tree.mkdir()
        (tree / "a.txt").write_bytes(b"alpha\n")
        (tree / "b.txt").write_bytes(b"beta\n")
        cls.archive = info_zip(cls.dir / "small.zip", tree)
        cls.secret = info_zip(cls.dir / "secret.zip", tree, "-P", "kagi")

    def assert_texts_fit(self, window, ids):
        for id in ids:
            text = window.control(id).text
            with self.subTest(control=id, text=text):
                m = window.measure_text(id)
                self.assertLessEqual(m["width"], m["client_width"], m)
                self.assertLessEqual(m["height"], m["client_height"], m)
                self.assertEqual(m["missing_glyphs"], 0, m)

    def test_main_dialog_texts_fit(self):
        for case, name in NAMES:
            with self.subTest(case):
                exe = make_sfx(self.archive, self.dir / name)
                target = self.dir / ("out-" + name)
                with Session() as s:
                    s.start(exe)
                    dialog = s.wait_window(message_box=False)
                    description = dialog.control(101).text
                    self.assertTrue(description.endswith(" press the Unzip button."), description)
                    self.assertEqual(name in description, case != "replaced", description)
                    slug = case.replace(",", "").replace(" ", "-")
                    dialog.screenshot("texts-fit-%s-main-dialog-%s" % (CODE_PAGE, slug))
                    self.assert_texts_fit(dialog, [101, 105])
                    dialog.set_text(106, wine_path(target))
                    dialog.click(1)
                    box = s.wait_window(message_box=True, caption=APP, text="2 file(s) unzipped successfully")
                    done = dialog.refresh()
                    self.assertEqual(done.control(109).text, "2 file(s) unzipped successfully")
                    self.assert_texts_fit(done, [101, 105, 109])
                    if case == "short":
                        done.screenshot("texts-fit-%s-main-dialog-after" % CODE_PAGE)
                    box.click(IDOK)
                    dialog.click(2)
                    self.assertEqual(s.wait_exit(), 0)

    def test_password_dialog_texts_fit(self):
        exe = make_sfx(self.secret, self.dir / "secret.exe", "--password", "kagi")
        with Session() as s:
            s.start(exe)
            dialog = s.wait_window(message_box=False)
            dialog.set_text(106, wine_path(self.dir / "secret-out"))
            dialog.click(1)
            ask = s.wait_window(message_box=False, caption=APP + " - Password")
            ask.screenshot("texts-fit-%s-password" % CODE_PAGE)
            self.assertIn("Please type the &password:", ask.control(401).text)
            self.assert_texts_fit(ask, [401])
            ask.click(2)
            ask.wait_gone()
            dialog.click(2)
            self.assertEqual(s.wait_exit(), 255)  # no run completed: cancelled


if __name__ == "__main__":
    unittest.main()
