#!/bin/sh
# Builds the Deflate decoder's libFuzzer target (clang, ASan, UBSan, zlib as
# the reference) in build/fuzz-inflate and, with a time, runs it on a
# working corpus seeded from tests/fuzz/corpus/inflate. Crashers land in
# build/fuzz-inflate/crashes/; once fixed, each becomes a regression row in
# tests/unit/inflate_test.cpp.
#
# Usage: tests/fuzz/build_inflate.sh [seconds [libFuzzer options...]]
#   seconds  run for this long after building; 0 or none: build only
set -eu

top=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-0}
[ $# -gt 0 ] && shift
out=$top/build/fuzz-inflate
mkdir -p "$out/generated" "$out/corpus" "$out/crashes"

python3 "$top/src/resources/make_packed_store.py" "$out/generated/packed_store.inc"

clang++ -std=c++17 -g -O1 -Wall -Wextra -Werror \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
    -DLUMBRA_HOST -DLUMBRA_CHECKED \
    -I"$top/src" -I"$out/generated" \
    "$top/tests/fuzz/fuzz_inflate.cpp" \
    "$top"/src/engine/*.cpp "$top"/src/common/*.cpp "$top/src/resources/packed_store.cpp" \
    "$top/src/platform/platform_host.cpp" "$top/src/platform/feedback_host.cpp" \
    -lz -o "$out/fuzz_inflate"

[ "$seconds" -gt 0 ] || exit 0
cp -n "$top/tests/fuzz/corpus/inflate"/* "$out/corpus/" 2>/dev/null || true
cd "$out"
# 4 KB of stream can already ask for 4 MB of output; longer inputs only
# slow the search down.
exec ./fuzz_inflate -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len=4096 \
    -artifact_prefix="$out/crashes/" -print_final_stats=1 "$@" corpus
