#!/bin/sh
# From a fresh Debian machine to a working example: installs the packages,
# builds everything into dist/, and runs the built-in example.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
if [ "$(id -u)" -eq 0 ]; then
    "$root/scripts/install-deps.sh"
else
    sudo "$root/scripts/install-deps.sh"
fi
"$root/scripts/build.sh"
"$root/scripts/example.sh"
