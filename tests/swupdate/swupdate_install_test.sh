#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Debian's SWUpdate installs burnkit ROMs through integration/swupdate: the
# Lua handler runs burnkit on each ROM of a .swu, here into a --geometry dry
# run whose simulation files are compared byte for byte with what the
# partitions must hold.
#
#   swupdate_install_test.sh SOURCE_DIR BURNKIT MKROM CASE
#
# Exit status 77 (a skipped test for ctest) only when swupdate is missing.
set -u
top=${1:?usage: swupdate_install_test.sh SOURCE_DIR BURNKIT MKROM CASE}
burnkit=${2:?} mkrom=${3:?} case=${4:?}

if ! command -v swupdate >/dev/null 2>&1; then
  echo "SKIP: swupdate is not installed (scripts/packages/swupdate.list; make bootstrap-swupdate)"
  exit 77
fi
for tool in openssl cpio minisign sha256sum; do
  command -v $tool >/dev/null 2>&1 || { echo "FAIL: $tool is missing (scripts/packages/swupdate.list)"; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir tmp run
status=0
fail() {
  echo "FAIL [$case${detail:+: $detail}]: $*"
  status=1
}

# --- fixture -------------------------------------------------------------
# The fleet's signing certificate, as SWUpdate's default purpose wants it,
# and a second one that the device does not trust.
for who in fleet stranger; do
  openssl req -x509 -newkey rsa:2048 -nodes -keyout $who.key -out $who.pem -days 30 \
    -subj "/CN=$who" -addext keyUsage=digitalSignature \
    -addext extendedKeyUsage=emailProtection 2>/dev/null || { echo "FAIL: openssl req"; exit 1; }
done
minisign -G -W -p maker.pub -s maker.sec >/dev/null
minisign -G -W -p other.pub -s other.sec >/dev/null

# Two NAND partitions: a plain kernel and an LZMA-compressed root file
# system. The kernel block ends at a 64 KiB chunk boundary of the image, so
# that a chunk of the root file system can fail alone.
yes 'kernel payload 0123456789' | head -c $((4 * 65536 - 256)) >kernel.bin
seq 1 20000 | head -c 50000 >rootfs.bin
"$mkrom" -o fw.rom --block file=kernel.bin,type=nand-raw,id=1,name=kernel \
  --block file=rootfs.bin,type=nand-raw,id=2,name=rootfs,cypher=cypher1 || exit 1
geometry="-m --geometry mtd1=nand:2048:64:128KiB:1MiB --geometry mtd2=nand:2048:64:128KiB:1MiB"

# What a partition must hold: the payload padded with 0xff to the page.
padded() {
  local size
  size=$(stat -c %s "$1")
  cat "$1"
  head -c $(((2048 - size % 2048) % 2048)) /dev/zero | tr '\0' '\377'
}
padded kernel.bin >expected-mtd1-kernel
padded rootfs.bin >expected-mtd2-rootfs

# burnkit behind a spy that notes every run, so that a test can tell
# whether burnkit ran at all. The spy never hands on the options that stop
# every other process, detach or restart (-k, -q, -h, -r, and the long
# forms getopt would take abbreviated): on a test machine they would signal
# every process of the host, so a handler that let them through fails here
# without doing it.
cat >spy-burnkit <<SPY
#!/bin/sh
echo "\$*" >>"$work/burnkit-ran"
previous=
for word; do
  # What the private directory holds while burnkit runs.
  [ "\$previous" != --signature ] || ls "\$(dirname "\$word")" | tr '\n' ' ' >>"$work/burnkit-dir"
  previous=\$word
done
for word; do
  case \$word in
    --k*|--st*|--b|--ba*|--reb*|-[!-]*[kqhr]*|-[kqhr]*)
      echo "spy: refusing to run burnkit with \$word"
      exit 99 ;;
  esac
done
exec "$burnkit" "\$@"
SPY
chmod +x spy-burnkit

