// Writes small valid seed files for every fuzz target into <folder>/<target>/,
// with the project's own writers and the ffmpeg program.
#include <tiffio.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exiv2/exiv2.hpp>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <iterator>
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
  // Each sample is (x*7 + y*13 + c*50) mod 256, so neighbouring pixels differ in every channel; at
  // x=1, y=1, c=2 it is 120.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c) img.at(y, x, c) = static_cast<std::uint8_t>((x * 7 + y * 13 + c * 50) & 255);
  return img;
}

// "Exif\0\0" and a little-endian TIFF structure whose main directory holds
// Orientation and JPEGInterchangeFormat(Length).
std::vector<std::uint8_t> small_exif(std::uint16_t orientation) {
  // The header's offset 8 counts from the 'I','I' bytes, not from "Exif", so the directory starts
  // right after the header, at index 14 of b.
  std::vector<std::uint8_t> b = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0};
  // u16 and u32 append low byte first, matching the 'I','I' byte order.
  auto u16 = [&](unsigned v) {
    b.push_back(v & 255);
    b.push_back(v >> 8);
  };
  auto u32 = [&](unsigned v) {
    for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 255);
  };
  // Entry count 3. Each entry is tag, type, count and a four-byte value field, and u16(0) pads the
  // two-byte orientation out to fill that field.
  u16(3);
  u16(274), u16(3), u32(1), u16(orientation), u16(0);
  u16(513), u16(4), u32(1), u32(0);
  u16(514), u16(4), u32(1), u32(0);
  // A zero next-directory offset ends the chain, so the block has this one directory only.
  u32(0);
  return b;
}

// Opens, writes and closes in one expression; a failed open writes nothing and reports nothing.
void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A missing file gives an empty vector.
std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Writes v big-endian into b[at] to b[at+3], which must already exist; PNG lengths and CRCs and
// MP4 box fields use this order.
void put_be32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// `png` with a chunk put right after its IHDR chunk.
std::vector<std::uint8_t> with_chunk(std::vector<std::uint8_t> png, const char* type,
                                     const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> chunk(4);
  put_be32(chunk, 0, static_cast<std::uint32_t>(data.size()));
  chunk.insert(chunk.end(), type, type + 4);
  chunk.insert(chunk.end(), data.begin(), data.end());
  // The CRC covers type and data but not the length, hence the start at byte 4 and the
  // data.size()+4 bytes.
  const uLong crc = crc32(crc32(0, nullptr, 0), chunk.data() + 4, static_cast<uInt>(data.size() + 4));
  chunk.resize(chunk.size() + 4);
  put_be32(chunk, chunk.size() - 4, static_cast<std::uint32_t>(crc));
  // Byte 33 is just past IHDR: the 8-byte signature plus IHDR's 4-byte length, 4-byte type, 13
  // data bytes and 4-byte CRC. Each call inserts there, so the chunk added last ends up first
  // after IHDR.
  png.insert(png.begin() + 33, chunk.begin(), chunk.end());
  return png;
}

// A keyword, its zero, the bytes between, and `text` compressed.
std::vector<std::uint8_t> text_chunk(const std::string& keyword, std::vector<std::uint8_t> between,
                                     std::size_t inflated) {
  std::vector<std::uint8_t> out(keyword.begin(), keyword.end());
  out.push_back(0);
  out.insert(out.end(), between.begin(), between.end());
  // `inflated` repeated 'a' bytes compress to a tiny fraction of their size, which gives the high
  // inflation ratio these seeds are for.
  const std::string plain(inflated, 'a');
  uLongf size = compressBound(static_cast<uLong>(plain.size()));
  std::vector<std::uint8_t> packed(size);
  compress2(packed.data(), &size, reinterpret_cast<const Bytef*>(plain.data()), static_cast<uLong>(plain.size()), 9);
  // compress2 lowers `size` from the bound to the bytes it produced, and only those are appended.
  out.insert(out.end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(size));
  return out;
}

