"""A spanned disk set as a user meets it under Wine: the self-extractor runs
from drive A:, asks for each disk by number, and the test, as the user,
changes disks (redefines A:) while the real prompts are up. Whole sets in
both forms (".ZIP" parts beside the self-extractor, and ".EXE" parts whose
first one is the self-extractor) come out exactly as unzip extracts the
original archive, wherever a disk ends; Retry, Ignore, OK, Abort and Cancel
do what the prompts promise, at start-up and during a run."""
import shutil
import struct
import subprocess
import unittest
import zipfile

import harness
from harness import IDABORT, IDCANCEL, IDIGNORE, IDOK, IDRETRY, Session, wine_path
from sfx_fixtures import BUILDER, assert_same_tree, info_zip, make_sfx, noise, scratch_dir, unzip_reference

APP = "Lumbra Self-Extractor"
SPANNER = harness.BUILD / "tools" / "spanner" / "lumbra-spanner"
FLAG_SPANNED, FLAG_EXE_PARTS = 0x1000, 0x8000
ID_UNZIP, ID_CLOSE, ID_FOLDER = 1, 2, 106
# Archive bytes per disk: three or four disks per set, with room for the
# largest entry (a set cut after entries needs it).
DISK_SIZE = {"stored.zip": 15000, "deflated.zip": 10000}
SETUP = "A:\\SETUP.EXE"


HEADER_CORRUPT = "Lumbra Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error"
READ_ERROR = "Error reading %s.  Possible cause: bad disk or file transfer error. <%d>"


def missing_label(disk):
    return "The disk in the drive appears to be\nmissing or has an incorrect label.\nInsert disk number %d." % disk


def other_disk(disk):
    return "Please insert disk %d in drive A:." % disk


def setUpModule():
    if not SPANNER.is_file():
        raise harness.HarnessError("%s is missing: build the host target lumbra-spanner first" % SPANNER)


def entry_spans(archive):
    """(name, first data byte, end of data) of each file entry, in offsets
    of the spanned archive (which starts with the 4-byte spanning marker),
    in archive order."""
    data = archive.read_bytes()
    spans = []
    for info in zipfile.ZipFile(archive).infolist():
        if info.is_dir():
            continue
        name_length, extra_length = struct.unpack_from("<HH", data, info.header_offset + 26)
        start = 4 + info.header_offset + 30 + name_length + extra_length
        spans.append((info.filename, start, start + info.compress_size))
    return sorted(spans, key=lambda span: span[1])


class DiskSet:
    """The folders of one disk set as the spanner wrote them, and where each
    disk ends in the spanned archive."""

    def __init__(self, folder, form, cuts, kinds):
        self.folder, self.form, self.cuts, self.kinds = folder, form, cuts, kinds

    def disk(self, number):
        return self.folder / ("disk%d" % number)

    @property
    def count(self):
        return len(self.cuts)


class SpanningCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = scratch_dir("span")
        tree = cls.dir / "tree"
        (tree / "docs" / "empty folder").mkdir(parents=True)
        (tree / "docs" / "one.bin").write_bytes(noise(9000, 41))  # stored even by zip -9
        (tree / "docs" / "empty.txt").write_bytes(b"")
        # Text that deflates to about half: entries whose data spans disks
        # in the deflated set too.
        (tree / "two.txt").write_bytes(noise(6000, 42).hex().encode())
        (tree / "three.txt").write_bytes(b"three\n")
        (tree / "words.txt").write_bytes(b"".join(b"%d %s\n" % (i, noise(12, i).hex().encode())
                                                  for i in range(400)))
        (tree / "four.txt").write_bytes(noise(3500, 43).hex().encode())
        subprocess.run(["touch", "-d", "2003-04-05 06:07:08", str(tree / "three.txt")], check=True)
        # zip's order is the disk order.
        cls.stored = info_zip(cls.dir / "stored.zip", tree, "-0")
        cls.deflated = info_zip(cls.dir / "deflated.zip", tree, "-9")
        cls.references = {}

    def reference(self, archive):
        if archive not in self.references:
            self.references[archive] = unzip_reference(archive, self.dir / (archive.stem + "-unzip"))
        return self.references[archive]

    def file_count(self, archive):
        return sum(not info.is_dir() for info in zipfile.ZipFile(archive).infolist())

    @classmethod
    def make_set(cls, name, archive, form, cut):
        """Writes a disk set with the spanner. The self-extractor holds no
        archive of its own (only an end record, which a spanned one never
        reads), with the original's total for the meter."""
        total = sum(info.file_size for info in zipfile.ZipFile(archive).infolist())
        empty = cls.dir / "empty.zip"
        empty.write_bytes(b"PK\x05\x06" + bytes(18))  # an end record alone
        flags = FLAG_SPANNED | (FLAG_EXE_PARTS if form == "exe" else 0)
        sfx = make_sfx(empty, cls.dir / (name + "-sfx.exe"), "--flags-extra", hex(flags),
                       "--set", "totalUncompressed=%d" % total)
        folder = cls.dir / name
        shutil.rmtree(folder, ignore_errors=True)
        result = subprocess.run([str(SPANNER), str(archive), str(folder), "--form", form, "--sfx", str(sfx),
                                 "--disk-size", str(DISK_SIZE[archive.name]), "--cut", cut],
                                capture_output=True, text=True)
        if result.returncode != 0 or result.stderr:
            raise AssertionError("lumbra-spanner: %s" % (result.stderr or result.stdout))
        # "disk 1: archive bytes 0-12000, mid-block"
        cuts, kinds = [], []
        for line in result.stdout.splitlines():
            span, kind = line.split(": archive bytes ")[1].split(", ")
            cuts.append(int(span.split("-")[1]))
            kinds.append(kind)
        if len(cuts) < 3:
            raise AssertionError("a set of three disks or more was wanted: %s" % result.stdout)
        return DiskSet(folder, form, cuts, kinds)

    def blank_disk(self, name, *files):
        """A disk without a label, holding copies of files."""
        folder = self.dir / name
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir()
        for file in files:
            shutil.copy(file, folder / file.name)
        return folder

    def target(self, name):
        folder = self.dir / name
        shutil.rmtree(folder, ignore_errors=True)
        return folder

    def insert(self, session, folder):
        """The user puts the disk into drive A:."""
        session.define_drive("A", folder, type="floppy")

    def session(self):
        s = Session()
        self.addCleanup(s.close_session)
        # Drive A: is the prefix's: leave it empty for the next test.
        self.addCleanup(lambda: s.define_drive("A", None, type="none"))
        return s

    def start_from_disk_1(self, s, disk_set):
        self.insert(s, disk_set.disk(1))
        s.start(SETUP)
        return s.wait_window(message_box=False, caption="%s - SETUP.EXE" % APP)

    def press_unzip(self, dialog, target):
        dialog.set_text(ID_FOLDER, wine_path(target))
        dialog.click(ID_UNZIP)

    def expect_prompt(self, s, dialog, text, buttons, icon):
        box = s.wait_window(message_box=True, caption=APP, text=text, buttons=buttons, icon=icon)
        self.assertEqual(box.owner, dialog.hwnd if dialog else 0)
        return box

    def expect_other_disk(self, s, dialog, disk):
        return self.expect_prompt(s, dialog, other_disk(disk), ["ok", "cancel"], "none")

    def expect_missing_label(self, s, dialog, disk):
        return self.expect_prompt(s, dialog, missing_label(disk), ["abort", "retry", "ignore"], "question")

    def insert_each_later_disk(self, s, dialog, disk_set):
        """Answers each "insert disk N" prompt of the run by putting disk N
        into the drive and pressing OK."""
        for disk in range(2, disk_set.count + 1):
            box = self.expect_other_disk(s, dialog, disk)
            self.insert(s, disk_set.disk(disk))
            box.click(IDOK)

    def finish(self, s, dialog, archive):
        """The run completes: the result box counts every file entry; Close
        ends the program."""
        text = "%d file(s) unzipped successfully" % self.file_count(archive)
        s.wait_window(message_box=True, caption=APP, text=text, icon="none", buttons=["ok"]).click(IDOK)
        dialog.click(ID_CLOSE)
        self.assertEqual(s.wait_exit(), 0)


