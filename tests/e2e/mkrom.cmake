# SPDX-License-Identifier: Apache-2.0
# mkrom's end-to-end tests: the mkrom binary as a firmware build runs it,
# its images read back by burnkit and by the format and codec libraries,
# and the image limits through mkrom_lib with small limits.
burnkit_add_test(mkrom_tests
  ${CMAKE_CURRENT_LIST_DIR}/mkrom_roundtrip_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mkrom_image_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mkrom_refusal_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mkrom_grid_test.cpp)
target_link_libraries(mkrom_tests PRIVATE mkrom_lib rom codec test_support)
