"""What an extraction does on a real Windows file system, as a user meets it
under Wine: Info-ZIP archives come out exactly as unzip extracts them (files,
folders, contents and file times, also the clamped ones), network paths get
only their folders below the share, and every way a run ends early (an
unusable drive, a folder or file that cannot be made, an entry name that
leads outside the destination, a damaged archive) shows its exact message,
ends the dialog and leaves nothing outside the destination."""
import re
import shutil
import struct
import subprocess
import time
import unittest
import zlib
from pathlib import Path

import harness
from harness import IDOK, Session, wine_path
from sfx_fixtures import (BUILDER, assert_same_tree, info_zip, make_sfx, noise, scratch_dir, unzip_reference,
                          write_zip)

APP = "Lumbra Self-Extractor"
DEVICE_NAME = ("Zip contains a file name that Windows cannot give a file:\n%s\n"
               "Lumbra Self-Extractor cannot process this Zip file.")
UNSAFE_NAME = ("Zip contains a file name that points outside the destination folder:\n%s\n"
               "Lumbra Self-Extractor cannot process this Zip file.")
READ_ERROR = "Error reading %s.  Possible cause: bad disk or file transfer error. <%d>"
BAD_HEADER = "Invalid ZIP header.  Possible cause: file transfer error."
BAD_CRC = "ZIP damaged: file %s: Bad CRC %08x (should be %08x).  Possible cause: file transfer error."
BAD_METHOD = "Unsupported compression method"
BAD_DRIVE = "Drive %s is not a valid drive, unzip operation cancelled."
NO_FOLDER = 'Could not create "%s" - unzip operation cancelled.'
NO_FILE = "Can't create output file: %s"

ID_UNZIP, ID_OVERWRITE = 1, 102
ID_FOLDER = 106
# The stub image's file alignment: the builder pads its last section to it.
FILE_ALIGNMENT = 512


# ------------------------------------------------------- hand-built ZIPs ---

def dos_time(hours, minutes, seconds):
    """The DOS time field; seconds are stored halved, so pass an even value
    (or an out-of-range field on purpose)."""
    return hours << 11 | minutes << 5 | seconds // 2


def dos_date(year, month, day):
    return (year - 1980) << 9 | month << 5 | day


DEFAULT_TIME, DEFAULT_DATE = dos_time(12, 34, 56), dos_date(2020, 2, 29)


class Entry:
    """One entry of a hand-built archive. data is what the archive holds
    (stored bytes); crc defaults to the CRC of data, the sizes to its length."""

    def __init__(self, name, data=b"", method=0, time=DEFAULT_TIME, date=DEFAULT_DATE, crc=None, flags=0,
                 size=None):
        self.name = name.encode("cp1252") if isinstance(name, str) else name
        self.data, self.method, self.time, self.date, self.flags = data, method, time, date, flags
        self.crc = zlib.crc32(data) if crc is None else crc
        self.size = len(data) if size is None else size


class Layout:
    """Where build_zip put each record: offsets of the local headers, of
    each entry's name and data, of the central directory and of the end
    record."""

    def __init__(self):
        self.local, self.name, self.data = [], [], []
        self.central = self.end = None


