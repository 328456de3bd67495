"""The builder, lumbra-sfx, through its command line, as a user runs it.

Every corpus archive must be accepted or refused as the corpus manifest says.
Each file the builder makes is taken apart here by a parser of our own: the
stub image with its one new section, the parameter record found by its
marker, the checksum recomputed, the strings block, the archive at
archiveOffset and the zero padding. The archive is then walked the way the
stub walks it (local headers front to back, sizes from the local header,
16 bytes over a data descriptor), and what that walk extracts must be what
the manifest lists.

Environment: LUMBRA_DIST (lumbra-sfx and lumbra-stub.exe; by default the
repository's dist/), LUMBRA_CORPUS (by default the corpus the host build
writes, build/host/tests/corpus/zip), LUMBRA_LARGE=1 to include the 100 MB case.
"""
import os
import pty
import random
import re
import select
import shutil
import signal
import struct
import subprocess
import tempfile
import termios
import time
import unittest
import zipfile
import zlib

REPO = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
DIST = os.environ.get("LUMBRA_DIST", os.path.join(REPO, "dist"))
CORPUS = os.environ.get("LUMBRA_CORPUS", os.path.join(REPO, "build", "host", "tests", "corpus", "zip"))
SFX = os.path.join(DIST, "lumbra-sfx")
STUB = os.path.join(DIST, "lumbra-stub.exe")
LARGE = os.environ.get("LUMBRA_LARGE") == "1"
PASSWORD_VARIABLE = "LUMBRA_SFX_PASSWORD"

MARKER = b"TKV\x01sfx\x02"
# marker, stubCrc, archiveOffset, stringsOffset, endRecordOffset,
# totalUncompressed, flags, reserved, complete, reserved, entryPoint, reserved
RECORD = struct.Struct("<8sIIIIII10sH10sI2s")
FIELDS = ("marker", "stubCrc", "archiveOffset", "stringsOffset", "endRecordOffset", "totalUncompressed",
          "flags", "reserved1", "complete", "reserved2", "entryPoint", "reserved3")
OVERWRITE, TITLE_STRING, ENCRYPTED, AUTO, CRC_AFTER_HEADERS = 0x2, 0x10, 0x100, 0x200, 0x800
SPANNED, EXE_PARTS, TITLE_BAR, ASK_STARTUP, OK_CANCEL = 0x1000, 0x8000, 0x40000, 0x80000, 0x100000
RUN_PROGRAM, RUN_NO_WAIT, TEMP_FOLDER = 0x200000, 0x400000, 0x800000
PE_HEADERS = 248  # PE signature, file header, PE32 optional header: where a checksum after the headers starts
NO_STRINGS = ("",) * 5


def u16(b, at):
    return struct.unpack_from("<H", b, at)[0]


def u32(b, at):
    return struct.unpack_from("<I", b, at)[0]


def align(value, to):
    return (value + to - 1) // to * to


def run(*args, cwd=None, password=None):
    """The builder with no terminal to ask on; `password` goes in through
    the environment, never on the command line."""
    env = {k: v for k, v in os.environ.items() if k != PASSWORD_VARIABLE}
    if password is not None:
        env[PASSWORD_VARIABLE] = password
    return subprocess.run([SFX, *map(str, args)], capture_output=True, timeout=600, cwd=cwd, env=env,
                          stdin=subprocess.DEVNULL)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def manifest():
    rows = []
    with open(os.path.join(CORPUS, "manifest.tsv"), encoding="utf-8") as f:
        next(f)
        for line in f:
            file, expect, tree, why = line.rstrip("\n").split("\t")
            members = []
            for m in filter(None, tree.split(";")):
                name, crc, size = m.rsplit(":", 2)
                members.append((name, int(crc, 16), int(size)))
            password = "secret" if "[password: secret]" in why else None
            rows.append(dict(file=file, expect=expect, members=members, password=password, large="LARGE" in why))
    return rows


# ------------------------------------------------------------ the PE side ---

class Pe:
    """The headers of a PE32 image, read independently of the builder."""

    def __init__(self, data):
        self.lfanew = u32(data, 60)
        self.count = u16(data, self.lfanew + 6)
        self.opt = self.lfanew + 24
        self.table = self.opt + u16(data, self.lfanew + 20)
        self.entry = u32(data, self.opt + 16)
        self.init_data = u32(data, self.opt + 8)
        self.salign, self.falign = u32(data, self.opt + 32), u32(data, self.opt + 36)
        self.image_size = u32(data, self.opt + 56)
        self.sections = []
        for i in range(self.count):
            name, vsize, va, rsize, rptr = struct.unpack_from("<8sIIII", data, self.table + 40 * i)
            self.sections.append(dict(name=name.rstrip(b"\0"), vsize=vsize, va=va, rsize=rsize, rptr=rptr,
                                      chars=u32(data, self.table + 40 * i + 36)))


def record_at(data):
    at = data.find(MARKER)
    return at, dict(zip(FIELDS, RECORD.unpack_from(data, at)))


def stub_crc(data, record_pos, archive_offset, flags):
    """What the stub's self-check computes: the first marker's CRC field as zero."""
    block = bytearray(data[:archive_offset])
    block[record_pos + 8:record_pos + 12] = bytes(4)
    start = u32(data, 60) + PE_HEADERS if flags & CRC_AFTER_HEADERS else 0
    return zlib.crc32(bytes(block[start:]))


# ----------------------------------------------------------- the ZIP side ---

CRC_TABLE = [0] * 256
for _n in range(256):
    _c = _n
    for _ in range(8):
        _c = (_c >> 1) ^ 0xEDB88320 if _c & 1 else _c >> 1
    CRC_TABLE[_n] = _c


