/*
 * Adapts a C stdio stream to libtiff's client I/O interface. Each callback turns libtiff's opaque
 * handle back into the FILE* given to open_tiff_stream, and open_tiff_stream registers them all
 * through TIFFClientOpenExt. Memory mapping is declined, so every read and write goes through
 * these calls.
 */
#include "media/tiff_stream.h"

#include "platform/file.h"

namespace fathomly {
namespace {

std::FILE* stream(thandle_t handle) { return static_cast<std::FILE*>(handle); }

tmsize_t read_bytes(thandle_t handle, void* buffer, tmsize_t size) {
  if (size <= 0) return 0;
  return static_cast<tmsize_t>(std::fread(buffer, 1, static_cast<std::size_t>(size), stream(handle)));
}

tmsize_t write_bytes(thandle_t handle, void* buffer, tmsize_t size) {
  if (size <= 0) return 0;
  const std::size_t written = std::fwrite(buffer, 1, static_cast<std::size_t>(size), stream(handle));
  // A short write reports -1 rather than the partial count, so libtiff treats it as a failure.
  return written == static_cast<std::size_t>(size) ? size : -1;
}

toff_t seek(thandle_t handle, toff_t offset, int origin) {
  const std::int64_t position = platform::seek_file(stream(handle), static_cast<std::int64_t>(offset), origin);
  return position < 0 ? static_cast<toff_t>(-1) : static_cast<toff_t>(position);
}

int close(thandle_t handle) { return std::fclose(stream(handle)); }

toff_t size(thandle_t handle) {
  std::FILE* file = stream(handle);
  // The current position is saved and restored, so measuring the end leaves libtiff's place
  // unchanged; a failed seek to the end reports size 0.
  const std::int64_t here = platform::seek_file(file, 0, SEEK_CUR);
  const std::int64_t end = platform::seek_file(file, 0, SEEK_END);
  platform::seek_file(file, here, SEEK_SET);
  return end < 0 ? 0 : static_cast<toff_t>(end);
}

// Returning 0 tells libtiff that mapping is unavailable.
int no_map(thandle_t, void**, toff_t*) { return 0; }
void no_unmap(thandle_t, void*, toff_t) {}

}  // namespace

TIFF* open_tiff_stream(std::FILE* file, const std::string& name, const char* mode, TIFFOpenOptions* options) {
  std::setvbuf(file, nullptr, _IONBF, 0);
  return TIFFClientOpenExt(name.c_str(), mode, file, read_bytes, write_bytes, seek, close, size, no_map, no_unmap,
                           options);
}

}  // namespace fathomly