def build_zip(entries):
    """The bytes of an archive holding entries, taken as they are (names
    with "..", colons, odd methods or CRCs), and its Layout."""
    out, layout = bytearray(), Layout()
    for e in entries:
        layout.local.append(len(out))
        out += struct.pack(
            "<4sHHHHHIIIHH",
            b"PK\x03\x04",      # local file header signature
            10,                 # version needed to extract: 1.0
            e.flags,            # general purpose flags: plain, no descriptor, unless set
            e.method,           # compression method
            e.time, e.date,     # last modification time and date, DOS format
            e.crc,              # CRC-32 of the uncompressed data
            len(e.data),        # compressed size
            e.size,             # uncompressed size
            len(e.name),        # file name length
            0)                  # extra field length
        layout.name.append(len(out))
        out += e.name
        layout.data.append(len(out))
        out += e.data
    layout.central = len(out)
    for e, offset in zip(entries, layout.local):
        out += struct.pack(
            "<4sHHHHHHIIIHHHHHII",
            b"PK\x01\x02",      # central directory header signature
            20, 10,             # version made by, version needed
            e.flags, e.method,  # flags, method
            e.time, e.date,     # DOS time and date
            e.crc, len(e.data), e.size,  # CRC-32, both sizes
            len(e.name), 0, 0,  # name, extra field and comment lengths
            0, 0, 0,            # disk number start, internal and external attributes
            offset)             # offset of the local header
        out += e.name
    layout.end = len(out)
    out += struct.pack(
        "<4sHHHHIIH",
        b"PK\x05\x06",          # end of central directory signature
        0, 0,                   # this disk, disk with the central directory
        len(entries), len(entries),  # entries on this disk, in all
        layout.end - layout.central,  # size of the central directory
        layout.central,         # its offset
        0)                      # comment length
    return bytes(out), layout


def raw_deflate(data):
    compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
    return compressor.compress(data) + compressor.flush()


def _crc_step(crc, byte):
    """One byte through the CRC-32 register, without the complements."""
    return zlib.crc32(bytes([byte]), crc ^ 0xFFFFFFFF) ^ 0xFFFFFFFF