class ZipKeys:
    """The traditional cipher's three keys, set up from a password; both
    directions feed each plain byte back into them."""

    def __init__(self, password):
        self.k0, self.k1, self.k2 = 0x12345678, 0x23456789, 0x34567890
        for b in password.encode():
            self.update(b)

    def update(self, b):
        self.k0 = CRC_TABLE[(self.k0 ^ b) & 0xFF] ^ (self.k0 >> 8)
        self.k1 = ((self.k1 + (self.k0 & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        self.k2 = CRC_TABLE[(self.k2 ^ (self.k1 >> 24)) & 0xFF] ^ (self.k2 >> 8)

    def stream_byte(self):
        t = (self.k2 | 2) & 0xFFFF
        return ((t * (t ^ 1)) >> 8) & 0xFF


def decrypt(data, password):
    """Traditional ZIP decryption of a whole entry, encryption header first."""
    keys = ZipKeys(password)
    out = bytearray()
    for c in data:
        p = c ^ keys.stream_byte()
        keys.update(p)
        out.append(p)
    return bytes(out)


def encrypt(plain, password, check):
    """Traditional ZIP encryption of an entry's data behind an encryption
    header whose last byte is `check`."""
    keys = ZipKeys(password)
    out = bytearray()
    for p in random.Random(7).randbytes(11) + bytes([check]) + plain:
        out.append(p ^ keys.stream_byte())
        keys.update(p)
    return bytes(out)


def local_header(name, data):
    """A stored entry's local header and data, as a ZIP writer puts them."""
    return struct.pack("<4sHHHHHIIIHH", b"PK\x03\x04", 20, 0, 0, 0x6000, 0x5021, zlib.crc32(data), len(data),
                       len(data), len(name), 0) + name + data


def smuggling_entry(hidden):
    """An encrypted Deflate entry a.txt whose stream ends early: its data is
    made about 560 KB long, and `hidden` (unencrypted) lies in it 2048 bytes
    after its start, where a walk that went on after the stream would look."""
    text = b"This is the listed file a.txt.\n"
    data = encrypt(deflate(text), "secret", zlib.crc32(text) >> 24)
    data += bytes(2048 - len(data)) + hidden
    data += bytes(560 * 1024 - len(data))
    return dict(name=b"a.txt", data=text, method=8, flags=1, raw=data)


def reordered_central(data, order):
    """The archive with its central directory headers put in `order`."""
    end = end_record(data)
    count, cd_size = u16(data, end + 10), u32(data, end + 12)
    pos, headers = end - cd_size, []
    for _ in range(count):
        size = 46 + u16(data, pos + 28) + u16(data, pos + 30) + u16(data, pos + 32)
        headers.append(data[pos:pos + size])
        pos += size
    return data[:end - cd_size] + b"".join(headers[i] for i in order) + data[end:]


class WalkError(AssertionError):
    pass


def utf16_units(text):
    return len(text.encode("utf-16-le")) // 2


def deep_name(units):
    """An ASCII name `units` long: folders of 200 characters and a file name for the rest."""
    name = b""
    while len(name) + 201 < units:
        name += b"d" * 200 + b"/"
    return name + b"f" * (units - len(name))


def check_path_length(name, pos):
    """The stub reads a name of any length the header gives, and refuses one
    with a component over 255 UTF-16 units or one that does not fit in a
    Windows path of 32,767 units with the destination folder (taken here as
    long as the stub allows it, 260 characters) and a separator."""
    parts = name.rstrip("/").split("/")
    if max(utf16_units(p) for p in parts) > 255:
        raise WalkError("a component over 255 UTF-16 units in the name at %#x" % pos)
    if 260 + 1 + utf16_units(name) > 32767:
        raise WalkError("the name at %#x is too long for a path under a folder of 260 characters" % pos)


def stub_walk(data, start, password=None):
    """Reads the archive at `start` the way the stub does. Returns the members
    it would write (name as on disk, CRC, size), the end record's position and
    the end of the archive (after the comment)."""
    pos, members = start, []
    while True:
        sig = data[pos:pos + 4]
        if sig == b"PK\x03\x04":
            _, flags, method, time, _, crc, csize, usize, nlen, xlen = struct.unpack_from("<HHHHHIIIHH", data, pos + 4)
            header, raw_name = pos, data[pos + 30:pos + 30 + nlen]
            at = pos + 30 + nlen + xlen
            payload = data[at:at + csize]
            if len(payload) != csize:
                raise WalkError("data cut short at %#x" % at)
            pos = at + csize + (16 if flags & 8 else 0)
            # A name with flag bit 11 is UTF-8; any other goes to the ANSI
            # calls as it is (code page 1252 here).
            name = raw_name.decode("utf-8" if flags & 0x800 else "cp1252").replace("\\", "/")
            name = name[1:] if name.startswith("/") else name
            check_path_length(name, header)
            if name.endswith("/"):
                members.append((name, 0, 0))
                continue
            if flags & 1:
                plain = decrypt(payload, password)
                check = (time >> 8) if flags & 8 else (crc >> 24)
                if plain[11] != check:
                    raise WalkError("password check byte fails for %s" % name)
                payload = plain[12:]
            if not payload:
                out = b""
            elif method == 0:
                out = payload
            elif method == 8:
                d = zlib.decompressobj(-15)
                out = d.decompress(payload)
                if not d.eof or d.unused_data:
                    raise WalkError("Deflate stream of %s does not end with its data" % name)
            else:
                raise WalkError("method %d" % method)
            if zlib.crc32(out) != crc:
                raise WalkError("CRC of %s differs from its local header" % name)
            members.append((name, crc, len(out)))
        elif sig == b"PK\x01\x02":
            nlen, xlen, clen = struct.unpack_from("<HHH", data, pos + 28)
            pos += 46 + nlen + xlen + clen
        elif sig == b"PK\x05\x06":
            return members, pos, pos + 22 + u16(data, pos + 20)
        elif sig == b"PK00":
            pos += 4
        else:
            raise WalkError("Invalid ZIP header at %#x: %r" % (pos, sig))


def end_record(src):
    """Position of the end record whose comment ends the file."""
    pos = len(src) - 22
    while pos >= 0:
        if src[pos:pos + 4] == b"PK\x05\x06" and pos + 22 + u16(src, pos + 20) == len(src):
            return pos
        pos -= 1
    raise AssertionError("no end record")


def moved_archive(src, at):
    """The input archive from its first local header, its offsets counted from
    file offset `at` where it will lie: what the builder must embed when the
    archive needs no repair."""
    end = end_record(src)
    count, cd_size, cd_offset = u16(src, end + 10), u32(src, end + 12), u32(src, end + 16)
    cd_pos = end - cd_size
    base = cd_pos - cd_offset  # bytes in front of an archive whose offsets count from its own start
    headers, pos = [], cd_pos
    for _ in range(count):
        headers.append(pos)
        pos += 46 + u16(src, pos + 28) + u16(src, pos + 30) + u16(src, pos + 32)
    first = min([base + u32(src, h + 42) for h in headers] or [cd_pos])
    out = bytearray(src[first:])
    for h in headers:
        struct.pack_into("<I", out, h - first + 42, base + u32(src, h + 42) - first + at)
    struct.pack_into("<I", out, end - first + 16, cd_pos - first + at)
    return bytes(out)


def central_entries(data, end):
    """The central directory as a ZIP reader sees it: (name, flags, method,
    crc, csize, usize, local offset) per entry, checked against the end record."""
    count, cd_size, cd_offset = u16(data, end + 10), u32(data, end + 12), u32(data, end + 16)
    assert cd_offset + cd_size == end, "central directory offset and size do not meet the end record"
    out, pos = [], cd_offset
    for _ in range(count):
        assert data[pos:pos + 4] == b"PK\x01\x02", "no central header at %#x" % pos
        flags, method, _, _, crc, csize, usize, nlen, xlen, clen = struct.unpack_from("<HHHHIIIHHH", data, pos + 8)
        out.append((data[pos + 46:pos + 46 + nlen], flags, method, crc, csize, usize, u32(data, pos + 42)))
        pos += 46 + nlen + xlen + clen
    assert pos == end, "central directory does not end at the end record"
    return out


# A tiny ZIP writer for the cases the corpus does not hold. Each entry is a
# dict: name (bytes), data, method (0 or 8), flags, made_by (the central
# header's version made by; 20: MS-DOS), raw (the compressed bytes
# as written), desc ("sig", "nosig" or bytes after the data), gap (bytes after
# the entry), local / central (header fields to override).
def deflate(data):
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def build_zip(*entries, comment=b"", tail=b"", disk=0, count=None):
    out, central = bytearray(), bytearray()
    for e in entries:
        data, method, flags = e.get("data", b""), e.get("method", 0), e.get("flags", 0)
        raw = e.get("raw", deflate(data) if method == 8 else data)
        f = dict(flags=flags, method=method, time=0x6000, date=0x5021, crc=zlib.crc32(data), csize=len(raw),
                 usize=len(data), name=e["name"])
        lf, cf = dict(f, **e.get("local", {})), dict(f, **e.get("central", {}))
        offset = len(out)
        lextra, cextra = e.get("lextra", b""), e.get("cextra", b"")
        out += struct.pack("<4sHHHHHIIIHH", b"PK\x03\x04", 20, lf["flags"], lf["method"], lf["time"], lf["date"],
                           lf["crc"], lf["csize"], lf["usize"], len(lf["name"]), len(lextra)) + lf["name"] + lextra + raw
        desc = e.get("desc")
        if desc == "sig":
            out += b"PK\x07\x08" + struct.pack("<III", f["crc"], f["csize"], f["usize"])
        elif desc == "nosig":
            out += struct.pack("<III", f["crc"], f["csize"], f["usize"])
        elif desc:
            out += desc
        out += e.get("gap", b"")
        central += struct.pack("<4sHHHHHHIIIHHHHHII", b"PK\x01\x02", e.get("made_by", 20), 20, cf["flags"], cf["method"], cf["time"],
                               cf["date"], cf["crc"], cf["csize"], cf["usize"], len(cf["name"]), len(cextra), 0, 0,
                               0, 0, offset) + cf["name"] + cextra
    cd_offset = len(out)
    out += central
    count = len(entries) if count is None else count
    out += struct.pack("<4sHHHHIIH", b"PK\x05\x06", disk, disk, count, count, len(central), cd_offset,
                       len(comment)) + comment + tail
    return bytes(out)


# --------------------------------------------------------------- fixture ---

class BuilderCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for path in (SFX, STUB):
            if not os.path.isfile(path):
                raise AssertionError("missing %s (build it, or set LUMBRA_DIST)" % path)
        cls.stub = read(STUB)
        cls.stub_pe = Pe(cls.stub)

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="lumbra-sfx-test-")
        self.addCleanup(shutil.rmtree, self.tmp)

    def path(self, name):
        return os.path.join(self.tmp, name)

    def zip_file(self, data, name="in.zip"):
        write(self.path(name), data)
        return self.path(name)

    def assert_refused(self, result, out, code=1):
        """Refused: the code, one line on stderr, and nothing left in the output's folder."""
        err = result.stderr.decode(errors="replace")
        self.assertEqual(result.returncode, code, err)
        self.assertTrue(err.startswith("lumbra-sfx: "), err)
        self.assertEqual(err.count("\n"), 1, "one line expected: %r" % err)
        self.assertFalse(os.path.exists(out))
        folder = os.path.dirname(out)
        if os.path.isdir(folder):
            self.assertEqual([n for n in os.listdir(folder) if n.startswith(".lumbra-sfx")], [])
        return err

    def assert_built(self, out, archive_len, strings=NO_STRINGS, flags=CRC_AFTER_HEADERS, total=None, end_record=None, expect=None,
                     no_crc=False):
        """The container around the archive, exactly: the stub image as built
        plus one section header, counts and sizes, the filled record; the
        strings; zero padding to 512. `archive_len` is where the archive ends
        counted from archiveOffset. Returns (data, record)."""
        data, stub, spe = read(out), self.stub, self.stub_pe
        block = b"".join(s.encode("cp1252") + b"\0" for s in strings)
        strings_offset = len(stub)
        archive_offset = strings_offset + len(block)
        archive_end = archive_offset + archive_len
        self.assertEqual(data[strings_offset:archive_offset], block)
        self.assertEqual(len(data), align(archive_end, 512))
        self.assertEqual(data[archive_end:], bytes(len(data) - archive_end), "padding must be zero")

        rec_pos, _ = record_at(stub)
        self.assertEqual(record_at(data)[0], rec_pos, "the record is the stub's first marker")
        _, stub_rec = record_at(stub)
        want = dict(stub_rec, archiveOffset=archive_offset, stringsOffset=strings_offset,
                    endRecordOffset=end_record if end_record is not None else 0, totalUncompressed=total or 0,
                    flags=flags, complete=0xFFFF, entryPoint=spe.entry)
        want.update(expect or {})
        want["stubCrc"] = 0 if no_crc else stub_crc(data, rec_pos, want["archiveOffset"], want["flags"])
        if expect and "stubCrc" in expect:
            want["stubCrc"] = expect["stubCrc"]

        # The stub image, byte for byte, with only the expected changes.
        image = bytearray(stub)
        va = align(max(s["va"] + max(s["vsize"], s["rsize"]) for s in spe.sections), spe.salign)
        vsize, rsize = archive_end - strings_offset, len(data) - strings_offset
        struct.pack_into("<8sIIIIIIHHI", image, spe.table + 40 * spe.count, b"_lumbra_", vsize, va, rsize,
                         strings_offset, 0, 0, 0, 0, 0x40000040)
        struct.pack_into("<H", image, spe.lfanew + 6, spe.count + 1)
        struct.pack_into("<I", image, spe.opt + 56, va + align(vsize, spe.salign))
        struct.pack_into("<I", image, spe.opt + 8, spe.init_data + rsize)
        image[rec_pos:rec_pos + RECORD.size] = RECORD.pack(*(want[f] for f in FIELDS))
        got = data[:strings_offset]
        if got != bytes(image):
            first = next(i for i in range(len(got)) if got[i] != image[i])
            self.fail("stub image differs from the expected one first at %#x" % first)
        return data, dict(zip(FIELDS, RECORD.unpack_from(data, rec_pos)))

    def assert_sound_sfx(self, out, members, password=None, strings=NO_STRINGS, flags=CRC_AFTER_HEADERS,
                         expect=None):
        """A self-extractor made from a sound archive: the container, then the
        archive as the stub walks it and as a ZIP reader lists it."""
        data = read(out)
        _, rec = record_at(data)
        found, end, archive_end = stub_walk(data, rec["archiveOffset"], password)
        self.assertEqual(found, members)
        data, rec = self.assert_built(out, archive_end - rec["archiveOffset"], strings, flags,
                                      total=sum(m[2] for m in members), end_record=end, expect=expect)
        # The central directory agrees with the local headers it points at, in
        # absolute file offsets, so other readers list the same files.
        entries = central_entries(data, end)
        self.assertEqual(len(entries), len(members))
        for name, cflags, method, crc, csize, usize, offset in entries:
            self.assertEqual(data[offset:offset + 4], b"PK\x03\x04")
            lflags, lmethod, _, _, lcrc, lcsize, lusize, nlen = struct.unpack_from("<HHHHIIIH", data, offset + 6)
            self.assertEqual((data[offset + 30:offset + 30 + nlen], lflags & 1, lmethod, lcrc, lcsize, lusize),
                             (name, cflags & 1, method, crc, csize, usize))
        # ZIP readers look for the end record in the last 65,557 bytes; the
        # padding after a comment of nearly 64 KB puts it beyond that.
        if u16(data, end + 20) + len(data) - archive_end <= 0xFFFF:
            with zipfile.ZipFile(out) as z:
                if password:
                    z.setpassword(password.encode())
                self.assertIsNone(z.testzip())
        return data, rec


# ---------------------------------------------------------------- corpus ---

class CorpusTest(BuilderCase):
    # Archives the stub cannot walk as they are; the builder repairs them
    # (descriptor signatures, a streamed entry's local sizes, the central
    # directory's sizes, names re-coded as UTF-8), so their bytes differ
    # from the input beyond the moved offsets.
    REPAIRED = {"descriptor-nosig.zip", "descriptor-streamed.zip", "central-size-differs.zip", "name-cp437.zip"}

    def test_every_corpus_archive_is_accepted_or_refused_as_the_manifest_says(self):
        rows = manifest()
        self.assertGreater(len(rows), 50)
        for row in rows:
            if row["large"] and not LARGE:
                continue
            with self.subTest(file=row["file"]):
                src = os.path.join(CORPUS, "files", row["file"])
                out = self.path(row["file"] + ".exe")
                result = run("make", src, out, password=row["password"])
                if row["expect"] != "extract":
                    self.assert_refused(result, out)
                    continue
                self.assertEqual(result.returncode, 0, result.stderr)
                flags = CRC_AFTER_HEADERS | (ENCRYPTED if row["password"] else 0)
                data, rec = self.assert_sound_sfx(out, row["members"], row["password"], flags=flags)
                if row["file"] not in self.REPAIRED:
                    moved = moved_archive(read(src), rec["archiveOffset"])
                    self.assertEqual(data[rec["archiveOffset"]:rec["archiveOffset"] + len(moved)], moved)
                os.remove(out)

    def test_repairs_give_the_stub_what_it_reads(self):
        # Each repair, seen in the output's local headers.
        def locals_of(out):
            data = read(out)
            _, rec = record_at(data)
            pos, found = rec["archiveOffset"], []
            while data[pos:pos + 4] == b"PK\x03\x04":
                flags, _, _, _, crc, csize, usize, nlen, xlen = struct.unpack_from("<HHHHIIIHH", data, pos + 6)
                after = pos + 30 + nlen + xlen + csize
                found.append(dict(flags=flags, crc=crc, csize=csize, usize=usize, name=data[pos + 30:pos + 30 + nlen],
                                  desc=data[after:after + 16] if flags & 8 else None))
                pos = after + (16 if flags & 8 else 0)
            return found

        for file, check in [
            ("descriptor-nosig.zip",
             lambda e: self.assertEqual(e["desc"], b"PK\x07\x08" + struct.pack("<III", e["crc"], e["csize"], e["usize"]))),
            ("descriptor-streamed.zip", lambda e: self.assertNotEqual((e["crc"], e["csize"]), (0, 0))),
            ("name-utf8-flag.zip", lambda e: self.assertEqual(e["flags"] & 0x800, 0x800)),
        ]:
            with self.subTest(file=file):
                out = self.path(file + ".exe")
                self.assertEqual(run("make", os.path.join(CORPUS, "files", file), out).returncode, 0)
                entries = locals_of(out)
                self.assertTrue(entries)
                for e in entries:
                    check(e)
        out = self.path("cp437.exe")
        run("make", os.path.join(CORPUS, "files", "name-cp437.zip"), out)
        self.assertEqual([(e["name"], e["flags"] & 0x800) for e in locals_of(out)],
                         [(name.encode(), 0x800) for name in ("grüße.txt", "café/menú £5.txt", "ÄÖÜ ñ µ°±½.txt")])


# --------------------------------------------------------------- options ---

class OptionsTest(BuilderCase):
    SAMPLE = os.path.join(CORPUS, "files", "stored.zip")
    SAMPLE_MEMBERS = [("hello.txt", 0xD9F32068, 24), ("noise.bin", 0xC7DD16CA, 5000)]

    def test_each_option_lands_in_the_record_or_the_strings(self):
        # (options, flags, strings #1-#5, record fields expected otherwise)
        cases = [
            ([], 0, NO_STRINGS, {}),
            (["--folder", r"C:\Program Files\App"], 0, (r"C:\Program Files\App", "", "", "", ""), {}),
            (["--folder", "."], 0, (".", "", "", "", ""), {}),
            (["--message", "Install now?"], 0, ("", "", "Install now?", "", ""), {}),
            (["--message", "Go on?", "--message-buttons", "ok"], 0, ("", "", "Go on?", "", ""), {}),
            (["--message", "Go on?", "--message-buttons", "yes-no"], ASK_STARTUP, ("", "", "Go on?", "", ""), {}),
            (["--message", "Go on?", "--message-buttons=ok-cancel"], ASK_STARTUP | OK_CANCEL,
             ("", "", "Go on?", "", ""), {}),
            (["--title", "Lumbra Demo"], TITLE_STRING, ("", "", "", "Lumbra Demo", ""), {}),
            (["--title", ""], TITLE_STRING, NO_STRINGS, {}),
            (["--title-bar"], TITLE_BAR, NO_STRINGS, {}),
            (["--info", "-win32 -le -overwrite"], 0, ("", "", "", "", "-win32 -le -overwrite"), {}),
            (["--auto"], AUTO, NO_STRINGS, {}),
            (["--overwrite"], OVERWRITE, NO_STRINGS, {}),
            (["--crc-after-headers"], CRC_AFTER_HEADERS, NO_STRINGS, {}),
            (["--crc-whole-image"], 0, NO_STRINGS, {}),
            (["--title", "Café ½"], TITLE_STRING, ("", "", "", "Café ½", ""), {}),
            (["--reserved", "kept"], 0, ("", "kept", "", "", ""), {}),
            (["--auto", "--overwrite", "--title-bar", "--title", "T", "--folder", "D:\\x", "--info", "i",
              "--message", "m", "--message-buttons", "yes-no", "--crc-after-headers"],
             AUTO | OVERWRITE | TITLE_BAR | TITLE_STRING | ASK_STARTUP | CRC_AFTER_HEADERS, ("D:\\x", "", "m", "T", "i"),
             {}),
            # Test options: the record as forced, the checksum still right.
            (["--flags-extra", "0x1000"], SPANNED, NO_STRINGS, {}),
            (["--flags-extra", "0x9000", "--auto"], SPANNED | EXE_PARTS | AUTO, NO_STRINGS, {}),
            (["--set", "complete=0"], 0, NO_STRINGS, {"complete": 0}),
            (["--set", "complete=7"], 0, NO_STRINGS, {"complete": 7}),
            (["--set", "entryPoint=+1"], 0, NO_STRINGS, {"entryPoint": self.stub_pe.entry + 1}),
            (["--set", "totalUncompressed=0"], 0, NO_STRINGS, {"totalUncompressed": 0}),
            (["--set", "flags=0x1000", "--auto"], SPANNED, NO_STRINGS, {}),
            (["--set", "stubCrc=0x12345678"], 0, NO_STRINGS, {"stubCrc": 0x12345678}),
        ]
        for options, flags, strings, expect in cases:
            # The self-check starts after the headers unless told otherwise
            # (or unless the flags word is forced whole).
            if "--crc-whole-image" not in options and not any(o.startswith("flags=") for o in options):
                flags |= CRC_AFTER_HEADERS
            with self.subTest(options=options):
                out = self.path("out.exe")
                result = run("make", self.SAMPLE, out, *options)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assert_sound_sfx(out, self.SAMPLE_MEMBERS, strings=strings, flags=flags, expect=expect)
                self.assertEqual(os.listdir(self.tmp), ["out.exe"])

    def test_offsets_that_point_elsewhere(self):
        # endRecordOffset and stringsOffset forced: the rest stays as built.
        for options, field, delta in [(["--set", "endRecordOffset=+1"], "endRecordOffset", 1),
                                      (["--set", "endRecordOffset=-22"], "endRecordOffset", -22)]:
            with self.subTest(options=options):
                out = self.path("out.exe")
                self.assertEqual(run("make", self.SAMPLE, out, *options).returncode, 0)
                data = read(out)
                _, rec = record_at(data)
                _, end, archive_end = stub_walk(data, rec["archiveOffset"])
                self.assert_built(out, archive_end - rec["archiveOffset"], total=5024, end_record=end,
                                  expect={field: end + delta})
        out = self.path("none.exe")
        self.assertEqual(run("make", self.SAMPLE, out, "--set", "stringsOffset=0").returncode, 0)
        data = read(out)
        _, rec = record_at(data)
        self.assertEqual(rec["stringsOffset"], 0)
        self.assertEqual(rec["stubCrc"], stub_crc(data, record_at(data)[0], rec["archiveOffset"], CRC_AFTER_HEADERS))

    def test_no_crc_writes_zero(self):
        out = self.path("out.exe")
        self.assertEqual(run("make", self.SAMPLE, out, "--no-crc").returncode, 0)
        data = read(out)
        _, rec = record_at(data)
        _, end, archive_end = stub_walk(data, rec["archiveOffset"])
        self.assert_built(out, archive_end - rec["archiveOffset"], total=5024, end_record=end, no_crc=True)
        self.assertEqual(rec["stubCrc"], 0)

    def test_checksum_after_headers_ignores_the_headers_only(self):
        # With the flag, a change in the PE headers leaves the checksum right;
        # a change in the section table (covered) does not.
        out = self.path("out.exe")
        self.assertEqual(run("make", self.SAMPLE, out, "--crc-after-headers").returncode, 0)
        data = bytearray(read(out))
        pos, rec = record_at(bytes(data))
        pe = Pe(bytes(data))
        data[pe.opt + 64] ^= 0xFF  # the PE checksum field
        self.assertEqual(stub_crc(bytes(data), pos, rec["archiveOffset"], rec["flags"]), rec["stubCrc"])
        data[pe.table] ^= 0xFF
        self.assertNotEqual(stub_crc(bytes(data), pos, rec["archiveOffset"], rec["flags"]), rec["stubCrc"])

    def test_encrypted_archive_sets_the_flag(self):
        src = os.path.join(CORPUS, "files", "zipcrypto-mixed.zip")
        for password in (None, "secret"):
            with self.subTest(password=password):
                out = self.path("out.exe")
                result = run("make", src, out, password=password)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(record_at(read(out))[1]["flags"], ENCRYPTED | CRC_AFTER_HEADERS)
                # Without a password the entries are not decoded, and the user is told.
                self.assertEqual(b"not test-decoded" in result.stderr, not password)
        err = self.assert_refused(run("make", src, self.path("wrong.exe"), password="wrong"), self.path("wrong.exe"))
        self.assertIn("password does not open", err)

    def test_strings_over_their_limits_are_refused(self):
        # (option, longest accepted); one more is refused.
        for option, limit in [("--folder", 260), ("--message", 513), ("--title", 64), ("--info", 511)]:
            with self.subTest(option=option):
                out = self.path("ok.exe")
                self.assertEqual(run("make", self.SAMPLE, out, option, "x" * limit).returncode, 0)
                out = self.path("long.exe")
                err = self.assert_refused(run("make", self.SAMPLE, out, option, "x" * (limit + 1)), out)
                self.assertIn(str(limit), err)
        # Characters count in code page 1252: 260 two-byte UTF-8 characters fit.
        self.assertEqual(run("make", self.SAMPLE, self.path("e.exe"), "--folder", "é" * 260).returncode, 0)
        # All five within their limits, but more than the 1256-byte block together.
        out = self.path("block.exe")
        err = self.assert_refused(run("make", self.SAMPLE, out, "--folder", "f" * 260, "--message", "m" * 513,
                                      "--title", "t" * 64, "--info", "i" * 511), out)
        self.assertIn("1256", err)
        for text in ["漢字", "\u20ac\u0100"]:  # outside code page 1252 (the euro sign is in, U+0100 is not)
            out = self.path("cp.exe")
            self.assert_refused(run("make", self.SAMPLE, out, "--title", text), out)
        # --raw lets an over-long string through, for tests of the stub.
        out = self.path("raw.exe")
        self.assertEqual(run("make", self.SAMPLE, out, "--raw", "--title", "t" * 300).returncode, 0)
        self.assertIn(b"t" * 300 + b"\0", read(out))


# ---------------------------------------------------- archives by hand ---

class ArchivePolicyTest(BuilderCase):
    def check(self, label, data, accepted, why=None):
        with self.subTest(case=label[:80]):
            # A case of its own output: what a failed case leaves behind
            # cannot fail the next one.
            self.cases = getattr(self, "cases", 0) + 1
            out = self.path("out-%d.exe" % self.cases)
            result = run("make", self.zip_file(data), out)
            if not accepted:
                err = self.assert_refused(result, out)
                if why:
                    self.assertIn(why, err)
                return None
            self.assertEqual(result.returncode, 0, result.stderr)
            found = stub_walk(read(out), record_at(read(out))[1]["archiveOffset"])[0]
            os.rename(out, self.path("done.exe"))
            return found, result

    def test_names(self):
        # (name bytes, UTF-8 flag, accepted, reason fragment when refused)
        cases = [
            (b"docs/readme.txt", 0, True, None),
            (b"win\\style.txt", 0, True, None),
            (b"/abs.txt", 0, True, None),
            (b".hidden", 0, True, None),
            (b"COM10.txt", 0, True, None),
            (b"console.txt", 0, True, None),
            (b"folder/", 0, True, None),
            (b"\x81ber.txt", 0, True, None),              # cp437 u-umlaut
            ("caf\u00e9.txt".encode(), 0x800, True, None),
            ("\u20ac.txt".encode(), 0x800, True, None),
            ("\u6f22.txt".encode(), 0x800, True, None),   # any script
            (b"\xb0.txt", 0, True, None),                  # cp437 shade block: a character like any other
            (b"docs/lpt1.txt", 0, False, "device"),
            (b"docs/NUL", 0, False, "device"),
            (b"Con .txt", 0, False, "device"),
            (b"CONOUT$", 0, False, "device"),
            (b"com\xb9.txt", 0x800, False, "not valid UTF-8"),
            (b"com\xfd.txt", 0, False, "device"),          # cp437: COM with a superscript two
            ("LPT\u00b3".encode(), 0x800, False, "device"),
            ("COM\u2074".encode(), 0x800, True, None),     # superscript four: no device
            (b"a//b.txt", 0, False, "empty"),
            (b"//srv/x.txt", 0, False, "empty"),
            (b"/", 0, False, None),
            (b"a?b.txt", 0, False, "?"),
            (b"a*b.txt", 0, False, "*"),
            (b'a"b.txt', 0, False, '"'),
            (b"a|b.txt", 0, False, "|"),
            (b"a<b>.txt", 0, False, "<"),
            (b"tab\there.txt", 0, False, "control"),
            (b"...", 0, False, "dot"),
            (b"a/./b.txt", 0, False, "dot"),
            (b"dir./x.txt", 0, False, "dot"),
            (b"x/..", 0, False, ".."),
            (b"d:x.txt", 0, False, "drive"),
            (b"\\\\?\\c\\x.txt", 0, False, None),
            (b"n" * 197 + b".txt", 0, True, None),         # longer than older stubs took
            ("\u00e9".encode() * 100, 0x800, True, None),
            (b"\x82" * 101, 0, True, None),                # 101 bytes in cp437, 202 as UTF-8
            (b"n" * 252 + b".txt", 0, False, "255"),        # a component of 256 units
            # Deep paths of short components: as long as still fits under
            # every destination folder (32,498 UTF-16 units), and one more.
            (deep_name(32498), 0, True, None),
            (deep_name(32499), 0, False, "32499 UTF-16 units"),
            # The ZIP header's 65,535 bytes, counted as the name is stored:
            # the box-drawing line (0xC4 in cp437) takes 3 bytes as UTF-8.
            ((b"\xc4" * 250 + b"/") * 87 + b"\xc4" * 66, 0, True, None),
            ((b"\xc4" * 250 + b"/") * 87 + b"\xc4" * 67, 0, False, "65538 bytes long as UTF-8"),
        ]
        for name, utf8, accepted, why in cases:
            got = self.check(repr(name), build_zip(dict(name=name, flags=utf8, data=b"" if name.endswith(b"/") else b"hi")),
                             accepted, why)
            if got:
                text = name.decode("utf-8" if utf8 else "cp437").replace("\\", "/")
                self.assertEqual(got[0][0][0], text[1:] if text.startswith("/") else text)
                # Flag bit 11 on every name outside ASCII, whatever it was read from.
                data = read(self.path("done.exe"))
                flags = u16(data, record_at(data)[1]["archiveOffset"] + 6)
                self.assertEqual(flags & 0x800, 0 if text.isascii() and not utf8 else 0x800)

    def test_names_that_need_a_path_to_be_file_and_folder(self):
        cases = [
            ([b"x", b"X/y.txt"], False),
            ([b"X/", b"x"], False),
            ([b"a/b/c.txt", b"a/B"], False),
            ([b"a/b.txt", b"A/c.txt"], True),
            ([b"dup.txt", b"DUP.TXT"], True),
            ([b"d/", b"d/", b"d/e.txt"], True),
        ]
        for names, accepted in cases:
            entries = [dict(name=n, data=b"" if n.endswith(b"/") else b"data") for n in names]
            self.check(repr(names), build_zip(*entries), accepted, "both a file and a folder")

    def test_structure(self):
        text = b"Lumbra " * 40
        good = dict(name=b"a.txt", data=text, method=8)
        cases = [
            ("plain", build_zip(good, dict(name=b"b.txt", data=b"bb")), True, None),
            ("bytes between entries", build_zip(dict(good, gap=b"JUNK"), dict(name=b"b.txt")), False, "not a local header"),
            ("descriptor with signature", build_zip(dict(good, flags=8, desc="sig")), True, None),
            ("descriptor without signature", build_zip(dict(good, flags=8, desc="nosig"), dict(name=b"b.txt")), True,
             None),
            ("descriptor with a wrong CRC", build_zip(dict(good, flags=8, desc=b"PK\x07\x08" + bytes(12))), False,
             "descriptor"),
            ("descriptor flag, no descriptor", build_zip(dict(good, flags=8), dict(name=b"b.txt")), False, "descriptor"),
            ("stored sizes disagree", build_zip(dict(name=b"s.txt", data=b"abc", raw=b"abcd")), False, "size"),
            ("Deflate stream ends early", build_zip(dict(good, raw=deflate(text) + b"\0\0")), False, "2 bytes"),
            ("Deflate stream cut", build_zip(dict(good, raw=deflate(text)[:-3])), False, "final block"),
            ("folder with a size", build_zip(dict(name=b"dir/", local=dict(usize=5), central=dict(usize=5))), False,
             "folder"),
            ("stored CRC wrong", build_zip(dict(name=b"c.txt", data=b"abc", local=dict(crc=1), central=dict(crc=1))),
             False, "CRC"),
            ("central CRC differs", build_zip(dict(good, central=dict(crc=1))), False, "CRC"),
            ("central method differs", build_zip(dict(good, central=dict(method=0))), False, "method"),
            ("central encryption differs", build_zip(dict(good, central=dict(flags=1))), False, "encryption"),
            ("method 6", build_zip(dict(name=b"i.bin", data=b"", method=6)), False, "method 6"),
            ("spans disks", build_zip(good, disk=1), False, "disks"),
            ("empty file", b"", False, "not a ZIP"),
            ("text file", b"just some text\n" * 10, False, "not a ZIP"),
            ("end record only", build_zip(), True, None),
            ("comment", build_zip(good, comment=b"a comment"), True, None),
        ]
        for label, data, accepted, why in cases:
            self.check(label, data, accepted, why)

    def test_the_walk_meets_what_the_central_directory_lists(self):
        # The stub extracts what its walk meets, front to back; a ZIP reader
        # lists the central directory. Where they could part, the archive is
        # refused. The smuggling archive lists only a.txt, but a stored local
        # header for evil.txt lies in a.txt's encrypted data after its
        # stream's end; without the password the stream's end is unknown.
        evil = local_header(b"evil.txt", b"not listed anywhere\n")
        hidden_at = 30 + len(b"a.txt") + 2048
        two = build_zip(dict(name=b"a.txt", data=b"first"), dict(name=b"b.txt", data=b"second"))
        cases = [
            ("a local header hidden in encrypted data", build_zip(smuggling_entry(evil)), False,
             "entry 'a.txt': its encrypted data holds a local header (at offset 0x%X)" % hidden_at),
            ("the directory in another order", reordered_central(two, [1, 0]), False,
             "the self-extractor's walk meets entry 'a.txt' where the central directory lists entry 'b.txt'"),
            ("the directory in the walk's order", reordered_central(two, [0, 1]), True, None),
        ]
        for label, data, accepted, why in cases:
            self.check(label, data, accepted, why)
        # Encrypted data that holds no header the stub would act on is
        # embedded untested, as any encrypted entry without the password.
        for label, hidden in [("a stream followed by zeros", b""),
                              ("a signature with a name too long for the stub", evil[:26] + b"\xc9\x00")]:
            with self.subTest(case=label):
                out = self.path("out.exe")
                result = run("make", self.zip_file(build_zip(smuggling_entry(hidden))), out)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn(b"1 encrypted entries were not test-decoded", result.stderr)
                os.remove(out)

    def test_which_archive_the_file_holds_must_be_unambiguous(self):
        # An archive that readers see two ways is refused, whichever end
        # record the builder would pick; bytes that are not ZIP records may
        # stand in front (the corpus's prefix-junk archives, with a decoy
        # signature, are accepted).
        outer_entry = dict(name=b"outer.txt", data=b"the outer archive's own entry " * 4)
        inner = build_zip(dict(name=b"inner.txt", data=b"inner"))
        joined_first = build_zip(dict(name=b"first.txt", data=b"first archive"))
        cases = [
            ("a whole archive as the comment", build_zip(outer_entry, comment=inner), False,
             "lies in the comment of another one"),
            ("an end record in the comment", build_zip(outer_entry, comment=b"see PK\x05\x06 here"), False,
             "in the archive comment"),
            ("an end record after the archive", build_zip(outer_entry, tail=b"PK\x05\x06" + bytes(16) + b"\xff\xffjunk"),
             False,
             "after the archive"),
            ("two archives joined", joined_first + inner, False, "hold ZIP records (a local header at offset 0x0)"),
            ("a stray central header in front", joined_first[joined_first.index(b"PK\x01\x02"):-22] + inner, False,
             "a central directory header at offset 0x0"),
            ("a program in front", b"MZ" + bytes(200) + b"PK\x03\x04 not a header" + bytes(40) + inner, True, None),
        ]
        for label, data, accepted, why in cases:
            got = self.check(label, data, accepted, why)
            if got:
                self.assertEqual([m[0] for m in got[0]], ["inner.txt"])
                self.assertIn(b"bytes in front of the archive were left out", got[1].stderr)

    def test_fields_that_look_like_zip64_in_a_plain_archive(self):
        data = b"plain entry " * 10
        # A ZIP64 extra field (id 1) that holds sizes nothing refers to:
        # the header's own sizes are real.
        unused = struct.pack("<HHQQ", 1, 16, len(data), len(data))
        saturated = dict(csize=0xFFFFFFFF, usize=0xFFFFFFFF)
        many = [dict(name=b"f%05d" % i) for i in range(0xFFFF)]
        cases = [
            ("unused ZIP64 extra, local and central",
             build_zip(dict(name=b"z.txt", data=data, lextra=unused, cextra=unused)), True, None),
            ("ZIP64 extra with saturated sizes",
             build_zip(dict(name=b"z.txt", data=data, lextra=unused, cextra=unused, local=saturated,
                            central=saturated)), False, "ZIP64"),
            ("65,535 entries, no ZIP64 records", build_zip(*many), True, None),
            ("a count of 0xFFFF over three entries", build_zip(*many[:3], count=0xFFFF), False, "ZIP64"),
        ]
        for label, zip_data, accepted, why in cases:
            got = self.check(label, zip_data, accepted, why)
            if got and label.startswith("65,535"):
                self.assertEqual(len(got[0]), 0xFFFF)
                self.assertEqual(got[0][-1][0], "f65534")
            elif got:
                self.assertEqual(got[0], [("z.txt", zlib.crc32(data), len(data))])

    def test_bytes_after_the_end_record_are_left_out(self):
        data = build_zip(dict(name=b"a.txt", data=b"abc"), comment=b"note")
        got = self.check("tail", data + b"TRAILER", True)
        self.assertIn(b"7 bytes after the end record", got[1].stderr)
        out = read(self.path("done.exe"))
        _, rec = record_at(out)
        _, end, archive_end = stub_walk(out, rec["archiveOffset"])
        self.assertEqual(out[end + 22:archive_end], b"note")
        self.assertEqual(out[archive_end:], bytes(len(out) - archive_end))

    def test_wrong_central_sizes_are_corrected(self):
        data = build_zip(dict(name=b"s.txt", data=b"x" * 300, method=8, central=dict(csize=999, usize=1000)))
        got = self.check("central sizes", data, True)
        self.assertIn(b"corrected", got[1].stderr)
        out = read(self.path("done.exe"))
        _, rec = record_at(out)
        _, end, _ = stub_walk(out, rec["archiveOffset"])
        (_, _, _, _, csize, usize, _), = central_entries(out, end)
        self.assertEqual((csize, usize), (len(deflate(b"x" * 300)), 300))


# ------------------------------------------------------------ --raw mode ---

class RawTest(BuilderCase):
    def make_raw(self, src_bytes):
        src = self.zip_file(src_bytes)
        out = self.path("raw.exe")
        result = run("make", src, out, "--raw")
        self.assertEqual(result.returncode, 0, result.stderr)
        data = read(out)
        _, rec = record_at(data)
        return data, rec

    def test_damaged_archives_are_embedded_as_they_are(self):
        for file in ["truncated-data.zip", "truncated-local-header.zip", "truncated-central.zip"]:
            with self.subTest(file=file):
                src = read(os.path.join(CORPUS, "files", file))
                data, rec = self.make_raw(src)
                at = rec["archiveOffset"]
                self.assertEqual(data[at:at + len(src)], src)
                self.assertEqual(rec["endRecordOffset"], 0)
                self.assert_built(self.path("raw.exe"), len(src), total=rec["totalUncompressed"])
        # Not a ZIP at all: byte for byte, nothing counted.
        junk = bytes(random.Random(5).randrange(256) for _ in range(3000))
        data, rec = self.make_raw(junk)
        self.assertEqual(data[rec["archiveOffset"]:rec["archiveOffset"] + len(junk)], junk)
        self.assertEqual((rec["endRecordOffset"], rec["totalUncompressed"]), (0, 0))

    def test_offsets_move_and_the_damage_stays(self):
        # Every corpus archive with an end record: the whole input (junk too)
        # at archiveOffset, local offsets and the central offset moved by it.
        for file in ["end-wrong-offset.zip", "end-wrong-count.zip", "overlap-bomb.zip", "prefix-junk-relative.zip",
                     "crc-wrong.zip", "name-dotdot.zip", "zip64.zip"]:
            with self.subTest(file=file):
                src = read(os.path.join(CORPUS, "files", file))
                data, rec = self.make_raw(src)
                at = rec["archiveOffset"]
                end = end_record(src)
                self.assertEqual(rec["endRecordOffset"], at + end)
                got = data[at:at + len(src)]
                self.assertEqual(len(got), len(src))
                cd_offset = u32(src, end + 16)
                self.assertEqual(u32(got, end + 16), cd_offset + at if cd_offset != 0xFFFFFFFF else cd_offset)
                # Outside the moved offsets, nothing changed.
                differ = [i for i in range(len(src)) if got[i] != src[i]]
                self.assertTrue(all(any(i - p in range(4) for p in self.offset_fields(src)) for i in differ))
                self.assert_built(self.path("raw.exe"), len(src), total=rec["totalUncompressed"],
                                  end_record=at + end, flags=rec["flags"])

    @staticmethod
    def offset_fields(src):
        end = end_record(src)
        fields, pos = [end + 16], u32(src, end + 16)
        pos = end - u32(src, end + 12) if u32(src, end + 12) <= end else pos
        while src[pos:pos + 4] == b"PK\x01\x02":
            fields.append(pos + 42)
            pos += 46 + u16(src, pos + 28) + u16(src, pos + 30) + u16(src, pos + 32)
        return fields


# ------------------------------------------------------------- the stub ---

class StubProblemsTest(BuilderCase):
    def test_stubs_the_builder_cannot_extend(self):
        stub, pe = self.stub, self.stub_pe
        marker_at = stub.find(MARKER)
        no_marker = bytearray(stub)
        no_marker[marker_at] ^= 0xFF
        no_room = bytearray(stub)
        struct.pack_into("<I", no_room, pe.opt + 60, pe.table + 40 * pe.count)  # SizeOfHeaders at the table's end
        sfx = self.path("already.exe")
        run("make", os.path.join(CORPUS, "files", "stored.zip"), sfx)
        cases = [
            ("overlay", stub + bytes(512), "overlay"),
            ("not a multiple of 512", stub[:-1], None),
            ("not an executable", b"hello" * 100, "MZ"),
            ("no marker", bytes(no_marker), "marker"),
            ("no room for a section header", bytes(no_room), "room"),
            ("already a self-extractor", read(sfx), None),
        ]
        src = os.path.join(CORPUS, "files", "stored.zip")
        for label, data, why in cases:
            with self.subTest(case=label):
                write(self.path("stub.exe"), data)
                out = self.path("out.exe")
                err = self.assert_refused(run("make", src, out, "--stub", self.path("stub.exe")), out)
                if why:
                    self.assertIn(why, err)
        out = self.path("out.exe")
        self.assert_refused(run("make", src, out, "--stub", self.path("missing.exe")), out)

    def test_a_copied_builder_carries_its_stub(self):
        # lumbra-sfx copied on its own into a folder on the PATH, as into a
        # CI image: it names the stub it carries, and makes a self-extractor
        # that is the built stub byte for byte and passes every check.
        alone = self.path("bin")
        os.mkdir(alone)
        shutil.copy(SFX, alone)
        env = dict(os.environ, PATH=alone + os.pathsep + os.environ.get("PATH", ""))
        env.pop(PASSWORD_VARIABLE, None)

        def builder(*args):
            return subprocess.run(["lumbra-sfx", *args], capture_output=True, env=env, cwd=self.tmp,
                                  stdin=subprocess.DEVNULL, timeout=600)

        self.assertEqual(os.listdir(alone), ["lumbra-sfx"])
        version = builder("--version")
        self.assertEqual(version.returncode, 0, version.stderr)
        self.assertIn(("stub: built in, {:,} bytes, CRC-32 {:08X}\n".format(len(self.stub), zlib.crc32(self.stub)))
                      .encode(), version.stdout)
        src = os.path.join(CORPUS, "files", "stored.zip")
        result = builder("make", src, "out.exe")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assert_sound_sfx(self.path("out.exe"), [("hello.txt", 0xD9F32068, 24), ("noise.bin", 0xC7DD16CA, 5000)])
        info = builder("info", "out.exe")
        self.assertEqual(info.returncode, 0, info.stdout)
        self.assertRegex(info.stdout, rb"\n  crc: pass\n")
        # A file named like the stub beside the builder is not taken for it;
        # --stub names another stub, here one told apart by four bytes of
        # the DOS header that nothing reads.
        write(os.path.join(alone, "lumbra-stub.exe"), b"not a stub")
        self.assertEqual(builder("make", src, "again.exe").returncode, 0)
        self.assertEqual(read(self.path("again.exe")), read(self.path("out.exe")))
        other = bytearray(self.stub)
        other[0x20:0x24] = b"TEST"
        write(self.path("other-stub.exe"), bytes(other))
        result = builder("make", src, "other.exe", "--stub", "other-stub.exe")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(read(self.path("other.exe"))[:0x40], bytes(other[:0x40]))


# ---------------------------------------------------------------- output ---

class OutputFileTest(BuilderCase):
    SRC = os.path.join(CORPUS, "files", "stored.zip")
    BAD = os.path.join(CORPUS, "files", "crc-wrong.zip")

    def test_where_the_output_goes(self):
        self.assert_refused(run("make", self.SRC, self.path("no/such/folder/out.exe")),
                            self.path("no/such/folder/out.exe"))
        os.mkdir(self.path("dir.exe"))
        result = run("make", self.SRC, self.path("dir.exe"))
        self.assertEqual(result.returncode, 1)
        self.assertEqual(os.listdir(self.path("dir.exe")), [])
        # A refusal leaves an older file of that name alone; a success replaces it.
        write(self.path("old.exe"), b"older")
        self.assertEqual(run("make", self.BAD, self.path("old.exe")).returncode, 1)
        self.assertEqual(read(self.path("old.exe")), b"older")
        self.assertEqual(run("make", self.SRC, self.path("old.exe")).returncode, 0)
        self.assertEqual(record_at(read(self.path("old.exe")))[1]["complete"], 0xFFFF)
        self.assertEqual(sorted(os.listdir(self.tmp)), ["dir.exe", "old.exe"])
        # A relative output path, in the current folder.
        self.assertEqual(run("make", self.SRC, "rel.exe", cwd=self.tmp).returncode, 0)
        self.assertTrue(os.path.isfile(self.path("rel.exe")))


# ------------------------------------------------------------------ info ---

class InfoTest(BuilderCase):
    SRC = os.path.join(CORPUS, "files", "stored.zip")

    def info(self, path):
        """The report as {section: {key: value}}."""
        result = run("info", path)
        found, section = {}, None
        for line in result.stdout.decode("latin-1").splitlines():
            key, _, value = line.strip().partition(":")
            if line.startswith("  ") and section is not None:
                section[key] = value.strip()
            else:
                section = found.setdefault(key, {})
        return result, found

    @staticmethod
    def line(result, key):
        """The value of a top-level line "key: value" of the report."""
        for text in result.stdout.decode("latin-1").splitlines():
            if text.startswith(key + ": "):
                return text[len(key) + 2:]
        raise AssertionError("the report has no %s line" % key)

    def sign(self, path):
        """Signs with a throw-away certificate made for this test, as a user
        of osslsigncode would; returns the signed file's path."""
        key, cert = self.path("key.pem"), self.path("cert.pem")
        if not os.path.exists(cert):
            subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                            "-days", "2", "-subj", "/CN=Lumbra test signer"], check=True, capture_output=True)
        signed = path[:-4] + "-signed.exe"
        subprocess.run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-n", "Lumbra test", "-in", path,
                        "-out", signed], check=True, capture_output=True)
        verified = subprocess.run(["osslsigncode", "verify", "-CAfile", cert, signed], capture_output=True)
        self.assertEqual(verified.returncode, 0, verified.stdout.decode() + verified.stderr.decode())
        return signed

    def test_info_tells_the_signature_and_the_load_flags(self):
        out = self.path("default.exe")
        self.assertEqual(run("make", self.SRC, out).returncode, 0)
        result, found = self.info(out)
        self.assertEqual(self.line(result, "signature"), "none")
        self.assertEqual(self.line(result, "dependent-load flags"), "0x800 (system folder only)")
        # Signed, a default self-extractor still passes every check.
        result, found = self.info(self.sign(out))
        self.assertEqual(result.returncode, 0, result.stdout.decode())
        self.assertRegex(self.line(result, "signature"), r"^Authenticode, \d+ bytes at 0x[0-9A-F]+$")
        self.assertEqual(set(found["checks"].values()), {"pass"})
        # With the whole image checked, signing breaks the self-check, and
        # the report says why.
        whole = self.path("whole.exe")
        self.assertEqual(run("make", self.SRC, whole, "--crc-whole-image").returncode, 0)
        result, found = self.info(self.sign(whole))
        self.assertEqual(result.returncode, 1)
        self.assertTrue(found["checks"]["crc"].startswith("FAIL"), found["checks"])
        self.assertIn("signing changed", self.line(result, "signature"))

    def test_info_keeps_the_stored_checksum_inside_the_checked_range(self):
        # A record whose checksum field runs past archiveOffset is refused as
        # the stub refuses it, without touching bytes beyond the range.
        marker = self.stub.find(MARKER)
        for delta, verdict in [(8, "FAIL (the record's CRC field"), (11, "FAIL (the record's CRC field"),
                               (12, "pass")]:
            with self.subTest(delta=delta):
                out = self.path("near.exe")
                self.assertEqual(run("make", self.SRC, out, "--set", "archiveOffset=%d" % (marker + delta)).returncode, 0)
                result, found = self.info(out)
                self.assertEqual(result.returncode, 1)
                self.assertTrue(found["checks"]["crc"].startswith(verdict), found["checks"]["crc"])

    def test_info_reports_the_record_strings_and_checks(self):
        out = self.path("out.exe")
        run("make", self.SRC, out, "--title", "Café", "--folder", "C:\\Setup", "--message", "Hi", "--info", "about",
            "--auto", "--message-buttons", "yes-no")
        result, found = self.info(out)
        self.assertEqual(result.returncode, 0, result.stderr)
        _, rec = record_at(read(out))
        record, strings = found["record"], found["strings"]
        for field in ("stubCrc", "archiveOffset", "stringsOffset", "endRecordOffset", "complete", "entryPoint"):
            self.assertEqual(int(record[field], 16), rec[field], field)
        self.assertEqual(int(record["totalUncompressed"]), 5024)
        self.assertEqual(record["flags"], "0x80A10 (FlagTitleString FlagAuto FlagCrcAfterHeaders FlagAskStartup)")
        self.assertEqual(strings["folder"], '"C:\\\\Setup"')
        self.assertEqual(strings["title"], '"Caf\\xE9"')
        self.assertEqual((strings["message"], strings["info"], strings["reserved"]), ('"Hi"', '"about"', '""'))
        self.assertEqual(found["checks"], {"crc": "pass", "strings": "pass", "end record": "pass",
                                           "entry point": "pass", "complete": "pass"})
        self.assertIn("_lumbra_", result.stdout.decode())

    def test_info_names_the_check_that_fails(self):
        def patched(offset_of, value):
            def change(data, pe):
                data[offset_of(data, pe)] ^= value
            return change

        cases = [
            # (make options, change to the finished file, check, verdict starts with)
            ([], None, "crc", "pass"),
            ([], patched(lambda d, pe: pe.sections[0]["rptr"] + 1, 0x40), "crc", "FAIL"),
            ([], patched(lambda d, pe: len(self.stub) + 2, 0x40), "crc", "FAIL"),  # a strings byte
            (["--crc-after-headers"], patched(lambda d, pe: pe.opt + 64, 0x01), "crc", "pass"),
            (["--crc-after-headers"], patched(lambda d, pe: pe.opt + 16, 0x01), "entry point", "FAIL"),
            (["--crc-after-headers"], patched(lambda d, pe: pe.opt + 16, 0x01), "crc", "pass"),
            ([], patched(lambda d, pe: pe.opt + 64, 0x01), "crc", "pass"),
            (["--crc-whole-image"], patched(lambda d, pe: pe.opt + 64, 0x01), "crc", "FAIL"),
            (["--no-crc"], patched(lambda d, pe: pe.sections[0]["rptr"] + 1, 0x40), "crc", "skipped"),
            (["--set", "complete=0"], None, "complete", "FAIL"),
            (["--set", "complete=0"], None, "crc", "pass"),
            (["--set", "entryPoint=+4"], None, "entry point", "FAIL"),
            (["--set", "endRecordOffset=+1"], None, "end record", "FAIL"),
            (["--set", "endRecordOffset=0"], None, "end record", "skipped"),
            (["--set", "endRecordOffset=+1", "--flags-extra", "0x1000"], None, "end record", "skipped"),
            (["--set", "stringsOffset=0"], None, "strings", "pass (none)"),
            (["--set", "stringsOffset=+1"], None, "strings", "FAIL"),
            (["--raw", "--title", "t" * 70], None, "strings", "pass (string #4"),
        ]
        for options, change, check, verdict in cases:
            with self.subTest(options=options, check=check, verdict=verdict):
                out = self.path("out.exe")
                self.assertEqual(run("make", self.SRC, out, *options).returncode, 0)
                if change:
                    data = bytearray(read(out))
                    change(data, Pe(bytes(data)))
                    write(out, data)
                result, found = self.info(out)
                checks = found["checks"]
                self.assertTrue(checks[check].startswith(verdict), checks[check])
                failed = any(v.startswith("FAIL") for v in checks.values())
                self.assertEqual(result.returncode, 1 if failed else 0)

    def test_info_survives_any_file(self):
        out = self.path("out.exe")
        run("make", self.SRC, out)
        good = read(out)
        pos = good.find(MARKER)
        rnd = random.Random(1234)
        files = [b"", b"MZ", MARKER, b"x" * 100 + MARKER + b"\0" * 51, b"\xff" * 4096,
                 good[:pos + 30], good[:200], good[:pos + RECORD.size]]
        huge = bytearray(good)
        struct.pack_into("<IIII", huge, pos + 8, 1, 0xFFFFFFF0, 0xFFFFFFFF, 0xFFFFFFFE)
        files.append(bytes(huge))
        lfanew = bytearray(good)
        struct.pack_into("<I", lfanew, 60, 0xFFFFFFF0)
        struct.pack_into("<I", lfanew, pos + 28, CRC_AFTER_HEADERS)
        files.append(bytes(lfanew))
        for _ in range(150):
            data = bytearray(good)
            for _ in range(rnd.randrange(1, 12)):
                at = rnd.choice([rnd.randrange(len(data)), pos + rnd.randrange(RECORD.size), rnd.randrange(64),
                                 60 + rnd.randrange(4)])
                data[at] = rnd.randrange(256)
            files.append(bytes(data[:rnd.choice([len(data), rnd.randrange(len(data) + 1)])]))
        for i, data in enumerate(files):
            write(self.path("garbage.exe"), data)
            result = run("info", self.path("garbage.exe"))
            self.assertIn(result.returncode, (0, 1), "file %d: %r" % (i, result.stderr))
            if result.returncode == 1 and not result.stdout:
                self.assertEqual(result.stderr.count(b"\n"), 1)
        # The listing reads the archive's end record and central directory
        # as they are: damage there, or an end record that points anywhere,
        # is reported, never a crash.
        _, rec = record_at(good)
        end = rec["endRecordOffset"]
        for i in range(120):
            data = bytearray(good)
            for _ in range(rnd.randrange(1, 8)):
                data[rnd.randrange(rec["archiveOffset"], end + 22)] = rnd.randrange(256)
            if i % 4 == 0:
                struct.pack_into("<I", data, end + 16, rnd.choice([0, end - 3, end + 10, 0xFFFFFFF0]))
            if i % 5 == 0:
                struct.pack_into("<H", data, end + 10, 0xFFFF)
            write(self.path("garbage.exe"), bytes(data))
            result = run("info", "--list", self.path("garbage.exe"))
            self.assertIn(result.returncode, (0, 1), "listing %d: %r" % (i, result.stderr))
            self.assertIn(b"entries: ", result.stdout)
        self.assertEqual(run("info", self.path("missing.exe")).returncode, 1)


