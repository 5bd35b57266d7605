#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# A cypher1 payload whose header asks for a 4 GiB dictionary, extracted
# with the address space limited to 1 GiB, as on a small device. With a
# known unpacked size the decoder needs no more dictionary than that size,
# so the block decodes; with an open size the header's value stands, the
# allocation fails, and burnkit must say so and end with exit status 1
# rather than crash. The whole output, followed by the size of every file
# extracted, is compared with EXPECTED.
#
#   dictionary_limit.sh BURNKIT IMAGE EXPECTED STATUS
set -eu
burnkit=$1
image=$2
expected=$3
want=$4

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cp "$image" "$tmp/image"
cd "$tmp"
set +e
(ulimit -v 1048576 && exec "$burnkit" -x image) > stdout 2>&1
status=$?
set -e
if [ $status -ne "$want" ]; then
  echo "dictionary_limit: exit status $status, expected $want" >&2
  cat stdout >&2
  exit 1
fi
for f in [0-9]*; do
  [ -e "$f" ] && echo "file $f: $(wc -c < "$f") bytes" >> stdout
done
diff -u "$expected" stdout
