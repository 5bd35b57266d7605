# SPDX-License-Identifier: Apache-2.0
# The LZMA SDK as Debian's lzma-dev installs it. The decoder serves burnkit;
# the encoder (with its match finder) serves mkrom only, so the device binary
# carries no compression code.
foreach(src LzmaDec.c LzmaEnc.c LzFind.c)
  if(NOT EXISTS "${LZMA_SDK_DIR}/${src}")
    message(FATAL_ERROR "${LZMA_SDK_DIR}/${src} is missing: install Debian's lzma-dev (scripts/bootstrap does)")
  endif()
endforeach()

add_library(lzma_sdk_dec STATIC "${LZMA_SDK_DIR}/LzmaDec.c")
target_include_directories(lzma_sdk_dec SYSTEM PUBLIC "${LZMA_SDK_DIR}")
target_compile_options(lzma_sdk_dec PRIVATE -w)
if(BURNKIT_FUZZ)
  # Edge coverage stays, the comparison hooks go: they cost three quarters of
  # a fuzz run that initialises a large probability table (every loop test
  # calls one), and the range decoder's operands are arithmetic-coded state
  # that libFuzzer cannot match from a table of compared values anyway.
  target_compile_options(lzma_sdk_dec PRIVATE -fno-sanitize-coverage=trace-cmp)
endif()

add_library(lzma_sdk_enc STATIC "${LZMA_SDK_DIR}/LzmaEnc.c" "${LZMA_SDK_DIR}/LzFind.c")
target_include_directories(lzma_sdk_enc SYSTEM PUBLIC "${LZMA_SDK_DIR}")
# Single-threaded match finder: mkrom streams one block at a time.
target_compile_definitions(lzma_sdk_enc PRIVATE _7ZIP_ST)
target_compile_options(lzma_sdk_enc PRIVATE -w)