# ---------------------------------------------------------- make FOLDER ---

def dos_stamp(year, month, day, hour, minute, second):
    """(DOS time, DOS date) fields."""
    return hour << 11 | minute << 5 | second // 2, (year - 1980) << 9 | month << 5 | day


def set_mtime(path, year, month, day, hour, minute, second):
    """The file's modification time, given in local time as zip reads it."""
    stamp = time.mktime((year, month, day, hour, minute, second, 0, 0, -1))
    os.utime(path, (stamp, stamp))


class FolderTest(BuilderCase):
    def make_tree(self):
        tree = self.path("tree")
        os.makedirs(os.path.join(tree, "docs", "deep"))
        os.makedirs(os.path.join(tree, "empty"))
        os.makedirs(os.path.join(tree, "docs", "also empty"))
        files = {
            "readme.txt": b"Read me first.\n" * 200,                        # deflates well
            "docs/deep/noise.bin": random.Random(7).randbytes(5000),       # does not: stored
            "docs/empty.txt": b"",
            "docs/caf\u00e9.txt": b"a name in code page 1252\n",
            "Z last.txt": b"names in byte order: capitals first\n",
        }
        for name, data in files.items():
            write(os.path.join(tree, name), data)
        set_mtime(os.path.join(tree, "readme.txt"), 2010, 6, 7, 8, 9, 11)  # odd seconds round up
        set_mtime(os.path.join(tree, "docs/empty.txt"), 1975, 1, 2, 3, 4, 6)  # before DOS time: its first day
        return tree, files

    def entries(self, out):
        """(name, method, flags, DOS time, DOS date) of each local header,
        in archive order."""
        data = read(out)
        _, rec = record_at(data)
        _, end, _ = stub_walk(data, rec["archiveOffset"])
        rows = []
        for name, _, _, _, _, _, offset in central_entries(data, end):
            flags, method, t, d = struct.unpack_from("<HHHH", data, offset + 6)
            rows.append((name.decode("utf-8" if flags & 0x800 else "ascii"), method, flags, t, d))
        return rows

    def test_a_folder_becomes_an_archive_of_its_files_and_empty_folders(self):
        tree, files = self.make_tree()
        members = sorted([(name, zlib.crc32(data), len(data)) for name, data in files.items()] +
                         [("docs/also empty/", 0, 0), ("empty/", 0, 0)])
        for level, methods in (([], {"readme.txt": 8, "docs/deep/noise.bin": 0}),
                               (["--level", "1"], {"readme.txt": 8, "docs/deep/noise.bin": 0}),
                               (["--level", "0"], {"readme.txt": 0, "docs/deep/noise.bin": 0})):
            with self.subTest(level=level):
                out = self.path("folder.exe")
                result = run("make", tree, out, *level)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr, b"")
                self.assert_sound_sfx(out, members)
                rows = {name: rest for name, *rest in self.entries(out)}
                self.assertEqual(sorted(rows), [m[0] for m in members])
                for name, method in methods.items():
                    self.assertEqual(rows[name][0], method, name)
                # DOS times as zip writes them; a name outside ASCII in UTF-8.
                self.assertEqual(tuple(rows["readme.txt"][2:]), dos_stamp(2010, 6, 7, 8, 9, 12))
                self.assertEqual(tuple(rows["docs/empty.txt"][2:]), dos_stamp(1980, 1, 1, 0, 0, 0))
                self.assertEqual(rows["docs/caf\u00e9.txt"][1] & 0x800, 0x800)
                self.assertEqual(rows["readme.txt"][1] & 0x800, 0)
                total = sum(len(d) for d in files.values())
                summary = result.stdout.decode()
                # Stored, the headers make the archive larger than the files.
                beside = r"grew by [\d,]+ bytes" if level == ["--level", "0"] else r"\d+\.\d% of the data"
                self.assertRegex(summary, r"^lumbra-sfx: wrote %s: 7 entries, %s bytes in an archive of [\d,]+ bytes "
                                          r"\(%s\), [\d,]+ bytes in all\n$"
                                 % (re.escape(out), "{:,}".format(total), beside))
                os.remove(out)

    def test_what_a_folder_cannot_hold_is_refused_up_front(self):
        # (case, what to make in the folder, a fragment of the reason)
        def file(name, data=b"x"):
            def make(root):
                os.makedirs(os.path.dirname(os.path.join(root, name)), exist_ok=True)
                write(os.path.join(root, name), data)
            return make

        def sparse(*sizes):
            def make(root):
                for i, size in enumerate(sizes):
                    with open(os.path.join(root, "big%d.bin" % i), "wb") as f:
                        f.truncate(size)
            return make

        def both(*makers):
            def make(root):
                for m in makers:
                    m(root)
            return make

        def link_to_folder(root):
            os.makedirs(os.path.join(root, "real"))
            os.symlink("real", os.path.join(root, "linked"))

        cases = [
            ("question mark", file("what?.txt"), "?"),
            ("colon", file("ab:c.txt"), "colon"),
            ("trailing dot", file("dir./x.txt"), "dot"),
            ("trailing blank", file("x.txt "), "blank"),
            ("device", file("docs/aux.txt"), "device"),
            ("control character", file("tab\there.txt"), "control"),
            ("not UTF-8", file(b"caf\xe9.txt".decode("utf-8", "surrogateescape")), "not valid UTF-8"),
            ("a file ending in a backslash", file("dir\\"), "backslash"),
            ("names that differ in case", both(file("Read.me"), file("read.ME")), "ignores case"),
            ("folders that differ in case", both(file("Dir/a.txt"), file("dir/b.txt")), "ignores case"),
            ("a link to a folder", link_to_folder, "link to a folder"),
            ("a file of 4 GB", sparse(1 << 32), "under 4 GB"),
            ("files of 4 GB together", sparse(3 << 30, 1 << 30), "at most 4 GB"),
        ]
        for index, (label, make, why) in enumerate(cases):
            with self.subTest(case=label):
                root = self.path("refused-%d" % index)
                os.makedirs(root)
                make(root)
                # A case of its own output: a file that a wrongly accepted
                # case wrote must not fail the next one.
                out = self.path("out-%d.exe" % index)
                err = self.assert_refused(run("make", root, out), out)
                self.assertIn(why, err)
        # A fifo is neither a file nor a folder.
        root = self.path("fifo")
        os.makedirs(root)
        os.mkfifo(os.path.join(root, "pipe"))
        out = self.path("out.exe")
        self.assertIn("neither a file nor a folder", self.assert_refused(run("make", root, out), out))

    def test_a_tree_deeper_than_windows_classic_paths(self):
        # Eight folders of 33 characters and names past what older stubs
        # took (200 bytes), in ASCII and outside it: every path is longer
        # than 260 characters and goes in whole.
        tree = self.path("deep")
        folders = "/".join("%02d-" % i + "x" * 30 for i in range(8))
        files = {
            folders + "/deep.txt": b"ascii\n",
            folders + "/\u0433\u043b\u0443\u0431\u043e\u043a\u043e " + "\u0436" * 100 + ".txt": b"utf-8\n",
            "n" * 250 + ".txt": b"a name of 254 bytes\n",
        }
        for name, data in files.items():
            os.makedirs(os.path.dirname(os.path.join(tree, name)), exist_ok=True)
            write(os.path.join(tree, name), data)
        self.assertTrue(all(len(name.encode()) > 200 for name in files))
        out = self.path("deep.exe")
        result = run("make", tree, out)
        self.assertEqual(result.returncode, 0, result.stderr)
        data = read(out)
        members, _, _ = stub_walk(data, record_at(data)[1]["archiveOffset"])
        self.assertEqual(sorted(m for m in members if not m[0].endswith("/")),
                         sorted((name, zlib.crc32(d), len(d)) for name, d in files.items()))

    def test_progress_on_a_terminal_and_a_set_of_disks(self):
        # On a terminal the packing draws a progress line and clears it
        # before the summary; a folder can go onto disks as an archive can.
        tree, files = self.make_tree()
        out = self.path("SETUP.EXE")
        controller, terminal = pty.openpty()
        try:
            result = subprocess.run([SFX, "make", tree, out, "--span", str(len(self.stub) + 5000)],
                                    stderr=terminal, stdout=subprocess.PIPE, timeout=600)
            os.close(terminal)
            terminal = None
            drawn = b""
            while True:
                try:
                    chunk = os.read(controller, 4096)
                except OSError:  # the terminal's other end is closed: all was read
                    break
                if not chunk:
                    break
                drawn += chunk
        finally:
            os.close(controller)
            if terminal is not None:
                os.close(terminal)
        self.assertEqual(result.returncode, 0, drawn)
        self.assertRegex(drawn, rb"^\rlumbra-sfx: packing 1/7 files, +0%  Z last.txt")
        self.assertTrue(drawn.endswith(b"\r"), drawn)
        self.assertEqual(drawn.rsplit(b"\r", 2)[1].strip(b" "), b"", "the progress line is not cleared")
        self.assertIn(b"wrote a set of 2 disks: 7 entries", result.stdout)
        first = read(self.path("disk1/SETUP.EXE"))
        _, rec = record_at(first)
        joined = first[rec["archiveOffset"]:] + read(self.path("disk2/SETUP.EXE"))
        members = sorted([(name, zlib.crc32(data), len(data)) for name, data in files.items()] +
                         [("docs/also empty/", 0, 0), ("empty/", 0, 0)])
        self.assertEqual(stub_walk(joined, 4)[0], members)

    def test_an_empty_folder_makes_an_empty_archive(self):
        root = self.path("nothing")
        os.makedirs(root)
        out = self.path("out.exe")
        self.assertEqual(run("make", root, out).returncode, 0)
        self.assert_sound_sfx(out, [])


