#!/usr/bin/env python3
"""Points the stub's load-configuration directory (data directory 10) at the
_load_config_used object, whose address the link map gives. GNU ld 2.40
keeps the object but leaves the directory entry empty.

Usage: fill_load_config.py IMAGE.exe LINK.map
"""
import re
import struct
import sys

LOAD_CONFIG_SIZE = 64  # the 32-bit structure up to the security cookie
LOAD_CONFIG_ENTRY = 10


def main(image_path, map_path):
    with open(map_path) as f:
        found = re.search(r"^\s+0x([0-9a-fA-F]+)\s+_{1,2}load_config_used\s*$", f.read(), re.M)
    if not found:
        sys.exit("fill_load_config: __load_config_used is not in %s" % map_path)
    address = int(found.group(1), 16)
    with open(image_path, "r+b") as f:
        image = bytearray(f.read())
        pe = struct.unpack_from("<I", image, 60)[0]
        if image[pe:pe + 4] != b"PE\0\0" or struct.unpack_from("<H", image, pe + 24)[0] != 0x10B:
            sys.exit("fill_load_config: %s is not a PE32 image" % image_path)
        image_base = struct.unpack_from("<I", image, pe + 24 + 28)[0]
        directories = struct.unpack_from("<I", image, pe + 24 + 92)[0]
        if directories <= LOAD_CONFIG_ENTRY:
            sys.exit("fill_load_config: no room for the load-configuration entry")
        entry = pe + 24 + 96 + 8 * LOAD_CONFIG_ENTRY
        rva = address - image_base
        # The structure must be in the image with its size field set.
        sections = struct.unpack_from("<H", image, pe + 6)[0]
        table = pe + 24 + struct.unpack_from("<H", image, pe + 20)[0]
        for i in range(sections):
            vsize, vaddr, rawsize, rawptr = struct.unpack_from("<IIII", image, table + 40 * i + 8)
            if vaddr <= rva and rva + LOAD_CONFIG_SIZE <= vaddr + min(vsize, rawsize):
                offset = rawptr + rva - vaddr
                if struct.unpack_from("<I", image, offset)[0] != LOAD_CONFIG_SIZE:
                    sys.exit("fill_load_config: the object at 0x%x is not the load configuration" % address)
                break
        else:
            sys.exit("fill_load_config: 0x%x lies in no section's file data" % address)
        struct.pack_into("<II", image, entry, rva, LOAD_CONFIG_SIZE)
        f.seek(0)
        f.write(image)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
