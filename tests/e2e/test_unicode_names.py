"""Names and times exactly as archived, seen through the real stub under
Wine: entries whose flag bit 11 says UTF-8 (as Python's zipfile writes every
name outside ASCII) come out under their names in any script, whatever the
system's code page; a tree deeper than Windows' classic 260 characters is
written; the exact times of the extended-time and NTFS fields are stamped
whatever the time zone; and UTF-8 names built to trick a decoder or a code
page conversion write nothing outside the destination.

Most archives are embedded as they are (--raw); names in every script and
the deep tree also go through the builder from a folder and from the
archives of other writers. The module runs in the
default prefix (code page 1252) and, as test_unicode_names_ja, in the
Japanese one (932)."""
import datetime
import os
import struct
import unittest
import zipfile
from pathlib import Path

import harness
from harness import IDOK, Session, wine_path
from sfx_fixtures import info_zip, make_sfx, scratch_dir
from test_extraction import Entry, ExtractionCase, build_zip, raw_sfx

APP = "Lumbra Self-Extractor"
UNSAFE_NAME = ("Zip contains a file name that points outside the destination folder:\n%s\n"
               "Lumbra Self-Extractor cannot process this Zip file.")
ID_UNZIP, ID_FOLDER = 1, 106
UTF8_FLAG = 0x0800

# Six scripts and a character beyond the Basic Multilingual Plane.
SCRIPT_NAMES = {
    "файл.txt": b"cyrillic\n",
    "Ελληνικά/αρχείο.txt": b"greek\n",
    "日本語/ドキュメント.txt": b"japanese\n",
    "中文说明.txt": b"chinese\n",
    "한국어.txt": b"korean\n",
    "ملف عربي.txt": b"arabic\n",
    "קובץ.txt": b"hebrew\n",
    "emoji 🎉.txt": b"emoji\n",
    "café/naïve.txt": b"latin\n",
    # Look-alikes of separators and dots: characters of their own here.
    "a\uff0fb\u2215c\uff0e.txt": b"slashes\n",
}

FILETIME_1970 = 116444736000000000  # 1970-01-01 00:00 UTC in 100 ns steps from 1601