# ------------------------------------------------------ names and times ---

# A name in each of several scripts, one outside the BMP, and one in ASCII.
SCRIPT_NAMES = [
    "café crème.txt",
    "файл.txt",
    "Ελληνικά/αρχείο.txt",
    "日本語/ドキュメント.txt",
    "中文说明.txt",
    "한국어.txt",
    "עברית.txt",
    "emoji 🎉.txt",
    "readme.txt",
]
FILETIME_1970 = 116444736000000000  # 100 ns units from 1601 to 1970


def extra_fields(data, pos, length):
    """The extra field at `pos` as [(tag, body)], which must fill `length` exactly."""
    fields, end = [], pos + length
    while pos + 4 <= end:
        tag, size = struct.unpack_from("<HH", data, pos)
        fields.append((tag, data[pos + 4:pos + 4 + size]))
        pos += 4 + size
    assert pos == end, "the extra field does not end where its length says"
    return fields


def archive_headers(out):
    """Each entry of a self-extractor's archive from its central directory:
    name (text), the local and central flags, DOS time and date, and the
    local and central extra fields. Local and central names must agree."""
    data = read(out)
    _, rec = record_at(data)
    _, end, _ = stub_walk(data, rec["archiveOffset"])
    rows, pos = [], u32(data, end + 16)
    for _ in range(u16(data, end + 10)):
        cflags, _, t, d = struct.unpack_from("<HHHH", data, pos + 8)
        nlen, xlen, clen = struct.unpack_from("<HHH", data, pos + 28)
        name = data[pos + 46:pos + 46 + nlen]
        local = u32(data, pos + 42)
        lflags = u16(data, local + 6)
        lnlen, lxlen = struct.unpack_from("<HH", data, local + 26)
        assert data[local + 30:local + 30 + lnlen] == name, "local and central names differ"
        rows.append(dict(name=name.decode("utf-8" if cflags & 0x800 else "ascii"), raw=name, lflags=lflags,
                         cflags=cflags, time=t, date=d,
                         lextra=extra_fields(data, local + 30 + lnlen, lxlen),
                         cextra=extra_fields(data, pos + 46 + nlen, xlen)))
        pos += 46 + nlen + xlen + clen
    return rows


