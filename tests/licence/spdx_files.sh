# SPDX-License-Identifier: Apache-2.0
# The source files that carry the project's licence line, for the check
# and for whoever adds the line to new files:
#   . tests/licence/spdx_files.sh; spdx_files SOURCE_DIR
# One path a line, relative to SOURCE_DIR; build directories, fuzz corpora
# and the files whose bytes are compared whole (*.expected) left out.
spdx_files() {
  (cd "$1" && find . \( -path './build*' -o -path './.git' -o -path './tests/fuzz/corpus' -o -path './tests/fuzz/grown' \
      -o -path './tests/fuzz/regressions' -o -path './.cache' \) -prune -o -type f \
      \( -name '*.cpp' -o -name '*.h' -o -name '*.py' -o -name '*.sh' -o -name '*.cmake' -o -name 'CMakeLists.txt' \
      -o -name '*.mk' -o -name 'Makefile' -o -name '*.bash' -o -name '*.lua' -o -name '*.1' -o -path './debian/rules' \
      -o -path './scripts/bootstrap' -o -path './scripts/source-packages' -o -path './testbed/guest/init' \) \
      -print | sed 's|^\./||' | sort)
}
