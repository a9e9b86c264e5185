// Cube files: any curve or lattice values written by the cube writers read back,
// line by line, as the values rounded to 8 decimals, in the layout FFmpeg's
// lut1d and lut3d filters expect.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "color/cube_file.h"

namespace {

std::filesystem::path scratch() {
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("fuzz_cube_" + std::to_string(::getpid()) + ".cube");
  return path;
}

// The data lines of a cube file: every line that starts with a digit or a sign.
std::vector<double> values_of(const std::filesystem::path& path, std::string& header) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  if (text.find('\r') != std::string::npos) std::abort();  // LF only
  std::vector<double> values;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || !(std::isdigit(static_cast<unsigned char>(line[0])) || line[0] == '-')) {
      header += line + "\n";
      continue;
    }
    std::istringstream fields(line);
    fields.imbue(std::locale::classic());
    double v = 0.0;
    int count = 0;
    while (fields >> v) {
      values.push_back(v);
      ++count;
    }
    if (count != 3) std::abort();
  }
  return values;
}

void check(const std::vector<double>& back, const std::vector<float>& written) {
  if (back.size() != written.size()) std::abort();
  for (std::size_t i = 0; i < back.size(); ++i) {
    const double expected = static_cast<double>(written[i]);
    // 8 decimals: within half a unit of the last place, and exact for the values that are.
    if (!(std::fabs(back[i] - expected) <= 0.5e-8 + 1e-15 * std::fabs(expected))) std::abort();
  }
}

// Values from the input bytes: finite floats in 0..1, as the builders produce.
float value_at(const std::uint8_t* data, std::size_t size, std::size_t i) {
  if (size == 0) return 0.0f;
  std::uint32_t bits = 0;
  for (std::size_t k = 0; k < 4; ++k) bits = bits << 8 | data[(4 * i + k) % size];
  float f = static_cast<float>(bits) / 4294967296.0f;
  return std::fmin(std::fmax(f, 0.0f), 1.0f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fathomly;
  const std::filesystem::path path = scratch();
  std::string header;

  Curve lut;
  std::vector<float> written;
  for (std::size_t i = 0; i < lut.size(); ++i)
    for (int c = 0; c < 3; ++c) {
      lut[i][c] = value_at(data, size, i * 3 + static_cast<std::size_t>(c));
      written.push_back(lut[i][c]);
    }
  write_cube(path, lut);
  check(values_of(path, header), written);

  Lattice cube;
  cube.n = size > 0 ? 2 + data[0] % 4 : 2;  // small lattices keep runs fast
  cube.values.resize(static_cast<std::size_t>(cube.n) * cube.n * cube.n * 3);
  written.clear();
  for (std::size_t i = 0; i < cube.values.size(); ++i) cube.values[i] = value_at(data, size, i + 7);
  // The file lists red fastest, then green, then blue.
  for (int b = 0; b < cube.n; ++b)
    for (int g = 0; g < cube.n; ++g)
      for (int r = 0; r < cube.n; ++r)
        for (int c = 0; c < 3; ++c) written.push_back(cube.at(r, g, b, c));
  header.clear();
  write_recovery_cube(path, cube);
  check(values_of(path, header), written);
  std::filesystem::remove(path);
  return 0;
}