def dos_fields(seconds, hours_east):
    """The DOS (time, date) of a moment in a zone `hours_east` of UTC, odd seconds rounded up."""
    t = time.gmtime(seconds + 3600 * hours_east + (seconds & 1))
    return dos_stamp(t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec)


class NamesAndTimesTest(BuilderCase):
    def make_script_tree(self):
        tree = self.path("scripts")
        for name in SCRIPT_NAMES:
            os.makedirs(os.path.dirname(os.path.join(tree, name)), exist_ok=True)
            write(os.path.join(tree, name), name.encode() * 3)
        return tree

    def assert_names(self, out, names):
        """The stub's walk and a ZIP reader find exactly `names`; each one
        outside ASCII is UTF-8 with flag bit 11 in both headers, ASCII ones as they are."""
        data = read(out)
        _, rec = record_at(data)
        self.assertEqual(sorted(m[0] for m in stub_walk(data, rec["archiveOffset"])[0]), sorted(names))
        for row in archive_headers(out):
            want = 0 if row["raw"].isascii() else 0x800
            self.assertEqual((row["lflags"] & 0x800, row["cflags"] & 0x800), (want, want), row["name"])
        with zipfile.ZipFile(out) as z:
            self.assertEqual(sorted(z.namelist()), sorted(names))
            self.assertIsNone(z.testzip())

    def test_names_in_every_script_from_a_folder(self):
        tree = self.make_script_tree()
        out = self.path("scripts.exe")
        result = run("make", tree, out)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assert_names(out, SCRIPT_NAMES)
        # info --list names them readably, in UTF-8.
        listing = run("info", "--list", out)
        self.assertEqual(listing.returncode, 0, listing.stderr)
        text = listing.stdout.decode("utf-8")
        self.assertIn("entries: %d\n" % len(SCRIPT_NAMES), text)
        for name in SCRIPT_NAMES:
            self.assertRegex(text, r"\n +%d  \S+ \S+ UTC  %s\n" % (len(name.encode()) * 3, re.escape(name)))

    def test_names_from_archives_of_other_writers(self):
        def crafted(names, made_by=20, flags=0, lextra=b"", cextra=b""):
            return build_zip(*[dict(name=n, data=b"x", made_by=made_by, flags=flags, lextra=lextra, cextra=cextra)
                               for n in names])

        def unicode_path(raw, text, crc_delta=0):
            body = b"\x01" + struct.pack("<I", (zlib.crc32(raw) + crc_delta) & 0xFFFFFFFF) + text.encode()
            return struct.pack("<HH", 0x7075, len(body)) + body

        zipfile_archive = self.path("zipfile.zip")
        with zipfile.ZipFile(zipfile_archive, "w") as z:  # flag bit 11 on names outside ASCII
            for name in SCRIPT_NAMES:
                z.writestr(name, name.encode())
        utf8 = [n.encode() for n in SCRIPT_NAMES]
        raw437 = "caf\u00e9.txt".encode("cp437")
        # (case, archive, options, names as the stub must write them)
        cases = [
            ("Python's zipfile", read(zipfile_archive), [], SCRIPT_NAMES),
            ("raw UTF-8 from a Unix archiver", crafted(utf8, made_by=0x031E), [], SCRIPT_NAMES),
            ("raw UTF-8 bytes from an MS-DOS archiver are code page 437", crafted(["café.txt".encode()]), [],
             ["caf\u251c\u2310.txt"]),
            ("code page 437", crafted([n.encode("cp437") for n in ("grüße.txt", "Ä/ñ½.txt")]), [],
             ["grüße.txt", "Ä/ñ½.txt"]),
            ("code page 437 from a Unix archiver (not UTF-8)", crafted([raw437], made_by=0x031E), [], ["café.txt"]),
            ("Unicode path field", crafted([raw437], lextra=unicode_path(raw437, "файл.txt"),
                                            cextra=unicode_path(raw437, "файл.txt")), [], ["файл.txt"]),
            ("stale Unicode path field", crafted([raw437], lextra=unicode_path(raw437, "файл.txt", 1),
                                                  cextra=unicode_path(raw437, "файл.txt", 1)), [], ["café.txt"]),
            ("code page 866", crafted([n.encode("cp866") for n in ("Документы/файл.txt", "ёлка.txt")]),
             ["--name-encoding", "866"], ["Документы/файл.txt", "ёлка.txt"]),
            # 表 is 95 5C: read as anything but code page 932 its second byte
            # would be a backslash, a separator.
            ("code page 932", crafted([n.encode("cp932") for n in ("表示.txt", "日本語/ドキュメント.txt")]),
             ["--name-encoding", "932"], ["表示.txt", "日本語/ドキュメント.txt"]),
            ("code page 932 named cp932", crafted(["表示.txt".encode("cp932")]), ["--name-encoding", "cp932"],
             ["表示.txt"]),
            ("UTF-8 named for an MS-DOS archiver", crafted(utf8), ["--name-encoding", "utf-8"], SCRIPT_NAMES),
            ("flag bit 11 over the named code page", read(zipfile_archive), ["--name-encoding", "866"],
             SCRIPT_NAMES),
        ]
        for label, archive, options, names in cases:
            with self.subTest(case=label):
                out = self.path("out.exe")
                result = run("make", self.zip_file(archive), out, *options)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assert_names(out, names)
                os.remove(out)
        # A name that is not text in the named code page is refused; so is
        # a code page the system does not have, and the option with a folder.
        out = self.path("out.exe")
        err = self.assert_refused(run("make", self.zip_file(crafted([b"a\x81"])), out, "--name-encoding", "932"),
                                  out)
        self.assertIn("not text in code page 932", err)
        for args in (["--name-encoding", "4711"], ["--name-encoding", "latin"]):
            self.assert_refused(run("make", self.zip_file(crafted([b"a"])), out, *args), out, code=2)
        self.assert_refused(run("make", self.make_script_tree(), out, "--name-encoding", "866"), out, code=2)

    def test_a_device_name_is_judged_on_the_text(self):
        # Whatever bytes a code page gives the superscript digits, COM² is a
        # device; the same bytes in another code page may be none.
        cases = [
            ("code page 437", b"COM\xfd.txt", 0, [], False),           # ²
            ("code page 1252", b"lpt\xb9", 0, ["--name-encoding", "1252"], False),  # ¹
            ("code page 850", b"com\xfc.log", 0, ["--name-encoding", "850"], False),  # ³
            ("UTF-8", "LPT\u00b2".encode(), 0x800, [], False),
            ("code page 932", b"COM\xb2.txt", 0, ["--name-encoding", "932"], True),  # a half-width katakana
            ("code page 1252 read as 437", b"com\xb9.txt", 0, [], True),  # ╣
        ]
        for label, name, flags, options, accepted in cases:
            with self.subTest(case=label):
                out = self.path("out.exe")
                result = run("make", self.zip_file(build_zip(dict(name=name, flags=flags, data=b"x"))), out, *options)
                if accepted:
                    self.assertEqual(result.returncode, 0, result.stderr)
                    os.remove(out)
                else:
                    self.assertIn("device", self.assert_refused(result, out))

    def test_names_that_become_one_path_on_windows_are_refused(self):
        # Windows ignores case in every script with one (upper-casing each
        # character), takes a backslash for a separator and drops a leading
        # one: each pair below would land in one file or folder.
        cases = [
            ("accented Latin", ["É.txt", "é.txt"]),
            ("Cyrillic", ["Журнал.txt", "журнал.TXT"]),
            ("Greek with final sigma", ["ΣΟΦΌΣ.txt", "σοφός.txt"]),
            ("Armenian", ["Ա.txt", "ա.txt"]),
            ("fullwidth Latin", ["ｃｏｎｆｉｇ.txt", "ＣＯＮＦＩＧ.txt"]),
            ("folders in Greek", ["Δ/a.txt", "δ/b.txt"]),
            ("a backslash in a Linux name", ["x\\y", "x/y"]),
            ("a leading backslash", ["\\top.txt", "top.txt"]),
            ("a backslash in a folder's name", ["x\\y/f.txt", "x/y/g.txt"]),
            ("the same name twice after a backslash and case", ["Док\\а.txt", "док/А.txt"]),
        ]
        for label, names in cases:
            with self.subTest(case=label):
                root = self.path("alias-%d" % [c[0] for c in cases].index(label))
                for name in names:
                    os.makedirs(os.path.dirname(os.path.join(root, name)), exist_ok=True)
                    write(os.path.join(root, name), b"x")
                out = self.path("out.exe")
                self.assertIn("Windows does not tell these names apart", self.assert_refused(run("make", root, out),
                                                                                              out))
        # A path one name needs as a file and another as a folder.
        for label, names in [("file and folder", ["x", "X\\y.txt"]), ("Cyrillic", ["ДОК", "док\\x.txt"])]:
            with self.subTest(case=label):
                root = self.path("both-" + label)
                os.makedirs(root)
                for name in names:
                    write(os.path.join(root, name), b"x")
                out = self.path("out.exe")
                self.assertIn("both a file and a folder", self.assert_refused(run("make", root, out), out))
        # An archive's names may share a folder in any case, but never make
        # one path a file and a folder.
        out = self.path("out.exe")
        err = self.assert_refused(run("make", self.zip_file(build_zip(
            dict(name="ДОК".encode(), flags=0x800, data=b"x"),
            dict(name="док/x.txt".encode(), flags=0x800, data=b"x"))), out), out)
        self.assertIn("both a file and a folder", err)
        # Names that only look alike stay apart: no normalisation, and a lone
        # backslash-free name is a name.
        root = self.path("apart")
        os.makedirs(root)
        for name in ("e\u0301.txt", "\u00e9.txt", "x\\y"):
            write(os.path.join(root, name), b"x")
        result = run("make", root, out)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(sorted(m[0] for m in stub_walk(read(out), record_at(read(out))[1]["archiveOffset"])[0]),
                         sorted(["e\u0301.txt", "\u00e9.txt", "x/y"]))

    def test_exact_times_beside_the_dos_time(self):
        # (name, modification time in ns since 1970 UTC, the field expected)
        second = 10 ** 9
        files = [
            ("odd.txt", 1275898151 * second + 250000000, "ut"),    # 2010-06-07 08:09:11.25 UTC
            ("epoch.txt", 0, "ut"),
            ("last 32-bit second.txt", 0x7FFFFFFF * second, "ut"),  # 2038-01-19 03:14:07
            ("after 2038.txt", 0x80000000 * second, "ntfs"),
            ("2040.txt", 2209000000 * second + 500000000, "ntfs"),
            ("1965.txt", -152000000 * second - 123456700, "ntfs"),  # sub-second before 1970
            ("empty folder/", 1500000000 * second, "ut"),
        ]
        tree = self.path("times")
        for name, ns, _ in files:
            path = os.path.join(tree, name)
            os.makedirs(path if name.endswith("/") else os.path.dirname(path), exist_ok=True)
            if not name.endswith("/"):
                write(path, name.encode())
            os.utime(path, ns=(ns, ns))
        # The builder in two time zones (POSIX rules: no zone files needed):
        # the exact fields are the same, the DOS fields are local time.
        runs = {}
        for zone, hours_east in (("PST8", -8), ("JST-9", 9)):
            out = self.path("times-%s.exe" % zone)
            result = subprocess.run([SFX, "make", tree, out], capture_output=True, timeout=600,
                                    env=dict(os.environ, TZ=zone))
            self.assertEqual(result.returncode, 0, result.stderr)
            runs[zone] = {row["name"]: row for row in archive_headers(out)}
            self.assertEqual(sorted(runs[zone]), sorted(f[0] for f in files))
            for name, ns, kind in files:
                with self.subTest(zone=zone, name=name):
                    row = runs[zone][name]
                    self.assertEqual(row["lextra"], row["cextra"], "local and central time fields differ")
                    seconds = ns // second
                    if kind == "ut":
                        self.assertEqual(row["lextra"], [(0x5455, b"\x01" + struct.pack("<I", seconds))])
                    else:
                        ticks = FILETIME_1970 + ns // 100
                        self.assertEqual(row["lextra"], [(0x000A, struct.pack("<IHH", 0, 1, 24) +
                                                          struct.pack("<QQQ", ticks, ticks, ticks))])
                    if seconds < 315532800 + 86400:  # before 1980 in any zone: the first DOS moment
                        want = dos_stamp(1980, 1, 1, 0, 0, 0)
                    else:
                        want = dos_fields(seconds, hours_east)
                    self.assertEqual((row["time"], row["date"]), want)
        self.assertNotEqual(runs["PST8"]["odd.txt"]["time"], runs["JST-9"]["odd.txt"]["time"])
        # What other readers make of it, and the listing.
        listing = run("info", "--list", self.path("times-PST8.exe")).stdout.decode()
        self.assertIn("  2010-06-07 08:09:11 UTC  odd.txt\n", listing)
        self.assertIn("  1965-03-08 17:46:39.8765433 UTC  1965.txt\n", listing)
        self.assertIn("  2040-01-01 03:06:40.5000000 UTC  2040.txt\n", listing)
        with zipfile.ZipFile(self.path("times-PST8.exe")) as z:
            self.assertIsNone(z.testzip())

    def test_an_archives_time_fields_stay_when_its_names_are_rewritten(self):
        ut = struct.pack("<HHBII", 0x5455, 9, 3, 1275898151, 1275898000)  # modification and access times
        ntfs = struct.pack("<HHIHHQQQ", 0x000A, 32, 0, 1, 24, 1, 2, 3)
        ux = struct.pack("<HHBBIBI", 0x7875, 11, 1, 4, 1000, 4, 1000)
        lextra, cextra = ut + ntfs + ux, struct.pack("<HHBI", 0x5455, 5, 3, 1275898151) + ntfs
        src = build_zip(dict(name="grüße.txt".encode("cp437"), data=b"x", lextra=lextra, cextra=cextra),
                        dict(name=b"plain.txt", data=b"y", lextra=lextra, cextra=cextra))
        out = self.path("out.exe")
        result = run("make", self.zip_file(src), out)
        self.assertEqual(result.returncode, 0, result.stderr)
        rows = archive_headers(out)
        self.assertEqual([r["name"] for r in rows], ["grüße.txt", "plain.txt"])
        for row in rows:
            self.assertEqual(row["lextra"], extra_fields(lextra, 0, len(lextra)))
            self.assertEqual(row["cextra"], extra_fields(cextra, 0, len(cextra)))
        self.assert_names(out, ["grüße.txt", "plain.txt"])


