#!/bin/sh
# Builds a libFuzzer target of the engine or the builder (clang, ASan, UBSan) in
# build/fuzz and runs it for a while on a working corpus seeded from
# tests/fuzz/seeds/<name>. Crashers land in build/fuzz/crashes-<name>/; keep
# each one, once fixed, in tests/fuzz/regressions/<name>/, which the unit
# test fuzz_regressions_test replays.
#
# Usage: tests/fuzz/run.sh [name [seconds [libFuzzer options...]]]
#   name     record_walk, entry_fields, builder_checks or builder_walk
#            (tests/fuzz/fuzz_<name>.cpp); default record_walk
#   seconds  total run time; default 600
set -eu

top=$(cd "$(dirname "$0")/../.." && pwd)
name=${1:-record_walk}
seconds=${2:-600}
[ $# -gt 2 ] && shift 2 || set --
out=$top/build/fuzz
mkdir -p "$out/generated" "$out/corpus-$name" "$out/crashes-$name"

python3 "$top/src/resources/make_packed_store.py" "$out/generated/packed_store.inc"

builder=$top/tools/builder
# The builder's archive reading, checks, rebuild and walk (zlib decodes).
checks="$builder/zip_reader.cpp $builder/zip_checks.cpp $builder/trial_decode.cpp $builder/entry_names.cpp
    $builder/name_decoding.cpp $builder/zip_rebuild.cpp $builder/walk_check.cpp $builder/span_plan.cpp $builder/bytes.cpp $builder/host_os.cpp"
if [ "$name" = builder_checks ]; then
    clang++ -std=c++17 -g -O1 -Wall -Wextra -Werror \
        -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
        -I"$top/src" -I"$builder" \
        "$top/tests/fuzz/fuzz_$name.cpp" $checks "$top/src/common/name_rules.cpp" \
        -lz -o "$out/fuzz_$name"
elif [ "$name" = builder_walk ]; then
    # Both sides: the builder's checks, and the engine's run over what they accept.
    clang++ -std=c++17 -g -O1 -Wall -Wextra -Werror \
        -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
        -DLUMBRA_HOST -DLUMBRA_CHECKED \
        -I"$top/src" -I"$top/tests/unit" -I"$out/generated" -I"$builder" \
        "$top/tests/fuzz/fuzz_$name.cpp" $checks \
        "$top/tests/unit/support/walk_harness.cpp" \
        "$top"/src/engine/*.cpp "$top"/src/common/*.cpp "$top/src/resources/packed_store.cpp" \
        "$top/src/platform/platform_host.cpp" "$top/src/platform/feedback_host.cpp" \
        -lz -o "$out/fuzz_$name"
else
    # The engine and the host layer as the unit tests have them, and the run
    # that the unit tests share with this target.
    clang++ -std=c++17 -g -O1 -Wall -Wextra -Werror \
        -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
        -DLUMBRA_HOST -DLUMBRA_CHECKED \
        -I"$top/src" -I"$top/tests/unit" -I"$out/generated" \
        "$top/tests/fuzz/fuzz_$name.cpp" \
        "$top/tests/unit/support/walk_harness.cpp" \
        "$top"/src/engine/*.cpp "$top"/src/common/*.cpp "$top/src/resources/packed_store.cpp" \
        "$top/src/platform/platform_host.cpp" "$top/src/platform/feedback_host.cpp" \
        -o "$out/fuzz_$name"
fi

cp -n "$top/tests/fuzz/seeds/$name"/* "$out/corpus-$name/" 2>/dev/null || true

cd "$out"
status=0
"./fuzz_$name" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len=70000 \
    -artifact_prefix="$out/crashes-$name/" -print_final_stats=1 "$@" \
    "corpus-$name" || status=$?

# The target's scratch folders (named after their process) of ended runs.
for folder in /dev/shm/lumbra-fuzz-* /tmp/lumbra-fuzz-*; do
    [ -d "$folder" ] || continue
    kill -0 "${folder##*-}" 2>/dev/null || rm -rf "$folder"
done
exit $status
