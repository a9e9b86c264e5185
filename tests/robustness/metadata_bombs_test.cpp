// Metadata that inflates far past its file: compressed PNG text chunks and
// profiles of megabytes each, made from a few kilobytes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>

#include "base/errors.h"
#include "media/metadata.h"
#include "media/photo.h"
#include "tests/support/images.h"
#include "tests/support/photo_files.h"
#include "tests/support/test_support.h"

namespace fathomly {
namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;
using testing::TempDir;

Bytes deflated(std::size_t zeros) {
  const std::string plain(zeros, ' ');
  uLongf size = compressBound(static_cast<uLong>(plain.size()));
  Bytes out(size);
  EXPECT_EQ(
      compress2(out.data(), &size, reinterpret_cast<const Bytef*>(plain.data()), static_cast<uLong>(plain.size()), 9),
      Z_OK);
  out.resize(size);
  return out;
}

// `png` with a chunk of `type` and `data` put right after its IHDR chunk.
Bytes with_chunk(Bytes png, const char* type, const Bytes& data) {
  Bytes chunk(4);
  const auto length = static_cast<std::uint32_t>(data.size());
  for (int i = 0; i < 4; ++i) chunk[i] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
  chunk.insert(chunk.end(), type, type + 4);
  chunk.insert(chunk.end(), data.begin(), data.end());
  const uLong crc = crc32(crc32(0, nullptr, 0), chunk.data() + 4, static_cast<uInt>(data.size() + 4));
  for (int i = 0; i < 4; ++i) chunk.push_back(static_cast<std::uint8_t>(crc >> (24 - 8 * i)));
  png.insert(png.begin() + 33, chunk.begin(), chunk.end());  // signature 8, IHDR 25
  return png;
}

Bytes keyword_then(const std::string& keyword, Bytes rest) {
  Bytes out(keyword.begin(), keyword.end());
  out.push_back(0);
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

std::size_t text_bytes(const PhotoMetadata& m) {
  std::size_t total = 0;
  for (const TextChunk& chunk : m.text) total += chunk.text.size();
  return total;
}

TEST(MetadataBombs, CompressedTextChunksInflateNoFurtherThanTheMetadataLimit) {
  // 40 chunks of 4 MB of text each, 160 MB in all, from a file of about 160 KB.
  Bytes png = fixtures::png_rgb(fixtures::smooth(64, 64));
  Bytes ztxt = keyword_then("Comment", {0});
  const Bytes body = deflated(std::size_t{4} << 20);
  ztxt.insert(ztxt.end(), body.begin(), body.end());
  Bytes itxt = keyword_then("Description", {1, 0, 0, 0});  // compressed, no language or translation
  itxt.insert(itxt.end(), body.begin(), body.end());
  for (int i = 0; i < 20; ++i) png = with_chunk(with_chunk(png, "zTXt", ztxt), "iTXt", itxt);
  png = with_chunk(png, "tEXt", keyword_then("Title", Bytes{'r', 'e', 'e', 'f'}));
  TempDir dir;
  fixtures::write_bytes(dir / "bomb.png", png);
  ASSERT_LT(png.size(), std::size_t{400} << 10);

  const LoadedPhoto loaded = load_photo(dir / "bomb.png");
  EXPECT_EQ(loaded.photo.width, 64);
  EXPECT_LE(text_bytes(loaded.metadata), METADATA_LIMIT);
  ASSERT_FALSE(loaded.metadata.text.empty());
  // What fits is kept whole and in the file's order.
  EXPECT_EQ(loaded.metadata.text.front().text, "reef");
  for (const TextChunk& chunk : loaded.metadata.text)
    EXPECT_TRUE(chunk.text == "reef" || chunk.text.size() == (std::size_t{4} << 20)) << chunk.keyword;

  // An assessment needs no text at all: nothing is inflated for it.
  const LoadedPhoto preview = load_photo_for_preview(dir / "bomb.png");
  EXPECT_TRUE(preview.metadata.text.empty());
}

TEST(MetadataBombs, AProfileInflatingPastTheLimitIsRefusedWithASentence) {
  Bytes iccp = keyword_then("icc", {0});
  const Bytes body = deflated(METADATA_LIMIT + 1);
  iccp.insert(iccp.end(), body.begin(), body.end());
  TempDir dir;
  fixtures::write_bytes(dir / "profile.png", with_chunk(fixtures::png_rgb(fixtures::smooth(16, 16)), "iCCP", iccp));
  try {
    load_photo(dir / "profile.png");
    FAIL() << "loaded";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Cannot interpret this photo's color profile: the embedded profile is larger than 32 MB.");
  }
}

}  // namespace
}  // namespace fathomly