# ---------------------------------------------------------------- --span ---

class SpanTest(BuilderCase):
    def test_a_disk_set_is_the_archive_cut_between_disks(self):
        # Three entries that take several disks; the set is checked as ZIP
        # readers take it (disk numbers and offsets per disk) and as the
        # stub reads it (disk 1 a self-extractor, the rest its continuation).
        entries = [dict(name=b"a.bin", data=random.Random(1).randbytes(60000)),
                   dict(name=b"b.txt", data=b"text " * 4000, method=8),
                   dict(name=b"c.bin", data=random.Random(2).randbytes(50000), flags=8, desc="nosig")]
        src = self.zip_file(build_zip(*entries))
        out = self.path("SETUP.EXE")
        disk_size = len(self.stub) + 12 * 1024
        result = run("make", src, out, "--span", str(disk_size))
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.decode().splitlines()
        self.assertRegex(lines[0], r"^lumbra-sfx: wrote a set of \d+ disks: 3 entries, ")
        parts = []
        for number, line in enumerate(lines[1:], 1):
            folder = self.path("disk%d" % number)
            self.assertEqual(read(os.path.join(folder, ".windows-label")), b"PKBACK# %03d" % number)
            parts.append(read(os.path.join(folder, "SETUP.EXE")))
            self.assertEqual(line, "  disk %d: label it PKBACK# %03d and copy %s (%s bytes)" % (
                number, number, os.path.join(folder, "SETUP.EXE"), "{:,}".format(len(parts[-1]))))
            self.assertLessEqual(len(parts[-1]), disk_size)
        self.assertGreaterEqual(len(parts), 4)
        self.assertEqual(sorted(os.listdir(self.tmp)), sorted(["in.zip"] + ["disk%d" % n for n in range(1, len(parts) + 1)]))

        first = parts[0]
        _, rec = record_at(first)
        self.assertEqual(rec["flags"], SPANNED | EXE_PARTS | CRC_AFTER_HEADERS)
        self.assertEqual(rec["stubCrc"], stub_crc(first, record_at(first)[0], rec["archiveOffset"], rec["flags"]))
        # The image's sections lie inside disk 1's file, so it loads.
        pe = Pe(first)
        self.assertLessEqual(max(s["rptr"] + s["rsize"] for s in pe.sections), len(first))
        # Joined up, the parts are the archive with the spanning marker in front.
        joined = first[rec["archiveOffset"]:] + b"".join(parts[1:])
        self.assertEqual(joined[:4], b"PK\x07\x08")
        members, end, archive_end = stub_walk(joined, 4)
        self.assertEqual(members, [(e["name"].decode(), zlib.crc32(e["data"]), len(e["data"])) for e in entries])
        self.assertEqual(archive_end, len(joined))
        self.assertEqual(rec["totalUncompressed"], sum(len(e["data"]) for e in entries))
        self.assertEqual(rec["endRecordOffset"], rec["archiveOffset"] + end)

        # Offsets per disk: a ZIP reader finds each header on its disk.
        starts = [0]  # where each part starts in `joined`
        for part in [first[rec["archiveOffset"]:]] + parts[1:-1]:
            starts.append(starts[-1] + len(part))

        def locate(disk, offset):
            return starts[disk] + offset - (rec["archiveOffset"] if disk == 0 else 0)

        last, cd_disk, here, count, cd_size, cd_offset = struct.unpack_from("<HHHHII", joined, end + 4)
        self.assertEqual(last, len(parts) - 1)
        cd = locate(cd_disk, cd_offset)
        self.assertEqual(cd + cd_size, end)
        pos = cd
        for e in entries:
            self.assertEqual(joined[pos:pos + 4], b"PK\x01\x02")
            disk, = struct.unpack_from("<H", joined, pos + 34)
            local = locate(disk, u32(joined, pos + 42))
            self.assertEqual(joined[local:local + 4], b"PK\x03\x04")
            self.assertEqual(joined[local + 30:local + 30 + len(e["name"])], e["name"])
            pos += 46 + u16(joined, pos + 28)
        self.assertEqual(here, sum(1 for p in range(cd, end) if joined[p:p + 4] == b"PK\x01\x02" and p >= starts[-1]))

    def test_sizes_and_refusals(self):
        src = os.path.join(CORPUS, "files", "stored.zip")
        out = self.path("SETUP.EXE")
        # (option value, exit code, a fragment of the message)
        cases = [
            (str(len(self.stub)), 1, "too little room on disk 1"),  # the image alone
            ("1.5x", 2, "--span needs a size"),
            ("0", 2, "--span needs a size"),
            ("-5M", 2, "--span needs a size"),
            ("5G", 2, "--span needs a size"),
        ]
        for size, code, why in cases:
            with self.subTest(size=size):
                err = self.assert_refused(run("make", src, out, "--span", size), out, code=code)
                self.assertIn(why, err)
                self.assertEqual(os.listdir(self.tmp), [])
        # A first header larger than disk 1's room: the disk could end only
        # right after the spanning marker, too early for the image to end.
        big_header = self.zip_file(build_zip(dict(name=b"x.bin", data=bytes(20000),
                                                  lextra=struct.pack("<HH", 0x9999, 6000) + bytes(6000))),
                                   "big-header.zip")
        err = self.assert_refused(run("make", big_header, out, "--span", str(len(self.stub) + 5000)), out)
        self.assertIn("disk 1 would hold only 4 bytes of the archive", err)
        # A header larger than a whole disk.
        write(big_header, build_zip(dict(name=b"x.bin", data=bytes(20000),
                                         lextra=struct.pack("<HH", 0x9999, 60000) + bytes(60000))))
        err = self.assert_refused(run("make", big_header, out, "--span", str(len(self.stub) + 5000)), out)
        self.assertIn("too small for this archive, whose headers a disk must hold whole (disk 2 has no place to "
                      "end within %d bytes)" % (len(self.stub) + 5000), err)
        os.remove(big_header)
        # Sizes that hold the whole archive make a set of one disk.
        for size in ("1.44M", "100M", "64K", "2.5M", "70000"):
            with self.subTest(size=size):
                result = run("make", src, out, "--span", size)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn(b"wrote a set of 1 disk:", result.stdout)
                data = read(self.path("disk1/SETUP.EXE"))
                self.assertEqual(record_at(data)[1]["flags"], SPANNED | EXE_PARTS | CRC_AFTER_HEADERS)
                self.assertEqual(stub_walk(data, record_at(data)[1]["archiveOffset"])[0],
                                 [("hello.txt", 0xd9f32068, 24), ("noise.bin", 0xc7dd16ca, 5000)])

    def test_a_record_read_whole_never_straddles_two_disks(self):
        # x.bin starts disk 2, its local header leaving 12 bytes of the
        # disk: room for data, which may go on to the next disk, but not for
        # the 12-byte encryption header, which the walk reads whole.
        size = len(self.stub) + 5000
        first = dict(name=b"first.bin", data=random.Random(3).randbytes(1500))
        extra = size - 12 - 30 - len(b"x.bin")
        lextra = struct.pack("<HH", 0x9999, extra - 4) + bytes(extra - 4)
        data = bytes(20000)
        out = self.path("SETUP.EXE")
        for label, flags, raw, why in [("stored", 0, data, None),
                                       ("encrypted", 1, bytes(12) + data, "disk 2 has no place to end within %d bytes" % size)]:
            with self.subTest(case=label):
                src = self.zip_file(build_zip(first, dict(name=b"x.bin", data=data, flags=flags, raw=raw, lextra=lextra)))
                result = run("make", src, out, "--span", str(size))
                if why:
                    self.assertIn(why, self.assert_refused(result, out))
                    self.assertEqual(sorted(os.listdir(self.tmp)), ["in.zip"])
                    continue
                self.assertEqual(result.returncode, 0, result.stderr)
                part = read(self.path("disk2/SETUP.EXE"))
                self.assertEqual((part[:4], len(part)), (b"PK\x03\x04", size))
                for name in os.listdir(self.tmp):
                    if name.startswith("disk"):
                        shutil.rmtree(self.path(name))

    def snapshot(self, folder):
        """Every name under `folder` (links not followed) with a file's bytes or a link's target."""
        found = {}
        for root, dirs, files in os.walk(folder):
            for name in dirs + files:
                path = os.path.join(root, name)
                found[os.path.relpath(path, folder)] = (os.readlink(path) if os.path.islink(path) else
                                                        read(path) if os.path.isfile(path) else None)
        return found

    def make_set(self, size):
        """A set of `size`-byte disks of two incompressible entries into folder set/;
        the run and the diskN folders it holds afterwards."""
        entries = [dict(name=b"a.bin", data=random.Random(1).randbytes(60000)),
                   dict(name=b"b.bin", data=random.Random(2).randbytes(50000))]
        src = self.zip_file(build_zip(*entries))
        os.makedirs(self.path("set"), exist_ok=True)
        result = run("make", src, self.path("set/SETUP.EXE"), "--span", size)
        return result, sorted(os.listdir(self.path("set")), key=lambda n: int(n[4:]) if n[4:].isdigit() else 0)

    def test_disk_folders_already_there(self):
        # A diskN folder is written into only when it is a real folder that
        # holds nothing but the builder's own part and label; otherwise the
        # set is refused before anything is written, and nothing is written
        # through a link.
        elsewhere, victim = self.path("elsewhere"), self.path("victim.txt")

        def link_disk2(folder):
            os.symlink(elsewhere, os.path.join(folder, "disk2"))

        def link_part(folder):
            os.makedirs(os.path.join(folder, "disk1"))
            os.symlink(victim, os.path.join(folder, "disk1", "SETUP.EXE"))

        def link_label(folder):
            os.makedirs(os.path.join(folder, "disk2"))
            os.symlink(victim, os.path.join(folder, "disk2", ".windows-label"))

        def users_file(folder):
            os.makedirs(os.path.join(folder, "disk2"))
            write(os.path.join(folder, "disk2", "notes.txt"), b"mine")

        def other_label(folder):
            os.makedirs(os.path.join(folder, "disk2"))
            write(os.path.join(folder, "disk2", ".windows-label"), b"PKBACK# 005")

        def earlier_disk(folder):
            os.makedirs(os.path.join(folder, "disk2"))
            write(os.path.join(folder, "disk2", ".windows-label"), b"PKBACK# 002")
            write(os.path.join(folder, "disk2", "SETUP.EXE"), b"an earlier part")

        cases = [
            ("disk2 a link to another folder", link_disk2, "disk2: it is a link"),
            ("disk1's part a link", link_part, "disk1: it holds 'SETUP.EXE', which is not a plain file"),
            ("disk2's label a link", link_label, "disk2: it holds '.windows-label', which is not a plain file"),
            ("a file of the user's in disk2", users_file, "disk2: it holds 'notes.txt', which is no part of a disk set"),
            ("another disk's label", other_label, "which does not hold the label PKBACK# 002"),
            ("the builder's own disk of an earlier set", earlier_disk, None),
        ]
        for label, plant, why in cases:
            with self.subTest(case=label):
                for path in (self.path("set"), elsewhere):
                    shutil.rmtree(path, ignore_errors=True)
                    os.makedirs(path)
                write(victim, b"precious")
                plant(self.path("set"))
                before = self.snapshot(self.path("set"))
                out = self.path("set/SETUP.EXE")
                result = run("make", self.zip_file(build_zip(dict(name=b"a.bin", data=random.Random(1).randbytes(30000)))),
                             out, "--span", str(len(self.stub) + 12 * 1024))
                if why is None:
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(read(self.path("set/disk2/.windows-label")), b"PKBACK# 002")
                    self.assertNotEqual(read(self.path("set/disk2/SETUP.EXE")), b"an earlier part")
                    continue
                err = self.assert_refused(result, out)
                self.assertIn(why, err)
                self.assertEqual(self.snapshot(self.path("set")), before, "nothing may be written")
                self.assertEqual(os.listdir(elsewhere), [])
                self.assertEqual(read(victim), b"precious")

    def test_disks_of_an_earlier_larger_set_are_removed(self):
        small, large = str(len(self.stub) + 12 * 1024), str(len(self.stub) + 100 * 1024)
        result, disks = self.make_set(small)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertGreaterEqual(len(disks), 4)
        result, after = self.make_set(large)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(after, ["disk1", "disk2"])
        for name in disks[2:]:
            self.assertIn(("lumbra-sfx: note: removed %s, left from an earlier set of more disks\n" %
                           self.path("set/" + name)).encode(), result.stderr)
        self.assertIn(b"wrote a set of 2 disks", result.stdout)

    def test_an_earlier_disk_with_more_in_it_is_refused(self):
        small, large = str(len(self.stub) + 12 * 1024), str(len(self.stub) + 100 * 1024)

        def users_file(last):
            write(os.path.join(last, "notes.txt"), b"mine")

        def link_instead(last):
            shutil.rmtree(last)
            os.makedirs(self.path("elsewhere"), exist_ok=True)
            os.symlink(self.path("elsewhere"), last)

        cases = [
            ("a file of the user's", users_file, "it holds 'notes.txt', which is no part of a disk set"),
            ("a link in its place", link_instead, "it is a link"),
        ]
        for label, plant, why in cases:
            with self.subTest(case=label):
                shutil.rmtree(self.path("set"), ignore_errors=True)
                result, disks = self.make_set(small)
                self.assertEqual(result.returncode, 0, result.stderr)
                last = self.path("set/" + disks[-1])
                plant(last)
                before = self.snapshot(self.path("set"))
                result, _ = self.make_set(large)
                err = self.assert_refused(result, self.path("set/SETUP.EXE"))
                self.assertIn("cannot remove %s, left from an earlier set of more disks: %s" % (last, why), err)
                self.assertEqual(self.snapshot(self.path("set")), before, "nothing may be written or removed")