class WholeSetTest(SpanningCase):
    def test_every_form_and_disk_end_extracts_like_unzip(self):
        # (form, archive, where each disk ends)
        rows = [(form, archive, cut)
                for form, archive in (("zip", "stored"), ("exe", "deflated"))
                for cut in ("mid-block", "block-boundary", "after-entry")]
        s = self.session()
        for form, which, cut in rows:
            with self.subTest(form=form, archive=which, cut=cut):
                archive = getattr(self, which)
                disk_set = self.make_set("%s-%s-%s" % (form, which, cut), archive, form, cut)
                self.assertEqual(disk_set.kinds[:-1], [cut] * (disk_set.count - 1))
                target = self.target("whole-%s-%s-%s" % (form, which, cut))
                dialog = self.start_from_disk_1(s, disk_set)
                self.press_unzip(dialog, target)
                self.insert_each_later_disk(s, dialog, disk_set)
                self.finish(s, dialog, archive)
                assert_same_tree(self, target, self.reference(archive))


class BuilderSetTest(SpanningCase):
    def test_a_set_from_the_builder_extracts_like_unzip(self):
        # lumbra-sfx make --span: disk 1 holds the self-extractor, which
        # Wine loads, and the first part of the archive; the walk asks for
        # each later disk as its part ends.
        tree = self.dir / "tree"
        (tree / "big").mkdir(exist_ok=True)
        (tree / "big" / "noise.bin").write_bytes(noise(70000, 44))
        archive = info_zip(self.dir / "bigger.zip", tree, "-9")
        folder = self.dir / "builder-set"
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir()
        result = subprocess.run([str(BUILDER), "make", str(archive), str(folder / "SETUP.EXE"), "--span", "36K"],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        # "  disk 2: label it PKBACK# 002 and copy .../disk2/SETUP.EXE (36,864 bytes)"
        disks = [line for line in result.stdout.splitlines() if line.startswith("  disk ")]
        self.assertGreaterEqual(len(disks), 3, result.stdout)
        disk_set = DiskSet(folder, "exe", [0] * len(disks), [])
        for number, line in enumerate(disks, 1):
            self.assertIn("label it PKBACK# %03d and copy %s" % (number, disk_set.disk(number) / "SETUP.EXE"), line)
            self.assertEqual((disk_set.disk(number) / ".windows-label").read_text(), "PKBACK# %03d" % number)
            self.assertLessEqual((disk_set.disk(number) / "SETUP.EXE").stat().st_size, 36 * 1024)
        s = self.session()
        target = self.target("builder-set-unzipped")
        dialog = self.start_from_disk_1(s, disk_set)
        self.press_unzip(dialog, target)
        self.insert_each_later_disk(s, dialog, disk_set)
        self.finish(s, dialog, archive)
        assert_same_tree(self, target, self.reference(archive))


class PromptTest(SpanningCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.set = cls.make_set("prompts", cls.stored, "zip", "mid-block")

    def test_retry_checks_the_disk_again(self):
        s = self.session()
        blank = self.blank_disk("blank", self.set.disk(1) / "SETUP.EXE")
        target = self.target("retry")
        # Started from a disk without a label: disk 1 is asked for.
        self.insert(s, blank)
        s.start(SETUP)
        self.expect_missing_label(s, None, 1).click(IDRETRY)
        # Retry with the same disk asks again; with disk 1 in, goes on.
        box = self.expect_missing_label(s, None, 1)
        self.insert(s, self.set.disk(1))
        box.click(IDRETRY)
        dialog = s.wait_window(message_box=False, caption="%s - SETUP.EXE" % APP)
        self.press_unzip(dialog, target)
        # OK with disk 1 still in asks again.
        self.expect_other_disk(s, dialog, 2).click(IDOK)
        box = self.expect_other_disk(s, dialog, 2)
        # A disk without a label in its place: the other prompt, then Retry
        # once disk 2 is in.
        self.insert(s, blank)
        box.click(IDOK)
        box = self.expect_missing_label(s, dialog, 2)
        self.insert(s, self.set.disk(2))
        box.click(IDRETRY)
        for disk in range(3, self.set.count + 1):
            box = self.expect_other_disk(s, dialog, disk)
            self.insert(s, self.set.disk(disk))
            box.click(IDOK)
        self.finish(s, dialog, self.stored)
        assert_same_tree(self, target, self.reference(self.stored))

    def test_ignore_accepts_a_disk_without_a_label(self):
        # Copies of disks 2 and 3 whose labels were lost: Ignore takes each
        # for the disk asked for.
        s = self.session()
        unlabelled = [self.blank_disk("unlabelled-%d" % disk, self.set.disk(disk) / "SETUP.ZIP")
                      for disk in range(2, self.set.count + 1)]
        target = self.target("ignore")
        dialog = self.start_from_disk_1(s, self.set)
        self.press_unzip(dialog, target)
        box = self.expect_other_disk(s, dialog, 2)
        self.insert(s, unlabelled[0])
        box.click(IDOK)
        self.expect_missing_label(s, dialog, 2).click(IDIGNORE)
        for disk, folder in zip(range(3, self.set.count + 1), unlabelled[1:]):
            # The disk in the drive still has no label: asked by number.
            box = self.expect_missing_label(s, dialog, disk)
            self.insert(s, folder)
            box.click(IDIGNORE)
        self.finish(s, dialog, self.stored)
        assert_same_tree(self, target, self.reference(self.stored))

    def test_abort_and_cancel(self):
        # At start-up the program ends at once; during a run the dialog ends
        # (the run is aborted) with no further message. Either way the exit
        # code is 0.
        blank = self.blank_disk("blank-start", self.set.disk(1) / "SETUP.EXE")
        second = self.blank_disk("second-start", self.set.disk(1) / "SETUP.EXE", self.set.disk(2) / "SETUP.ZIP")
        (second / ".windows-label").write_text("PKBACK# 002")
        # (case, when, the disk put in before the answer, the prompt it
        #  gives, the answer)
        rows = [
            ("start-up, no label: Abort", "start-up", blank, self.expect_missing_label, IDABORT),
            ("start-up, another disk: Cancel", "start-up", second, self.expect_other_disk, IDCANCEL),
            ("run, another disk: Cancel", "run", self.set.disk(1), self.expect_other_disk, IDCANCEL),
            ("run, no label: Abort", "run", blank, self.expect_missing_label, IDABORT),
        ]
        s = self.session()
        for name, when, disk, expect, answer in rows:
            with self.subTest(name):
                if when == "start-up":
                    self.insert(s, disk)
                    s.start(SETUP)
                    expect(s, None, 1).click(answer)
                    self.assertEqual(s.wait_exit(), 255)  # the user gave up: a cancel
                    continue
                target = self.target("abort")
                dialog = self.start_from_disk_1(s, self.set)
                self.press_unzip(dialog, target)
                box = self.expect_other_disk(s, dialog, 2)
                self.insert(s, disk)
                # OK re-reads the label: the prompt of the disk now in.
                box.click(IDOK)
                expect(s, dialog, 2).click(answer)
                self.assertEqual(s.wait_exit(), 255)
                self.assert_disk_1_extracted(target)

    def test_a_damaged_disk_ends_the_run(self):
        # Disk 1 ends right after an entry, so the walk reads the next
        # signature from disk 2. The messages name the program on drive A:,
        # though the file read is the disk's ".ZIP" part.
        disk_set = self.make_set("damaged", self.stored, "zip", "after-entry")
        rows = [
            ("disk 2 holds no part", None, HEADER_CORRUPT),
            ("disk 2's part is empty", b"", READ_ERROR % (SETUP, 8)),
        ]
        s = self.session()
        for name, part, text in rows:
            with self.subTest(name):
                damaged = self.blank_disk("damaged-disk")
                (damaged / ".windows-label").write_text("PKBACK# 002")
                if part is not None:
                    (damaged / "SETUP.ZIP").write_bytes(part)
                target = self.target("damaged-target")
                dialog = self.start_from_disk_1(s, disk_set)
                self.press_unzip(dialog, target)
                box = self.expect_other_disk(s, dialog, 2)
                self.insert(s, damaged)
                box.click(IDOK)
                self.expect_prompt(s, dialog, text, ["ok"], "error").click(IDOK)
                self.assertEqual(s.wait_exit(), 2)

    def assert_disk_1_extracted(self, target):
        """The files that lie whole on disk 1 are extracted; the one that
        goes on to disk 2 stays as far as it was written (whole 2 KB
        blocks); nothing after it exists."""
        reference = self.reference(self.stored)
        end = self.set.cuts[0]
        for name, start, stop in entry_spans(self.stored):
            with self.subTest(entry=name):
                path = target / name
                if stop <= end:
                    self.assertEqual(path.read_bytes(), (reference / name).read_bytes())
                elif start < end:
                    written = path.read_bytes()
                    self.assertLess(len(written), stop - start)
                    self.assertEqual(len(written) % 2048, 0)
                    self.assertEqual(written, (reference / name).read_bytes()[:len(written)])
                else:
                    self.assertFalse(path.exists())


if __name__ == "__main__":
    unittest.main()
