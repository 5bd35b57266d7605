#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Builds the Debian package of burnkit (debian/) from a copy of this tree
# and checks it.
#
#   scripts/check-package.sh build ARCH DIR JOBS   build the package for ARCH
#       (the machine's own, or cross-built for another) into DIR: no
#       compiler warning under the distribution's flags made stricter
#       (-O3, -D_FORTIFY_SOURCE=3), lintian clean, the files in place, and
#       the packaged burnkit and mkrom start (under qemu-user for another
#       ARCH)
#   scripts/check-package.sh install DIR            install DIR's package
#       for this machine with dpkg -i, use what it installed, and purge it
#
# dpkg-buildpackage writes next to the source, so the source is copied into
# DIR/src: nothing is written beside this tree.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
version=$(dpkg-parsechangelog -l "$top/debian/changelog" -S Version)
host_arch=$(dpkg --print-architecture)

fail() {
  echo "check-package: $*" >&2
  exit 1
}

# The tree as git knows it (tracked and new files, not the ignored build
# directories), or the whole tree less its build directories.
copy_source() {
  rm -rf "$1"
  mkdir -p "$1"
  if git -C "$top" rev-parse --git-dir >/dev/null 2>&1; then
    (cd "$top" && git ls-files -z --cached --others --exclude-standard |
      xargs -0 sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh |
      tar --null -T - -cf -) | tar -xf - -C "$1"
  else
    (cd "$top" && tar --exclude='./build*' --exclude=./.cache -cf - .) | tar -xf - -C "$1"
  fi
}

# emulator ARCH: the qemu-user program that runs ARCH's binaries here.
emulator() {
  case $1 in
    "$host_arch") echo "" ;;
    armhf) echo "qemu-arm -L /" ;;
    arm64) echo "qemu-aarch64 -L /" ;;
    *) fail "no emulator known for $1" ;;
  esac
}

build() {
  arch=$1 dir=$2 jobs=$3
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  copy_source "$dir/src"
  rm -f "$dir"/burnkit*_"$version"_"$arch".* "$dir"/burnkit-swupdate_"$version"_all.deb
  cross="" options=${DEB_BUILD_OPTIONS:-}
  if [ "$arch" != "$host_arch" ]; then
    # The package runs no tests (debian/rules says why); nocheck tells dh
    # so, and keeps it from warning about tests in a cross build.
    cross="-a$arch" options="$options nocheck"
  fi
  log="$dir/build-$arch.log"
  echo "check-package: dpkg-buildpackage -us -uc -b $cross (log in $log)"
  # The distribution's flags, at -O3 and with the strongest fortification:
  # a warning there is one that a packager would see.
  # shellcheck disable=SC2086
  if ! (cd "$dir/src" &&
    DEB_CFLAGS_APPEND=-O3 DEB_CXXFLAGS_APPEND=-O3 \
      DEB_CPPFLAGS_STRIP=-D_FORTIFY_SOURCE=2 DEB_CPPFLAGS_APPEND=-D_FORTIFY_SOURCE=3 \
      DEB_BUILD_OPTIONS="$options" dpkg-buildpackage -us -uc -b -j"$jobs" $cross) >"$log" 2>&1; then
    tail -n 30 "$log" >&2
    fail "the $arch package did not build"
  fi
  grep -q -- '-D_FORTIFY_SOURCE=3' "$log" || fail "the $arch build did not get the packager's flags"
  if grep -nE '(:[0-9]+:[0-9]+: warning:|^(cc1|cc1plus|/usr/bin/[^ ]*ld): warning:)' "$log" >&2; then
    fail "the $arch build printed compiler warnings (above)"
  fi

  deb="$dir/burnkit_${version}_$arch.deb"
  [ -f "$deb" ] || fail "$deb was not built"
  # Tags that stay are explained in debian/burnkit.lintian-overrides.
  lintian --fail-on error,warning "$dir/burnkit_${version}_$arch.changes" ||
    fail "lintian found errors or warnings in the $arch package"
  [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "$deb is not for $arch"

  files=$(dpkg-deb -c "$deb" | awk '{print $6}')
  for want in ./usr/bin/burnkit ./usr/bin/mkrom \
    ./usr/share/man/man1/burnkit.1.gz ./usr/share/man/man1/mkrom.1.gz \
    ./usr/share/bash-completion/completions/burnkit ./usr/share/bash-completion/completions/mkrom \
    ./usr/share/doc/burnkit/copyright; do
    echo "$files" | grep -qx -- "$want" || fail "$deb lacks $want"
  done

  # The SWUpdate handlers, where SWUpdate's Lua 5.3 looks for them.
  swu_deb="$dir/burnkit-swupdate_${version}_all.deb"
  [ -f "$swu_deb" ] || fail "$swu_deb was not built"
  files=$(dpkg-deb -c "$swu_deb" | awk '{print $6}')
  for want in ./usr/share/lua/5.3/swupdate_handlers.lua ./usr/bin/make-swu \
    ./usr/share/man/man1/make-swu.1.gz ./usr/share/doc/burnkit-swupdate/copyright; do
    echo "$files" | grep -qx -- "$want" || fail "$swu_deb lacks $want"
  done

  # The packaged programs start on their architecture.
  unpacked="$dir/unpacked-$arch"
  rm -rf "$unpacked"
  dpkg-deb -x "$deb" "$unpacked"
  run=$(emulator "$arch")
  for program in burnkit mkrom; do
    # shellcheck disable=SC2086
    first=$($run "$unpacked/usr/bin/$program" --version | head -n 1) || true
    case $first in
      "$program "*) ;;
      *) fail "the packaged $program ($arch) does not run: '$first'" ;;
    esac
  done
  rm -rf "$unpacked"
  size=$(stat -c %s "$deb")
  installed=$(dpkg-deb -f "$deb" Installed-Size)
  echo "check-package: $(basename "$deb"): $size bytes, Installed-Size $installed KiB"
  depends=$(dpkg-deb -f "$deb" Depends)
  echo "check-package: $arch depends on $depends"
  # The programs carry their C++ runtime (debian/rules): the C library is
  # all they may need.
  case $depends in
    *libstdc++*|*libgcc*) fail "the $arch package depends on the C++ runtime: $depends" ;;
  esac
  # burnkit installs from a URL in every package build (debian/rules): it
  # links libcurl, and the package says so.
  case $depends in
    *libcurl*) ;;
    *) fail "the $arch package does not depend on libcurl: burnkit was built without -e URL" ;;
  esac
}