# --------------------------------------------------------------- summary ---

class SummaryTest(BuilderCase):
    def test_the_summary_gives_the_archive_beside_the_data(self):
        # (case, files of the folder, what the parenthesis says given the
        # archive's and the data's sizes). A few bytes of files make an
        # archive many times their size: that is told as what it grew by,
        # never as a share of thousands of per cent.
        def share(archive, data):
            return "%.1f%% of the data" % (100.0 * archive / data)

        def grew(archive, data):
            return "grew by {:,} {}".format(archive - data, "byte" if archive - data == 1 else "bytes")

        cases = [
            ("a tiny file", {"tiny.txt": b"four"}, grew, "1 entry"),
            ("nothing", {}, grew, "0 entries"),
            ("text that deflates", {"readme.txt": b"Read me first.\n" * 2000, "notes.txt": b"notes " * 500},
             share, "2 entries"),
        ]
        for label, files, told, entries in cases:
            with self.subTest(case=label):
                root = self.path("tree-%d" % len(os.listdir(self.tmp)))
                os.makedirs(root)
                for name, data in files.items():
                    write(os.path.join(root, name), data)
                out = self.path("out.exe")
                result = run("make", root, out)
                self.assertEqual(result.returncode, 0, result.stderr)
                made = read(out)
                _, rec = record_at(made)
                _, _, archive_end = stub_walk(made, rec["archiveOffset"])
                archive, data = archive_end - rec["archiveOffset"], sum(len(d) for d in files.values())
                self.assertEqual(result.stdout.decode(), "lumbra-sfx: wrote {}: {}, {:,} bytes in an archive of {:,} bytes "
                                 "({}), {:,} bytes in all\n".format(out, entries, data, archive, told(archive, data),
                                                                    len(made)))
                os.remove(out)


