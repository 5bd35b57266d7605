#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Builds burnkit for one device target with Debian's cross compilers, in
# both kinds: dynamic (on the device's C library) and fully static
# (-DBURNKIT_STATIC=ON, for a device whatever its C library); with --test,
# runs the unit tests under qemu-user.
#
#   scripts/check-cross.sh [--test] TRIPLE BUILD_DIR JOBS
#
# TRIPLE names a toolchain file under cmake/toolchains/. The binaries are
# installed stripped into BUILD_DIR/stage (the static ones into
# BUILD_DIR-static/stage), as they would go onto a device's root file
# system, and checked there: the dynamic burnkit may depend on the C library
# alone (libstdc++ and libgcc are linked in), and on armhf it has to stay
# within its share of the root file system; the static ones have no program
# interpreter and no library to load, and run under the emulator without
# any target library at all. The end-to-end suites, which run the binaries
# through the emulator as a user would, run on armhf, the target with the
# size budget and 32-bit offsets; arm64 and big-endian MIPS run the library
# suites, where word size and byte order show, and the static round trip.
set -eu

run_tests=0
if [ "${1:-}" = "--test" ]; then
  run_tests=1
  shift
fi
if [ $# -ne 3 ]; then
  echo "usage: $0 [--test] TRIPLE BUILD_DIR JOBS" >&2
  exit 2
fi
triple=$1
build=$2
jobs=$3
top=$(cd "$(dirname "$0")/.." && pwd)

# Bytes that the stripped dynamic burnkit may take, per target (none where
# no device sets a figure), and the emulator. The C library that it runs
# the programs on is chosen as in cmake/toolchains/linux-cross.cmake.
run_root=/usr/$triple
[ -e "/lib/$triple/libc.so.6" ] && run_root=/
# --json (the JSON library and the documents) takes about 12 KiB of the
# armhf binary, which would leave it under 2 KiB of its room: the target
# with a size to keep is built
# without it (-DBURNKIT_JSON=OFF), and its burnkit refuses --json with a line
# that says so. The others carry it, and their tests run it.
# Slot mode links libubootenv and zlib (about 24 KiB of the armhf binary,
# which would take it past its room), so armhf leaves it out
# (-DBURNKIT_SLOTS=OFF) and its burnkit refuses the slot options with a line
# that says so; big-endian MIPS has no Debian port of libubootenv. arm64
# links Debian's multiarch libubootenv-dev:arm64.
case $triple in
  arm-linux-gnueabihf) size_limit=163840 emulator=qemu-arm json=OFF slots=OFF e2e=ON ;;
  aarch64-linux-gnu) size_limit='' emulator=qemu-aarch64 json=ON slots=ON e2e=OFF ;;
  mips-linux-gnu) size_limit='' emulator=qemu-mips json=ON slots=OFF e2e=OFF ;;
  *)
    echo "$0: no emulator known for $triple" >&2
    exit 2
    ;;
esac

# libsodium: Debian's multiarch static library is built without a section
# per function, so the linker cannot drop what burnkit never calls; on
# armhf that alone would take about 130 KiB, most of the binary's room. The
# targets with a size to keep, and big-endian MIPS, which Debian does not
# build, compile it from Debian's source package instead (cached in the
# build directory; both kinds link the same one).
sodium_prefix=''
case $triple in
  arm-linux-gnueabihf | mips-linux-gnu)
    "$top/scripts/sodium-build.sh" "$triple" "$build/sodium" "$jobs"
    sodium_prefix=$(cd "$build/sodium/install" && pwd)
    ;;
esac

# configure DIR OPTION...: a MinSizeRel build for the target. Google
# Benchmark exists for the host only, and an emulator would distort its
# ratios anyway. Installing from a URL is left out of every device build:
# it needs libcurl and a TLS library, which the dynamic burnkit, on the C
# library alone, cannot load and the static one cannot carry within any
# budget (README: Building for a device).
configure() {
  dir=$1
  shift
  cmake -S "$top" -B "$dir" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchains/$triple.cmake" \
    -DCMAKE_BUILD_TYPE=MinSizeRel \
    -DBURNKIT_BENCH=OFF \
    -DBURNKIT_SODIUM_PREFIX="$sodium_prefix" \
    -DBURNKIT_JSON="$json" \
    -DBURNKIT_HTTP=OFF \
    -DBURNKIT_SLOTS="$slots" \
    -DBURNKIT_E2E_TESTS="$e2e" \
    -DBURNKIT_WERROR=ON "$@" >/dev/null
}

