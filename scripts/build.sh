#!/bin/sh
# Builds both targets and leaves the programs in dist/: the stub
# (dist/lumbra-stub.exe) and the builder for Linux (dist/lumbra-sfx) and for
# Windows (dist/lumbra-sfx.exe), each builder with the stub inside it.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${LUMBRA_JOBS:-2}

cmake -S "$root" -B "$root/build/stub" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" >/dev/null
cmake --build "$root/build/stub" -j "$jobs"

# The Linux builder carries the stub just built (the Windows one embeds
# its own build's), so the stub comes first.
cmake -S "$root" -B "$root/build/host" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DLUMBRA_STUB_IMAGE="$root/build/stub/src/lumbra-stub.exe" >/dev/null
cmake --build "$root/build/host" -j "$jobs"

# dist/ holds the builders as the install step leaves them, stripped.
for build in stub host; do
    cmake --install "$root/build/$build" --prefix "$root/build/install" --strip >/dev/null
done
mkdir -p "$root/dist"
cp "$root/build/stub/src/lumbra-stub.exe" "$root/dist/lumbra-stub.exe"
cp "$root/build/install/bin/lumbra-sfx.exe" "$root/dist/lumbra-sfx.exe"
cp "$root/build/install/bin/lumbra-sfx" "$root/dist/lumbra-sfx"
echo "dist/lumbra-stub.exe: $(stat -c %s "$root/dist/lumbra-stub.exe") bytes"