# -------------------------------------------------------------- password ---

class PasswordTest(BuilderCase):
    """The trial-decode password: from the environment, asked for on the
    terminal without echo, or (with a warning) from the command line. Only
    the test of that warning puts a password on a command line."""
    SRC = os.path.join(CORPUS, "files", "zipcrypto-mixed.zip")
    PROMPT = b"lumbra-sfx: password for the trial decode: "
    NOT_DECODED = b"not test-decoded"
    WARNING = b"lumbra-sfx: warning: a password on the command line is visible to other users of this machine"

    def test_the_password_from_the_environment(self):
        # (value of the variable or None for unset, exit code, fragment of
        # stderr or None for nothing on it)
        cases = [
            ("secret", 0, None),
            ("wrong", 1, b"password does not open"),
            ("", 0, b"not test-decoded"),  # empty: as if it were unset
            (None, 0, b"not test-decoded"),
        ]
        for password, code, said in cases:
            with self.subTest(password=password):
                out = self.path("out.exe")
                result = run("make", self.SRC, out, password=password)
                self.assertEqual(result.returncode, code, result.stderr)
                if said is None:
                    self.assertEqual(result.stderr, b"")
                else:
                    self.assertIn(said, result.stderr)
                self.assertEqual(os.path.exists(out), code == 0)
                if code == 0:
                    self.assertEqual(record_at(read(out))[1]["flags"], ENCRYPTED | CRC_AFTER_HEADERS)
                    os.remove(out)
        # A folder is packed, not decoded: the variable is not its business.
        folder = self.path("folder")
        os.makedirs(folder)
        write(os.path.join(folder, "a.txt"), b"a")
        result = run("make", folder, self.path("folder.exe"), password="secret")
        self.assertEqual((result.returncode, result.stderr), (0, b""))

    def test_a_password_on_the_command_line_works_and_warns(self):
        for args in (["--password", "secret"], ["--password=secret"]):
            with self.subTest(args=args):
                out = self.path("out.exe")
                result = run("make", self.SRC, out, *args)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertTrue(result.stderr.startswith(self.WARNING), result.stderr)
                self.assertIn(PASSWORD_VARIABLE.encode(), result.stderr)
                self.assertNotIn(self.NOT_DECODED, result.stderr)
                os.remove(out)

    def on_terminal(self, args, typed):
        """Runs the builder with a terminal as its standard input and error,
        types `typed` once the prompt shows, and returns (exit code, what the
        terminal showed, standard output)."""
        controller, terminal = pty.openpty()
        env = {k: v for k, v in os.environ.items() if k != PASSWORD_VARIABLE}
        proc = subprocess.Popen([SFX, *args], stdin=terminal, stderr=terminal, stdout=subprocess.PIPE, env=env)
        os.close(terminal)
        shown, typed_yet = b"", False
        deadline = time.monotonic() + 120
        try:
            while time.monotonic() < deadline:
                ready, _, _ = select.select([controller], [], [], deadline - time.monotonic())
                if not ready:
                    continue
                try:
                    chunk = os.read(controller, 4096)
                except OSError:  # the program ended and closed its end
                    break
                if not chunk:
                    break
                shown += chunk
                if not typed_yet and self.PROMPT in shown:
                    os.write(controller, typed)
                    typed_yet = True
        finally:
            os.close(controller)
            stdout = proc.stdout.read()
            proc.stdout.close()
            code = proc.wait(timeout=120)
        self.assertTrue(typed_yet, shown)
        return code, shown, stdout

    def test_the_password_asked_on_the_terminal(self):
        # (options, what is typed, exit code, fragment of what the terminal
        # shows after the prompt, flags of the output)
        cases = [
            (["--password"], b"secret\n", 0, b"", ENCRYPTED | CRC_AFTER_HEADERS),
            (["--password", "--auto"], b"secret\n", 0, b"", ENCRYPTED | CRC_AFTER_HEADERS | AUTO),
            (["--password"], b"wrong\n", 1, b"password does not open", None),
            (["--password"], b"\x04", 1, b"no password was entered", None),  # end of input at once
        ]
        for options, typed, code, said, flags in cases:
            with self.subTest(options=options, typed=typed):
                out = self.path("out.exe")
                got, shown, stdout = self.on_terminal(["make", self.SRC, out, *options], typed)
                self.assertEqual(got, code, shown)
                self.assertEqual(shown.count(self.PROMPT), 1, shown)
                after = shown.split(self.PROMPT, 1)[1]
                # Nothing typed shows: the line ends with the Enter alone.
                self.assertNotIn(typed.strip(b"\n\x04") or b"\x04", after)
                self.assertIn(said, after)
                self.assertNotIn(self.NOT_DECODED, shown)
                self.assertEqual(os.path.exists(out), code == 0)
                if code == 0:
                    self.assertIn(b"lumbra-sfx: wrote ", stdout)
                    self.assertEqual(record_at(read(out))[1]["flags"], flags)
                    os.remove(out)
        # Without a terminal it cannot ask, and says what to do instead.
        out = self.path("out.exe")
        err = self.assert_refused(run("make", self.SRC, out, "--password"), out, code=2)
        self.assertIn(PASSWORD_VARIABLE, err)

    def test_an_interrupted_prompt_gives_the_terminal_its_echo_back(self):
        # Ctrl+C (or a hang-up, or kill) at the prompt ends the builder; the
        # terminal, whose echo the prompt turned off, must have it again.
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig.name):
                controller, terminal = pty.openpty()
                out = self.path("out.exe")
                try:
                    env = {k: v for k, v in os.environ.items() if k != PASSWORD_VARIABLE}
                    proc = subprocess.Popen([SFX, "make", self.SRC, out, "--password"], stdin=terminal,
                                            stderr=terminal, stdout=subprocess.DEVNULL, env=env)
                    shown, deadline = b"", time.monotonic() + 120
                    while self.PROMPT not in shown and time.monotonic() < deadline:
                        if select.select([controller], [], [], 1)[0]:
                            shown += os.read(controller, 4096)
                    self.assertIn(self.PROMPT, shown)
                    self.assertFalse(termios.tcgetattr(terminal)[3] & termios.ECHO, "echo is on at the prompt")
                    proc.send_signal(sig)
                    self.assertEqual(proc.wait(timeout=120), -sig)
                    self.assertTrue(termios.tcgetattr(terminal)[3] & termios.ECHO, "echo stayed off")
                    self.assertFalse(os.path.exists(out))
                finally:
                    os.close(controller)
                    os.close(terminal)


# ----------------------------------------------------------------- usage ---

class UsageTest(BuilderCase):
    def test_bad_usage_exits_with_2(self):
        src = os.path.join(CORPUS, "files", "stored.zip")
        out = self.path("out.exe")
        cases = [
            [],
            ["frobnicate"],
            ["make"],
            ["make", src],
            ["make", src, out, "extra"],
            ["make", src, out, "--bogus"],
            ["make", src, out, "--title"],
            ["make", src, out, "--auto=1"],
            ["make", src, out, "--message-buttons", "maybe", "--message", "m"],
            ["make", src, out, "--message-buttons", "yes-no"],
            ["make", src, out, "--set", "nosuch=1"],
            ["make", src, out, "--set", "complete"],
            ["make", src, out, "--set", "complete=zz"],
            ["make", src, out, "--set", "flags=0x100000000"],
            ["make", src, out, "--flags-extra", "-1"],
            ["info"],
            ["info", out, out],
            ["make", src, out, "--level", "9"],                  # an archive is not compressed again
            ["make", CORPUS, out, "--level", "13"],
            ["make", CORPUS, out, "--level", "x"],
            ["make", CORPUS, out, "--level", "-1"],
            ["make", CORPUS, out, "--raw"],
            ["make", CORPUS, out, "--password"],
            ["make", src, out, "--password"],                    # no terminal to ask on
            ["make", src, self.path("out.bin"), "--span", "1.44M"],  # the stub looks for NAME.EXE
            ["make", src, out, "--span", "1.44M", "--raw"],
            ["make", src, out, "--span"],
        ]
        for args in cases:
            with self.subTest(args=args):
                self.assert_refused(run(*args), out, code=2)

    def test_the_program_to_run(self):
        entries = {"setup.exe": b"MZ setup", "docs/readme.txt": b"read me\n", "pkg/Setup Tool.MSI": b"msi"}
        buffer = self.path("run.zip")
        with zipfile.ZipFile(buffer, "w") as z:
            for name, data in entries.items():
                z.writestr(zipfile.ZipInfo(name, (2021, 1, 1, 0, 0, 0)), data)
        with zipfile.ZipFile(buffer) as z:
            members = [(i.filename, i.CRC, i.file_size) for i in z.infolist()]
        out = self.path("out.exe")
        # What is stored: string #2 as the stub reads it, and the flags.
        accepted = [
            (["--run", "setup.exe /quiet /log=\"a b\""], '"setup.exe" /quiet /log="a b"', RUN_PROGRAM),
            (["--run", '  "pkg/setup tool.msi"  /qn '], '"pkg\\Setup Tool.MSI" /qn ', RUN_PROGRAM),
            (["--run", "SETUP.EXE", "--run-nowait"], '"setup.exe"', RUN_PROGRAM | RUN_NO_WAIT),
            (["--run", "pkg\\Setup Tool.MSI", "--temp"], None, None),  # unquoted: the name ends at the blank
            (["--run", "setup.exe", "--temp"], '"setup.exe"', RUN_PROGRAM | TEMP_FOLDER),
            # The run string is UTF-8 (compared here through code page 1252).
            (["--run", "setup.exe caf\u00e9"], '"setup.exe" ' + "caf\u00e9".encode().decode("cp1252"), RUN_PROGRAM),
        ]
        for options, stored, flags in accepted:
            with self.subTest(options=options):
                result = run("make", buffer, out, *options)
                if stored is None:
                    self.assert_refused(result, out, code=1)
                    continue
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assert_sound_sfx(out, members, strings=("", stored, "", "", ""),
                                      flags=flags | CRC_AFTER_HEADERS)
                info = run("info", out)
                self.assertEqual(info.returncode, 0, info.stderr)
                self.assertIn(b"FlagRunProgram", info.stdout)
                self.assertRegex(info.stdout.decode(), r"(?i)run after unzipping: .*setup")
                os.unlink(out)
        refused = [
            (["--run", "missing.exe"], 1, "which is no file of the archive"),
            (["--run", "docs/readme.txt"], 1, "neither a program"),
            (["--run", "docs"], 1, "which is no file of the archive"),
            (["--run", "../setup.exe"], 1, "which is no file of the archive"),
            (["--run", '"setup.exe'], 1, "no closing quote"),
            (["--run", "setup.exe " + "x" * 500], 1, "at most 511"),
            (["--run", ""], 2, "--run needs a program"),
            (["--temp"], 2, "--temp needs --run"),
            (["--run-nowait"], 2, "--run-nowait needs --run"),
            (["--run", "setup.exe", "--temp", "--run-nowait"], 2, "do not go together"),
            (["--run", "setup.exe", "--reserved", "x"], 2, "do not go together"),
            (["--run", "setup.exe", "--raw"], 2, "do not go together"),
        ]
        for options, code, why in refused:
            with self.subTest(options=options):
                err = self.assert_refused(run("make", buffer, out, *options), out, code=code)
                self.assertIn(why, err)

    def test_help_and_version(self):
        # (arguments, what the text must hold, what it must not)
        cases = [
            (["--help"], [b"lumbra-sfx make ARCHIVE.zip OUTPUT.exe", b"lumbra-sfx make FOLDER OUTPUT.exe",
                          b"lumbra-sfx info [--list] FILE.exe", b"Exit codes"], [b"--span"]),
            (["help"], [b"lumbra-sfx make FOLDER OUTPUT.exe"], [b"--span"]),
            (["make", "--help"], [b"lumbra-sfx make ARCHIVE.zip OUTPUT.exe", b"--span SIZE", b"--level N",
                                  b"--crc-after-headers", b"--name-encoding CP", b"--run ", b"--run-nowait", b"--temp",
                                  b"/SILENT [FOLDER]", b"255 cancelled", b"--password ",
                                  PASSWORD_VARIABLE.encode()], [b"lumbra-sfx info"]),
            (["make", "x.zip", "--title", "t", "--help"], [b"--span SIZE"], []),
            (["info", "--help"], [b"lumbra-sfx info [--list] FILE.exe", b"start-up checks", b"--list adds"],
             [b"--span"]),
            (["--version"], [b"lumbra-sfx 1.0 (Deflate by ", b"\nstub: built in, "], [b"Usage"]),
        ]
        for args, present, absent in cases:
            with self.subTest(args=args):
                result = run(*args)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                for text in present:
                    self.assertIn(text, result.stdout)
                for text in absent:
                    self.assertNotIn(text, result.stdout)

    def test_missing_archive_is_a_failed_input(self):
        out = self.path("out.exe")
        err = self.assert_refused(run("make", self.path("nope.zip"), out), out, code=1)
        self.assertIn("nope.zip", err)


if __name__ == "__main__":
    unittest.main()
