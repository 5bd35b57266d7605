// SPDX-License-Identifier: Apache-2.0
// The open() watch of fuzz_open_watch.cpp, for the targets that link it.
#pragma once

// Opens seen during runs so far. Every run of an image-reading target opens
// the image at least once; a count that does not grow means the calls no
// longer reach the wrapper (a symbol the link does not wrap), and the watch
// would pass everything unseen.
int fuzz_opens_seen();