# dpkg takes its own lock and gives up when another dpkg or apt holds it:
# wait for them instead of failing.
dpkg_retry() {
  tries=0
  while ! dpkg "$@" 2>"$work/dpkg.err"; do
    if grep -q 'lock' "$work/dpkg.err" && [ "$tries" -lt 150 ]; then
      tries=$((tries + 1))
      sleep 2
      continue
    fi
    cat "$work/dpkg.err" >&2
    return 1
  done
}

install_and_use() {
  dir=$(cd "$1" && pwd)
  deb="$dir/burnkit_${version}_$host_arch.deb"
  [ -f "$deb" ] || fail "$deb is missing (check-package.sh build $host_arch $dir first)"
  [ "$(id -u)" -eq 0 ] || fail "installing a package needs root"
  work=$(mktemp -d /tmp/burnkit-package-XXXXXX)
  # One package check on this machine at a time; a burnkit that someone
  # installed is not ours to replace.
  exec 9>/run/lock/burnkit-check-package.lock
  flock 9
  if dpkg-query -W -f='${Status}' burnkit 2>/dev/null | grep -q "ok installed"; then
    rm -rf "$work"
    fail "a burnkit package is installed on this machine already; not replacing it"
  fi
  swu_deb="$dir/burnkit-swupdate_${version}_all.deb"
  [ -f "$swu_deb" ] || fail "$swu_deb is missing"
  if dpkg-query -W -f='${Status}' burnkit-swupdate 2>/dev/null | grep -q "ok installed" ||
    [ -e /usr/share/lua/5.3/swupdate_handlers.lua ]; then
    rm -rf "$work"
    fail "SWUpdate handlers are installed on this machine already; not replacing them"
  fi
  trap 'dpkg_retry --purge burnkit-swupdate burnkit >/dev/null || true; rm -rf "$work"' EXIT
  dpkg_retry -i "$deb" "$swu_deb" >/dev/null

  for program in burnkit mkrom; do
    [ "$(command -v $program)" = "/usr/bin/$program" ] || fail "$program is not on PATH as /usr/bin/$program"
  done
  # A round trip through the installed programs: mkrom builds an image,
  # burnkit lists it and extracts the payload as it went in.
  printf 'payload of the package check %s\n' 1 2 3 >"$work/payload.bin"
  (cd "$work" && /usr/bin/mkrom -o image.rom --block file=payload.bin,type=nand-raw,id=1,name=kernel,cypher=cypher1) ||
    fail "the installed mkrom failed"
  mkdir "$work/out"
  (cd "$work/out" && /usr/bin/burnkit -i ../image.rom -f crc >../info.txt && /usr/bin/burnkit -x ../image.rom >/dev/null) ||
    fail "the installed burnkit failed"
  grep -q kernel "$work/info.txt" || fail "burnkit -i does not list the block"
  cmp "$work/out/0-1-nand-raw-kernel" "$work/payload.bin" || fail "the extracted payload differs"
  # The completions load in bash and take over both commands.
  for program in burnkit mkrom; do
    bash -c ". /usr/share/bash-completion/completions/$program && complete -p $program" >/dev/null ||
      fail "the installed completion of $program does not load"
  done
  for page in burnkit mkrom; do
    [ -s "/usr/share/man/man1/$page.1.gz" ] || fail "the manual page $page.1 is not installed"
  done

  # SWUpdate finds the installed handlers on its own (no LUA_PATH): a .swu
  # made by the installed make-swu goes through them into a dry run.
  if command -v swupdate >/dev/null 2>&1; then
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/fleet.key" -out "$work/fleet.pem" \
      -days 30 -subj "/CN=package check" -addext keyUsage=digitalSignature \
      -addext extendedKeyUsage=emailProtection 2>/dev/null || fail "openssl could not make a certificate"
    /usr/bin/make-swu -o "$work/image.swu" -c "$work/fleet.pem" -k "$work/fleet.key" --hardware 1.0 --unsigned \
      --options "-m --geometry mtd1=nand:2048:64:128KiB:1MiB" "$work/image.rom" ||
      fail "the installed make-swu failed"
    mkdir "$work/swu" "$work/swu-tmp"
    # SWUpdate's notifier socket has a fixed abstract name: a network
    # namespace of its own keeps a test's swupdate from colliding with it.
    isolate=""
    unshare -n true 2>/dev/null && isolate="unshare -n"
    # shellcheck disable=SC2086
    (cd "$work/swu" && env -u LUA_PATH -u LUA_PATH_5_3 TMPDIR="$work/swu-tmp" \
      timeout 120 $isolate swupdate -l 3 -k "$work/fleet.pem" -H board:1.0 -i "$work/image.swu" \
      </dev/null >"$work/swupdate.log" 2>&1) || {
      tail -n 20 "$work/swupdate.log" >&2
      fail "swupdate did not install through the installed handlers"
    }
    head -c "$(stat -c %s "$work/payload.bin")" "$work/swu/fake-mtd1-kernel" | cmp -s - "$work/payload.bin" ||
      fail "swupdate's dry run through the installed handlers does not hold the payload"
    swu_note=", installed a .swu through SWUpdate"
  else
    swu_note=" (swupdate is not installed: no .swu run)"
  fi

  dpkg_retry --purge burnkit-swupdate burnkit >/dev/null
  trap 'rm -rf "$work"' EXIT
  [ ! -e /usr/bin/burnkit ] || fail "purging the package left /usr/bin/burnkit"
  [ ! -e /usr/share/lua/5.3/swupdate_handlers.lua ] || fail "purging the packages left the SWUpdate handlers"
  echo "check-package: installed $(basename "$deb") and $(basename "$swu_deb"), ran burnkit and mkrom$swu_note, purged them"
}

case ${1:-} in
  build)
    [ $# -eq 4 ] || fail "usage: $0 build ARCH DIR JOBS"
    build "$2" "$3" "$4"
    ;;
  install)
    [ $# -eq 2 ] || fail "usage: $0 install DIR"
    install_and_use "$2"
    ;;
  *)
    echo "usage: $0 build ARCH DIR JOBS | install DIR" >&2
    exit 2
    ;;
esac
