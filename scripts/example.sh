#!/bin/sh
# The built-in example: zips examples/sample with Info-ZIP zip, makes a
# self-extractor of it with dist/lumbra-sfx, runs it unattended under Wine
# into build/example/out, and checks that the files came out unchanged.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
work="$root/build/example"
rm -rf "$work"
mkdir -p "$work"

(cd "$root/examples/sample" && zip -q -r -9 "$work/sample.zip" .)
"$root/dist/lumbra-sfx" make "$work/sample.zip" "$work/sample-setup.exe" \
    --title "Lumbra sample" --info "Lumbra Self-Extractor sample"
"$root/dist/lumbra-sfx" info "$work/sample-setup.exe"

export WINEPREFIX="$work/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
run() {
    if [ -n "${DISPLAY:-}" ]; then "$@"; else xvfb-run -a "$@"; fi
}
echo "Running the self-extractor unattended (a new Wine prefix takes a few seconds)..."
run sh -c 'wine "$1" /AUTO "Z:$2" && wineserver -w' - "$work/sample-setup.exe" "$work/out"

echo "Extracted:"
(cd "$work/out" && find . -type f | sort)
diff -r "$root/examples/sample" "$work/out"
echo "Example OK: the extracted tree equals examples/sample."
