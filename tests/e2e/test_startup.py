"""The stub's start-up as a user meets it: every way it ends before its
dialog (a refused, damaged, incomplete or changed file, "-info", an old
Windows, a startup message answered No, a missing first disk), each with its
exact message, caption, icon and buttons, and exit code 0 every time; and
the dialog, by its title, once every check has passed (what the dialog does
is test_main_dialog's subject)."""
import shutil
import struct
import unittest
import zipfile

import harness
from harness import IDABORT, IDCANCEL, IDNO, IDOK, IDYES, Session
from sfx_fixtures import BUILDER, make_sfx, scratch_dir, write_zip

STUB = harness.DIST / "lumbra-stub.exe"

CAPTION = "Lumbra Self-Extractor"
HEADER_CORRUPT = "Lumbra Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error"
DAMAGED = ("Zip file is damaged, truncated, or has been changed since it was created.   "
           "If you downloaded this file, try downloading again.")
INCOMPLETE = "This is an incomplete self-extractor;\nplease re-create the file and try again."
OLD_WINDOWS = "This 32-bit self-extracting Zip file requires Windows 95, 98 or NT"
NO_LABEL = "The disk in the drive appears to be\nmissing or has an incorrect label.\nInsert disk number 1."
OTHER_DISK = "Please insert disk 1 in drive A:."
# Two characters outside ASCII that code page 1252 holds: the text must
# come through the builder and the stub unchanged.
INFO = "Lumbra test archive \u2013 caf\u00e9 edition"
STARTUP = "Welcome to the test archive.\nPress a button."

# Ids of the main dialog's Close and Browse buttons.
ID_CLOSE, ID_BROWSE = 2, 115
# The record's marker; the record's fields follow it (see SfxParamRecord).
MARKER = b"TKV\x01sfx\x02"
# Flags the builder has no option for.
FLAG_OK_CANCEL, FLAG_SPANNED = 0x100000, 0x1000


def setUpModule():
    for path in (BUILDER, STUB):
        if not path.is_file():
            raise harness.HarnessError("%s is missing: build the stub and the builder first" % path)


class Message:
    """A start-up exit: the box the user sees before the program ends."""

    def __init__(self, text, icon):
        self.text, self.icon = text, icon

    def __repr__(self):
        return "Message(%r, %s)" % (self.text, self.icon)


# The outcome of a start-up that passes every check.
DIALOG = "main dialog"

HEADER_CORRUPT_BOX = Message(HEADER_CORRUPT, "error")
DAMAGED_BOX = Message(DAMAGED, "error")
INCOMPLETE_BOX = Message(INCOMPLETE, "error")
OLD_WINDOWS_BOX = Message(OLD_WINDOWS, "none")
INFO_BOX = Message(INFO, "none")


class Layout:
    """Where things are in a self-extractor file: the PE headers, the
    sections and the parameter record with its offsets."""

    def __init__(self, image):
        self.pe, = struct.unpack_from("<I", image, 60)
        self.optional = self.pe + 24
        self.entry_point_at = self.optional + 16
        self.checksum_at = self.optional + 64
        self.dll_characteristics_at = self.optional + 70
        self.section_table = self.pe + 248
        count, = struct.unpack_from("<H", image, self.pe + 6)
        self.sections = []
        for i in range(count):
            name, vsize, _, raw_size, raw_at = struct.unpack_from("<8sIIII", image, self.section_table + 40 * i)
            self.sections.append((name.rstrip(b"\0"), vsize, raw_size, raw_at))
        self.record = image.index(MARKER)
        # archiveOffset, stringsOffset and endRecordOffset follow the marker
        # and the stored checksum.
        self.archive, self.strings, self.end_record = struct.unpack_from("<III", image, self.record + 12)

    def padding(self):
        """A byte of a section's file alignment padding: covered by the
        checksum, never loaded."""
        for name, vsize, raw_size, raw_at in self.sections[:-1]:
            if raw_at and raw_size > vsize:
                return raw_at + vsize
        raise AssertionError("no section of the stub has padding: %r" % self.sections)


def flip(offset_of):
    """A change of one byte at offset_of(layout)."""
    def patch(image, layout):
        image[offset_of(layout)] ^= 0x01
    return patch


def cut(length_of):
    """The file cut short after length_of(layout) bytes."""
    def patch(image, layout):
        del image[length_of(layout):]
    return patch


