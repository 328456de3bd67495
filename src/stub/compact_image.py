#!/usr/bin/env python3
"""Finishes the stub's image after the link (stub.ld):

- points the import directory (data directory 1), the import address
  table's (12) and the resource directory (2) at what stub.ld keeps inside
  .data and .text between the symbols it sets (GNU ld fills these entries
  only for sections named .idata and .rsrc);
- clears each import descriptor's lookup-table entry (OriginalFirstThunk),
  so the loader reads the function names from the import address table,
  and ends .data in the file at __data_file_end: what stub.ld puts behind
  it (the lookup tables and the import libraries' linking words) is never
  read, and the loader fills the rest of the section with zeroes;
- moves the PE headers from offset 0x80, behind GNU ld's DOS program, to
  0x40, right behind the DOS header, whose e_lfanew then says so. The DOS
  program only prints that the file needs Windows; without it the stub's
  three section headers and the one the builder adds fit, with the rest
  of the headers, in the first 512 bytes. The sections do not move.

Usage: compact_image.py IMAGE.exe LINK.map
"""
import re
import struct
import sys

DOS_HEADER_SIZE = 0x40
SECTION_HEADER_SIZE = 40
DESCRIPTOR_SIZE = 20
IMPORT_ENTRY = 1
RESOURCE_ENTRY = 2
IAT_ENTRY = 12


def symbol(map_text, name):
    found = re.search(r"^\s+0x([0-9a-fA-F]+)\s+%s\s*=" % re.escape(name), map_text, re.M)
    if not found:
        found = re.search(r"^\s+0x([0-9a-fA-F]+)\s+%s\s*$" % re.escape(name), map_text, re.M)
    if not found:
        sys.exit("compact_image: %s is not in the link map" % name)
    return int(found.group(1), 16)


def main(image_path, map_path):
    with open(map_path) as f:
        map_text = f.read()
    with open(image_path, "rb") as f:
        image = bytearray(f.read())
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[:2] != b"MZ" or image[pe:pe + 4] != b"PE\0\0" or struct.unpack_from("<H", image, pe + 24)[0] != 0x10B:
        sys.exit("compact_image: %s is not a PE32 image" % image_path)
    sections = struct.unpack_from("<H", image, pe + 6)[0]
    optional = struct.unpack_from("<H", image, pe + 20)[0]
    image_base = struct.unpack_from("<I", image, pe + 24 + 28)[0]
    size_of_headers = struct.unpack_from("<I", image, pe + 24 + 60)[0]

    for entry, first, last in ((IMPORT_ENTRY, "__idata_start", "__idata_descriptors_end"),
                               (IAT_ENTRY, "__IAT_start__", "__IAT_end__"),
                               (RESOURCE_ENTRY, "__rsrc_start", "__rsrc_end")):
        start, end = symbol(map_text, first), symbol(map_text, last)
        if end <= start:
            sys.exit("compact_image: nothing between %s and %s" % (first, last))
        struct.pack_into("<II", image, pe + 24 + 96 + 8 * entry, start - image_base, end - start)

    table = pe + 24 + optional
    section_rows = [struct.unpack_from("<8sIIII", image, table + SECTION_HEADER_SIZE * i) for i in range(sections)]

    def file_offset(rva):
        for _, vsize, vaddr, rawsize, rawptr in section_rows:
            if vaddr <= rva < vaddr + min(vsize, rawsize):
                return rawptr + rva - vaddr
        sys.exit("compact_image: rva %#x is not in the file" % rva)

    first = symbol(map_text, "__idata_start") - image_base
    last = symbol(map_text, "__idata_descriptors_end") - image_base
    for descriptor in range(first, last - DESCRIPTOR_SIZE, DESCRIPTOR_SIZE):
        struct.pack_into("<I", image, file_offset(descriptor), 0)
    if any(struct.unpack_from("<5I", image, file_offset(last - DESCRIPTOR_SIZE))):
        sys.exit("compact_image: the import descriptors do not end with a zero one")

    file_alignment = struct.unpack_from("<I", image, pe + 24 + 36)[0]
    data_end = symbol(map_text, "__data_file_end") - image_base
    index = [row[0].rstrip(b"\0") for row in section_rows].index(b".data")
    _, vsize, vaddr, rawsize, rawptr = section_rows[index]
    kept = -(-(data_end - vaddr) // file_alignment) * file_alignment
    if rawptr + rawsize != len(image) or not 0 < kept <= rawsize:
        sys.exit("compact_image: .data is not the file's last section or __data_file_end is outside it")
    del image[rawptr + kept:]
    struct.pack_into("<I", image, table + SECTION_HEADER_SIZE * index + 16, kept)
    initialised = struct.unpack_from("<I", image, pe + 24 + 8)[0]
    struct.pack_into("<I", image, pe + 24 + 8, initialised - (rawsize - kept))

    headers_end = pe + 24 + optional + SECTION_HEADER_SIZE * sections
    if pe != DOS_HEADER_SIZE:
        if pe < DOS_HEADER_SIZE:
            sys.exit("compact_image: the PE header overlaps the DOS header")
        moved = bytes(image[pe:headers_end])
        image[DOS_HEADER_SIZE:headers_end] = b"\0" * (headers_end - DOS_HEADER_SIZE)
        image[DOS_HEADER_SIZE:DOS_HEADER_SIZE + len(moved)] = moved
        struct.pack_into("<I", image, 0x3C, DOS_HEADER_SIZE)
        headers_end -= pe - DOS_HEADER_SIZE
    # The builder adds one section header; it needs that room free.
    if headers_end + SECTION_HEADER_SIZE > size_of_headers:
        sys.exit("compact_image: %d section headers leave no room for the builder's" % sections)
    with open(image_path, "wb") as f:
        f.write(image)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