void ffmpeg(const std::string& args, const fs::path& out) {
  // -y overwrites a file left from an earlier run and -nostdin keeps ffmpeg from reading the
  // terminal; the output path goes to the shell in single quotes.
  const std::string command = "ffmpeg -hide_banner -loglevel error -nostdin -y " + args + " '" + out.string() + "'";
  // A nonzero exit, for example from an ffmpeg built without one of the encoders, only loses that
  // seed, and the run goes on.
  if (std::system(command.c_str()) != 0) std::cerr << "skipped " << out << "\n";
}

struct Output {
  const char* args;  // between the source and the output path
  const char* name;
};

// One output per entry, each made from the same `source` arguments.
void ffmpeg_each(const std::string& source, const fs::path& folder, std::initializer_list<Output> outputs) {
  // Each output runs ffmpeg again on the same lavfi source, so one failed output leaves the others
  // unaffected.
  for (const Output& output : outputs) ffmpeg(source + " " + output.args, folder / output.name);
}

// A camera-like block in either byte order: the main directory, the Exif and
// GPS sub-directories and a thumbnail directory with a JPEG thumbnail.
std::vector<std::uint8_t> camera_exif(Exiv2::ByteOrder order, std::uint16_t orientation,
                                      const std::vector<std::uint8_t>& thumbnail) {
  Exiv2::ExifData data;
  data["Exif.Image.Make"] = "Brinvale";
  data["Exif.Image.Model"] = "Reef 1";
  data["Exif.Image.Orientation"] = orientation;
  data["Exif.Image.XResolution"] = Exiv2::Rational(72, 1);
  data["Exif.Photo.DateTimeOriginal"] = "2026:12:16 10:30:00";
  data["Exif.Photo.ExposureTime"] = Exiv2::Rational(1, 125);
  data["Exif.Photo.PixelXDimension"] = std::uint32_t{24};
  data["Exif.Photo.PixelYDimension"] = std::uint32_t{16};
  data["Exif.GPSInfo.GPSLatitudeRef"] = "S";
  data["Exif.GPSInfo.GPSAltitude"] = Exiv2::Rational(0, 1);
  Exiv2::ExifThumb(data).setJpegThumbnail(thumbnail.data(), static_cast<long>(thumbnail.size()));
  Exiv2::Blob blob;
  // The block is laid out in the requested byte order, then given the same "Exif\0\0" prefix that
  // small_exif writes.
  Exiv2::ExifParser::encode(blob, order, data);
  std::vector<std::uint8_t> out = {'E', 'x', 'i', 'f', 0, 0};
  out.insert(out.end(), blob.begin(), blob.end());
  return out;
}

// Layouts the project's writers and ffmpeg do not make: planar and tiled RGB,
// CMYK, white-is-zero gray and floating-point gray.
enum class TiffKind { Planar, Tiled, Cmyk, WhiteIsZero, FloatGray };

