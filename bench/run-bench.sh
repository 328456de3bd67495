#!/bin/sh
# Builds the Deflate benchmark (-O2, plain engine), then about 100 MB of
# mixed data taken from files on this machine (documentation text, C and
# C++ headers, man pages, programs: a fixed, sorted choice, nothing
# downloaded) with its Info-ZIP archives (zip -6 and -9 of the mixed tree,
# zip -9 of a tree of 3000 small headers), and runs inflate_bench once over
# the three archives, then bench/wine_bench.py (the stub under Wine beside
# zipx.exe, zipx-gui.exe and unzip). The data is made once under
# build/bench-data; delete that folder to make it again.
#
# Usage: bench/run-bench.sh [inflate_bench options, e.g. --repeat 5]
set -eu

top=$(cd "$(dirname "$0")/.." && pwd)
work=${LUMBRA_BENCH_DATA:-$top/build/bench-data}

cmake -S "$top" -B "$top/build/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS_RELEASE=-O2 >/dev/null
cmake --build "$top/build/bench" --target inflate_bench -j2 >/dev/null

if [ ! -f "$work/.complete-2" ]; then
    rm -rf "$work"
    mkdir -p "$work"
    python3 - "$work" "$top/bench" <<'PY'
import gzip, os, re, sys

work = sys.argv[1]
sys.path.insert(0, sys.argv[2])
from bench_data import files

def is_elf(path):
    with open(path, 'rb') as f:
        return f.read(4) == b'\x7fELF'

def take(category, paths, quota, read=lambda p: open(p, 'rb').read(), limit=8_000_000):
    """Copies files into mixed/<category>/ until quota bytes are there."""
    target = os.path.join(work, 'mixed', category)
    os.makedirs(target)
    total = count = 0
    for path in paths:
        data = read(path)
        if not data or len(data) > limit:
            continue
        # No trailing dot: Windows drops it, and the builder refuses such names.
        name = re.sub(r'[^A-Za-z0-9._-]', '_', os.path.basename(path))[:40].rstrip('.')
        with open(os.path.join(target, '%05d-%s' % (count, name)), 'wb') as out:
            out.write(data[:quota - total])
        total += min(len(data), quota - total)
        count += 1
        if total >= quota:
            break
    print('%-9s %5d files %6.1f MB' % (category, count, total / 1e6))

take('text', files('/usr/share/doc', lambda p: not p.endswith('.gz')), 20_000_000)
take('source', files('/usr/include', lambda p: True), 30_000_000)
take('man', files('/usr/share/man', lambda p: p.endswith('.gz')), 15_000_000,
     read=lambda p: gzip.open(p).read())
take('binaries', files('/usr/bin', is_elf), 35_000_000)

# A tree of 3000 small headers, as they lie under /usr/include, less those
# whose path equals an earlier one's without regard to case (xt_connmark.h
# and xt_CONNMARK.h): on Windows they are one file.
count = 0
seen = set()
for path in files('/usr/include', lambda p: p.endswith('.h') and os.path.getsize(p) <= 16384):
    relative = os.path.relpath(path, '/usr/include')
    if relative.lower() in seen:
        continue
    seen.add(relative.lower())
    target = os.path.join(work, 'small', relative)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    with open(path, 'rb') as f, open(target, 'wb') as out:
        out.write(f.read())
    count += 1
    if count == 3000:
        break
print('small     %5d files' % count)
PY
    # Fixed times, so the archives depend on the contents only.
    find "$work/mixed" "$work/small" -exec touch -h -t 202401010000 {} +
    (cd "$work" && zip -q -X -r -6 mixed-6.zip mixed && zip -q -X -r -9 mixed-9.zip mixed &&
        zip -q -X -r -9 small-9.zip small)
    touch "$work/.complete-2"
fi

ls -l "$work"/*.zip
"$top/build/bench/bench/inflate_bench" "$@" "$work/mixed-6.zip" "$work/mixed-9.zip" "$work/small-9.zip"

# The real stub under Wine beside a plain Win32 extractor and unzip, on
# archives of its own (bench/wine_bench.py).
if [ -f "$top/dist/lumbra-stub.exe" ] && command -v wine >/dev/null; then
    python3 "$top/bench/wine_bench.py"
fi
