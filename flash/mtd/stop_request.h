// SPDX-License-Identifier: Apache-2.0
// A request to stop an installation early, made by a signal and honoured at
// the next chunk boundary.
//
// The entry installs handlers for SIGTERM, SIGINT and SIGHUP around -e that
// call flash_request_stop. The installation looks at the request only where
// the flash is in a state that running the same installation again repairs:
// before an erase block is erased, before a chunk or a padded tail is
// written, and before the next block of the image. A chunk that has begun is
// written to its end, so no page is ever left half-programmed by a stop;
// the default action of these signals (ending the process wherever it is)
// could not promise that.
#pragma once

// An erase, a decode-and-write or a block that stopped at a boundary on
// request returns BK_STOPPED (common/result.h); install_image reports the
// stop and fails.

// Async-signal-safe: only records the signal (the first one counts).
void flash_request_stop(int signal_number);

// The signal that asked for the stop, or 0.
int flash_stop_signal();

// Forgets a request; for a process that runs more than one installation
// (the tests).
void flash_clear_stop();

// "SIGTERM", "SIGINT", "SIGHUP", or "signal" for any other number.
const char* flash_stop_signal_name(int signal_number);