make_swu() {
  "$top/integration/swupdate/make-swu" -c fleet.pem -k fleet.key --hardware 1.0 \
    --burnkit "$work/spy-burnkit" "$@" || { echo "FAIL: make-swu $*"; exit 1; }
}

# pack OUT SW-DESCRIPTION-FILE CERT FILE...: a .swu of a hand-written
# sw-description (make-swu refuses to write such ones).
pack() {
  local out=$1 desc=$2 cert=$3
  shift 3
  mkdir -p pack && rm -f pack/*
  cp "$desc" pack/sw-description
  for file; do cp "$file" pack/; done
  openssl cms -sign -in pack/sw-description -out pack/sw-description.sig -signer $cert.pem \
    -inkey $cert.key -outform DER -nosmimecap -binary || exit 1
  (cd pack && { echo sw-description; echo sw-description.sig; for f; do basename "$f"; done; } |
    cpio -o -H crc --quiet) >"$out"
}

sha() { sha256sum "$1" | cut -d' ' -f1; }

# wait_for SECONDS WHAT COMMAND...: polls COMMAND until it succeeds; after
# SECONDS it fails the test, naming WHAT it waited for. The bound is
# generous: it only ends a run that would otherwise hang.
wait_for() {
  local limit=$1 what=$2 tenths=0
  shift 2
  until "$@"; do
    tenths=$((tenths + 1))
    if [ $tenths -gt $((limit * 10)) ]; then
      fail "no $what after $limit s"
      return 1
    fi
    sleep 0.1
  done
}

give_up() {
  echo "--- swupdate log"
  tail -n 40 "$work/log"
  exit 1
}

# connected_unix_socket PID: the process holds a connected Unix stream
# socket (the kernel's table of the current network namespace, where the
# process runs).
connected_unix_socket() {
  local fd link inode
  for fd in /proc/$1/fd/*; do
    link=$(readlink "$fd" 2>/dev/null) || continue
    case $link in socket:\[*\]) ;; *) continue ;; esac
    inode=${link#socket:[}
    inode=${inode%]}
    awk -v inode="$inode" '$7 == inode && $6 == "03" { found = 1 } END { exit !found }' /proc/net/unix && return 0
  done
  return 1
}

# install SWU: swupdate -i into run/, with the handler on the Lua path;
# sets $rc and leaves the log in $work/log. Each run has a TMPDIR of its
# own: SWUpdate keeps its sockets there, and the helper processes of one
# run may still hold them when the next starts.
installs=0
# SWUpdate binds its notifier to a fixed abstract socket name, so two
# swupdate runs on one machine (ctest -j, another checkout's tests) collide
# ("Error binding notifier socket: Address already in use"). Each run gets
# a network namespace of its own, where abstract sockets are private; where
# that is not allowed, the runs wait for each other.
if unshare -n true 2>/dev/null; then
  isolate="unshare -n"
elif unshare -rn true 2>/dev/null; then
  isolate="unshare -rn"
else
  isolate="flock /tmp/burnkit-swupdate.lock"
fi
install() {
  rm -f burnkit-ran burnkit-dir run/*
  installs=$((installs + 1))
  mkdir "$work/tmp/$installs"
  (cd run && TMPDIR="$work/tmp/$installs" LUA_PATH="$top/integration/swupdate/?.lua;;" \
    timeout 120 $isolate swupdate -l 3 -k "$work/fleet.pem" -H board:1.0 -i "$work/$1" </dev/null >"$work/log" 2>&1)
  rc=$?
}

# The lines the handler relayed from burnkit, and its own verdict, with the
# private directory of the run named PRIVATE and a run's seconds as T.
handler_lines() {
  sed -n 's/^.*\(burnkit failed on\|burnkit installed\|burnkit reads\|burnkit: \)/\1/p' log |
    sed "s#$work/tmp/[0-9]*/burnkit\.[A-Za-z0-9]*#PRIVATE#g; s# in [0-9][0-9.]* s\$# in T s#"
}

