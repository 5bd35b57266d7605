#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# make-swu: the sw-description it writes (compared whole), the archive's
# order and signature, and what it refuses: names and texts that would
# break out of sw-description's strings or out of the archive's folder,
# inputs that are not regular files, an output through a link. A refused
# run leaves the output as it was.
#
#   make_swu_test.sh SOURCE_DIR
set -u
top=${1:?usage: make_swu_test.sh SOURCE_DIR}
make_swu=$top/integration/swupdate/make-swu
for tool in openssl cpio sha256sum; do
  command -v $tool >/dev/null 2>&1 || { echo "FAIL: $tool is missing (scripts/packages/swupdate.list)"; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
status=0
fail() {
  echo "FAIL: $*"
  status=1
}

openssl req -x509 -newkey rsa:2048 -nodes -keyout fleet.key -out fleet.pem -days 30 -subj "/CN=fleet" \
  -addext keyUsage=digitalSignature -addext extendedKeyUsage=emailProtection 2>/dev/null || exit 1
printf 'rom bytes\n' >fw.rom
printf 'signature\n' >fw.rom.minisig
printf 'chunks\n' >fw.rom.minisig.chunks
printf 'extra\n' >extra.bin
sha() { sha256sum "$1" | cut -d' ' -f1; }

# --- what it writes --------------------------------------------------------
"$make_swu" -o out.swu -c fleet.pem -k fleet.key --hardware 1.0 --hardware 1.1 --version 2.5 \
  --options '-o 1,2 --readback' --pubkey /etc/maker.pub --with extra.bin fw.rom ||
  fail "make-swu refused a sound command line"
[ "$(cpio -it --quiet <out.swu | tr '\n' ' ')" = "sw-description sw-description.sig fw.rom.minisig fw.rom.minisig.chunks extra.bin fw.rom " ] ||
  fail "archive order: $(cpio -it --quiet <out.swu | tr '\n' ' ')"
mkdir unpacked && (cd unpacked && cpio -i --quiet <../out.swu)
cat >expected <<DESC
software =
{
  version = "2.5";
  description = "fw.rom";
  hardware-compatibility = [ "1.0", "1.1" ];
  images: (
    {
      filename = "fw.rom.minisig";
      type = "burnkit-signature";
      sha256 = "$(sha fw.rom.minisig)";
      installed-directly = true;
    },
    {
      filename = "fw.rom.minisig.chunks";
      type = "burnkit-signature";
      sha256 = "$(sha fw.rom.minisig.chunks)";
      installed-directly = true;
    },
    {
      filename = "extra.bin";
      type = "burnkit-signature";
      sha256 = "$(sha extra.bin)";
      installed-directly = true;
    },
    {
      filename = "fw.rom";
      type = "burnkit";
      sha256 = "$(sha fw.rom)";
      installed-directly = true;
      properties = {
        options = "-o 1,2 --readback";
        pubkey = "/etc/maker.pub";
        signature = "fw.rom.minisig";
      };
    }
  );
};
DESC
cmp -s expected unpacked/sw-description || { fail "sw-description differs:"; diff expected unpacked/sw-description; }
openssl cms -verify -binary -inform DER -in unpacked/sw-description.sig -content unpacked/sw-description \
  -CAfile fleet.pem -purpose any -out /dev/null 2>/dev/null || fail "sw-description.sig does not verify with the certificate"
for f in fw.rom fw.rom.minisig fw.rom.minisig.chunks extra.bin; do
  cmp -s "$f" "unpacked/$f" || fail "$f differs in the archive"
done
[ "$(head -c 6 out.swu)" = 070702 ] || fail "not a cpio archive of the new ASCII format with CRC"
# Without a key the entry says so in so many words, as the handler wants.
"$make_swu" -o unsigned.swu -c fleet.pem -k fleet.key --hardware 1.0 --unsigned fw.rom ||
  fail "make-swu refused --unsigned"
(mkdir unsigned && cd unsigned && cpio -i --quiet <../unsigned.swu)
grep -q '^        unsigned = "true";$' unsigned/sw-description || fail "no unsigned = \"true\" in: $(cat unsigned/sw-description)"
! grep -q 'pubkey' unsigned/sw-description || fail "an unsigned entry names a pubkey"

# --- what it refuses -------------------------------------------------------
ln -s fw.rom link.rom
mkdir dir.rom
cp fw.rom '.hidden.rom'
cp fw.rom 'two words.rom'
ln -s old.swu link.swu
printf 'old archive\n' >old.swu
# expected exit status | arguments after -o OUT -c fleet.pem -k fleet.key
while IFS='|' read -r want args; do
  [ -n "$want" ] || continue
  eval "set -- $args"
  cp old.swu refused.swu
  "$make_swu" -o refused.swu -c fleet.pem -k fleet.key "$@" >/dev/null 2>&1
  got=$?
  [ "$got" = "$want" ] || fail "make-swu $args: exit status $got, expected $want"
  cmp -s old.swu refused.swu || fail "make-swu $args changed the output it refused to write"
done <<'TABLE'
1|fw.rom
1|--hardware '' --unsigned fw.rom
1|--hardware 1.0 fw.rom
1|--hardware 1.0 --unsigned --pubkey /etc/k fw.rom
1|--hardware 1.0 --unsigned --burnkit /bin/sh fw.rom
1|--hardware 1.0 --unsigned --options 'a"b' fw.rom
1|--hardware 1.0 --unsigned --version 'a\b' fw.rom
1|--hardware 1.0 --pubkey "$(printf '/etc/k\nx')" fw.rom
1|--hardware '1.0"]; images: ( );' --unsigned fw.rom
1|--hardware 1.0 --unsigned link.rom
1|--hardware 1.0 --unsigned dir.rom
1|--hardware 1.0 --unsigned .hidden.rom
1|--hardware 1.0 --unsigned 'two words.rom'
1|--hardware 1.0 --unsigned missing.rom
1|--hardware 1.0 --signature fw.rom.minisig fw.rom
1|--hardware 1.0 --pubkey /etc/k --signature missing.minisig fw.rom
1|--hardware 1.0 --pubkey /etc/k --with fw.rom fw.rom
1|--hardware 1.0 --unsigned -c missing.pem fw.rom
2|--hardware 1.0
2|--hardware 1.0 --unsigned fw.rom fw.rom
2|--hardware 1.0 --unsigned --bogus fw.rom
TABLE
# An output that is a link is refused, and what it points to stays.
"$make_swu" -o link.swu -c fleet.pem -k fleet.key --hardware 1.0 --unsigned fw.rom >/dev/null 2>&1 &&
  fail "make-swu wrote through a link"
[ "$(cat old.swu)" = "old archive" ] || fail "make-swu changed the file behind a link"
# Nothing half-made stays beside the output.
left=$(ls -A | grep '^\.make-swu' || true)
[ -z "$left" ] || fail "left behind: $left"

[ $status -eq 0 ] && echo "PASS make-swu"
exit $status
