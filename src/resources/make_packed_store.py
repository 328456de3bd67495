#!/usr/bin/env python3
"""Makes the packed resource store: one raw Deflate stream that unpacks to
the main dialog's in-memory template (slot 52), the password dialog's
template, and the stub's texts by slot (0 to 51, in the OEM code page), as
C++ data with where the password template and the texts begin and where the
password template takes one more line of text. The templates come first,
so that both start on the 4-byte boundary a dialog template needs and the
stub shows them where they were unpacked; the stub finds each text's start
by the zeros that end the texts before it. The texts and both templates
below are the readable sources; the output is generated at build time and
never edited by hand.

The stream is compressed with every Debian compressor at hand (zopfli, and
zlib at its strongest) and the smallest taken. The build fails when the
stream does not decode back to its source as one complete stream, or when
a size the stub relies on does not hold.

Usage: make_packed_store.py OUTPUT.inc [REFERENCE_DIR]
With REFERENCE_DIR it also writes the unpacked block (messages.bin) and the
password template alone (password.bin) for the tests that compare the
stub's unpacking with them.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

# The texts are stored in this OEM code page; the stub converts them to the
# system's ANSI code page when it unpacks them.
OEM_CODE_PAGE = "cp437"

# Slot -> text. Slots not listed are reserved and hold the empty text.
TEXTS = {
    0: "This is an incomplete self-extractor;\nplease re-create the file and try again.",
    1: "Please insert disk %d in drive %s.",
    2: "Zip contains a file name that points outside the destination folder:\n%s\n"
       "Lumbra Self-Extractor cannot process this Zip file.",
    3: "Zip contains a file name that Windows cannot give a file:\n%s\n"
       "Lumbra Self-Extractor cannot process this Zip file.",
    4: "The disk in the drive appears to be\nmissing or has an incorrect label.\nInsert disk number %d.",
    5: "No password specified",
    6: "Incorrect password specified",
    7: "NOAUTO",
    8: "Setup",
    9: "AUTO",
    10: "This 32-bit self-extracting Zip file requires Windows 95, 98 or NT",
    11: "Abort unzip operation?",
    12: "The selected folder contains unsupported\ncharacters, please choose a different folder.",
    13: "Unzip Aborted",
    14: "Cannot create a temporary folder",
    15: "Cannot run %s",
    16: "File %s already exists.  Overwrite file?",
    17: "No folder specified.",
    21: "%d file(s) unzipped successfully",
    22: "To unzip all files in %s to the specified folder press the Unzip button.",
    27: "Lumbra not found on your system.\n\n"
        "Lumbra is the archiver program that creates, opens and changes Zip files. "
        "It was not found on this computer, so this self-extractor cannot hand "
        "its archive to it. You can still unzip the files with the Unzip button.\n\n"
        "Lumbra is available from the Lumbra Self-Extractor developers.",
    28: "Can't create output file: %s",
    29: "Unsupported compression method",
    30: "ZIP damaged: file %s: Bad CRC %08lx (should be %08lx).  Possible cause: file transfer error.",
    31: "Invalid ZIP header.  Possible cause: file transfer error.",
    32: "Could not create \"%s\" - unzip operation cancelled.",
    34: "Unzipping %s",
    35: "Error writing to %s.  Possible cause: disk full.",
    36: "Error reading %s.  Possible cause: bad disk or file transfer error.",
    37: "I/O error on file.  Possible cause: file transfer error.",
    38: "To unzip all files in %s press the \"Unzip\" button. Files will be unzipped to "
        "the folder specified in the \"Unzip To Folder\" field. This folder will be "
        "created if it does not exist.\n\nYou can also unzip this file with a standard "
        "zip utility like Lumbra or PKUNZIP.",
    39: "Zip file is damaged, truncated, or has been changed since it was created.   "
        "If you downloaded this file, try downloading again.",
    43: "This self-extracting Zip file was created by\n"
        "lumbra-sfx \u00b7 the builder of Lumbra Self-Extractor\n"
        "made by the Lumbra Self-Extractor developers.",
    45: "Drive %s is not a valid drive, unzip operation cancelled.",
    48: "Unzip to Folder:",
    49: "TEMP",
    50: "Zip contains filenames longer than are allowed by\nWindows. Lumbra Self-Extractor "
        "cannot process this\nZip file.",
    51: "this self-extractor file",
}
SLOT_COUNT = 53  # texts 0..51, template 52

# What the stub allocates for the unpacked stream (resources/packed_store.h,
# which checks that these agree). The block ends in two guard bytes that the
# unpacked data must never reach.
MESSAGE_BLOCK_SIZE = 5619
GUARD_AT = MESSAGE_BLOCK_SIZE - 2

BUTTON, EDIT, STATIC = 0x0080, 0x0081, 0x0082

# Main dialog: (id, class, style, x, y, cx, cy, text), in tab order.
DIALOG_ITEMS = [
    (101, STATIC, 0x50020080, 6, 6, 162, 24, ""),
    (105, STATIC, 0x50020000, 6, 32, 74, 8, "Unzip to &folder: "),
    (106, EDIT, 0x50810080, 6, 40, 108, 12, ""),
    (115, BUTTON, 0x50010000, 118, 39, 50, 14, "&Browse..."),
    (102, BUTTON, 0x50010003, 6, 56, 161, 10, "&Overwrite files without prompting"),
    (111, BUTTON, 0x50010003, 6, 70, 166, 10, ""),
    (1, BUTTON, 0x50010001, 174, 6, 50, 14, "&Unzip"),
    (113, BUTTON, 0x50010000, 174, 24, 50, 14, "Run &Lumbra"),
    (2, BUTTON, 0x50010000, 174, 42, 50, 14, "&Close"),
    (112, BUTTON, 0x50010000, 174, 60, 50, 14, "&About"),
    (104, BUTTON, 0x50010000, 174, 78, 50, 14, "&Help"),
    (103, STATIC, 0x50020080, 17, 82, 153, 8, ""),
    (109, STATIC, 0x50020081, 0, 101, 230, 8, ""),
    (201, "meter", 0x50800000, 6, 98, 218, 12, ""),
]


# Password dialog: (id, class, style, x, y, cx, cy, text).
PASSWORD_ITEMS = [
    (401, STATIC, 0x50020000, 6, 6, 174, 24,
     "This self-extracting Zip file is password protected.\n\nPlease type the &password:"),
    (402, EDIT, 0x508100A0, 6, 38, 174, 12, ""),
    (1, BUTTON, 0x50010001, 35, 56, 50, 14, "OK"),
    (2, BUTTON, 0x50010000, 101, 56, 50, 14, "Cancel"),
]


def wide(text):
    return text.encode("utf-16-le") + b"\0\0"


def align4(blob):
    return blob + b"\0" * (-len(blob) % 4)


# Where the 16-bit fields lie: the dialog's height in the DLGTEMPLATE, and
# the y position and height in each DLGITEMTEMPLATE, from its start.
DIALOG_CY_AT = 16
ITEM_Y_AT, ITEM_CY_AT = 10, 14


def dialog_template(items, box, title, item_starts=None):
    """A DLGTEMPLATE with DS_SETFONT, then one DLGITEMTEMPLATE per item;
    item_starts, when given, receives each item's offset."""
    out = struct.pack("<IIHhhhh", 0x90C800C4, 0, len(items), *box)
    out += b"\0\0" + b"\0\0" + wide(title)  # no menu, default class
    out += struct.pack("<H", 8) + wide("MS Sans Serif")
    for ident, cls, style, x, y, cx, cy, text in items:
        out = align4(out)
        if item_starts is not None:
            item_starts.append(len(out))
        out += struct.pack("<IIhhhhH", style, 0, x, y, cx, cy, ident)
        out += wide(cls) if isinstance(cls, str) else struct.pack("<HH", 0xFFFF, cls)
        out += wide(text) + b"\0\0"  # no creation data
    return out