# SWUpdate's own report of the installation is the verdict line of its log.
# Its exit status, read back from its progress interface, now and then
# disagrees on a loaded machine (seen: 1 after "SWUPDATE successful" with
# nothing failed); the partitions are compared in full either way.
expect_installed() {
  grep -q 'SWUPDATE successful' log || fail "swupdate did not report success"
  ! grep -q 'SWUPDATE failed' log || fail "swupdate reported a failure"
  [ $rc -eq 0 ] || echo "NOTE [$case]: swupdate exited with $rc after it reported success"
  for file in "$@"; do
    cmp -s "run/$file" "expected-${file#fake-}" || fail "run/$file differs from what the partition must hold"
  done
  local want="" file
  for file; do want="$want$file "; done
  [ "$(ls run | sort | tr '\n' ' ')" = "$want" ] || fail "simulation files: $(ls run | tr '\n' ' '), expected $*"
}

expect_refused() {
  [ $rc -ne 0 ] || fail "swupdate exit status 0, expected a failure"
  # SWUpdate's closing line may still say "SWUpdate was successful" after
  # a failed installation (its end handler races with the status), and
  # under load the summary line "SWUPDATE failed [1] ..." may be missing
  # while its error lines are there: an error line of SWUpdate, and no
  # success, is its report of the failure.
  grep -q 'SWUPDATE failed' log && ! grep -q 'SWUPDATE successful' log || {
    fail "swupdate did not report a failure"
    grep -v print_registered_handlers log | tail -n 12
  }
  [ -z "$(ls run)" ] || fail "files were written: $(ls run | tr '\n' ' ')"
}

expect_lines() {
  local got
  got=$(handler_lines)
  [ "$got" = "$1" ] || fail "handler lines differ:
--- got
$got
--- expected
$1"
}

# Nothing of the run stays behind in SWUpdate's TMPDIR.
expect_no_leftovers() {
  local left
  left=$(cd tmp && ls -d ./*/burnkit.* 2>/dev/null)
  [ -z "$left" ] || fail "private directories left behind: $left"
}

# --- cases ---------------------------------------------------------------
case $case in
unsigned)
  make_swu -o fw.swu --options "$geometry" fw.rom
  install fw.swu
  expect_installed fake-mtd1-kernel fake-mtd2-rootfs
  expect_lines "burnkit: installed 2 blocks, 311888 bytes in T s
burnkit installed fw.rom"
  grep -q " -e $work/tmp/[0-9]*/burnkit\.[A-Za-z0-9]*/rom\$" burnkit-ran ||
    fail "burnkit did not run on the private copy: $(cat burnkit-ran 2>/dev/null)"
  # With --progress the same partitions and the same log: burnkit's
  # progress lines go to SWUpdate's progress interface only.
  make_swu -o progress.swu --options "--progress $geometry" fw.rom
  install progress.swu
  expect_installed fake-mtd1-kernel fake-mtd2-rootfs
  expect_lines "burnkit: installed 2 blocks, 311888 bytes in T s
burnkit installed fw.rom"
  grep -q -- "--progress" burnkit-ran || fail "burnkit ran without --progress: $(cat burnkit-ran)"
  expect_no_leftovers
  ;;

signed)
  # mkrom --sign writes the chunk list beside the signature: the ROM is
  # streamed into burnkit -e -, and no copy of it is ever stored.
  "$mkrom" -o fws.rom --sign maker.sec --block file=kernel.bin,type=nand-raw,id=1,name=kernel \
    --block file=rootfs.bin,type=nand-raw,id=2,name=rootfs,cypher=cypher1 || exit 1
  make_swu -o fws.swu --options "$geometry" --pubkey "$work/maker.pub" fws.rom
  install fws.swu
  expect_installed fake-mtd1-kernel fake-mtd2-rootfs
  expect_lines "burnkit reads fws.rom as a stream, checked chunk by chunk
burnkit: installed 2 blocks, 311888 bytes in T s
burnkit installed fws.rom"
  grep -q -- " -e -\$" burnkit-ran || fail "burnkit did not read the ROM from a stream: $(cat burnkit-ran 2>/dev/null)"
  [ "$(cat burnkit-dir 2>/dev/null)" = "burnkit.log fifo.opened fws.rom.minisig fws.rom.minisig.chunks rom.fifo " ] ||
    fail "the private directory held [$(cat burnkit-dir 2>/dev/null)] while burnkit ran"
  expect_no_leftovers
  ;;

signed-without-chunk-list)
  # Signed by minisign alone: burnkit hashes the whole image before it
  # installs, so the ROM goes through a private copy.
  cp fw.rom fwm.rom
  minisign -S -s maker.sec -m fwm.rom >/dev/null 2>&1 </dev/null || exit 1
  make_swu -o fwm.swu --options "$geometry" --pubkey "$work/maker.pub" fwm.rom
  install fwm.swu
  expect_installed fake-mtd1-kernel fake-mtd2-rootfs
  expect_lines "burnkit: installed 2 blocks, 311888 bytes in T s
