# SPDX-License-Identifier: Apache-2.0
# Sanitizer and fuzzing switches for the whole build. Included by the
# top-level CMakeLists.txt before any target is defined, so that every
# library (the LZMA SDK's decoder included) is built the same way as the
# tests and fuzz targets that link it: a finding inside a library must be
# caught there, not only at its boundary.
#
#   BURNKIT_SANITIZE  AddressSanitizer + UndefinedBehaviorSanitizer; any
#                     undefined behaviour aborts (no recovery), so ctest
#                     fails on it instead of printing a warning.
#   BURNKIT_FUZZ      additionally instruments the code for libFuzzer's
#                     coverage feedback and builds tests/fuzz (clang only).
option(BURNKIT_SANITIZE "Build everything with ASan and UBSan" OFF)
option(BURNKIT_COVERAGE "Build everything with clang's source-based coverage (make fuzz-coverage)" OFF)
option(BURNKIT_FUZZ "Build the libFuzzer targets of tests/fuzz (clang; implies BURNKIT_SANITIZE)" OFF)

if(BURNKIT_SANITIZE OR BURNKIT_FUZZ)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(BURNKIT_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "BURNKIT_FUZZ needs clang (configure with CC=clang-14 CXX=clang++-14)")
  endif()
  # Coverage feedback for the code under test; only the fuzz targets link
  # libFuzzer's driver (-fsanitize=fuzzer), so the other binaries keep
  # their own main.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(BURNKIT_COVERAGE)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "BURNKIT_COVERAGE needs clang (configure with CC=clang-14 CXX=clang++-14)")
  endif()
  add_compile_options(-fprofile-instr-generate -fcoverage-mapping)
  add_link_options(-fprofile-instr-generate)
endif()
