#!/bin/sh
# Builds burnkit for one device target with Debian's cross compilers and,
# with --test, runs the unit tests under qemu-user.
#
#   scripts/check-cross.sh [--test] TRIPLE BUILD_DIR JOBS
#
# TRIPLE names a toolchain file under cmake/toolchains/. The binaries are
# installed stripped into BUILD_DIR/stage, as they would go onto a device's
# root file system, and checked there: burnkit may depend on the C library
# alone (libstdc++ and libgcc are linked in), and on armhf it has to stay
# within its share of the root file system.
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

# Bytes that the stripped burnkit may take, per target (none where no
# device sets a figure), and the emulator. The C library that it runs the
# programs on is chosen as in cmake/toolchains/linux-cross.cmake.
run_root=/usr/$triple
[ -e "/lib/$triple/libc.so.6" ] && run_root=/
case $triple in
  arm-linux-gnueabihf) size_limit=163840 emulator=qemu-arm ;;
  aarch64-linux-gnu) size_limit='' emulator=qemu-aarch64 ;;
  mips-linux-gnu) size_limit='' emulator=qemu-mips ;;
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
# build directory).
sodium_prefix=''
case $triple in
  arm-linux-gnueabihf | mips-linux-gnu)
    "$top/scripts/sodium-build.sh" "$triple" "$build/sodium" "$jobs"
    sodium_prefix="$build/sodium/install"
    ;;
esac

# Google Benchmark exists for the host only, and an emulator would distort
# its ratios anyway.
cmake -S "$top" -B "$build" -G Ninja \
  -DBURNKIT_SODIUM_PREFIX="$sodium_prefix" \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchains/$triple.cmake" \
  -DCMAKE_BUILD_TYPE=MinSizeRel \
  -DBURNKIT_BENCH=OFF \
  -DBURNKIT_STATIC_RUNTIME=ON >/dev/null
cmake --build "$build" -j "$jobs"

stage="$build/stage"
rm -rf "$stage"
cmake --install "$build" --prefix "$stage" --strip >/dev/null

status=0
for bin in burnkit mkrom; do
  file="$stage/bin/$bin"
  if [ ! -f "$file" ]; then
    echo "cross $triple: $bin was not installed into bin/" >&2
    status=1
    continue
  fi
  size=$(stat -c %s "$file")
  echo "cross $triple: $bin $size bytes stripped"
  # Anything but libc.so.6 and the C library's own loader would have to be
  # on the device too.
  needed=$("$triple-readelf" -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
  echo "cross $triple: $bin needs $needed"
  for lib in $needed; do
    case $lib in
      libc.so.6 | ld-linux*.so.* | ld.so.1) ;;
      *)
        echo "cross $triple: $bin must depend on the C library alone, but needs $lib" >&2
        status=1
        ;;
    esac
  done
  if [ "$bin" = burnkit ] && [ -n "$size_limit" ] && [ "$size" -gt "$size_limit" ]; then
    echo "cross $triple: burnkit is $size bytes, above its $size_limit" >&2
    status=1
  fi
  # The tests run the unstripped build; this is the file a device gets.
  first=$("$emulator" -L "$run_root" "$file" --version | head -n 1) || true
  case $first in
    "$bin "*) ;;
    *)
      echo "cross $triple: the installed $bin does not run: '$first'" >&2
      status=1
      ;;
  esac
done
for page in burnkit.1 mkrom.1; do
  if [ ! -f "$stage/share/man/man1/$page" ]; then
    echo "cross $triple: $page was not installed into share/man/man1/" >&2
    status=1
  fi
done
[ "$status" -eq 0 ] || exit "$status"

if [ "$run_tests" -eq 1 ]; then
  # The process-control suite needs namespaces and fanotify, which a
  # user-mode emulator does not give; a cross build registers it as
  # disabled, and ctest lists it as not run. A test that hangs under the
  # emulator must not eat the whole budget of a check.
  ctest --test-dir "$build" -j "$jobs" --timeout 300 --output-on-failure
fi
