#!/bin/sh
# A cypher1 payload whose header asks for a 4 GiB dictionary, extracted
# with the address space limited to 1 GiB, as on a small device: the
# allocation fails, and burnkit must say so and end with exit status 1
# rather than crash. The whole output is compared with EXPECTED.
#
#   dictionary_limit.sh BURNKIT IMAGE EXPECTED
set -eu
burnkit=$1
image=$2
expected=$3

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cp "$image" "$tmp/image"
cd "$tmp"
set +e
(ulimit -v 1048576 && exec "$burnkit" -x image) > stdout 2>&1
status=$?
set -e
if [ $status -ne 1 ]; then
  echo "dictionary_limit: exit status $status, expected 1" >&2
  cat stdout >&2
  exit 1
fi
diff -u "$expected" stdout