burnkit installed fwm.rom"
  grep -q " -e $work/tmp/[0-9]*/burnkit\.[A-Za-z0-9]*/rom\$" burnkit-ran ||
    fail "burnkit did not run on the private copy: $(cat burnkit-ran 2>/dev/null)"
  expect_no_leftovers
  ;;

stream-chunk-fails)
  # A streamed ROM changed after signing, in a chunk of its second block,
  # and hashed anew into sw-description: SWUpdate takes the artifact, the
  # chunk check stops burnkit before that chunk reaches the flash, and the
  # rest of the stream is drained (SWUpdate must not die of SIGPIPE).
  # A third block keeps most of the stream unread when burnkit stops.
  "$mkrom" -o bad.rom --sign maker.sec --block file=kernel.bin,type=nand-raw,id=1,name=kernel \
    --block file=rootfs.bin,type=nand-raw,id=2,name=rootfs,cypher=cypher1 \
    --block file=kernel.bin,type=nand-raw,id=1,name=again || exit 1
  printf '\377' | dd of=bad.rom bs=1 seek=$((4 * 65536 + 128 + 40)) conv=notrunc status=none
  make_swu -o bad.swu --options "$geometry" --pubkey "$work/maker.pub" bad.rom
  install bad.swu
  [ $rc -ne 0 ] && [ $rc -ne 141 ] || fail "swupdate exit status $rc, expected a failure of its own"
  grep -q 'SWUPDATE failed \[1\]' log || fail "swupdate did not report a failure"
  handler_lines | grep -q '^burnkit: image changed after its signature was checked,.*chunk at byte 262144 differs' ||
    fail "burnkit's chunk line was not relayed: $(handler_lines)"
  cmp -s run/fake-mtd1-kernel expected-mtd1-kernel || fail "the kernel before the changed chunk is not installed whole"
  [ ! -e run/fake-mtd2-rootfs ] || fail "the block of the changed chunk was written"
  expect_no_leftovers
  ;;

burnkit-signature-fails)
  # Validly signed and hashed as a .swu, but the ROM is not the one the
  # maker signed: signed by another key, or changed after signing.
  "$mkrom" -o other.rom --sign other.sec --block file=kernel.bin,type=nand-raw,id=1,name=kernel || exit 1
  cp fw.rom changed.rom
  minisign -S -s maker.sec -m changed.rom >/dev/null 2>&1 </dev/null || exit 1
  printf 'x' >>changed.rom
  # The key ids as minisign prints them in its public keys' comments.
  other_id=$(head -n 1 other.pub | awk '{print $NF}')
  maker_id=$(head -n 1 maker.pub | awk '{print $NF}')
  make_swu -o other.swu --options "$geometry" --pubkey "$work/maker.pub" other.rom
  install other.swu
  expect_refused
  expect_lines "burnkit reads other.rom as a stream, checked chunk by chunk
