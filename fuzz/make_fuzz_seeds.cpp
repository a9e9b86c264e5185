// Writes small valid seed files for every fuzz target into <folder>/<target>/,
// with the project's own writers and the ffmpeg program.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "media/jpeg_writer.h"
#include "media/photo.h"
#include "media/png_writer.h"
#include "media/sample_media.h"

namespace fs = std::filesystem;
using namespace fathomly;

namespace {

Image8 gradient(int w, int h, int channels) {
  Image8 img(w, h, channels);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c) img.at(y, x, c) = static_cast<std::uint8_t>((x * 7 + y * 13 + c * 50) & 255);
  return img;
}

// "Exif\0\0" and a little-endian TIFF structure whose main directory holds
// Orientation and JPEGInterchangeFormat(Length).
std::vector<std::uint8_t> small_exif(std::uint16_t orientation) {
  std::vector<std::uint8_t> b = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0};
  auto u16 = [&](unsigned v) {
    b.push_back(v & 255);
    b.push_back(v >> 8);
  };
  auto u32 = [&](unsigned v) {
    for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 255);
  };
  u16(3);
  u16(274), u16(3), u32(1), u16(orientation), u16(0);
  u16(513), u16(4), u32(1), u32(0);
  u16(514), u16(4), u32(1), u32(0);
  u32(0);
  return b;
}

void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
}

void ffmpeg(const std::string& args, const fs::path& out) {
  const std::string command = "ffmpeg -hide_banner -loglevel error -nostdin -y " + args + " '" + out.string() + "'";
  if (std::system(command.c_str()) != 0) std::cerr << "skipped " << out << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_fuzz_seeds FOLDER\n";
    return 2;
  }
  const fs::path root = argv[1];
  for (const char* t : {"fuzz_photo", "fuzz_raw", "fuzz_video", "fuzz_exif", "fuzz_names"})
    fs::create_directories(root / t);

  const auto photo = root / "fuzz_photo";
  const auto exif = small_exif(6);
  const auto& icc = srgb_icc_profile();
  write_jpeg(photo / "plain.jpg", gradient(24, 16, 3));
  write_jpeg(photo / "exif_icc.jpg", gradient(24, 16, 3), exif, icc);
  write_png(photo / "rgb.png", gradient(17, 9, 3));
  write_png(photo / "rgba.png", gradient(17, 9, 4), exif, icc);
  ffmpeg("-f lavfi -i testsrc=size=20x12 -frames:v 1", photo / "rgb.tiff");
  ffmpeg("-f lavfi -i testsrc=size=20x12 -frames:v 1 -pix_fmt pal8", photo / "palette.png");
  ffmpeg("-f lavfi -i testsrc=size=20x12 -frames:v 1 -pix_fmt gray", photo / "gray.png");
  ffmpeg("-f lavfi -i testsrc=size=20x12 -frames:v 1 -c:v libwebp", photo / "lossy.webp");
  ffmpeg("-f lavfi -i testsrc=size=20x12 -frames:v 1 -c:v libwebp -lossless 1", photo / "lossless.webp");

  create_sample_dng(root / "fuzz_raw" / "sample.dng");
  create_sample_dng(root / "fuzz_raw" / "portrait.dng", 6);

  const auto video = root / "fuzz_video";
  ffmpeg("-f lavfi -i testsrc=size=32x24:rate=6 -t 1 -c:v libx264 -pix_fmt yuv420p", video / "h264.mp4");
  ffmpeg("-f lavfi -i testsrc=size=32x24:rate=6 -f lavfi -i sine -t 1 -c:v mpeg4 -c:a aac", video / "audio.mov");
  ffmpeg("-f lavfi -i testsrc=size=31x23:rate=5 -t 1 -c:v mjpeg", video / "odd.mkv");
  ffmpeg("-f lavfi -i testsrc=size=32x24:rate=6 -t 1 -c:v mpeg4 -metadata:s:v:0 rotate=90", video / "rotated.mp4");

  write_bytes(root / "fuzz_exif" / "orientation6.bin", exif);
  write_bytes(root / "fuzz_exif" / "orientation1.bin", small_exif(1));

  for (const char* name : {"IMG_0001.JPG", "clip.final.mov", ".jpg", "photo.", "a.b.c.DNG"})
    write_bytes(root / "fuzz_names" / (std::string(name) + ".seed"),
                std::vector<std::uint8_t>(name, name + std::char_traits<char>::length(name)));
  return 0;
}
