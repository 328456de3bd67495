#!/bin/sh
# make FOLDER beside Info-ZIP zip -9: the archive part of the self-extractor
# (as the builder's summary line gives it, its exact-time field of 9 bytes in
# each local and central header included) against zip -9 of the same folder,
# with and without zip's own extra time fields (-X), and the time each took.
# Nothing here asserts a figure; it prints them.
#
# Usage: bench/folder-vs-zip.sh FOLDER [lumbra-sfx options, e.g. --level 9]
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
folder=$(cd "$1" && pwd)
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

seconds() { # command...: runs it, prints its user+system CPU seconds
    /usr/bin/time -f '%U %S' -o "$work/time" "$@" >"$work/out" 2>&1
    awk '{ printf "%.2f", $1 + $2 }' "$work/time"
}

t=$(cd "$folder" && seconds zip -q -r -9 "$work/zip9.zip" .)
zip9=$(stat -c %s "$work/zip9.zip")
printf '%-22s %12d bytes %7.4f %8s cpu s\n' "zip -9" "$zip9" 1 "$t"
t=$(cd "$folder" && seconds zip -q -r -9 -X "$work/zip9x.zip" .)
size=$(stat -c %s "$work/zip9x.zip")
printf '%-22s %12d bytes %7.4f %8s cpu s\n' "zip -9 -X" "$size" "$(echo "$size $zip9" | awk '{ print $1 / $2 }')" "$t"
t=$(seconds "$top/dist/lumbra-sfx" make "$folder" "$work/out.exe" "$@")
size=$(sed -n 's/.* in an archive of \([0-9,]*\) .*/\1/p' "$work/out" | tr -d ,)
printf '%-22s %12d bytes %7.4f %8s cpu s\n' "lumbra-sfx $*" "$size" "$(echo "$size $zip9" | awk '{ print $1 / $2 }')" "$t"