burnkit: signature made with another key,$other_id!=$maker_id,PRIVATE/other.rom.minisig
burnkit failed on other.rom: exit status 1"
  make_swu -o changed.swu --options "$geometry" --pubkey "$work/maker.pub" changed.rom
  install changed.swu
  expect_refused
  expect_lines "burnkit: signature does not match image,PRIVATE/changed.rom.minisig
burnkit failed on changed.rom: exit status 1"
  expect_no_leftovers
  ;;

swu-signature-fails)
  # The .swu's own signature does not hold: burnkit must never run.
  make_swu -o fw.swu --options "$geometry" fw.rom
  cpio -i --quiet sw-description <fw.swu
  pack stranger.swu sw-description stranger fw.rom
  install stranger.swu
  expect_refused
  [ ! -e burnkit-ran ] || fail "burnkit ran for a .swu signed by a stranger"
  # sw-description changed after it was signed by the fleet.
  mkdir -p tamper && (cd tamper && cpio -i --quiet <../fw.swu)
  sed -i 's/-m --geometry/-V -m --geometry/' tamper/sw-description
  (cd tamper && printf 'sw-description\nsw-description.sig\nfw.rom\n' | cpio -o -H crc --quiet) >tampered.swu
  install tampered.swu
  expect_refused
  [ ! -e burnkit-ran ] || fail "burnkit ran for a .swu whose sw-description was changed"
  ;;

artifact-hash-fails)
  # A ROM that is not the one sw-description's SHA-256 names: SWUpdate's
  # hash is checked before burnkit reads a byte of it.
  cp fw.rom swapped.rom
  printf 'x' >>swapped.rom
  cat >desc <<DESC
software = { version = "1.0"; hardware-compatibility = [ "1.0" ];
  images: ( { filename = "swapped.rom"; type = "burnkit"; sha256 = "$(sha fw.rom)";
    properties = { options = "$geometry"; burnkit = "$work/spy-burnkit"; }; } ); };
DESC
  pack swapped.swu desc fleet swapped.rom
  install swapped.swu
  expect_refused
  [ ! -e burnkit-ran ] || fail "burnkit ran on an artifact whose hash does not match"
  expect_no_leftovers
  ;;

progress-relayed)
  # burnkit --progress lines go to SWUpdate's progress interface, where a
  # client (swupdate-progress) sees them, and stay out of the log; every
  # other line goes to the log. A stand-in prints what burnkit prints.
  cat >progress-burnkit <<'STANDIN'
