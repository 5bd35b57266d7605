// SPDX-License-Identifier: Apache-2.0
// Moving a whole span through a descriptor: the one loop for every place
// that must write (or read) all its bytes or know why it could not. A
// single call may move fewer bytes than asked (a pipe, a signal, a file
// system near its end), and such a short transfer is no failure by itself.
// Writes to an MTD device do not come here: a page goes in one call
// (flash/mtd/write_exact.h).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// Writes all length bytes at the descriptor's offset, going on after a
// short write and after EINTR. False with errno set when a call fails, and
// ENOSPC when one takes nothing (the medium is full).
bool bk_write_all(int fd, const void* data, size_t length);

// The same at position, leaving the descriptor's offset where it was.
bool bk_pwrite_all(int fd, const void* data, size_t length, uint64_t position);

// Reads exactly length bytes at position. False with errno set when a call
// fails, and EIO when the file ends first.
bool bk_pread_all(int fd, void* data, size_t length, uint64_t position);

// Reads up to length bytes from where the descriptor stands (a pipe, a
// stream), going on after short reads and EINTR. The count, short only
// where the input ends; -1 with errno set when a call fails.
ssize_t bk_read_full(int fd, void* data, size_t length);

// The same at position.
ssize_t bk_pread_full(int fd, void* data, size_t length, uint64_t position);
