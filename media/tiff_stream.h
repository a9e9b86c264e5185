#pragma once
// libtiff on a C stream, so that TIFF files are written under any file name
// on every system (libtiff's own file functions take narrow names, or on
// Windows a handle of its own kind).
#include <tiffio.h>

#include <cstdio>
#include <string>

namespace fathomly {

// Opens libtiff in `mode` ("w", "wl", ...) on `file`, which must be open for
// reading and writing in binary mode. On success TIFFClose closes the stream;
// on failure (nullptr) the stream stays the caller's. The stream is made
// unbuffered, so that a failed write (a full disk) fails the libtiff call that
// made it, with errno set.
TIFF* open_tiff_stream(std::FILE* file, const std::string& name, const char* mode, TIFFOpenOptions* options);

}  // namespace fathomly