# stage DIR: install the build in DIR stripped into DIR/stage.
stage() {
  rm -rf "$1/stage"
  cmake --install "$1" --prefix "$1/stage" --strip >/dev/null
}

status=0
complain() {
  echo "cross $triple: $*" >&2
  status=1
}

# check KIND STAGE: the installed programs of one kind.
check() {
  kind=$1
  stage=$2
  for bin in burnkit mkrom; do
    file="$stage/bin/$bin"
    if [ ! -f "$file" ]; then
      complain "$bin was not installed into bin/"
      continue
    fi
    size=$(stat -c %s "$file")
    echo "cross $triple: $kind $bin $size bytes stripped"
    needed=$("$triple-readelf" -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
    interp=$("$triple-readelf" -lW "$file" | grep -c 'INTERP' || true)
    if [ "$kind" = static ]; then
      [ "$interp" -eq 0 ] || complain "the static $bin has a program interpreter"
      [ -z "$needed" ] || complain "the static $bin needs $needed"
      # No -L and no target library: the emulator has nothing to load.
      run="$emulator"
    else
      # The newest symbol version is the oldest C library it starts on.
      glibc=$("$triple-objdump" -T "$file" | grep -o 'GLIBC_[0-9.]*' | sort -uV | tail -n 1)
      echo "cross $triple: $kind $bin needs $needed($glibc or newer)"
      # Anything but libc.so.6 and the C library's own loader would have
      # to be on the device too.
      for lib in $needed; do
        case $lib in
          libc.so.6 | ld-linux*.so.* | ld.so.1) ;;
          *) complain "$bin must depend on the C library alone, but needs $lib" ;;
        esac
      done
      if [ "$bin" = burnkit ] && [ -n "$size_limit" ] && [ "$size" -gt "$size_limit" ]; then
        complain "burnkit is $size bytes, above its $size_limit"
      fi
      run="$emulator -L $run_root"
    fi
    # The tests run the unstripped build; this is the file a device gets.
    first=$($run "$file" --version | head -n 1) || true
    case $first in
      "$bin "*) ;;
      *) complain "the installed $kind $bin does not run: '$first'" ;;
    esac
  done
  for page in burnkit.1 mkrom.1; do
    [ -f "$stage/share/man/man1/$page" ] || complain "$page was not installed into share/man/man1/"
  done
}

configure "$build" -DBURNKIT_STATIC_RUNTIME=ON
cmake --build "$build" -j "$jobs"
stage "$build"
check dynamic "$build/stage"

# The static kind is the two programs alone (the tests run on the dynamic
# build); a round trip through them shows that they work, not only start.
configure "$build-static" -DBURNKIT_STATIC=ON -DBURNKIT_TESTS=OFF
cmake --build "$build-static" -j "$jobs"
stage "$build-static"
check static "$build-static/stage"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'static round trip %s\n' 1 2 3 4 5 >"$work/payload.bin"
bin=$(cd "$build-static/stage/bin" && pwd)
if (cd "$work" && $emulator "$bin/mkrom" -o image.rom \
  --block file=payload.bin,type=nand-raw,id=1,name=kernel,cypher=cypher1 &&
  mkdir out && cd out && $emulator "$bin/burnkit" -x ../image.rom >/dev/null) &&
  cmp -s "$work/out/0-1-nand-raw-kernel" "$work/payload.bin"; then
  echo "cross $triple: static mkrom and burnkit -x round trip ok"
else
  complain "the static mkrom and burnkit -x do not round-trip a payload"
fi
[ "$status" -eq 0 ] || exit "$status"

if [ "$run_tests" -eq 1 ]; then
  # The process-control suite needs namespaces and fanotify, which a
  # user-mode emulator does not give; a cross build registers it as
  # disabled, and ctest lists it as not run. A test that hangs under the
  # emulator must not eat the whole budget of a check.
  ctest --test-dir "$build" -j "$jobs" --timeout 300 --output-on-failure
fi
