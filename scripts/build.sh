#!/bin/sh
# Builds both targets and leaves the programs in dist/: the stub
# (dist/lumbra-stub.exe) and the builder for Linux (dist/lumbra-sfx) and for
# Windows (dist/lumbra-sfx.exe).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${LUMBRA_JOBS:-2}

cmake -S "$root" -B "$root/build/stub" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" >/dev/null
cmake --build "$root/build/stub" -j "$jobs"

cmake -S "$root" -B "$root/build/host" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build/host" -j "$jobs"

mkdir -p "$root/dist"
cp "$root/build/stub/src/lumbra-stub.exe" "$root/dist/lumbra-stub.exe"
cp "$root/build/stub/tools/builder/lumbra-sfx.exe" "$root/dist/lumbra-sfx.exe"
cp "$root/build/host/tools/builder/lumbra-sfx" "$root/dist/lumbra-sfx"
echo "dist/lumbra-stub.exe: $(stat -c %s "$root/dist/lumbra-stub.exe") bytes"
