#!/usr/bin/env python3
"""Where the stub's bytes go: its sections as they lie in the file (with the
padding each costs), its imports, and its functions and data objects by size.

The release link strips the symbols, so this links the same objects again,
unstripped, into a file of its own (the link command comes from the stub
build's ninja file) and reads that with nm. With link-time optimisation the
functions are those left after inlining.

Usage: bench/stub_map.py [STUB_BUILD_DIR] [--top N]
"""
import os
import shlex
import struct
import subprocess
import sys
import tempfile


def sections(path):
    data = open(path, "rb").read()
    pe = struct.unpack_from("<I", data, 60)[0]
    count = struct.unpack_from("<H", data, pe + 6)[0]
    optional = struct.unpack_from("<H", data, pe + 20)[0]
    headers = struct.unpack_from("<I", data, pe + 24 + 60)[0]
    rows = [("(headers)", pe + 24 + optional + 40 * count, headers)]
    for i in range(count):
        name, vsize, _, rawsize, _ = struct.unpack_from("<8sIIII", data, pe + 24 + optional + 40 * i)
        used = min(vsize, rawsize) if rawsize else 0
        rows.append((name.rstrip(b"\0").decode(), used, rawsize))
    return len(data), rows


def imports(path):
    """The DLL and function names, read through each descriptor's import
    address table (the stub's descriptors have no lookup tables)."""
    data = open(path, "rb").read()
    pe = struct.unpack_from("<I", data, 60)[0]
    count = struct.unpack_from("<H", data, pe + 6)[0]
    optional = struct.unpack_from("<H", data, pe + 20)[0]
    table = [struct.unpack_from("<IIII", data, pe + 24 + optional + 40 * i + 8) for i in range(count)]

    def at(rva):
        for vsize, va, rawsize, rawptr in table:
            if va <= rva < va + min(vsize, rawsize):
                return rawptr + rva - va
        raise ValueError("rva %#x is not in the file" % rva)

    def text(offset):
        return data[offset:data.index(b"\0", offset)].decode()

    dlls, names = [], []
    descriptor = at(struct.unpack_from("<I", data, pe + 24 + 104)[0])
    while any(struct.unpack_from("<5I", data, descriptor)):
        dlls.append(text(at(struct.unpack_from("<I", data, descriptor + 12)[0])))
        thunk = at(struct.unpack_from("<I", data, descriptor + 16)[0])
        while struct.unpack_from("<I", data, thunk)[0]:
            names.append(text(at(struct.unpack_from("<I", data, thunk)[0]) + 2))
            thunk += 4
        descriptor += 20
    return dlls, names


def unstripped_link(build):
    commands = subprocess.run(["ninja", "-C", build, "-t", "commands", "src/lumbra-stub.exe"],
                              capture_output=True, text=True, check=True).stdout.strip().split("\n")
    link = commands[-1]
    # ": && LINK && cd ... && POST-LINK STEPS": the link alone.
    parts = [p.strip() for p in link.split(" && ")]
    link = next(p for p in parts if p and p != ":" and "-o " in p)
    args = shlex.split(link)
    out = tempfile.mktemp(suffix=".exe")
    fixed = []
    skip = False
    for a in args:
        if skip:
            skip = False
            fixed.append(out)
            continue
        if a == "-s" or a.startswith("-Wl,-Map") or a.startswith("-Wl,--out-implib"):
            continue
        if a == "-o":
            skip = True
        fixed.append(a)
    subprocess.run(fixed, cwd=build, check=True)
    return out


def main():
    argv = [a for a in sys.argv[1:]]
    top = 40
    if "--top" in argv:
        i = argv.index("--top")
        top = int(argv[i + 1])
        del argv[i:i + 2]
    build = argv[0] if argv else os.path.join(os.path.dirname(__file__), "..", "build", "stub")
    stub = os.path.join(build, "src", "lumbra-stub.exe")
    size, rows = sections(stub)
    print(f"stub: {size} bytes")
    print(f"{'section':10} {'used':>7} {'in file':>8} {'padding':>8}")
    for name, used, raw in rows:
        print(f"{name:10} {used:7} {raw:8} {raw - used:8}")

    image = unstripped_link(build)
    try:
        nm = subprocess.run(["i686-w64-mingw32-nm", "-S", "--size-sort", "-C", image],
                            capture_output=True, text=True, check=True).stdout
    finally:
        os.unlink(image)
    symbols = []
    for line in nm.split("\n"):
        parts = line.split(None, 3)
        if len(parts) == 4:
            symbols.append((int(parts[1], 16), parts[2], parts[3]))
    dlls, names = imports(stub)
    # Each import costs its address entry (4 bytes; the lookup tables stay
    # out of the file) and its hint and name, padded to an even length.
    import_bytes = sum(4 + 2 + len(n) + 1 + (len(n) + 1) % 2 for n in names)
    print(f"\nimports: {len(names)} functions from {', '.join(dlls)}, about {import_bytes} bytes of tables")
    print(f"\nlargest {top} (bytes, kind, name):")
    for sz, kind, name in sorted(symbols, reverse=True)[:top]:
        if kind in "bB":
            continue
        print(f"{sz:6} {kind} {name}")


if __name__ == "__main__":
    main()