#!/bin/sh
echo "erase mtd:from 0x00000000 to 0x00400000..."
echo "progress 0 0 1000 0"
echo "progress 0 370 1000 37"
echo "progress report without numbers"
echo "progress 0 1000 1000 100"
echo "installed 1 blocks, 1000 bytes in 0.6 s"
STANDIN
  chmod +x progress-burnkit
  "$top/integration/swupdate/make-swu" -c fleet.pem -k fleet.key --hardware 1.0 --burnkit "$work/progress-burnkit" \
    -o progress.swu --options "--progress -m" fw.rom || exit 1
  # As on a device: SWUpdate runs as a daemon, the progress client is
  # connected to it before the update arrives, and the update comes
  # through swupdate-client. SWUpdate sends each progress message once to
  # the clients connected at that moment and keeps no history, so a client
  # that connects while `swupdate -i` starts misses the update's start and
  # ignores everything after it.
  sockets="$work/tmp/progress"
  mkdir -p "$sockets"
  # A session of its own, so that the daemon and every process it started
  # can be stopped at once: now and then SWUpdate hangs in its own
  # shutdown after SIGTERM, which is not what this test is about.
  (cd run && TMPDIR="$sockets" LUA_PATH="$top/integration/swupdate/?.lua;;" \
    exec setsid timeout 300 $isolate swupdate -l 3 -k "$work/fleet.pem" -H board:1.0 </dev/null >"$work/log" 2>&1) &
  daemon=$!
  trap 'kill -KILL -- -$daemon ${client:-} 2>/dev/null; rm -rf "$work"' EXIT
  wait_for 60 "SWUpdate's sockets" test -S "$sockets/sockinstctrl" -a -S "$sockets/swupdateprog" || give_up
  # Unbuffered: the client is stopped with a signal, and what it had
  # printed into a buffer would be lost.
  stdbuf -o0 swupdate-progress -w -s "$sockets/swupdateprog" >progress.out 2>&1 </dev/null &
  client=$!
  wait_for 60 "the progress client's connection" connected_unix_socket $client || give_up
  TMPDIR="$sockets" timeout 120 swupdate-client -q "$work/progress.swu" </dev/null >client.out 2>&1
  client_rc=$?
  # swupdate-client's status is not the verdict: SWUpdate closes the
  # connection once it has read the last artifact, and a client still
  # writing the archive's padding then fails with EPIPE (seen under load
  # after a successful installation). The log and the progress client are.
  [ $client_rc -eq 0 ] || echo "NOTE [$case]: swupdate-client exited with $client_rc: $(tail -n 1 client.out)"
  rc=0
  wait_for 60 "the progress client's verdict" grep -q '^SUCCESS !\|^FAILURE !' progress.out || give_up
  wait_for 60 "SWUpdate's verdict" grep -q 'SWUPDATE successful\|SWUPDATE failed' log || give_up
  kill $client 2>/dev/null
  kill -KILL -- -$daemon 2>/dev/null
  wait $client $daemon 2>/dev/null
  tr '\r' '\n' <progress.out >progress.txt
  expect_installed
  expect_lines "burnkit: erase mtd:from 0x00000000 to 0x00400000...
burnkit: progress report without numbers
burnkit: installed 1 blocks, 1000 bytes in T s
burnkit installed fw.rom"
  # What the client showed for the ROM: SWUpdate's own copy counts up to
  # 100, then burnkit's three lines; then the verdict.
  seen=$(sed -n 's/.* \([0-9]*\)% (fw\.rom).*/\1/p' progress.txt | tail -n 3 | tr '\n' ' ')
  [ "$seen" = "0 37 100 " ] || fail "the progress client saw [$seen] last, expected [0 37 100 ]"
  grep -qx 'SUCCESS !' progress.txt || fail "the progress client did not show SUCCESS: $(cat progress.txt)"
  ;;

hostile-properties)
  # Properties in sw-description are words for burnkit, never shell text,
  # and options that would hide the result or stop SWUpdate are refused.
  # options | whether burnkit may run (it then refuses the argument itself);
  # ${IFS} keeps a shell command in one word, past the split into words.
  while IFS='|' read -r options runs; do
    detail="options $options"
    [ -n "$options" ] || continue
    cat >desc <<DESC
software = { version = "1.0"; hardware-compatibility = [ "1.0" ];
  images: ( { filename = "fw.rom"; type = "burnkit"; sha256 = "$(sha fw.rom)";
    properties = { options = "$options"; burnkit = "$work/spy-burnkit"; }; } ); };
DESC
    pack hostile.swu desc fleet fw.rom
    install hostile.swu
    expect_refused
    [ ! -e "$work/pwned" ] || fail "options '$options' ran shell text"
    rm -f "$work/pwned"
    if [ "$runs" = no ] && [ -e burnkit-ran ]; then
      fail "burnkit ran with options '$options'"
    fi
  done <<TABLE
