"""The stub as a file: a PE32 GUI program that imports only the four system
DLLs it may use and holds none of the ZIP signatures, so that the only
signatures in a self-extractor are its archive's own."""
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "src", "resources"))
import make_packed_store  # noqa: E402  the readable texts the stub packs

DIST = os.environ.get("LUMBRA_DIST", os.path.join(os.path.dirname(__file__), "..", "..", "dist"))
STUB = os.path.join(DIST, "lumbra-stub.exe")

ALLOWED_DLLS = {"KERNEL32.DLL", "USER32.DLL", "GDI32.DLL", "ADVAPI32.DLL"}
SIGNATURES = {
    "local header": b"PK\x03\x04",
    "central header": b"PK\x01\x02",
    "end record": b"PK\x05\x06",
    "spanning marker": b"PK\x07\x08",
    "single-disk marker": b"PK00",
}


def read_pe(image):
    """Returns (file header fields, optional header bytes, sections)."""
    pe = struct.unpack_from("<I", image, 60)[0]
    assert image[pe:pe + 4] == b"PE\0\0"
    machine, nsections, _, _, _, optsize, _ = struct.unpack_from("<HHIIIHH", image, pe + 4)
    optional = image[pe + 24:pe + 24 + optsize]
    sections = []
    at = pe + 24 + optsize
    for i in range(nsections):
        name, vsize, va, rawsize, rawptr = struct.unpack_from("<8sIIII", image, at + 40 * i)
        sections.append((name.rstrip(b"\0"), va, vsize, rawptr, rawsize))
    return machine, optional, sections


def rva_to_offset(sections, rva):
    for _, va, vsize, rawptr, rawsize in sections:
        if va <= rva < va + max(vsize, rawsize):
            return rawptr + rva - va
    raise ValueError("rva %#x outside every section" % rva)


def imported_dlls(image):
    _, optional, sections = read_pe(image)
    import_rva = struct.unpack_from("<I", optional, 104)[0]  # data directory 1
    names = []
    at = rva_to_offset(sections, import_rva)
    while True:
        descriptor = struct.unpack_from("<IIIII", image, at)
        if descriptor == (0, 0, 0, 0, 0):
            return names
        name_at = rva_to_offset(sections, descriptor[3])
        names.append(image[name_at:image.index(b"\0", name_at)].decode().upper())
        at += 20


def resource(image, type_id, name_id):
    """The bytes of the first language of resource (type_id, name_id)."""
    _, optional, sections = read_pe(image)
    root_rva = struct.unpack_from("<I", optional, 96 + 2 * 8)[0]  # data directory 2
    if root_rva == 0:
        return None
    root = rva_to_offset(sections, root_rva)

    def entry(directory, wanted):
        named, numbered = struct.unpack_from("<HH", image, directory + 12)
        for i in range(named + numbered):
            ident, target = struct.unpack_from("<II", image, directory + 16 + 8 * i)
            if wanted is None or ident == wanted:
                return target
        return None

    level = entry(root, type_id)
    level = level is not None and entry(root + (level & 0x7FFFFFFF), name_id)
    level = level is not None and entry(root + (level & 0x7FFFFFFF), None)
    if level is None or level is False:
        return None
    data_rva, size = struct.unpack_from("<II", image, root + level)
    at = rva_to_offset(sections, data_rva)
    return image[at:at + size]


class StubImageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(STUB, "rb") as f:
            cls.image = f.read()
        print("\nlumbra-stub.exe: %d bytes" % len(cls.image))

    def test_is_a_pe32_gui_program_for_i386(self):
        machine, optional, _ = read_pe(self.image)
        self.assertEqual(machine, 0x14C)
        self.assertEqual(struct.unpack_from("<H", optional, 0)[0], 0x10B)  # PE32
        self.assertEqual(struct.unpack_from("<H", optional, 68)[0], 2)  # GUI subsystem

    def test_imports_only_the_four_system_dlls(self):
        dlls = set(imported_dlls(self.image))
        self.assertTrue(dlls, "no import table found")
        self.assertLessEqual(dlls, ALLOWED_DLLS)

    def test_holds_no_zip_signature(self):
        for name, signature in SIGNATURES.items():
            with self.subTest(name):
                self.assertNotIn(signature, self.image)

    def test_holds_the_record_marker_exactly_once(self):
        self.assertEqual(self.image.count(b"TKV\x01sfx\x02"), 1)

    def test_holds_no_text_of_the_message_table_in_plain(self):
        # The texts travel packed; "TEMP" is also the name of the environment
        # variable the default folder reads, a plain string of its own.
        for slot, text in sorted(make_packed_store.TEXTS.items()):
            encoded = text.encode(make_packed_store.OEM_CODE_PAGE)
            if not encoded or text == "TEMP":
                continue
            with self.subTest(slot=slot):
                self.assertNotIn(encoded, self.image)
                for line in encoded.split(b"\n"):
                    if len(line) >= 8:
                        self.assertNotIn(line, self.image)

    def test_carries_a_manifest_that_runs_as_the_invoker(self):
        # Resource type 24, id 1: without it a program named setup.exe is
        # taken for an installer and asks for elevation.
        manifest = resource(self.image, 24, 1)
        self.assertIsNotNone(manifest, "no application manifest")
        self.assertIn(b'<requestedExecutionLevel level="asInvoker"/>', manifest)
        # 7, 8, 8.1, 10 and 11 (one entry); Vista reads no compatibility
        # section, and without one later systems would report Windows 8.
        for system in (b"35138b9a", b"4a2f28e3", b"1f676c76", b"8e0f7a12"):
            self.assertIn(b'<supportedOS Id="{' + system, manifest)

    def test_load_configuration_says_system_folder_only(self):
        _, optional, sections = read_pe(self.image)
        rva, size = struct.unpack_from("<II", optional, 96 + 10 * 8)  # data directory 10
        self.assertNotEqual(rva, 0, "no load configuration")
        at = rva_to_offset(sections, rva)
        self.assertEqual(struct.unpack_from("<I", self.image, at)[0], size)
        self.assertGreaterEqual(size, 56)
        self.assertEqual(struct.unpack_from("<H", self.image, at + 54)[0], 0x800)  # LOAD_LIBRARY_SEARCH_SYSTEM32

    def test_file_is_whole_sectors(self):
        # The builder appends its section at the end of the file.
        self.assertEqual(len(self.image) % 512, 0)


if __name__ == "__main__":
    unittest.main()