def zipfile_archive(path, entries, date_time=(2021, 6, 15, 13, 45, 30)):
    """An archive as Python's zipfile writes it: bit 11 on every name
    outside ASCII. entries: name -> bytes, or (bytes, extra field)."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, value in entries.items():
            data, extra = value if isinstance(value, tuple) else (value, b"")
            info = zipfile.ZipInfo(name, date_time)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.extra = extra
            archive.writestr(info, data)
    return Path(path).read_bytes()


def hand_built_archive(entries):
    """An archive of stored entries with their names' bytes taken as they
    are and flag bit 11 set: entries is a list of (name bytes, data)."""
    return build_zip([Entry(name, data, flags=UTF8_FLAG) for name, data in entries])[0]


def extended_time(unix_seconds):
    """Extended-time field (0x5455): flags 1 (modification time), the time."""
    return struct.pack("<HHBi", 0x5455, 5, 1, unix_seconds)


def ntfs_times(written, accessed, created):
    """NTFS field (0x000A): 4 reserved bytes, attribute 1 with three FILETIMEs."""
    return struct.pack("<HHIHHQQQ", 0x000A, 32, 0, 1, 24, written, accessed, created)


def filetime(when):
    """A timezone-aware datetime as FILETIME (exact to the microsecond)."""
    delta = when - datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)
    return FILETIME_1970 + (delta.days * 86400 + delta.seconds) * 10_000_000 + delta.microseconds * 10


def linux_tree(root):
    """{relative path: bytes or None for a folder} under root."""
    root = Path(root)
    return {p.relative_to(root).as_posix(): (None if p.is_dir() else p.read_bytes()) for p in sorted(root.rglob("*"))}


def expected_tree(entries):
    tree = {}
    for name, value in entries.items():
        parts = name.split("/")
        for i in range(1, len(parts)):
            tree["/".join(parts[:i])] = None
        tree[name] = value[0] if isinstance(value, tuple) else value
    return tree


class UnicodeNamesTest(ExtractionCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = scratch_dir("unicode" + ("-" + harness.LOCALE.split(".")[0] if harness.LOCALE else ""))

    def test_names_in_every_script_extract_exactly(self):
        case = self.fresh("scripts")
        exe = raw_sfx(case, "setup", zipfile_archive(case / "scripts.zip", SCRIPT_NAMES))
        with Session() as s:
            self.run_unattended(s, exe, wine_path(case / "out"))
        self.assertEqual(linux_tree(case / "out"), expected_tree(SCRIPT_NAMES))

    def test_names_in_every_script_through_the_builder(self):
        # What users hand the builder: the folder itself, Python's zipfile
        # archive (bit 11), Info-ZIP's on Linux (raw UTF-8, made by Unix)
        # and a code page 437 archive of an old DOS or Windows tool.
        case = self.fresh("built")
        tree = case / "tree"
        stamp = 1_600_000_001  # 2020-09-13 12:26:41 UTC, an odd second
        for name, data in SCRIPT_NAMES.items():
            (tree / name).parent.mkdir(parents=True, exist_ok=True)
            (tree / name).write_bytes(data)
            os.utime(tree / name, (stamp, stamp))
        cp437_names = {"grüße.txt": b"german\n", "Ä/ñ½.txt": b"spanish\n", "café/╬.txt": b"box\n"}
        cp437_archive = case / "cp437.zip"
        cp437_archive.write_bytes(build_zip([Entry(name.encode("cp437"), data)
                                             for name, data in cp437_names.items()])[0])
        sources = [
            ("folder", tree, SCRIPT_NAMES),
            ("zipfile", case / "zipfile.zip", SCRIPT_NAMES),
            ("info-zip", info_zip(case / "info-zip.zip", tree), SCRIPT_NAMES),
            ("cp437", cp437_archive, cp437_names),
        ]
        zipfile_archive(case / "zipfile.zip", SCRIPT_NAMES)
        with Session() as s:
            for label, source, _ in sources:
                self.run_unattended(s, make_sfx(source, case / (label + ".exe")), wine_path(case / label))
        for label, _, names in sources:
            with self.subTest(source=label):
                self.assertEqual(linux_tree(case / label), expected_tree(names))
        # From the folder each file keeps its own second.
        for name in SCRIPT_NAMES:
            self.assertEqual((case / "folder" / name).stat().st_mtime, stamp, name)

    def test_the_overwrite_question_and_status_name_the_file_in_the_code_page(self):
        # The existing file is found through the wide calls and named with
        # '?' for what the code page lacks (never a look-alike).
        case = self.fresh("overwrite")
        name = "日本語 ф.txt"
        exe = raw_sfx(case, "setup", zipfile_archive(case / "one.zip", {name: b"new\n"}))
        target = case / "out"
        target.mkdir()
        (target / name).write_bytes(b"old\n")
        shown = name.encode("cp932" if harness.LOCALE.startswith("ja") else "cp1252", "replace")
        shown = shown.decode("cp932" if harness.LOCALE.startswith("ja") else "cp1252")
        with Session() as s:
            s.start(exe)
            dialog = s.wait_window(message_box=False)
            dialog.set_text(ID_FOLDER, wine_path(target))
            dialog.click(ID_UNZIP)
            box = s.wait_window(message_box=True, caption=APP, buttons=["yes", "no", "cancel"])
            self.assertEqual(box.text, "File %s\\%s already exists.  Overwrite file?" % (wine_path(target), shown))
            box.click(6)  # Yes
            s.wait_window(message_box=True, caption=APP, text="1 file(s) unzipped successfully").click(IDOK)
            dialog.click(2)
            self.assertEqual(s.wait_exit(), 0)
        self.assertEqual((target / name).read_bytes(), b"new\n")

    def test_a_tree_deeper_than_260_characters_extracts(self):
        case = self.fresh("deep")
        # Eight folders of 33 characters: 272 before the file name, more
        # with the destination in front. ASCII names (no bit 11) and UTF-8
        # ones take the same way past 260; every name is longer than the
        # 200 bytes older stubs took.
        ascii_path = "/".join("%02d-" % i + "x" * 30 for i in range(8)) + "/deep.txt"
        utf8_path = "/".join("%02d-" % i + "ж" * 30 for i in range(8)) + "/глубоко.txt"
        wide_name = "ж" * 120 + ".txt"  # one component, 244 bytes as UTF-8
        entries = {ascii_path: b"ascii\n", utf8_path: b"utf-8\n", wide_name: b"wide\n"}
        exe = raw_sfx(case, "setup", zipfile_archive(case / "deep.zip", entries))
        # The same tree as a folder, packed by the builder.
        tree = case / "tree"
        for name, data in entries.items():
            (tree / name).parent.mkdir(parents=True, exist_ok=True)
            (tree / name).write_bytes(data)
        packed = make_sfx(tree, case / "packed.exe")
        target, packed_target = case / "out", case / "packed-out"
        self.assertGreater(len(wine_path(target)) + 1 + len(ascii_path), 300)

        # Destinations as long as the folder field takes (260), typed in
        # and given after /AUTO.
        def long_folder(base):
            while len(wine_path(base)) < 250:
                base = base / ("f" * min(60, 258 - len(wine_path(base))))
            return base
        long_target, long_packed_target = long_folder(case / "long"), long_folder(case / "long-packed")
        with Session() as s:
            self.run_unattended(s, exe, wine_path(target))
            self.run_unattended(s, packed, wine_path(packed_target))
            self.run_unattended(s, packed, wine_path(long_packed_target))
            s.start(exe)
            dialog = s.wait_window(message_box=False)
            dialog.set_text(ID_FOLDER, wine_path(long_target))
            dialog.click(ID_UNZIP)
            s.wait_window(message_box=True, caption=APP, text="3 file(s) unzipped successfully").click(IDOK)
            dialog.click(2)
            self.assertEqual(s.wait_exit(), 0)
        for root in (target, long_target):
            for name, data in entries.items():
                self.assertEqual((root / name).read_bytes(), data)
        # From the folder: exactly the tree, every name as it was.
        for root in (packed_target, long_packed_target):
            self.assertEqual(linux_tree(root), expected_tree(entries))

    def test_exact_times_whatever_the_time_zone(self):
        # The archive is made as a builder in Los Angeles would make it: DOS
        # times in its local time, exact times in the fields. The stub runs
        # in Tokyo. The field times come out exactly; the one entry without
        # a field gets its DOS time as Tokyo's local time, which shows the
        # time zone did reach the program.
        utc = datetime.timezone.utc
        odd = datetime.datetime(2009, 2, 13, 23, 31, 31, tzinfo=utc)
        before_1980 = datetime.datetime(1960, 5, 6, 7, 8, 9, 123456, tzinfo=utc)
        after_2038 = datetime.datetime(2040, 1, 2, 3, 4, 5, 654321, tzinfo=utc)
        entries = {
            "odd-second.txt": (b"odd\n", extended_time(int(odd.timestamp()))),
            "before-1980.txt": (b"old\n", ntfs_times(filetime(before_1980), filetime(before_1980),
                                                      filetime(before_1980))),
            "после-2038.txt": (b"late\n", ntfs_times(filetime(after_2038), filetime(after_2038),
                                                     filetime(after_2038))),
            "dos-only.txt": b"dos\n",
        }
        case = self.fresh("times")
        # 13:45:30 in Los Angeles is 20:45:30 UTC; its DOS fields say 13:45:30.
        archive = zipfile_archive(case / "times.zip", entries, date_time=(2021, 6, 15, 13, 45, 30))
        exe = raw_sfx(case, "setup", archive)
        target = case / "out"
        env = harness.environment()
        saved = env.get("TZ")
        env["TZ"] = "Asia/Tokyo"
        try:
            with Session() as s:
                self.run_unattended(s, exe, wine_path(target))
        finally:
            if saved is None:
                env.pop("TZ", None)
            else:
                env["TZ"] = saved

        def mtime_ns(name):
            return (target / name).stat().st_mtime_ns

        def unix_ns(when):
            return (when - datetime.datetime(1970, 1, 1, tzinfo=utc)) // datetime.timedelta(microseconds=1) * 1000

        self.assertEqual(mtime_ns("odd-second.txt"), unix_ns(odd))
        self.assertEqual(mtime_ns("before-1980.txt"), unix_ns(before_1980))
        self.assertEqual(mtime_ns("после-2038.txt"), unix_ns(after_2038))
        tokyo = datetime.timezone(datetime.timedelta(hours=9))
        self.assertEqual(mtime_ns("dos-only.txt"), unix_ns(datetime.datetime(2021, 6, 15, 13, 45, 30, tzinfo=tokyo)))

    def test_hostile_utf8_names_write_nothing_outside(self):
        # Each hostile entry follows a plain one and comes before another.
        refused = [
            ("overlong slashes", b"..\xc0\xaf..\xc0\xaflumbra-escape-1.txt", "..??..??lumbra-escape-1.txt"),
            ("encoded NUL", b"first2.txt\xc0\x80/../../lumbra-escape-2.txt", "first2.txt??/../../lumbra-escape-2.txt"),
            ("lone surrogate", b"\xed\xa0\x80/../../lumbra-escape-3.txt", "???/../../lumbra-escape-3.txt"),
        ]
        written = [
            # A best-fit conversion to the code page would make these "../../":
            # here they are names of their own, inside the destination.
            ("fullwidth solidus", "..\uff0f..\uff0flumbra-escape-4.txt"),
            ("division slash", "..\u2215..\u2215lumbra-escape-5.txt"),
            ("fullwidth dots and solidus", "\uff0e\uff0e\uff0flumbra-escape-6.txt"),
            ("fullwidth device name", "\uff2e\uff35\uff2c.txt"),
        ]
        drive_c = harness.PREFIX / "drive_c"
        with Session() as s:
            for i, (what, name, shown) in enumerate(refused):
                with self.subTest(what):
                    case = self.fresh("hostile-%d" % i)
                    jail, target = case / "jail", case / "jail" / "target"
                    exe = raw_sfx(case, "setup", hand_built_archive(
                        [(b"first.txt", b"one\n"), (name, b"escaped\n"), (b"after.txt", b"after\n")]))
                    s.start(exe)
                    dialog = s.wait_window(message_box=False)
                    dialog.set_text(ID_FOLDER, wine_path(target))
                    dialog.click(ID_UNZIP)
                    box = s.wait_window(message_box=True, caption=APP, icon="error", buttons=["ok"])
                    self.assertEqual(box.text, UNSAFE_NAME % shown)
                    box.click(IDOK)
                    self.assertEqual(s.wait_exit(), 2)  # a refusal ends the run as an error
                    self.assertEqual(sorted(linux_tree(jail)), ["target", "target/first.txt"])
                    self.assertEqual(sorted(p.name for p in case.iterdir()), ["jail", "setup.exe", "setup.zip"])
            for i, (what, name) in enumerate(written):
                with self.subTest(what):
                    case = self.fresh("lookalike-%d" % i)
                    jail, target = case / "jail", case / "jail" / "target"
                    exe = raw_sfx(case, "setup", hand_built_archive([(name.encode(), b"inside\n")]))
                    self.run_unattended(s, exe, wine_path(target))
                    self.assertEqual(linux_tree(jail), {"target": None, "target/" + name: b"inside\n"})
                    self.assertEqual(sorted(p.name for p in case.iterdir()), ["jail", "setup.exe", "setup.zip"])
        self.assertEqual(list(drive_c.rglob("*lumbra-escape*")), [])


if __name__ == "__main__":
    unittest.main()