def move_pe_headers(image, layout):
    """Moves the PE headers 8 bytes up, into the free room behind the section
    table, and points e_lfanew at them: the image still loads, but the
    checked range that starts after the headers now starts 8 bytes later."""
    end = layout.section_table + 40 * len(layout.sections)
    image[layout.pe + 8:end + 8] = image[layout.pe:end]
    image[layout.pe:layout.pe + 8] = bytes(8)
    struct.pack_into("<I", image, 60, layout.pe + 8)


def jump_to_entry_from_dos_stub(image, layout):
    """Points AddressOfEntryPoint at a jump to the real entry, written over
    the DOS header's reserved words (mapped with the headers, which are made
    executable by clearing the NX-compatible flag; the stub has no DOS
    program, its PE header follows right after): the program still starts,
    but its image no longer says what the record says."""
    trampoline = 0x28  # e_res2: 20 bytes no loader reads
    entry, = struct.unpack_from("<I", image, layout.entry_point_at)
    image[trampoline] = 0xE9  # jmp rel32
    struct.pack_into("<i", image, trampoline + 1, entry - (trampoline + 5))
    struct.pack_into("<I", image, layout.entry_point_at, trampoline)
    flags, = struct.unpack_from("<H", image, layout.dll_characteristics_at)
    struct.pack_into("<H", image, layout.dll_characteristics_at, flags & ~0x100)


