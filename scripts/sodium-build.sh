#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Builds libsodium for a device target from Debian's source package, as a
# static library whose every function sits in a section of its own, so that
# the linker keeps only what burnkit and mkrom call (verification, hashing,
# signing). The build is cached: a rebuild with the same source version and
# flags does nothing.
#
#   scripts/sodium-build.sh TRIPLE DIR JOBS
#
# Installs into DIR/install (include/, lib/libsodium.a). Needs the deb-src
# entries that scripts/source-packages adds.
set -eu
if [ $# -ne 3 ]; then
  echo "usage: $0 TRIPLE DIR JOBS" >&2
  exit 2
fi
triple=$1
dir=$2
jobs=$3
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

version=$(apt-cache showsrc libsodium | sed -n 's/^Version: //p' | head -n 1)
# --enable-minimal leaves out what burnkit never calls (scrypt, the
# high-level boxes); Ed25519, BLAKE2b and the base64 codec stay.
cflags="-Os -ffunction-sections -fdata-sections"
stamp="libsodium $version $triple $cflags minimal rounds-looped"
if [ -f "$dir/install/lib/libsodium.a" ] && [ "$(cat "$dir/stamp" 2>/dev/null)" = "$stamp" ]; then
  exit 0
fi

rm -rf "$dir/src" "$dir/install" "$dir/stamp"
mkdir -p "$dir/src"
(cd "$dir/src" && apt-get source -qq "libsodium=$version" >/dev/null 2>&1) || {
  echo "sodium-build: apt-get source libsodium=$version failed (run scripts/source-packages as root first)" >&2
  exit 1
}
srcdir=$(find "$dir/src" -mindepth 1 -maxdepth 1 -type d -name 'libsodium-*' | head -n 1)
echo "sodium-build: $triple from $(basename "$srcdir")"
(
  cd "$srcdir"
  # The portable compression functions of BLAKE2b and SHA-512 spell out
  # their rounds, one macro call each: some 14 and 7 KiB of code on armhf,
  # together an eighth of the dynamic burnkit's room. BLAKE2b's twelve
  # rounds differ only in the row of the message schedule that the macro
  # indexes with the round number; SHA-512's sixteen rounds and sixteen
  # schedule steps per pass only in the index they are given. Calling the
  # same macros in loops over those numbers computes the same functions in
  # a fraction of the code; it costs some speed, which the device's flash,
  # far slower, does not show. The edits have to match the source exactly,
  # or the build stops.
  blake2b=src/libsodium/crypto_generichash/blake2b/ref/blake2b-compress-ref.c
  sed -i -e '/^    ROUND(0);$/i\    for (i = 0; i < 12; ++i) {\n        ROUND(i);\n    }' \
    -e '/^    ROUND([0-9]*);$/d' "$blake2b"
  sha512=src/libsodium/crypto_hash/sha512/cp/hash_sha512_cp.c
  sed -i -e '/^SHA512_Transform(/,/^}/{
s/^    int i;$/    int i, j;/
/^        RNDr(S, W, 0, i);$/i\        for (j = 0; j < 16; j++) {\n            RNDr(S, W, j, i);\n        }
/^        MSCH(W, 0, i);$/i\        for (j = 0; j < 16; j++) {\n            MSCH(W, j, i);\n        }
/^        RNDr(S, W, [0-9]*, i);$/d
/^        MSCH(W, [0-9]*, i);$/d
}' "$sha512"
  if [ "$(grep -c '^    ROUND(' "$blake2b")" -ne 0 ] || ! grep -q '^        ROUND(i);$' "$blake2b" ||
    [ "$(grep -c '^        \(RNDr\|MSCH\)(' "$sha512")" -ne 0 ] ||
    [ "$(grep -c '^            \(RNDr(S, W, j, i)\|MSCH(W, j, i)\);$' "$sha512")" -ne 2 ] ||
    ! grep -q '^    int i, j;$' "$sha512"; then
    echo "sodium-build: the compression functions in $blake2b and $sha512 are not laid out as expected" >&2
    exit 1
  fi
  # The Debian source carries configure.ac only, as its own build does.
  autoreconf -fi >"$dir/configure.log" 2>&1
  ./configure --host="$triple" --prefix="$dir/install" --disable-shared --enable-static \
    --enable-minimal --disable-dependency-tracking CFLAGS="$cflags" >>"$dir/configure.log" 2>&1
  make -j "$jobs" >"$dir/make.log" 2>&1
  make install >>"$dir/make.log" 2>&1
) || {
  echo "sodium-build: building libsodium for $triple failed; see $dir/configure.log and $dir/make.log" >&2
  exit 1
}
echo "$stamp" > "$dir/stamp"
