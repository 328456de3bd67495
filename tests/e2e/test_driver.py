"""Checks the harness and lumbra-driver.exe against lumbra-fixture.exe, a
small program whose windows and exit codes are known, so that a fault in the
tools is not mistaken for a fault in the stub."""
import struct
import tempfile
import unittest
import zlib
from pathlib import Path

import harness
from harness import IDCANCEL, IDNO, IDOK, IDYES, HarnessError, Session, wait_for

FIXTURE = harness.tool_path("lumbra-fixture.exe")
CAPTION = "Lumbra Fixture"
QUESTION = "Open the dialog?\nThe second line."

# The fixture dialog's controls (tools/driver/fixture_ids.h).
IDC_LABEL, IDC_NAME, IDC_REMEMBER, IDC_PING, IDC_BUSY, IDC_OFF, IDC_STATUS, IDC_HIDDEN = range(101, 109)
# Its exit codes: OK gives 100, plus 50 with the check box ticked, plus the
# name's length; Cancel gives 3.
OK_BASE, REMEMBER_BONUS, CANCELLED = 100, 50, 3
# GetDriveType's answer for a removable disk.
DRIVE_REMOVABLE = 2


def open_dialog(s):
    """Starts the fixture and answers its question with Yes."""
    s.start(FIXTURE)
    s.wait_window(message_box=True, text=QUESTION).click(IDYES)
    return s.wait_window(cls="#32770", caption="Fixture Dialog", message_box=False)


def png_pixels(path):
    """Rows of (r, g, b) tuples of a PNG written by harness.bmp_to_png."""
    data = Path(path).read_bytes()
    width, height = struct.unpack_from(">II", data, 16)
    at, idat = 8, b""
    while at < len(data):
        length, kind = struct.unpack_from(">I4s", data, at)
        if kind == b"IDAT":
            idat += data[at + 8:at + 8 + length]
        at += 12 + length
    raw = zlib.decompress(idat)
    stride = 1 + 3 * width
    return [[tuple(raw[y * stride + 1 + 3 * x:y * stride + 4 + 3 * x]) for x in range(width)] for y in range(height)]


class PathTest(unittest.TestCase):
    def test_linux_and_wine_paths_convert_both_ways(self):
        rows = [
            ("/tmp/a b/x.exe", "Z:\\tmp\\a b\\x.exe"),
            ("/", "Z:\\"),
        ]
        for linux, wine in rows:
            with self.subTest(linux):
                self.assertEqual(harness.wine_path(linux), wine)
                self.assertEqual(harness.linux_path(wine), Path(linux))
        self.assertEqual(harness.linux_path("C:\\windows"), (harness.PREFIX / "drive_c").resolve() / "windows")


class MessageBoxTest(unittest.TestCase):
    def test_question_box_is_described_as_shown(self):
        with Session() as s:
            s.start(FIXTURE)
            box = s.wait_window()
            self.assertTrue(box.message_box, box.describe())
            self.assertEqual(box.caption, CAPTION)
            self.assertEqual(box.text, QUESTION)
            self.assertEqual(box.icon, "question")
            self.assertEqual(box.buttons, ["yes", "no", "cancel"])
            self.assertEqual(box.default_button, IDYES)
            self.assertEqual(box.focus_id, IDYES)
            self.assertEqual(box.owner, 0)
            box.click(IDNO)
            self.assertEqual(s.wait_exit(), IDNO)

    def test_each_way_of_answering_gives_its_exit_code(self):
        rows = [
            ("No button", lambda box: box.click(IDNO), IDNO),
            ("Cancel button", lambda box: box.click(IDCANCEL), IDCANCEL),
            ("Escape key", lambda box: box.press_key("escape"), IDCANCEL),
            ("close box", lambda box: box.close_box(), IDCANCEL),
        ]
        for name, answer, code in rows:
            with self.subTest(name), Session() as s:
                s.start(FIXTURE)
                answer(s.wait_window(message_box=True, text=QUESTION))
                self.assertEqual(s.wait_exit(), code)

    def test_icon_and_buttons_of_each_box(self):
        rows = [
            ("box 1", "error", ["ok"]),
            ("box 2", "warning", ["ok", "cancel"]),
            ("box 3", "information", ["abort", "retry", "ignore"]),
            ("box 4", "question", ["yes", "no"]),
            ("box 5", "none", ["retry", "cancel"]),
        ]
        with Session() as s:
            s.start(FIXTURE, "/icons")
            for text, icon, buttons in rows:
                with self.subTest(text):
                    box = s.wait_window(message_box=True, caption=CAPTION, text=text)
                    self.assertEqual((box.icon, box.buttons), (icon, buttons), box.describe())
                    box.press_key("return")
            self.assertEqual(s.wait_exit(), 0)


