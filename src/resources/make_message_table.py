#!/usr/bin/env python3
"""Writes the message table: the stub's texts by slot, 0 to 51, and the main
dialog's in-memory template in slot 52, as C++ data (offsets and one block).

Usage: make_message_table.py OUTPUT.inc
The output is generated at build time and never edited by hand.
"""
import struct
import sys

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
    13: "Unzip Aborted",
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
        "lumbra-sfx, the builder of Lumbra Self-Extractor,\n"
        "made by the Lumbra Self-Extractor developers.",
    45: "Drive %s is not a valid drive, unzip operation cancelled.",
    48: "Unzip to Folder:",
    49: "TEMP",
    50: "Zip contains filenames longer than are allowed by\nWindows. Lumbra Self-Extractor "
        "cannot process this\nZip file.",
    51: "this self-extractor file",
}
SLOT_COUNT = 53  # texts 0..51, template 52
TEMPLATE_COPY = 1024  # start-up copies this many bytes from slot 52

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


def dialog_template(items, box, title):
    """A DLGTEMPLATE with DS_SETFONT, then one DLGITEMTEMPLATE per item."""
    out = struct.pack("<IIHhhhh", 0x90C800C4, 0, len(items), *box)
    out += b"\0\0" + b"\0\0" + wide(title)  # no menu, default class
    out += struct.pack("<H", 8) + wide("MS Sans Serif")
    for ident, cls, style, x, y, cx, cy, text in items:
        out = align4(out)
        out += struct.pack("<IIhhhhH", style, 0, x, y, cx, cy, ident)
        out += wide(cls) if isinstance(cls, str) else struct.pack("<HH", 0xFFFF, cls)
        out += wide(text) + b"\0\0"  # no creation data
    return out


def build():
    block = b""
    offsets = []
    for slot in range(SLOT_COUNT - 1):
        offsets.append(len(block))
        text = TEXTS.get(slot, "")
        # The texts are plain ASCII, the same in every OEM and ANSI code page.
        block += text.encode("ascii") + b"\0"
    offsets.append(len(block))
    template = dialog_template(DIALOG_ITEMS, (94, 23, 230, 114), "")
    block += template
    # Start-up copies a fixed 1024 bytes from the template; keep them inside.
    block += b"\0" * max(0, offsets[52] + TEMPLATE_COPY - len(block))
    return offsets, block, len(template)


def main():
    offsets, block, template_size = build()
    lines = [
        "// Generated by make_message_table.py: do not edit.",
        f"// Main dialog template: {template_size} bytes at offset {offsets[52]}.",
        "static const uint32_t messageOffsets[%d] = {" % SLOT_COUNT,
        "    " + ", ".join(str(o) for o in offsets) + ",",
        "};",
        "static const uint8_t messageData[%d] = {" % len(block),
    ]
    for start in range(0, len(block), 16):
        lines.append("    " + ", ".join("0x%02x" % b for b in block[start:start + 16]) + ",")
    lines.append("};")
    password = dialog_template(PASSWORD_ITEMS, (71, 71, 186, 76), "Lumbra Self-Extractor - Password")
    lines.append(f"// Password dialog template: {len(password)} bytes.")
    lines.append("static const uint8_t passwordTemplate[%d] = {" % len(password))
    for start in range(0, len(password), 16):
        lines.append("    " + ", ".join("0x%02x" % b for b in password[start:start + 16]) + ",")
    lines.append("};")
    with open(sys.argv[1], "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
