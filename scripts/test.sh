#!/bin/sh
# Runs every test: the engine's unit tests (under sanitizers), the builder's
# command-line tests and the stub's end-to-end tests under Wine.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
[ -f "$root/dist/lumbra-stub.exe" ] || "$root/scripts/build.sh"
ctest --test-dir "$root/build/host" --output-on-failure -j "${LUMBRA_JOBS:-2}" "$@"