class StartupTest(unittest.TestCase):
    def setUp(self):
        self.scratch = scratch_dir("startup")
        self.archive = write_zip(self.scratch / "fixture.zip", {
            "readme.txt": b"A small entry.\n",
            "docs/notes.txt": b"Deflated text. " * 40,
        }, method=zipfile.ZIP_DEFLATED)

    def tearDown(self):
        shutil.rmtree(self.scratch, ignore_errors=True)

    def build(self, name, *options, patch=None):
        """A self-extractor of the fixture archive with the info text,
        optionally changed after building by patch(image, layout)."""
        out = make_sfx(self.archive, self.scratch / name, "--info", INFO, *options)
        if patch:
            image = bytearray(out.read_bytes())
            patch(image, Layout(image))
            out.write_bytes(image)
        return out

    def expect(self, s, outcome, exe_name):
        """Waits for what a start-up ends with, answers it as the user would
        (OK, or Close in the dialog) and checks the exit code: 0 after the
        information text, 255 after Close (nothing was unzipped), 2 after a
        refusal."""
        if outcome == DIALOG:
            self.expect_dialog(s, exe_name).click(ID_CLOSE)
        else:
            box = s.wait_window(message_box=True, caption=CAPTION, text=outcome.text, icon=outcome.icon,
                                buttons=["ok"])
            # No window exists during start-up, so no box has an owner.
            self.assertEqual(box.owner, 0, box.describe())
            box.click(IDOK)
        refusals = (HEADER_CORRUPT_BOX, DAMAGED_BOX, INCOMPLETE_BOX, OLD_WINDOWS_BOX)
        self.assertEqual(s.wait_exit(), 255 if outcome == DIALOG else 2 if outcome in refusals else 0)

    def expect_dialog(self, s, exe_name):
        return s.wait_window(cls="#32770", message_box=False, caption="%s - %s" % (CAPTION, exe_name))

    def run_rows(self, rows):
        """Rows of (name, builder options, patch, command tail, outcome)."""
        with Session() as s:
            for name, options, patch, tail, outcome in rows:
                with self.subTest(name):
                    exe = self.build("startup.exe", *options, patch=patch)
                    s.start(exe, tail)
                    self.expect(s, outcome, exe.name)

    def test_checksum_covers_the_stub_and_its_strings(self):
        header_regions = [
            ("DOS header", flip(lambda at: 2)),
            ("DOS stub", flip(lambda at: 0x4E)),
            ("PE checksum", flip(lambda at: at.checksum_at)),
        ]
        covered_regions = [
            ("section table", flip(lambda at: at.section_table + 1)),
            ("code section padding", flip(lambda at: at.padding())),
            ("record marker", flip(lambda at: at.record)),
            ("stored checksum", flip(lambda at: at.record + 8)),
            ("total size in the record", flip(lambda at: at.record + 24)),
            ("reserved bytes of the record", flip(lambda at: at.record + 32)),
            ("parameter strings", flip(lambda at: at.archive - 2)),
        ]
        rows = [("unchanged", [], None, "", DIALOG)]
        rows += [("from byte 0: " + name, ["--crc-whole-image"], patch, "", HEADER_CORRUPT_BOX)
                 for name, patch in header_regions + covered_regions]
        # After the headers is the builder's default, and its option says so.
        for options in ([], ["--crc-after-headers"]):
            rows += [("after the headers %s: %s" % (options, name), options, patch, "", DIALOG)
                     for name, patch in header_regions]
            rows += [("after the headers %s: %s" % (options, name), options, patch, "", HEADER_CORRUPT_BOX)
                     for name, patch in covered_regions]
        rows += [
            ("after the headers: e_lfanew moved", [], move_pe_headers, "", HEADER_CORRUPT_BOX),
            ("no checksum: code section padding", ["--no-crc"], flip(lambda at: at.padding()), "", DIALOG),
            ("no checksum: parameter strings", ["--no-crc"], flip(lambda at: at.archive - 2), "", DIALOG),
        ]
        self.run_rows(rows)

    def test_damaged_file_is_refused(self):
        self.run_rows([
            ("entry point in the record changed", ["--set", "entryPoint=+1"], None, "", DAMAGED_BOX),
            ("entry point in the image changed, checksum after the headers", [],
             jump_to_entry_from_dos_stub, "", DAMAGED_BOX),
            ("entry point in the image changed, checksum from byte 0", ["--crc-whole-image"],
             jump_to_entry_from_dos_stub, "", HEADER_CORRUPT_BOX),
            ("end record one byte later", ["--set", "endRecordOffset=+1"], None, "", DAMAGED_BOX),
            ("end record one byte earlier", ["--set", "endRecordOffset=-1"], None, "", DAMAGED_BOX),
            ("end record not checked", ["--set", "endRecordOffset=0"], None, "", DIALOG),
            ("cut inside the end record", [], cut(lambda at: at.end_record + 2), "", DAMAGED_BOX),
            ("cut inside the archive", [], cut(lambda at: at.archive + 16), "", DAMAGED_BOX),
            ("cut inside the parameter strings", [], cut(lambda at: at.strings + 2), "", HEADER_CORRUPT_BOX),
            ("incomplete", ["--set", "complete=0"], None, "", INCOMPLETE_BOX),
        ])

    def test_info_option(self):
        with Session() as s:
            exe = self.build("info.exe")
            wine_exe = harness.wine_path(exe)
            self.assertNotIn(" ", wine_exe, "the unquoted rows need a path without blanks")
            rows = [
                ("quoted name, -info", '"%s" -info' % wine_exe, INFO_BOX),
                ("inside a longer word", '"%s" /x-infoy' % wine_exe, INFO_BOX),
                ("unquoted name, -info", "%s -info" % wine_exe, INFO_BOX),
                ("upper case", '"%s" -INFO' % wine_exe, DIALOG),
                ("slash", '"%s" /info' % wine_exe, DIALOG),
                ("quoted name alone", '"%s"' % wine_exe, DIALOG),
                ("unquoted name alone", wine_exe, DIALOG),
            ]
            for name, cmdline, outcome in rows:
                with self.subTest(name):
                    s.start(exe, cmdline=cmdline)
                    self.expect(s, outcome, exe.name)

    def test_info_without_parameter_strings_is_empty(self):
        with Session() as s:
            exe = self.build("nostrings.exe", "--set", "stringsOffset=0")
            s.start(exe, "-info")
            self.expect(s, Message("", "none"), exe.name)

    def test_checks_come_in_order(self):
        # Damage is found before "-info" is answered, "-info" before the
        # Windows version is looked at, and the version before completeness
        # and the startup message.
        rows = [
            ("-info on a damaged file", ["--set", "entryPoint=+1"], "-info", None, DAMAGED_BOX),
            ("-info on an incomplete file", ["--set", "complete=0"], "-info", None, INFO_BOX),
            ("-info on Win32s", [], "-info", "win31", INFO_BOX),
            ("incomplete file on Win32s", ["--set", "complete=0"], "", "win31", OLD_WINDOWS_BOX),
            ("startup message on Win32s", ["--message", STARTUP], "", "win31", OLD_WINDOWS_BOX),
            ("startup message of an incomplete file", ["--message", STARTUP, "--set", "complete=0"], "", None,
             INCOMPLETE_BOX),
        ]
        with Session() as s:
            for name, options, tail, version, outcome in rows:
                with self.subTest(name):
                    exe = self.build("order.exe", *options)
                    s.set_windows_version(exe.name, version)
                    s.start(exe, tail)
                    self.expect(s, outcome, exe.name)

    def test_windows_version(self):
        # What Wine reports as "win31" is what Win32s on Windows 3.1 reports:
        # the top bit of GetVersion set and major version 3. Windows NT 3.51
        # runs the stub, but without the folder browser of the newer shell.
        rows = [
            ("win31", OLD_WINDOWS_BOX, None),
            ("win95", DIALOG, True),
            ("win98", DIALOG, True),
            ("nt351", DIALOG, False),
            ("nt40", DIALOG, True),
            (None, DIALOG, True),
        ]
        with Session() as s:
            exe = self.build("version.exe")
            for version, outcome, browse in rows:
                with self.subTest(version or "Wine's default"):
                    s.set_windows_version(exe.name, version)
                    s.start(exe)
                    if outcome == DIALOG:
                        dialog = self.expect_dialog(s, exe.name)
                        self.assertEqual(dialog.has_control(ID_BROWSE), browse, dialog.describe())
                        dialog.click(ID_CLOSE)
                        self.assertEqual(s.wait_exit(), 255)
                    else:
                        self.expect(s, outcome, exe.name)

    def test_startup_message(self):
        title = "Setup of the test archive"
        rows = [
            # name, builder options, button pressed, buttons shown, caption, goes on
            ("OK only", [], IDOK, ["ok"], CAPTION, True),
            ("Yes", ["--message-buttons", "yes-no"], IDYES, ["yes", "no"], CAPTION, True),
            ("No", ["--message-buttons", "yes-no"], IDNO, ["yes", "no"], CAPTION, False),
            ("OK of OK/Cancel", ["--message-buttons", "ok-cancel"], IDOK, ["ok", "cancel"], CAPTION, True),
            ("Cancel of OK/Cancel", ["--message-buttons", "ok-cancel"], IDCANCEL, ["ok", "cancel"], CAPTION, False),
            ("OK/Cancel flag alone", ["--flags-extra", hex(FLAG_OK_CANCEL)], IDOK, ["ok"], CAPTION, True),
            ("title as caption", ["--title", title], IDOK, ["ok"], title, True),
            ("title without its flag", ["--title", title, "--set", "flags=-16"], IDOK, ["ok"], CAPTION, True),
        ]
        with Session() as s:
            for name, options, press, buttons, caption, goes_on in rows:
                with self.subTest(name):
                    exe = self.build("welcome.exe", "--message", STARTUP, *options)
                    s.start(exe)
                    box = s.wait_window(message_box=True, caption=caption, text=STARTUP, icon="none",
                                        buttons=buttons)
                    self.assertEqual(box.owner, 0, box.describe())
                    box.click(press)
                    if goes_on:
                        self.expect_dialog(s, exe.name).click(ID_CLOSE)
                    # Declined, or closed without unzipping: a cancel either way.
                    self.assertEqual(s.wait_exit(), 255)

    def test_spanned_archive_asks_for_its_first_disk(self):
        exe = self.build("setup.exe", "--flags-extra", hex(FLAG_SPANNED))
        no_label = self.scratch / "blank"
        no_label.mkdir()
        first = harness.make_volume(self.scratch / "disk1", "PKBACK# 001")
        second = harness.make_volume(self.scratch / "disk2", "PKBACK# 002")
        for disk in (no_label, first, second):
            shutil.copy(exe, disk / exe.name)
        with Session() as s:
            try:
                with self.subTest("no label: Abort"):
                    s.define_drive("A", no_label)
                    s.start("A:\\setup.exe")
                    s.wait_window(message_box=True, caption=CAPTION, text=NO_LABEL, icon="question",
                                  buttons=["abort", "retry", "ignore"]).click(IDABORT)
                    self.assertEqual(s.wait_exit(), 255)
                with self.subTest("another disk: Cancel"):
                    s.define_drive("A", second)
                    s.start("A:\\setup.exe")
                    s.wait_window(message_box=True, caption=CAPTION, text=OTHER_DISK, icon="none",
                                  buttons=["ok", "cancel"]).click(IDCANCEL)
                    self.assertEqual(s.wait_exit(), 255)
                with self.subTest("another disk: change disks, OK"):
                    s.start("A:\\setup.exe")
                    box = s.wait_window(message_box=True, text=OTHER_DISK)
                    s.define_drive("A", first)
                    box.click(IDOK)
                    self.expect_dialog(s, exe.name).click(ID_CLOSE)
                    self.assertEqual(s.wait_exit(), 255)
            finally:
                s.define_drive("A", None, type="none")


if __name__ == "__main__":
    unittest.main()