class DialogTest(unittest.TestCase):
    def test_dialog_controls_are_described(self):
        rows = [
            # id, class, text, visible, enabled, checked
            (IDC_LABEL, "Static", "&Name:", True, True, None),
            (IDC_NAME, "Edit", "", True, True, None),
            (IDC_REMEMBER, "Button", "&Remember", True, True, 0),
            (IDC_PING, "Button", "&Ping", True, True, None),
            (IDC_BUSY, "Button", "&Busy", True, True, None),
            (IDC_OFF, "Button", "Off", True, False, None),
            (IDC_STATUS, "Static", "", True, True, None),
            (IDC_HIDDEN, "Static", "hidden", False, True, None),
            (IDOK, "Button", "OK", True, True, None),
            (IDCANCEL, "Button", "Cancel", True, True, None),
        ]
        with Session() as s:
            dialog = open_dialog(s)
            self.assertEqual([c.id for c in dialog.controls], [row[0] for row in rows])
            for id, cls, text, visible, enabled, checked in rows:
                with self.subTest(id=id):
                    c = dialog.control(id)
                    self.assertEqual((c.cls, c.text, c.visible, c.enabled, c.checked),
                                     (cls, text, visible, enabled, checked))
            self.assertEqual(dialog.default_id, IDOK)
            self.assertEqual(dialog.default_button, IDOK)
            self.assertEqual(dialog.focus_id, IDC_NAME)
            # Control rectangles are in the dialog's client area: the label
            # lies left of the field, and everything inside the client.
            width = dialog.client[2] - dialog.client[0]
            height = dialog.client[3] - dialog.client[1]
            self.assertLess(dialog.control(IDC_LABEL).rect[2], dialog.control(IDC_NAME).rect[0])
            for c in dialog.controls:
                self.assertTrue(0 <= c.rect[0] < c.rect[2] <= width and 0 <= c.rect[1] < c.rect[3] <= height, c)

    def test_typed_text_and_ticked_box_reach_the_program(self):
        with Session() as s:
            dialog = open_dialog(s)
            dialog.set_text(IDC_NAME, "abcd")
            dialog.click(IDC_REMEMBER)
            wait_for(lambda: dialog.refresh().control(IDC_REMEMBER).checked, 1, what="the check box")
            self.assertEqual(dialog.refresh().control(IDC_NAME).text, "abcd")
            dialog.click(IDOK)
            self.assertEqual(s.wait_exit(), OK_BASE + REMEMBER_BONUS + 4)

    def test_each_way_of_closing_the_dialog_gives_its_exit_code(self):
        rows = [
            ("OK button", lambda d: d.click(IDOK), OK_BASE),
            ("Return key", lambda d: d.press_key("return"), OK_BASE),
            ("Escape key", lambda d: d.press_key("escape"), CANCELLED),
            ("close box", lambda d: d.close_box(), CANCELLED),
            ("WM_CLOSE", lambda d: d.close(), CANCELLED),
        ]
        for name, close, code in rows:
            with self.subTest(name), Session() as s:
                close(open_dialog(s))
                self.assertEqual(s.wait_exit(), code)

    def test_click_that_opens_a_modal_box_returns_at_once(self):
        with Session() as s:
            dialog = open_dialog(s)
            dialog.click(IDC_PING)
            box = s.wait_window(message_box=True, caption=CAPTION, text="Pong", icon="information", buttons=["ok"])
            self.assertEqual(box.owner, dialog.hwnd)
            box.click(IDOK)
            box.wait_gone()
            wait_for(lambda: dialog.refresh().control(IDC_STATUS).text, "Pinged 1", what="the status line")
            dialog.click(IDCANCEL)
            self.assertEqual(s.wait_exit(), CANCELLED)

    def test_mouse_click_reaches_a_loop_that_peeks_at_button_presses(self):
        # The fixture's Busy loop takes only left-button presses from its
        # queue, as a long job's cancel poll does: a posted BM_CLICK would
        # never reach it.
        for mode in ("post", "input"):
            with self.subTest(mode), Session() as s:
                dialog = open_dialog(s)
                dialog.click(IDC_BUSY)
                wait_for(lambda: dialog.refresh().control(IDC_STATUS).text, "Working", what="the status line")
                dialog.mouse_click(IDCANCEL, mode=mode)
                s.wait_window(message_box=True, text="Stop working?", icon="question").click(IDYES)
                wait_for(lambda: dialog.refresh().control(IDC_STATUS).text, "Stopped", what="the status line")
                dialog.click(IDCANCEL)
                self.assertEqual(s.wait_exit(), CANCELLED)

    def test_text_is_measured_as_the_control_lays_it_out(self):
        # The label (40 x 8 units, one line) with texts that fit, wrap to
        # more lines than it has, or hold a word longer than its width.
        rows = [
            ("its own text", "&Name:", True, True),
            ("words that wrap", "one two three four five six", True, False),
            ("one long word", "x" * 40, False, True),
        ]
        with Session() as s:
            dialog = open_dialog(s)
            for name, text, fits_width, fits_height in rows:
                with self.subTest(name):
                    dialog.set_text(IDC_LABEL, text)
                    m = dialog.measure_text(IDC_LABEL)
                    self.assertEqual(m["client_height"], m["line_height"], m)
                    self.assertEqual(m["width"] <= m["client_width"], fits_width, m)
                    self.assertEqual(m["height"] <= m["client_height"], fits_height, m)
            dialog.close_box()
            self.assertEqual(s.wait_exit(), CANCELLED)

    def test_screenshot_shows_the_window(self):
        with Session() as s:
            dialog = open_dialog(s)
            png = dialog.screenshot("fixture-dialog")
            rows = png_pixels(png)
            self.assertEqual((len(rows[0]), len(rows)),
                             (dialog.rect[2] - dialog.rect[0], dialog.rect[3] - dialog.rect[1]))
            # The picture lies where the window is: the client area's
            # background shows at its top and bottom corners alike, and the
            # title bar above it is another colour.
            left, top = dialog.rect[0], dialog.rect[1]
            client_left, client_top, _, client_bottom = dialog.client
            background = rows[client_top - top + 2][client_left - left + 2]
            self.assertEqual(rows[client_bottom - top - 3][client_left - left + 2], background)
            self.assertNotEqual(rows[(client_top - top) // 2][len(rows[0]) // 2], background)
            dialog.close_box()
            self.assertEqual(s.wait_exit(), CANCELLED)


class FailureReportTest(unittest.TestCase):
    def test_unexpected_window_fails_with_its_description(self):
        with Session() as s:
            s.start(FIXTURE)
            with self.assertRaises(HarnessError) as caught:
                s.wait_window(message_box=True, text="Something else")
            self.assertIn(repr(QUESTION), str(caught.exception))
            self.assertIn("buttons ['yes', 'no', 'cancel']", str(caught.exception))

    def test_waiting_for_a_window_after_the_exit_fails_with_the_exit_code(self):
        with Session() as s:
            s.start(FIXTURE)
            s.wait_window(message_box=True).click(IDNO)
            with self.assertRaises(HarnessError) as caught:
                s.wait_window()
            self.assertIn("exited with code %d" % IDNO, str(caught.exception))

    def test_waiting_for_the_exit_of_a_program_that_stays_lists_its_windows(self):
        with Session() as s:
            s.start(FIXTURE)
            s.wait_window(message_box=True)
            with self.assertRaises(HarnessError) as caught:
                s.wait_exit(timeout=0.5)
            self.assertIn(repr(QUESTION), str(caught.exception))


class SystemTest(unittest.TestCase):
    def test_windows_version_per_program(self):
        # GetVersion: the low byte is the major version, the top bit marks
        # the Windows 95 family and Win32s.
        rows = [
            ("win31", 3, True),
            ("win95", 4, True),
            ("nt351", 3, False),
            (None, 6, False),
        ]
        with Session() as s:
            for version, major, old_family in rows:
                with self.subTest(version):
                    s.set_windows_version(FIXTURE.name, version)
                    s.start(FIXTURE, "/version")
                    box = s.wait_window(message_box=True, caption=CAPTION)
                    reported = int(box.text.split()[1], 16)
                    self.assertEqual((reported & 0xFF, bool(reported & 0x80000000)), (major, old_family), box.text)
                    box.click(IDOK)
                    self.assertEqual(s.wait_exit(), 0)

    def test_redefining_a_drive_changes_the_disk_a_running_program_sees(self):
        with tempfile.TemporaryDirectory(dir=harness.BUILD) as scratch, Session() as s:
            first = harness.make_volume(Path(scratch) / "one", "DISK ONE")
            second = harness.make_volume(Path(scratch) / "two", "DISK TWO")
            try:
                self.assertEqual(s.define_drive("A", first), {"drive_type": DRIVE_REMOVABLE, "label": "DISK ONE"})
                s.start(FIXTURE, "/label A")
                box = s.wait_window(message_box=True, text="label [DISK ONE] type 2")
                s.define_drive("A", second)
                box.click(IDOK)
                box = s.wait_window(message_box=True, text="label [DISK TWO] type 2")
                box.click(IDCANCEL)
                self.assertEqual(s.wait_exit(), 0)
            finally:
                s.define_drive("A", None, type="none")


if __name__ == "__main__":
    unittest.main()
