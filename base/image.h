#pragma once
// A small image value type: height x width x channels samples, rows top to
// bottom, channels interleaved (red, green, blue for RGB). Owns its samples.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "base/sample_buffer.h"

namespace fathomly {

template <class T>
struct Image {
  using Sample = T;
  int width = 0;
  int height = 0;
  int channels = 3;
  using Samples = std::vector<T, SampleAllocator<T>>;
  Samples data;

  // Asks a constructor to leave the samples unset, for a caller that writes
  // every one of them before any is read.
  struct Unset {};

  Image() = default;
  // Every sample zero.
  Image(int w, int h, int c = 3) : Image(w, h, c, Unset{}) { std::fill(data.begin(), data.end(), T{}); }
  Image(int w, int h, int c, Unset) : width(w), height(h), channels(c) {
    if (w < 0 || h < 0 || c <= 0) throw std::invalid_argument("Invalid image size.");
    data.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * static_cast<std::size_t>(c));
  }

  bool empty() const { return width == 0 || height == 0; }
  std::size_t pixel_count() const { return static_cast<std::size_t>(width) * static_cast<std::size_t>(height); }
  std::size_t row_size() const { return static_cast<std::size_t>(width) * static_cast<std::size_t>(channels); }
  T* row(int y) { return data.data() + static_cast<std::size_t>(y) * row_size(); }
  const T* row(int y) const { return data.data() + static_cast<std::size_t>(y) * row_size(); }
  T& at(int y, int x, int c = 0) { return data[(static_cast<std::size_t>(y) * width + x) * channels + c]; }
  const T& at(int y, int x, int c = 0) const { return data[(static_cast<std::size_t>(y) * width + x) * channels + c]; }
  bool operator==(const Image&) const = default;
};

// Samples compare equal to a plain vector of the same values.
template <class T>
bool operator==(const std::vector<T, SampleAllocator<T>>& samples, const std::vector<T>& values) {
  return std::equal(samples.begin(), samples.end(), values.begin(), values.end());
}

using Image8 = Image<std::uint8_t>;    // photos, previews, video frames, alpha (1 channel)
using Image16 = Image<std::uint16_t>;  // developed RAW photos
using ImageF = Image<float>;           // intermediate planes; refused by the correction routines

}  // namespace fathomly