def encrypt_traditional(plain, password):
    """Traditional ZIP encryption of an entry's data, its 12-byte encryption
    header first."""
    keys = [0x12345678, 0x23456789, 0x34567890]

    def update(byte):
        keys[0] = _crc_step(keys[0], byte)
        keys[1] = ((keys[1] + (keys[0] & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        keys[2] = _crc_step(keys[2], keys[1] >> 24)

    for byte in password.encode():
        update(byte)
    out = bytearray()
    for byte in plain:
        t = (keys[2] | 2) & 0xFFFF
        out.append(byte ^ ((t * (t ^ 1)) >> 8) & 0xFF)
        update(byte)
    return bytes(out)


def raw_sfx(folder, name, archive_bytes, *options):
    """A self-extractor around archive bytes the builder would refuse."""
    archive = folder / (name + ".zip")
    archive.write_bytes(archive_bytes)
    return make_sfx(archive, folder / (name + ".exe"), "--raw", *options)


def archive_offset(exe):
    """Where the builder put the archive in a self-extractor."""
    info = subprocess.run([str(BUILDER), "info", str(exe)], capture_output=True, text=True).stdout
    return int(re.search(r"archiveOffset: 0x([0-9A-Fa-f]+)", info).group(1), 16)


def sfx_cut_short(folder, name, cut_archive):
    """A self-extractor whose file ends where its archive is cut short, as
    after a broken download. The builder pads the file to the image's file
    alignment (512) with zeros, which the walk would read as records, so
    the cut archive is grown by cut_archive(pad) until it ends exactly there."""
    exe = raw_sfx(folder, name, cut_archive(0), "--set", "endRecordOffset=0")
    start = archive_offset(exe)
    pad = -(start + len(cut_archive(0))) % FILE_ALIGNMENT
    exe = raw_sfx(folder, name, cut_archive(pad), "--set", "endRecordOffset=0")
    if exe.stat().st_size != start + len(cut_archive(pad)):
        raise AssertionError("%s does not end with its archive; the test would test nothing" % exe)
    return exe


def files_under(root):
    """Every path under root, relative, as text; [] when root is missing."""
    root = Path(root)
    return sorted(p.relative_to(root).as_posix() for p in root.rglob("*")) if root.exists() else []


# ----------------------------------------------------------------- tests ---

class ExtractionCase(unittest.TestCase):
    """A fresh scratch folder per test class, and the user's two ways to
    start a run: unattended from the command line, or Unzip in the dialog."""

    @classmethod
    def setUpClass(cls):
        cls.dir = scratch_dir("extract")

    def fresh(self, name):
        folder = self.dir / name
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir(parents=True)
        return folder

    def run_unattended(self, session, exe, folder_text):
        """/AUTO "folder": unzips at once and ends without a result box."""
        session.start(exe, '/AUTO "%s"' % folder_text)
        self.assertEqual(session.wait_exit(), 0)

    def unzip_failing(self, session, exe, folder_text, text, overwrite=False):
        """Presses Unzip with the folder typed in; the run ends with the error
        box, owned by the dialog. After OK the dialog ends by itself (the
        aborted run closes it): the program exits with code 2 (an error) and
        shows nothing more, no result box in particular."""
        session.start(exe)
        dialog = session.wait_window(message_box=False)
        dialog.set_text(ID_FOLDER, folder_text)
        if overwrite:
            dialog.click(ID_OVERWRITE)
        dialog.click(ID_UNZIP)
        box = session.wait_window(message_box=True, caption=APP, text=text, icon="error", buttons=["ok"])
        self.assertEqual(box.owner, dialog.hwnd)
        box.click(IDOK)
        self.assertEqual(session.wait_exit(), 2)


class InfoZipArchivesTest(ExtractionCase):
    """Archives as Info-ZIP zip writes them come out as Info-ZIP unzip
    extracts them: same folders, files, contents and file times."""

    def make_tree(self):
        tree = self.fresh("tree")
        (tree / "docs" / "deep" / "deeper").mkdir(parents=True)
        (tree / "empty folder").mkdir()
        (tree / "readme.txt").write_bytes(b"Read me first.\r\n" * 40)
        (tree / "docs" / "empty.txt").write_bytes(b"")
        (tree / "docs" / "deep" / "text.txt").write_bytes(b"".join(b"line %d of some text\n" % i
                                                                   for i in range(9000)))
        # Several 2 KB blocks and one 64 KB progress step, incompressible.
        (tree / "docs" / "deep" / "deeper" / "noise.bin").write_bytes(noise(150001, 11))
        (tree / "exactly one block.bin").write_bytes(noise(2048, 12))
        stamps = [
            ("readme.txt", "2019-02-03 04:05:07"),           # an odd second: zip rounds it
            ("docs/empty.txt", "1980-01-01 00:00:00"),       # the first DOS time
            # Late, but before 1 March 2100: unzip 6.0 takes 2100 for a leap
            # year and restores later dates a day late (FileTimeTest checks
            # the last DOS date against the calendar instead).
            ("docs/deep/text.txt", "2099-12-31 23:59:58"),
            ("docs/deep/deeper/noise.bin", "1975-06-01 12:00:00"),  # before DOS time began
            ("exactly one block.bin", "2000-02-29 23:59:59"),
        ]
        for rel, stamp in stamps:
            subprocess.run(["touch", "-d", stamp, str(tree / rel)], check=True)
        return tree

    def test_stored_and_deflated_trees_extract_like_unzip(self):
        tree = self.make_tree()
        rows = [("stored", ["-0"]), ("deflated", ["-9"])]
        with Session() as s:
            for name, options in rows:
                with self.subTest(name):
                    archive = info_zip(self.dir / ("%s.zip" % name), tree, *options)
                    exe = make_sfx(archive, self.dir / ("%s.exe" % name))
                    target = self.fresh(name) / "made by the run"  # a missing folder, made too
                    self.run_unattended(s, exe, wine_path(target))
                    assert_same_tree(self, target, unzip_reference(archive, self.fresh(name + "-unzip")))

    def test_a_folder_packed_by_the_builder_extracts_to_the_same_tree(self):
        # make FOLDER: every file and empty folder comes back with its
        # contents, and with its exact time: the builder writes it in a
        # time field beside the DOS time, and the stub stamps it as it is
        # (odd seconds and times before 1980 included).
        tree = self.make_tree()
        (tree / "docs" / "caf\u00e9 cr\u00e8me.txt").write_bytes(b"a name outside ASCII\n")
        (tree / "docs" / "deep" / "empty too").mkdir()
        exe = make_sfx(tree, self.dir / "folder.exe")
        target = self.fresh("folder") / "from a folder"
        with Session() as s:
            self.run_unattended(s, exe, wine_path(target))
        want = {}
        for path in sorted(tree.rglob("*")):
            rel = path.relative_to(tree).as_posix()
            if path.is_dir():
                want[rel] = ("folder",)
            else:
                want[rel] = ("file", path.read_bytes(), int(path.stat().st_mtime))
        self.assertEqual(sorted(files_under(target)), sorted(want))
        for rel, (kind, *content) in want.items():
            with self.subTest(path=rel):
                got = target / rel
                self.assertEqual(got.is_dir(), kind == "folder")
                if kind == "file":
                    self.assertTrue(got.read_bytes() == content[0], "contents of %s differ" % rel)
                    self.assertEqual(int(got.stat().st_mtime), content[1], "time of %s differs" % rel)

    def test_streamed_archive_with_data_descriptors(self):
        # zip reading standard input knows no sizes in advance: the local
        # header holds zeros and a data descriptor follows the data. The
        # builder fills the local header; the stub passes the descriptor over.
        archive = self.dir / "streamed.zip"
        source = b"".join(b"streamed line %d\n" % i for i in range(5000))
        zipped = subprocess.run(["zip", "-q", "-X", "-fz-", "-", "-"], input=source, stdout=subprocess.PIPE,
                                check=True).stdout
        archive.write_bytes(zipped)
        flags, = struct.unpack_from("<H", zipped, 6)
        self.assertTrue(flags & 8, "zip wrote no data descriptor; the fixture tests nothing")
        exe = make_sfx(archive, self.dir / "streamed.exe")
        target = self.fresh("streamed")
        with Session() as s:
            self.run_unattended(s, exe, wine_path(target))
        assert_same_tree(self, target, unzip_reference(archive, self.fresh("streamed-unzip")))
        self.assertEqual((target / "-").read_bytes(), source)


    def test_tree_zipped_into_a_pipe(self):
        # zip writing a tree to a pipe knows each file's size but not its
        # CRC or compressed size: those local fields are zero, the others
        # filled, and a data descriptor follows every entry.
        tree = self.fresh("piped-tree")
        (tree / "docs").mkdir()
        (tree / "docs" / "lines.txt").write_bytes(b"".join(b"piped %d\n" % i for i in range(4000)))
        (tree / "one.txt").write_bytes(b"one\n")
        zipped = subprocess.run("zip -q -r -X - . | cat", shell=True, cwd=tree, stdout=subprocess.PIPE,
                                check=True).stdout
        archive = self.dir / "piped.zip"
        archive.write_bytes(zipped)
        flags, = struct.unpack_from("<H", zipped, 6)
        crc, = struct.unpack_from("<I", zipped, 14)
        self.assertTrue(flags & 8 and crc == 0, "zip wrote known CRCs; the fixture tests nothing")
        exe = make_sfx(archive, self.dir / "piped.exe")
        target = self.fresh("piped")
        with Session() as s:
            self.run_unattended(s, exe, wine_path(target))
        assert_same_tree(self, target, unzip_reference(archive, self.fresh("piped-unzip")))

class FileTimeTest(ExtractionCase):
    def test_out_of_range_dos_fields_are_clamped(self):
        # (file, DOS time, DOS date, the time the file gets)
        rows = [
            ("zero date.txt", 0, 0, (1980, 1, 1, 0, 0, 0)),
            ("half-seconds 31.txt", dos_time(10, 20, 62), dos_date(2001, 5, 6), (2001, 5, 6, 10, 20, 58)),
            ("minutes 63.txt", dos_time(10, 63, 0), dos_date(2001, 5, 6), (2001, 5, 6, 10, 59, 0)),
            ("hours 31.txt", dos_time(31, 0, 0), dos_date(2001, 5, 6), (2001, 5, 6, 23, 0, 0)),
            ("month 0.txt", DEFAULT_TIME, dos_date(2002, 0, 15), (2002, 1, 15, 12, 34, 56)),
            ("month 15.txt", DEFAULT_TIME, dos_date(2002, 15, 15), (2002, 12, 15, 12, 34, 56)),
            ("day 0.txt", DEFAULT_TIME, dos_date(2003, 7, 0), (2003, 7, 1, 12, 34, 56)),
            ("every field.txt", 0xFFFF, dos_date(2107, 15, 0), (2107, 12, 1, 23, 59, 58)),
            ("last time.txt", dos_time(23, 59, 58), dos_date(2107, 12, 31), (2107, 12, 31, 23, 59, 58)),
        ]
        archive, _ = build_zip([Entry(name, name.encode(), time=t, date=d) for name, t, d, _ in rows])
        exe = raw_sfx(self.dir, "times", archive)
        target = self.fresh("times")
        with Session() as s:
            self.run_unattended(s, exe, wine_path(target))
        for name, _, _, stamp in rows:
            with self.subTest(name):
                # The DOS fields are local time, as the stub converts them.
                want = int(time.mktime(stamp + (0, 0, -1)))
                self.assertEqual(int((target / name).stat().st_mtime), want,
                                 "stamped %s" % time.ctime((target / name).stat().st_mtime))

    def test_a_day_past_the_end_of_its_month_keeps_the_time_of_writing(self):
        # The clamping lets 30 February and 31 April through, and no
        # calendar converts them: the file is left as written rather than
        # stamped with an unconverted time.
        rows = [("30 February.txt", dos_date(2001, 2, 30)), ("31 April.txt", dos_date(2001, 4, 31))]
        archive, _ = build_zip([Entry(name, b"x", date=date) for name, date in rows])
        exe = raw_sfx(self.dir, "past", archive)
        target = self.fresh("past")
        before = time.time() - 2  # the file system's clock may round
        with Session() as s:
            self.run_unattended(s, exe, wine_path(target))
        after = time.time() + 2
        for name, _ in rows:
            with self.subTest(name):
                stamp = (target / name).stat().st_mtime
                self.assertTrue(before <= stamp <= after, "stamped %s" % time.ctime(stamp))


class NetworkPathTest(ExtractionCase):
    """Wine reaches \\\\server\\share through the prefix's dosdevices/unc
    folder: unc/<server>/<share> is a link to the share's folder."""

    SERVER = "lumbrasrv"

    def share(self, name, folder):
        """\\\\lumbrasrv\\<name> as the folder (None: a share that is not there)."""
        link = harness.PREFIX / "dosdevices" / "unc" / self.SERVER / name
        link.parent.mkdir(parents=True, exist_ok=True)
        if link.is_symlink() or link.exists():
            link.unlink()
        self.addCleanup(lambda: link.unlink() if link.is_symlink() else None)
        if folder is not None:
            link.symlink_to(folder)
        return "\\\\%s\\%s" % (self.SERVER, name)

    def test_only_the_folders_below_the_share_are_made(self):
        archive = write_zip(self.dir / "net.zip", {"docs/": b"", "docs/readme.txt": b"read me\n",
                                                   "a.txt": b"alpha\n", "big.bin": noise(5000, 21)})
        exe = make_sfx(archive, self.dir / "net.exe")
        share = self.fresh("share")
        root = self.share("pub", share)
        with Session() as s:
            self.run_unattended(s, exe, root + "\\Setup\\x")
        self.assertEqual([p.name for p in share.iterdir()], ["Setup"])
        assert_same_tree(self, share / "Setup" / "x", unzip_reference(archive, self.fresh("net-unzip")))

    def test_a_missing_share_is_not_made(self):
        # The share's own folder is never created: the first folder the run
        # tries to make is the one below it, and that fails.
        archive = write_zip(self.dir / "gone.zip", {"a.txt": b"alpha\n"})
        exe = make_sfx(archive, self.dir / "gone.exe")
        root = self.share("gone", None)
        with Session() as s:
            self.unzip_failing(s, exe, root + "\\Setup\\x", NO_FOLDER % (root + "\\Setup"))
        self.assertFalse((harness.PREFIX / "dosdevices" / "unc" / self.SERVER / "gone").exists())


class OutputFailureTest(ExtractionCase):
    """Where the file system says no, the run ends with the message of that
    step; what was made before stays."""

    def test_a_drive_letter_without_a_drive(self):
        archive = write_zip(self.dir / "drive.zip", {"a.txt": b"alpha\n"})
        exe = make_sfx(archive, self.dir / "drive.exe")
        with Session() as s:
            self.assertFalse((harness.PREFIX / "dosdevices" / "q:").exists(), "the prefix has a Q: drive")
            self.unzip_failing(s, exe, "Q:\\x", BAD_DRIVE % "Q")

    def test_a_folder_that_cannot_be_made(self):
        # (case, archive entries, where the run goes below the case folder,
        #  the folder the message names, relative to the case folder)
        rows = [
            ("a file stands where the destination's parent should be",
             [Entry("a.txt", b"alpha\n")], "blocker/x", "blocker/x"),
            ("an entry's folder with a character Windows refuses",
             [Entry("first.txt", b"one\n"), Entry("bad|dir/file.txt", b"two\n")], "target", "target/bad|dir"),
            ("a folder entry with a character Windows refuses",
             [Entry("first.txt", b"one\n"), Entry("new/what?/", b"")], "target", "target/new/what?"),
        ]
        with Session() as s:
            for i, (name, entries, destination, named) in enumerate(rows):
                with self.subTest(name):
                    case = self.fresh("nofolder-%d" % i)
                    (case / "blocker").write_bytes(b"a file, not a folder\n")
                    exe = raw_sfx(case, "setup", build_zip(entries)[0])
                    self.unzip_failing(s, exe, wine_path(case / destination), NO_FOLDER % wine_path(case / named))
                    made = files_under(case)
                    if len(entries) > 1:
                        self.assertIn("target/first.txt", made, "the entry before was extracted")
                    self.assertFalse([p for p in made if "bad" in p or "what" in p], made)

    def test_a_file_that_cannot_be_made(self):
        # A file name Windows refuses, and a folder of the file's name with
        # "overwrite without prompting" on (the folder counts as the file
        # that already exists, so no question comes).
        rows = [
            ("a character Windows refuses", "what?.txt", False),
            ("a folder in the way", "a.txt", True),
        ]
        with Session() as s:
            for i, (name, entry, overwrite) in enumerate(rows):
                with self.subTest(name):
                    case = self.fresh("nofile-%d" % i)
                    target = case / "target"
                    (target / "a.txt").mkdir(parents=True)
                    archive, _ = build_zip([Entry("first.txt", b"one\n"), Entry(entry, b"two\n"),
                                            Entry("last.txt", b"three\n")])
                    exe = raw_sfx(case, "setup", archive)
                    self.unzip_failing(s, exe, wine_path(target), NO_FILE % wine_path(target / entry),
                                       overwrite=overwrite)
                    self.assertEqual(files_under(target), ["a.txt", "first.txt"])


class UnsafeNameTest(ExtractionCase):
    def test_names_that_lead_outside_are_refused_before_anything_is_made(self):
        # Each unsafe entry follows a plain one and comes before another:
        # the run stops at it, and nothing of it exists anywhere.
        rows = [
            ("parent folder", "../lumbra-escape-1.txt"),
            ("parent folders behind a folder, backslashes", "sub\\..\\..\\lumbra-escape-2.txt"),
            ("parent folders behind a folder, slashes", "sub/../../lumbra-escape-3/x.txt"),
            ("a drive", "C:lumbra-escape-4.txt"),
            ("a stream of a file", "first.txt:lumbra-escape-5"),
            ("a parent folder entry", "sub/../../lumbra-escape-6/"),
        ]
        drive_c = harness.PREFIX / "drive_c"
        with Session() as s:
            for i, (name, unsafe) in enumerate(rows):
                with self.subTest(name):
                    case = self.fresh("unsafe-%d" % i)
                    jail = case / "jail"
                    target = jail / "target"
                    archive, _ = build_zip([Entry("first.txt", b"one\n"), Entry(unsafe, b"escaped\n"),
                                            Entry("after.txt", b"after\n")])
                    exe = raw_sfx(case, "setup", archive)
                    self.unzip_failing(s, exe, wine_path(target), UNSAFE_NAME % unsafe)
                    self.assertEqual(files_under(jail), ["target", "target/first.txt"])
                    self.assertEqual((target / "first.txt").read_bytes(), b"one\n")
                    self.assertEqual([p for p in files_under(drive_c) if "lumbra-escape" in p], [])
                    self.assertEqual(sorted(p.name for p in case.iterdir()), ["jail", "setup.exe", "setup.zip"])


    def test_names_windows_takes_for_a_device_or_changes_are_refused(self):
        # Without the refusal, "NUL.txt" asked whether to overwrite a device
        # and "notes." was written as "notes".
        rows = [("a device with an extension", "NUL.txt"), ("a device as a folder", "docs/com1/x.txt"),
                ("a trailing dot", "notes."), ("a trailing blank", "docs /x.txt")]
        with Session() as s:
            for i, (name, reserved) in enumerate(rows):
                with self.subTest(name):
                    case = self.fresh("reserved-%d" % i)
                    target = case / "target"
                    archive, _ = build_zip([Entry("first.txt", b"one\n"), Entry(reserved, b"device\n"),
                                            Entry("after.txt", b"after\n")])
                    exe = raw_sfx(case, "setup", archive)
                    self.unzip_failing(s, exe, wine_path(target), DEVICE_NAME % reserved)
                    self.assertEqual(files_under(target), ["first.txt"])


class DamagedArchiveTest(ExtractionCase):
    """Damaged archives (embedded without the builder's checks) end the run
    with the message a user sees; the own path in read errors is the one
    the program was started from."""

    def test_cut_short(self):
        def archive(pad):
            return build_zip([Entry("a.txt", b"alpha" + b"." * pad + b"\n"), Entry("b.txt", noise(3000, 31)),
                              Entry("c.txt", b"charlie\n")])

        # (where the file ends, code, files extracted before)
        rows = [
            ("where the second local header is due", lambda at: at.local[1], 9, ["a.txt"]),
            ("after the central directory", lambda at: at.end, 9, ["a.txt", "b.txt", "c.txt"]),
            ("inside a local header", lambda at: at.local[1] + 10, 4, ["a.txt"]),
            ("inside an entry's name", lambda at: at.name[1] + 2, 1, ["a.txt"]),
            ("inside an entry's data", lambda at: at.data[1] + 2500, 2, ["a.txt", "b.txt"]),
            ("inside a central header", lambda at: at.central + 20, 6, ["a.txt", "b.txt", "c.txt"]),
            ("inside the end record", lambda at: at.end + 10, 7, ["a.txt", "b.txt", "c.txt"]),
        ]
        with Session() as s:
            for i, (name, cut, code, made) in enumerate(rows):
                with self.subTest(name):
                    case = self.fresh("cut-%d" % i)

                    def cut_archive(pad, cut=cut):
                        whole, at = archive(pad)
                        return whole[:cut(at)]

                    exe = sfx_cut_short(case, "cut", cut_archive)
                    target = case / "target"
                    self.unzip_failing(s, exe, wine_path(target), READ_ERROR % (wine_path(exe), code))
                    self.assertEqual(files_under(target), made)
                    if code == 2:
                        # The first block was written; the short one is not.
                        self.assertEqual((target / "b.txt").stat().st_size, 2048)

    def test_zero_bytes_where_a_signature_is_due(self):
        whole, at = build_zip([Entry("a.txt", b"alpha\n"), Entry("b.txt", b"bravo\n")])
        exe = raw_sfx(self.dir, "zeros", whole[:at.local[1]] + b"\0\0\0\0" + whole[at.local[1]:])
        target = self.fresh("zeros") / "target"
        with Session() as s:
            self.unzip_failing(s, exe, wine_path(target), BAD_HEADER)
        self.assertEqual(files_under(target), ["a.txt"])

    def test_bad_crc(self):
        # The data differs from what the CRC was taken of; the computed CRC
        # has leading zeros, which the message keeps.
        stored = next(b"altered data %d\n" % i for i in range(1000) if zlib.crc32(b"altered data %d\n" % i) < 1 << 28)
        original = b"original data\n"
        when = (dos_time(8, 9, 10), dos_date(1999, 12, 31))
        archive, _ = build_zip([Entry("docs/damaged.txt", stored, crc=zlib.crc32(original), time=when[0],
                                      date=when[1]), Entry("after.txt", b"after\n")])
        exe = raw_sfx(self.dir, "crc", archive)
        target = self.fresh("crc") / "target"
        damaged = target / "docs" / "damaged.txt"
        with Session() as s:
            self.unzip_failing(s, exe, wine_path(target),
                               BAD_CRC % (wine_path(damaged), zlib.crc32(stored), zlib.crc32(original)))
        self.assertEqual(files_under(target), ["docs", "docs/damaged.txt"])
        # The file stays as written: complete and stamped.
        self.assertEqual(damaged.read_bytes(), stored)
        self.assertEqual(int(damaged.stat().st_mtime), int(time.mktime((1999, 12, 31, 8, 9, 10, 0, 0, -1))))

    def test_a_file_hidden_behind_an_encrypted_stream_is_not_extracted(self):
        # The archive lists one encrypted Deflate entry, a.txt, whose data is
        # made 560 KB long: its stream ends early, and behind it, never
        # decrypted, a stored local header for evil.txt sits at every
        # 2048-byte step from the data's start. With the password the run
        # writes a.txt only, then refuses the entry as damaged.
        text = b"Thirty-one bytes of plain text\n"
        stream = raw_deflate(text)
        crc = zlib.crc32(text)
        password = "secret"
        plain = bytes(range(0x31, 0x31 + 11)) + bytes([crc >> 24]) + stream
        plain += bytes(560 * 1024 - len(plain))
        archive, at = build_zip([Entry("a.txt", encrypt_traditional(plain, password), method=8, crc=crc,
                                       flags=1, size=len(text))])
        evil, _ = build_zip([Entry("evil.txt", b"not in the central directory\n")])
        evil = evil[:evil.index(b"PK\x01\x02")]  # its local header and data
        archive = bytearray(archive)
        data_start = at.data[0] + 12
        for step in range(data_start + 2048, at.central - len(evil), 2048):
            archive[step:step + len(evil)] = evil
        exe = raw_sfx(self.dir, "smuggled", bytes(archive))
        target = self.fresh("smuggled") / "target"
        with Session() as s:
            s.start(exe)
            dialog = s.wait_window(message_box=False)
            dialog.set_text(ID_FOLDER, wine_path(target))
            dialog.click(ID_UNZIP)
            ask = s.wait_window(message_box=False, caption=APP + " - Password")
            ask.set_text(402, password)
            ask.click(IDOK)
            box = s.wait_window(message_box=True, caption=APP, icon="error", buttons=["ok"],
                                text=BAD_CRC % (wine_path(target / "a.txt"), crc, crc))
            self.assertEqual(box.owner, dialog.hwnd)
            box.click(IDOK)
            self.assertEqual(s.wait_exit(), 2)  # the run ended in an error
        self.assertEqual(files_under(target), ["a.txt"])
        self.assertEqual((target / "a.txt").read_bytes(), text)

    def test_unsupported_method(self):
        # Method 6 without data is an empty file and no message; with data the
        # run ends, and its file stays, created and empty.
        archive, _ = build_zip([Entry("first.txt", b"one\n"), Entry("no data.txt", b"", method=6),
                                Entry("imploded.bin", b"imploded bytes", method=6), Entry("after.txt", b"after\n")])
        exe = raw_sfx(self.dir, "method", archive)
        target = self.fresh("method") / "target"
        with Session() as s:
            self.unzip_failing(s, exe, wine_path(target), BAD_METHOD)
        self.assertEqual(files_under(target), ["first.txt", "imploded.bin", "no data.txt"])
        self.assertEqual((target / "imploded.bin").read_bytes(), b"")
        self.assertEqual((target / "no data.txt").read_bytes(), b"")


if __name__ == "__main__":
    unittest.main()
