// SPDX-License-Identifier: Apache-2.0
#include "flash/mtd/stop_request.h"

#include <csignal>

namespace {

volatile sig_atomic_t g_stop_signal = 0;

}  // namespace

void flash_request_stop(int signal_number) {
  if (g_stop_signal == 0) g_stop_signal = signal_number;
}

int flash_stop_signal() { return g_stop_signal; }

void flash_clear_stop() { g_stop_signal = 0; }

const char* flash_stop_signal_name(int signal_number) {
  switch (signal_number) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "signal";
  }
}
