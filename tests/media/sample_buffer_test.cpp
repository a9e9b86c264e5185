#include "base/sample_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/image.h"
#include "media/photo.h"
#include "tests/support/images.h"
#include "tests/support/photo_files.h"
#include "tests/support/test_support.h"

namespace fathomly {
namespace {

using testing::TempDir;

constexpr std::size_t kPhotoBytes = std::size_t{2048} * 1536 * 3;  // a decoded 3 MP photo

TEST(SampleBuffers, AFreedBlockServesTheNextRequestOfItsSizeAndNoOther) {
  void* first = take_sample_block(kPhotoBytes);
  std::memset(first, 0x5A, kPhotoBytes);
  give_back_sample_block(first, kPhotoBytes);

  // Another size leaves the kept block where it is.
  void* other = take_sample_block(kPhotoBytes + (std::size_t{1} << 20));
  EXPECT_NE(other, first);
  void* again = take_sample_block(kPhotoBytes);
  EXPECT_EQ(again, first);
  give_back_sample_block(other, kPhotoBytes + (std::size_t{1} << 20));
  give_back_sample_block(again, kPhotoBytes);
}

TEST(SampleBuffers, ManyFreedBlocksOfOneSizeLeaveTheOtherSizesKept) {
  // A batch's decoded photo waits on the shelf while a cache full of preview
  // frames is emptied; the next photo still finds its block.
  void* photo = take_sample_block(kPhotoBytes);
  give_back_sample_block(photo, kPhotoBytes);
  constexpr std::size_t kFrameBytes = std::size_t{720} * 540 * 3;
  std::vector<void*> frames;
  for (int i = 0; i < 16; ++i) frames.push_back(take_sample_block(kFrameBytes));
  for (void* frame : frames) give_back_sample_block(frame, kFrameBytes);
  void* again = take_sample_block(kPhotoBytes);
  EXPECT_EQ(again, photo);
  give_back_sample_block(again, kPhotoBytes);
}

TEST(SampleBuffers, AnImageMadeInAReusedBlockStartsWithEverySampleZero) {
  const std::uint8_t* used = nullptr;
  {
    Image8 before(2048, 1536, 3);
    std::fill(before.data.begin(), before.data.end(), std::uint8_t{0xAB});
    used = before.data.data();
  }
  const Image8 after(2048, 1536, 3);
  ASSERT_EQ(after.data.data(), used) << "the second image should reuse the first one's block";
  EXPECT_TRUE(std::all_of(after.data.begin(), after.data.end(), [](std::uint8_t v) { return v == 0; }));

  const Image16 wide(640, 480, 3);
  EXPECT_TRUE(std::all_of(wide.data.begin(), wide.data.end(), [](std::uint16_t v) { return v == 0; }));
}

TEST(SampleBuffers, ADecodedPhotoOwesNothingToWhatItsBlockHeldBefore) {
  // The decoder's target is not zero-filled: every sample must come from the
  // file, damaged entropy data included.
  TempDir dir;
  fixtures::Bytes jpeg = fixtures::jpeg_bytes(fixtures::underwater_scene(1024, 768, 3));
  for (std::size_t at = jpeg.size() / 2; at < jpeg.size() / 2 + 64; at += 7) jpeg[at] ^= 0x5A;
  const auto path = dir / "damaged.jpg";
  fixtures::write_bytes(path, jpeg);

  constexpr std::size_t kBytes = std::size_t{1024} * 768 * 3;
  std::vector<Image8> decoded;
  for (const std::uint8_t fill : {std::uint8_t{0x00}, std::uint8_t{0xFF}, std::uint8_t{0x80}}) {
    void* block = take_sample_block(kBytes);
    std::memset(block, fill, kBytes);
    give_back_sample_block(block, kBytes);
    LoadedPhoto loaded = load_photo(path);
    ASSERT_EQ(static_cast<void*>(loaded.photo.data.data()), block) << "the decode should reuse the filled block";
    decoded.push_back(std::move(loaded.photo));
  }
  EXPECT_EQ(decoded[0], decoded[1]);
  EXPECT_EQ(decoded[0], decoded[2]);
}

TEST(SampleBuffers, BlocksOfEverySizeAreUsableAndLargeOnesAlignedForHugePages) {
  // Below, at and above the sizes kept and the sizes aligned; four of each, so
  // that one leaves the shelf when they are given back.
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  for (const std::size_t bytes :
       {std::size_t{0}, std::size_t{1}, std::size_t{4096}, kMiB - 1, 4 * kMiB - 1, 4 * kMiB, kPhotoBytes, 40 * kMiB}) {
    std::vector<void*> blocks;
    for (int i = 0; i < 4; ++i) {
      void* block = take_sample_block(bytes);
      ASSERT_NE(block, nullptr) << bytes;
      if (bytes >= 4 * kMiB) {
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % (2 * kMiB), 0u) << bytes;
      }
      if (bytes > 0) std::memset(block, 1, bytes);
      blocks.push_back(block);
    }
    for (void* block : blocks) give_back_sample_block(block, bytes);
  }
}

}  // namespace
}  // namespace fathomly
