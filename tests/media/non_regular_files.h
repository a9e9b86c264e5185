#pragma once
// Files that are not what their names promise, for the loader, engine and
// window tests: FIFOs, sockets, sparse files and damaged photos.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "tests/support/icc_profiles.h"
#include "tests/support/images.h"
#include "tests/support/photo_files.h"

namespace fathomly::fixtures::special {

// A FIFO, or a bound Unix socket, at `path`.
inline void make_fifo(const std::filesystem::path& path) {
  if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error(std::string("mkfifo: ") + std::strerror(errno));
}
inline void make_socket(const std::filesystem::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (fd < 0 || path.string().size() >= sizeof address.sun_path)
    throw std::runtime_error("no socket for " + path.string());
  std::strcpy(address.sun_path, path.c_str());
  const int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::close(fd);  // the socket file stays
  if (bound != 0) throw std::runtime_error(std::string("bind: ") + std::strerror(errno));
}

// A file of `size` bytes holding `head` and then a hole: it takes no room on disk.
inline void make_sparse(const std::filesystem::path& path, const Bytes& head, std::uint64_t size) {
  write_bytes(path, head);
  std::filesystem::resize_file(path, size);
}

// A JPEG with a few bytes of its scan data overwritten: libjpeg resynchronises.
inline Bytes jpeg_damaged_in_the_middle() {
  Bytes jpeg = fixtures::jpeg_bytes(fixtures::smooth(120, 96));
  std::size_t sos = 0;
  for (std::size_t i = 0; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) sos = i;
  const std::size_t data = sos + 2 + (static_cast<std::size_t>(jpeg[sos + 2]) << 8 | jpeg[sos + 3]);
  const Bytes junk = {0x13, 0x57, 0x9B, 0xDF, 0x02, 0x46};
  std::copy(junk.begin(), junk.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(data + (jpeg.size() - data) / 2));
  return jpeg;
}

// An RGB PNG carrying a gray profile, its iCCP chunk placed as stored (libpng's
// own writer refuses it).
inline Bytes png_with_gray_profile() {
  Bytes png = fixtures::png_rgb(fixtures::smooth(16, 8));
  const Bytes profile = fixtures::gray_profile();
  uLongf length = compressBound(static_cast<uLong>(profile.size()));
  Bytes compressed(length);
  compress(compressed.data(), &length, profile.data(), static_cast<uLong>(profile.size()));
  compressed.resize(length);
  Bytes chunk = {'i', 'C', 'C', 'P', 'g', 'r', 'a', 'y', 0, 0};
  chunk.insert(chunk.end(), compressed.begin(), compressed.end());
  const auto size = static_cast<std::uint32_t>(chunk.size() - 4);
  const auto crc = static_cast<std::uint32_t>(crc32(0, chunk.data(), static_cast<uInt>(chunk.size())));
  Bytes whole;
  for (int shift : {24, 16, 8, 0}) whole.push_back(static_cast<std::uint8_t>(size >> shift));
  whole.insert(whole.end(), chunk.begin(), chunk.end());
  for (int shift : {24, 16, 8, 0}) whole.push_back(static_cast<std::uint8_t>(crc >> shift));
  png.insert(png.begin() + 33, whole.begin(), whole.end());  // after the signature and IHDR
  return png;
}

}  // namespace fathomly::fixtures::special
