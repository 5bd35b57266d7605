// SPDX-License-Identifier: Apache-2.0
// Process-level services around a run on the device: the background copy,
// stopping every other process, the keypad driver's watchdog and backlight
// control files, and the closing sequence after which the device restarts.
// None reads the run settings; the only line any of them prints is
// daemonize's when the fork fails.
#pragma once

#include "common/result.h"

inline constexpr const char* PROC_WATCHDOG_PATH = "/proc/keypad/watchdog";
inline constexpr const char* PROC_BACKLIGHT_PATH = "/proc/keypad/lcd_bklight";

// BK_OK after writing, BK_EIO when the file cannot be opened for reading and writing.
int proc_write_text(const char* path, const char* text);
int watchdog_write(const char* text);   // always BK_OK
int backlight_write(const char* text);  // always BK_OK
int kill_other_processes();             // BK_OK, or BK_FAILED when /proc cannot be opened
int stop_other_processes();             // BK_OK
// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// nothing the run opens later (the image, a device, an extracted file) takes
// the place of standard input or output and receives the listing. BK_OK, or
// BK_ERRNO when /dev/null cannot be opened.
int keep_standard_descriptors();
int daemonize();                        // returns only in the background copy
[[noreturn]] void finish_and_reboot();

// SIGTERM, SIGINT and SIGHUP ask a running installation to stop at its next
// chunk boundary (flash/mtd/stop_request.h) instead of ending the process
// wherever it is. A signal that was ignored when the program started (nohup)
// stays ignored. The restore puts the earlier dispositions back.
void stop_signals_catch();
void stop_signals_restore();
