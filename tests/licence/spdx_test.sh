#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Every source file says under which licence it is, in its first line (or
# the line after a #! line), so that a file copied out of the tree keeps it.
#
#   spdx_test.sh SOURCE_DIR
set -u
top=${1:?usage: spdx_test.sh SOURCE_DIR}
. "$top/tests/licence/spdx_files.sh"
status=0
count=0
while IFS= read -r f; do
  count=$((count + 1))
  if ! head -n 2 "$top/$f" | grep -q 'SPDX-License-Identifier: Apache-2.0$'; then
    echo "FAIL: $f has no 'SPDX-License-Identifier: Apache-2.0' line at its top"
    status=1
  fi
done < <(spdx_files "$top")
if [ "$count" -lt 100 ]; then
  echo "FAIL: only $count source files found under $top"
  status=1
fi
exit $status
