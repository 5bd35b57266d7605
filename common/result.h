// SPDX-License-Identifier: Apache-2.0
// The results every layer returns, zlib-style: BK_OK (or a count) on
// success, a negative constant on failure. The failing place prints its one
// line before returning, so a caller only passes the result on or turns it
// into its own. Each constant has one meaning; kinds (of a file, of a
// partition) and outcomes that are not failures have enums of their own,
// so that no int is read as both. The values are fixed: callers and tests
// compare results with them, and a few (BK_EIO, BK_ENOMEM, BK_EINVAL) keep
// the errno number whose kind of failure they report. No value is shown to
// a user or becomes an exit status: the entry turns any failure into 1.
#pragma once

inline constexpr int BK_OK = 0;
// One step failed (the erase, the NAND writer, --changed-only's
// comparison, mkrom's steps) after its line; or, for the readers of trust/
// and the entry's descriptor set-up, with errno set for the caller's line.
inline constexpr int BK_ERRNO = -1;
// A write of the plain flash writer, or the opening of a control file,
// failed.
inline constexpr int BK_EIO = -5;
// A working buffer could not be allocated.
inline constexpr int BK_ENOMEM = -12;
// The operation failed: the common result of a refused or failed block,
// image or payload, whatever step inside it failed.
inline constexpr int BK_FAILED = -14;
// A request that cannot be carried out as asked: an image that cannot be
// opened, a cypher type outside the table, a chunk that cannot be placed.
inline constexpr int BK_EINVAL = -22;
// An installation that stopped on request (a signal during -e) at a chunk
// boundary; the decoders and the steps of the installation pass it up
// without a line of their own, and the installation reports the stop.
inline constexpr int BK_STOPPED = -4;
// Image bytes that differ from what the signature vouched for (the file was
// written during the run, or a stream was tampered with). The readers pass
// it up without a line of their own; the installation or the extraction
// names what it left incomplete in one line.
inline constexpr int BK_CHANGED = -74;