def build_texts():
    """The texts of slots 0 to 51, each ended by its zero."""
    return b"".join(TEXTS.get(slot, "").encode(OEM_CODE_PAGE) + b"\0" for slot in range(SLOT_COUNT - 1))


def build_password():
    """The password template and the 16-bit words (by index) that give its
    message one more line: the message's height, the y of every item below
    it and the dialog's height."""
    starts = []
    template = dialog_template(PASSWORD_ITEMS, (71, 71, 186, 76), "Lumbra Self-Extractor - Password", starts)
    message_y, message_cy = PASSWORD_ITEMS[0][4], PASSWORD_ITEMS[0][6]
    words = [DIALOG_CY_AT, starts[0] + ITEM_CY_AT]
    words += [start + ITEM_Y_AT for start, item in zip(starts, PASSWORD_ITEMS) if item[4] >= message_y + message_cy]
    check(all(at % 2 == 0 and at // 2 < 256 for at in words), "a word index of the password template exceeds a byte")
    return template, [at // 2 for at in words]


def inflate_whole(stream):
    """The stream's decoded bytes, or None unless it is exactly one
    complete raw Deflate stream that ends with its final block."""
    decoder = zlib.decompressobj(-15)
    try:
        out = decoder.decompress(stream) + decoder.flush()
    except zlib.error:
        return None
    if not decoder.eof or decoder.unused_data:
        return None
    return out


def candidates(data):
    """Raw Deflate encodings of data, one per compressor at hand."""
    found = {}
    encoder = zlib.compressobj(9, zlib.DEFLATED, -15, 9, zlib.Z_DEFAULT_STRATEGY)
    found["zlib -9"] = encoder.compress(data) + encoder.flush()
    zopfli = shutil.which("zopfli")
    if zopfli:
        with tempfile.TemporaryDirectory() as folder:
            source = os.path.join(folder, "block")
            with open(source, "wb") as f:
                f.write(data)
            found["zopfli"] = subprocess.run([zopfli, "--deflate", "--i5000", "-c", source],
                                             capture_output=True, check=True).stdout
    else:
        print("make_packed_store: zopfli is not installed (scripts/install-deps.sh); "
              "the store is made with zlib and comes out larger", file=sys.stderr)
    return found


def compress(name, data):
    best = None
    for tool, stream in candidates(data).items():
        if inflate_whole(stream) != data:
            sys.exit(f"make_packed_store: {tool} made a {name} stream that does not decode back")
        if best is None or len(stream) < len(best[1]):
            best = (tool, stream)
    return best


def check(condition, text):
    if not condition:
        sys.exit("make_packed_store: " + text)


def c_bytes(name, data):
    lines = ["static const uint8_t %s[%d] = {" % (name, len(data))]
    for start in range(0, len(data), 16):
        lines.append("    " + ", ".join("0x%02x" % b for b in data[start:start + 16]) + ",")
    lines.append("};")
    return lines


def main():
    main_template = align4(dialog_template(DIALOG_ITEMS, (94, 23, 230, 114), ""))
    password, text_line_words = build_password()
    password_at = len(main_template)
    texts_at = password_at + len(align4(password))
    texts = build_texts()
    block = main_template + align4(password) + texts

    # What the stub relies on.
    check(all("\0" not in text for text in TEXTS.values()),
          "a text holds a zero byte; the stub would take it for the text's end")
    check(len(block) <= GUARD_AT,
          f"the stream unpacks to {len(block)} bytes; only {GUARD_AT} fit before the guard bytes")
    check(texts_at < 0x10000 and len(block) < 0x10000, "the stub keeps offsets in the block in 16 bits")
    for slot in (7, 9):
        check(TEXTS[slot] == TEXTS[slot].upper(), f"keyword slot {slot} must be in capitals")

    tool, stream = compress("messages", block)

    lines = [
        "// Generated by make_packed_store.py: do not edit.",
        f"// {len(block)} bytes ({len(main_template)} of the main template, {len(align4(password))} of the "
        f"password template, {len(texts)} of texts), {len(stream)} packed ({tool}).",
        "enum : uint32_t {",
        f"    MessageStreamLength = {len(stream)},",
        f"    PasswordTemplateAt = {password_at},",
        f"    TextsAt = {texts_at},",
        f"    PackedBlockSize = {MESSAGE_BLOCK_SIZE},",
        f"    PackedGuardAt = {GUARD_AT},",
        "};",
        f"static const uint8_t passwordTextLineWords[{len(text_line_words)}] = {{",
        "    " + ", ".join(str(w) for w in text_line_words) + ",",
        "};",
    ]
    lines += c_bytes("messageStream", stream)
    with open(sys.argv[1], "w") as out:
        out.write("\n".join(lines) + "\n")
    if len(sys.argv) > 2:
        with open(os.path.join(sys.argv[2], "messages.bin"), "wb") as f:
            f.write(block)
        with open(os.path.join(sys.argv[2], "password.bin"), "wb") as f:
            f.write(password)


if __name__ == "__main__":
    main()
