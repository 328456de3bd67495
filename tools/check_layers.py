#!/usr/bin/env python3
"""Checks that the stub's sources depend one way only, from the bottom up.

Each folder of src/ is a layer; a file may include headers of its own layer
and of the layers below it, never of one above:

    common, platform   shared definitions and the OS interface   (0)
    engine             archive input, record walk, output, Deflate (1)
    resources          the packed texts and dialog templates       (2)
    ui                 the dialogs, the meter, the Unzip command   (3)
    startup, stub      entry, start-up checks, no-runtime pieces   (4)

The platform layer's implementations stand below or beside the engine (the
host build's stand-ins answer the engine's call-backs), so they may include
engine headers but nothing above. Only platform code includes the host
script header. No two modules (a .h and its .cpp) may include each other,
directly or round a longer circle.

Usage: check_layers.py SRC_DIR [STAMP]
Prints every breach and exits 1 when there is one; writes STAMP when clean.
"""
import os
import re
import sys

LAYERS = {"common": 0, "platform": 0, "engine": 1, "resources": 2, "ui": 3, "startup": 4, "stub": 4}
NAMES = {0: "common/platform", 1: "engine", 2: "resources", 3: "ui", 4: "startup"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def layer_of(path):
    folder, name = path.split("/", 1)
    level = LAYERS[folder]
    if folder == "platform" and name.endswith(".cpp"):
        level = LAYERS["engine"]
    return level


def scan(src):
    """Maps each source (folder/name) to the project headers it includes."""
    includes = {}
    for folder in sorted(LAYERS):
        top = os.path.join(src, folder)
        if not os.path.isdir(top):
            continue
        for name in sorted(os.listdir(top)):
            if not name.endswith((".h", ".cpp")):
                continue
            with open(os.path.join(top, name), encoding="utf-8") as f:
                text = f.read()
            includes[folder + "/" + name] = [
                h for h in INCLUDE.findall(text) if "/" in h and h.split("/", 1)[0] in LAYERS]
    return includes


def module(path):
    return os.path.splitext(path)[0]


def find_circles(includes):
    edges = {}
    for path, headers in includes.items():
        for header in headers:
            if module(header) != module(path):
                edges.setdefault(module(path), set()).add(module(header))
    circles, state = [], {}

    def visit(node, trail):
        state[node] = 1
        for nxt in sorted(edges.get(node, ())):
            if state.get(nxt) == 1:
                circles.append(trail[trail.index(nxt):] + [nxt])
            elif nxt not in state:
                visit(nxt, trail + [nxt])
        state[node] = 2

    for node in sorted(edges):
        if node not in state:
            visit(node, [node])
    return circles


def main():
    src = sys.argv[1]
    includes = scan(src)
    breaches = []
    for path, headers in sorted(includes.items()):
        for header in headers:
            if layer_of(header) > layer_of(path):
                breaches.append(f"{path} includes {header}: {NAMES[layer_of(path)]} may not "
                                f"include from {NAMES[layer_of(header)]}")
            if header == "platform/host_script.h" and not path.startswith("platform/"):
                breaches.append(f"{path} includes {header}: only the host platform code may")
    for circle in find_circles(includes):
        breaches.append("circle: " + " -> ".join(circle))
    for breach in breaches:
        print("layers: " + breach, file=sys.stderr)
    if breaches:
        return 1
    if len(sys.argv) > 2:
        with open(sys.argv[2], "w") as stamp:
            stamp.write("layers clean\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
