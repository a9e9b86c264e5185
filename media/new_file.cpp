/*
 * Creates output files without overwriting existing ones, and finishes them after an encoder has
 * written them. Any failure raises a runtime_error naming the file and the reason; a failed finish
 * also removes the partial file. finish_new_file closes the handle that create_new_file returned,
 * so it must be called once per file.
 */
#include "media/new_file.h"

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "platform/file.h"
#include "platform/utf8_path.h"

namespace fathomly {

std::string display_name(const std::filesystem::path& path) { return platform::to_utf8(path.filename()); }

std::FILE* create_new_file(const std::filesystem::path& path) {
  std::FILE* file = platform::create_new_file(path);
  if (!file) {
    throw std::runtime_error("Could not create " + display_name(path) + ": " + std::generic_category().message(errno) +
                             ".");
  }
  return file;
}

void finish_new_file(std::FILE* file, const std::filesystem::path& path, bool encoded, int system_error,
                     const std::string& message) {
  const bool stream_failed = std::ferror(file) != 0 && system_error != 0;
  const bool flushed = encoded && std::fflush(file) == 0 && !std::ferror(file);
  // Saved here because fclose may overwrite errno.
  const int flush_errno = errno;
  const bool closed = std::fclose(file) == 0;
  if (encoded && flushed && closed) return;
  const int close_errno = errno;
  std::error_code ignored;
  // A failed removal is ignored, so the write failure stays the error raised.
  std::filesystem::remove(path, ignored);
  // If the flush succeeded, the close must have failed, so close_errno is reported.
  const std::string reason = !encoded ? (stream_failed ? std::generic_category().message(system_error) : message)
                                      : std::generic_category().message(flushed ? close_errno : flush_errno);
  throw std::runtime_error("Could not write " + display_name(path) + ": " + reason + ".");
}

}  // namespace fathomly