-k|no
-q|no
-r|no
-h|no
-Vk|no
-e /etc/hostname|no
-I|no
--pubkey $work/maker.pub|no
$geometry \$(touch $work/pwned)|no
$geometry ;touch $work/pwned|no
-m -o 1;touch\${IFS}$work/pwned|yes
-m --geometry=mtd1=nand:2048:64:128KiB:1MiB\`touch\${IFS}$work/pwned\`|yes
-m -o|no
TABLE
  # A signature name that leaves the private directory, and a signed ROM
  # whose signature did not come before it.
  for signature in "../../fw.rom.minisig" ".minisig" "" ; do
    detail="signature $signature"
    cat >desc <<DESC
software = { version = "1.0"; hardware-compatibility = [ "1.0" ];
  images: ( { filename = "fw.rom"; type = "burnkit"; sha256 = "$(sha fw.rom)";
    properties = { options = "$geometry"; burnkit = "$work/spy-burnkit";
      pubkey = "$work/maker.pub"; ${signature:+signature = \"$signature\";} }; } ); };
DESC
    pack nosig.swu desc fleet fw.rom
    install nosig.swu
    expect_refused
    [ ! -e burnkit-ran ] || fail "burnkit ran without a delivered signature ('$signature')"
  done
  expect_no_leftovers
  ;;

slot-inactive)
  # slot = "inactive": an A/B update into the slot that does not run, then
  # the boot loader's environment selects it for a trial boot.
  printf 'a kernel kernel_a\na rootfs rootfs_a\nb kernel kernel_b\nb rootfs rootfs_b\n' >slots.conf
  head -c 16384 /dev/zero | tr '\0' '\377' >env
  cp env env.redund
  printf '%s 0x0 0x4000\n%s 0x0 0x4000\n' "$work/env" "$work/env.redund" >fw_env.config
  printf 'burnkit_slot=a\nbootlimit=3\n' >env.defaults
  fw_setenv -c fw_env.config -f env.defaults bootcount 0 2>/dev/null
  fw_printenv -c fw_env.config burnkit_slot >/dev/null 2>&1 || { echo "FAIL: fw_setenv (libubootenv-tool)"; exit 1; }
  slots="-m --geometry mtd3=nand:2048:64:128KiB:1MiB,name=kernel_a --geometry mtd4=nand:2048:64:128KiB:1MiB,name=rootfs_a"
  slots="$slots --geometry mtd6=nand:2048:64:128KiB:1MiB,name=kernel_b --geometry mtd7=nand:2048:64:128KiB:1MiB,name=rootfs_b"
  slots="$slots --slots $work/slots.conf --env-config $work/fw_env.config --booted-slot a --allow-unsigned"
  cp expected-mtd1-kernel expected-mtd6-kernel
  cp expected-mtd2-rootfs expected-mtd7-rootfs
  for slot in inactive b; do
    detail="slot $slot"
    cat >desc <<DESC
software = { version = "1.0"; hardware-compatibility = [ "1.0" ];
  images: ( { filename = "fw.rom"; type = "burnkit"; sha256 = "$(sha fw.rom)";
    properties = { options = "$slots"; burnkit = "$work/spy-burnkit"; slot = "$slot"; }; } ); };
DESC
    pack slot.swu desc fleet fw.rom
    install slot.swu
    if [ $slot = inactive ]; then
      expect_installed fake-mtd6-kernel fake-mtd7-rootfs
      [ $status -eq 0 ] || grep -a "burnkit" log | tail -n 8
      grep -q -- " --slot inactive -e " burnkit-ran || fail "burnkit ran without --slot inactive: $(cat burnkit-ran)"
      [ "$(fw_printenv -c fw_env.config burnkit_slot upgrade_available bootcount 2>/dev/null | tr '\n' ' ')" = \
        "burnkit_slot=b upgrade_available=1 bootcount=0 " ] ||
        fail "environment: $(fw_printenv -c fw_env.config 2>&1 | tr '\n' ' ')"
    else
      # Only "inactive": a slot named in sw-description could be the one
      # that runs on some of the fleet's devices.
      expect_refused
      [ ! -e burnkit-ran ] || fail "burnkit ran with slot = \"$slot\""
    fi
  done
  ;;

*)
  echo "unknown case $case"
  exit 2
  ;;
esac

[ $status -eq 0 ] && echo "PASS [$case]"
[ $status -eq 0 ] || { echo "--- swupdate log"; tail -n 40 log; }
exit $status
