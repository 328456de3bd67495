#!/bin/sh
# Installs every package the build, the tests and the benchmarks need, from
# Debian's archive only. Safe to run again: apt-get skips what is present.
set -eu

if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps.sh: must run as root (apt-get)" >&2
    exit 1
fi

export DEBIAN_FRONTEND=noninteractive

# Wine needs the 32-bit runtime to run a PE32 program.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
fi

apt-get update -q
# libz-mingw-w64-dev: zlib for the plain Win32 extractor that
# bench/wine_bench.py builds and measures the stub against. clang and
# libclang-rt-dev (libFuzzer and the sanitizer runtimes of Debian's clang)
# build the fuzz targets that CI runs after the tests.
apt-get install -y -q --no-install-recommends \
    cmake ninja-build g++ make pkg-config \
    g++-mingw-w64-i686 libz-mingw-w64-dev \
    wine wine32:i386 fonts-wine xvfb xauth \
    locales fonts-ipafont-gothic fonts-nanum fonts-wqy-microhei \
    zlib1g-dev libdeflate-dev libzopfli-dev zopfli libgtest-dev googletest \
    zip unzip python3 osslsigncode openssl \
    clang libclang-rt-dev valgrind

# The Far-East end-to-end tests run Wine in Japanese (code page 932), Korean
# (949) and Chinese (936, 950) locales, which must exist on the system; IPA
# Gothic, Nanum and WenQuanYi Micro Hei draw their characters.
for wanted in ja_JP ko_KR zh_CN zh_TW; do
    if ! locale -a 2>/dev/null | grep -qix "$wanted.utf-\?8"; then
        sed -i "s/^# *$wanted.UTF-8 UTF-8/$wanted.UTF-8 UTF-8/" /etc/locale.gen
        grep -q "^$wanted.UTF-8 UTF-8" /etc/locale.gen || echo "$wanted.UTF-8 UTF-8" >> /etc/locale.gen
        locale-gen
    fi
done
