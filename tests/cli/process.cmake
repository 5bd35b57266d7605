# SPDX-License-Identifier: Apache-2.0
# Process control. The tests make their own PID and mount namespaces and run
# everything that signals or writes /proc/keypad inside them (as root; they
# skip elsewhere). The entry tests run the burnkit binary there.
burnkit_add_test(cli_process_tests process_test.cpp process_entry_test.cpp process_sandbox.cpp)
target_link_libraries(cli_process_tests PRIVATE cli format test_support)
