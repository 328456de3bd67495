#!/bin/sh
# Runs every fuzz target (tests/fuzz/fuzz_<name>.cpp) in turn for the same
# time each, and fails when one of them finds a crash, a leak or an input
# that takes too long; what it found lies in build/fuzz/crashes-<name>/ or
# build/fuzz-inflate/crashes/. CI runs it for a minute a target after the
# tests.
#
# Usage: tests/fuzz/run-all.sh [seconds per target]   (default 60)
set -eu

top=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-60}
failed=""
for source in "$top"/tests/fuzz/fuzz_*.cpp; do
    name=$(basename "$source" .cpp)
    name=${name#fuzz_}
    echo "== fuzz target $name, $seconds s"
    # The decoder's target has a script of its own (zlib as its reference).
    if [ "$name" = inflate ]; then
        "$top/tests/fuzz/build_inflate.sh" "$seconds" || failed="$failed $name"
    else
        "$top/tests/fuzz/run.sh" "$name" "$seconds" || failed="$failed $name"
    fi
done
if [ -n "$failed" ]; then
    echo "fuzzing found faults in:$failed" >&2
    exit 1
fi
echo "fuzzing: no finding"