void write_tiff(const fs::path& path, TiffKind kind) {
  // A failed open only skips this seed, as an ffmpeg failure does.
  TIFF* t = TIFFOpen(path.c_str(), "w");
  if (!t) {
    std::cerr << "skipped " << path << "\n";
    return;
  }
  const int w = 16, h = 12;
  const bool gray = kind == TiffKind::WhiteIsZero || kind == TiffKind::FloatGray;
  // Samples per pixel: 4 for CMYK, 1 for the two gray kinds, 3 for planar and tiled RGB.
  const int spp = kind == TiffKind::Cmyk ? 4 : gray ? 1 : 3;
  const int bits = kind == TiffKind::FloatGray ? 32 : 8;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, kind == TiffKind::Planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC,
               kind == TiffKind::Cmyk          ? PHOTOMETRIC_SEPARATED
               : kind == TiffKind::WhiteIsZero ? PHOTOMETRIC_MINISWHITE
               : gray                          ? PHOTOMETRIC_MINISBLACK
                                               : PHOTOMETRIC_RGB);
  if (kind == TiffKind::FloatGray) TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
  // The whole image's bytes, such as 16*12*4*8/8 = 768 for CMYK and 16*12*1*32/8 = 768 for float
  // gray.
  std::vector<std::uint8_t> samples(static_cast<std::size_t>(w) * h * spp * bits / 8);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint8_t>(i * 37);
  // Float gray replaces those bytes with 192 floats rising from 0 to 191/192, so every sample is
  // finite and within 0..1.
  if (kind == TiffKind::FloatGray)
    for (std::size_t i = 0; i < samples.size() / 4; ++i) {
      const float v = static_cast<float>(i) / static_cast<float>(w * h);
      std::memcpy(samples.data() + i * 4, &v, 4);
    }
  bool ok = true;
  if (kind == TiffKind::Tiled) {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
    // One 16x16 tile covers the 16x12 image: each image row is copied 48 bytes at a time, and tile
    // rows 12 to 15 stay zero as padding.
    std::vector<std::uint8_t> tile(16 * 16 * 3, 0);
    for (int y = 0; y < h; ++y) std::memcpy(tile.data() + y * 16 * 3, samples.data() + y * w * 3, w * 3);
    ok = TIFFWriteTile(t, tile.data(), 0, 0, 0, 0) >= 0;
  } else {
    // Four rows per strip makes three strips for the 12 rows.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 4);
    const int planes = kind == TiffKind::Planar ? 3 : 1;
    // A planar row holds one sample per pixel, 16 bytes per row and plane; a contiguous row holds
    // all of them, such as 64 bytes for CMYK.
    const std::size_t row = static_cast<std::size_t>(w) * (planes == 3 ? 1 : spp) * bits / 8;
    for (int p = 0; p < planes && ok; ++p)
      for (int y = 0; y < h && ok; ++y)
        ok = TIFFWriteScanline(t, samples.data() + (static_cast<std::size_t>(p) * h + y) * row, y,
                               static_cast<std::uint16_t>(p)) >= 0;
  }
  // The file is closed even after a failed write, and only then is the failure reported.
  TIFFClose(t);
  if (!ok) std::cerr << "could not write " << path << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  // Exactly one argument, the seed root; anything else prints the usage line and exits with 2.
  if (argc != 2) {
    std::cerr << "usage: make_fuzz_seeds FOLDER\n";
    return 2;
  }
  const fs::path root = argv[1];
  // Only these five targets get folders, and every seed below goes into one of them.
  for (const char* t : {"fuzz_photo", "fuzz_raw", "fuzz_video", "fuzz_exif", "fuzz_names"})
    fs::create_directories(root / t);

  const auto photo = root / "fuzz_photo";
  // Orientation 6; the same block becomes the fuzz_exif orientation6 seed further down.
  const auto exif = small_exif(6);
  const auto& icc = srgb_icc_profile();
  write_jpeg(photo / "plain.jpg", gradient(24, 16, 3));
  // The same gradient with EXIF and the sRGB ICC profile embedded, so the loaders' metadata paths
  // get a seed.
  write_jpeg(photo / "exif_icc.jpg", gradient(24, 16, 3), exif, icc);
  write_png(photo / "rgb.png", gradient(17, 9, 3));
  write_png(photo / "rgba.png", gradient(17, 9, 4), exif, icc);
  // Bit depths, alpha, palettes and compressions, each of which takes its own
  // path through the decoders.
  ffmpeg_each("-f lavfi -i testsrc=size=20x12 -frames:v 1", photo,
              {{"", "rgb.tiff"},
               {"-pix_fmt pal8", "palette.png"},
               {"-pix_fmt gray", "gray.png"},
               {"-c:v libwebp", "lossy.webp"},
               {"-c:v libwebp -lossless 1", "lossless.webp"},
               {"-pix_fmt rgb48be", "rgb16.png"},
               {"-pix_fmt gray16be", "gray16.png"},
               {"-pix_fmt ya8", "gray_alpha.png"},
               {"-pix_fmt rgba64be", "rgba16.png"},
               {"-pix_fmt rgb48le", "rgb16.tiff"},
               {"-pix_fmt gray16le", "gray16.tiff"},
               {"-pix_fmt rgba -compression_algo lzw", "rgba_lzw.tiff"},
               {"-pix_fmt ya8 -compression_algo deflate", "gray_alpha.tiff"},
               {"-pix_fmt pal8", "palette.tiff"},
               {"-pix_fmt monob", "bilevel.tiff"},
               {"-pix_fmt yuv420p", "ycbcr.tiff"},
               {"-pix_fmt yuva420p -c:v libwebp", "alpha.webp"},
               {"-pix_fmt yuvj422p -c:v mjpeg", "ycc422.jpg"}});
  // Three-frame animations, for the decoders' handling of more than one frame.
  ffmpeg("-f lavfi -i testsrc=size=20x12:rate=5 -frames:v 3 -f apng", photo / "animated.png");
  ffmpeg("-f lavfi -i testsrc=size=20x12:rate=5 -frames:v 3 -c:v libwebp_anim", photo / "animated.webp");
  write_tiff(photo / "planar.tiff", TiffKind::Planar);
  write_tiff(photo / "tiled.tiff", TiffKind::Tiled);
  write_tiff(photo / "cmyk.tiff", TiffKind::Cmyk);
  write_tiff(photo / "white_is_zero.tiff", TiffKind::WhiteIsZero);
  write_tiff(photo / "float_gray.tiff", TiffKind::FloatGray);
  // Compressed text chunks that inflate a thousandfold, in each of their forms.
  {
    // An ordinary PNG is written first and then patched, so the file stays valid apart from the
    // chunks added.
    write_png(photo / "text.png", gradient(8, 8, 3));
    auto png = read_bytes(photo / "text.png");
    // 256<<10 is 262144 bytes of text per chunk; the iCCP one inflates to 1<<20 = 1048576 bytes,
    // the EXIF profile to 65536.
    png = with_chunk(png, "zTXt", text_chunk("Comment", {0}, 256 << 10));
    png = with_chunk(png, "iTXt", text_chunk("Description", {1, 0, 'e', 'n', 0, 0}, 256 << 10));
    png = with_chunk(png, "iTXt", text_chunk("Raw profile type exif", {1, 0, 0, 0}, 64 << 10));
    png = with_chunk(png, "iCCP", text_chunk("icc", {0}, 1 << 20));
    write_bytes(photo / "text.png", png);
  }
  ffmpeg_each("-f lavfi -i testsrc=size=20x12 -frames:v 1", photo, {{"-pix_fmt gbrpf32le", "float_rgb.tiff"}});

  create_sample_dng(root / "fuzz_raw" / "sample.dng");
  create_sample_dng(root / "fuzz_raw" / "portrait.dng", 6);
  // Small sensors decode in a fraction of the time, which leaves more runs for mutation.
  create_synthetic_dng(root / "fuzz_raw" / "small.dng", 32, 24, 3);
  create_synthetic_dng(root / "fuzz_raw" / "tiny.dng", 24, 22, 8);

  const auto video = root / "fuzz_video";
  // Two lavfi inputs, a test pattern and a sine tone, cut to one second by -t, so the seed carries
  // both a video and an audio stream.
  ffmpeg("-f lavfi -i testsrc=size=32x24:rate=6 -f lavfi -i sine -t 1 -c:v mpeg4 -c:a aac", video / "audio.mov");
  // Odd 31x23 dimensions, which the encode's pad filter rounds up.
  ffmpeg("-f lavfi -i testsrc=size=31x23:rate=5 -t 1 -c:v mjpeg", video / "odd.mkv");
  // The codecs, containers and sample layouts cameras and phones produce.
  ffmpeg_each("-f lavfi -i testsrc=size=32x24:rate=6 -t 1", video,
              {{"-c:v libx264 -pix_fmt yuv420p", "h264.mp4"},
               {"-c:v mpeg4 -metadata:s:v:0 rotate=90", "rotated.mp4"},
               {"-c:v libx265 -x265-params log-level=error -pix_fmt yuv420p10le -tag:v hvc1", "hevc10.mp4"},
               {"-c:v libx264 -pix_fmt yuv444p", "h264_444.mkv"},
               {"-c:v libx264 -bsf:v h264_mp4toannexb", "h264.ts"},
               {"-c:v libvpx-vp9", "vp9.webm"},
               {"-c:v prores_ks -pix_fmt yuv422p10le", "prores.mov"},
               {"-c:v mpeg2video", "mpeg2.mpg"},
               {"-c:v mjpeg -pix_fmt yuvj422p", "mjpeg.avi"}});

  // Audio with cover art: a video stream of one attached picture.
  write_png(video / "cover.png", gradient(16, 16, 3));
  ffmpeg("-f lavfi -i sine=duration=1 -i '" + (video / "cover.png").string() +
             "' -map 0:a -map 1:v -c:a aac -c:v mjpeg -disposition:v:0 attached_pic",
         video / "cover_art.mp4");
  // The cover PNG is only an input, removed once the MP4 holds it, so it is not a seed of its own.
  fs::remove(video / "cover.png");
  // A sample table claiming millions of samples in a file of kilobytes.
  {
    ffmpeg("-f lavfi -i testsrc=size=32x24:rate=4 -t 1 -c:v mjpeg", video / "claims.mp4");
    auto mp4 = read_bytes(video / "claims.mp4");
    // i starts at 4 and needs i+16 inside the file, which keeps the writes at i+8 and i+12 in
    // bounds. After the "stsz" type come four bytes of version and flags, then a per-sample size,
    // set to 100, and the sample count, set to 89 million.
    for (std::size_t i = 4; i + 16 < mp4.size(); ++i) {
      if (std::memcmp(mp4.data() + i, "stsz", 4) != 0) continue;
      put_be32(mp4, i + 8, 100);
      put_be32(mp4, i + 12, 89'000'000);
    }
    write_bytes(video / "claims.mp4", mp4);
  }

  // The orientation 6 block made above, and a second one with orientation 1.
  write_bytes(root / "fuzz_exif" / "orientation6.bin", exif);
  write_bytes(root / "fuzz_exif" / "orientation1.bin", small_exif(1));
  {
    // The thumbnail JPEG sits in the root only long enough to be read back as bytes, then is
    // removed, so no stray file stays outside the target folders.
    write_jpeg(root / "thumbnail.jpg", gradient(8, 8, 3));
    std::ifstream in(root / "thumbnail.jpg", std::ios::binary);
    const std::vector<std::uint8_t> thumbnail((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove(root / "thumbnail.jpg");
    // The little-endian block has orientation 8 and the big-endian one 5; camera.jpg embeds a
    // third with 6.
    write_bytes(root / "fuzz_exif" / "camera_le.bin", camera_exif(Exiv2::littleEndian, 8, thumbnail));
    write_bytes(root / "fuzz_exif" / "camera_be.bin", camera_exif(Exiv2::bigEndian, 5, thumbnail));
    write_jpeg(photo / "camera.jpg", gradient(24, 16, 3), camera_exif(Exiv2::bigEndian, 6, thumbnail));
  }

  // Awkward names: no stem, no suffix, several dots, an escape sequence and a line break. Each
  // file holds the name's bytes without the terminating zero.
  for (const char* name : {"IMG_0001.JPG", "clip.final.mov", ".jpg", "photo.", "a.b.c.DNG", "red\x1b[31m.png",
                           "two\nlines.jpg", "report.json"})
    write_bytes(root / "fuzz_names" / (std::string(name) + ".seed"),
                std::vector<std::uint8_t>(name, name + std::char_traits<char>::length(name)));
  return 0;
}
