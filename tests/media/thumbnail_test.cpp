#include "media/thumbnail.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <tuple>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

namespace fathomly {
namespace {

TEST(PreviewFrameSize, FollowsTheNearerRatioRule) {
  struct Case {
    int width, height, expected_width, expected_height;
  };
  const Case cases[] = {
      {960, 720, 720, 540},   {720, 960, 540, 720},   {960, 640, 720, 480}, {721, 100, 720, 100}, {640, 480, 640, 480},
      {720, 720, 720, 720},   {721, 721, 720, 720},   {100, 721, 100, 720}, {3000, 2, 720, 1},    {2, 3000, 1, 720},
      {6000, 4000, 720, 480}, {4000, 6000, 480, 720}, {1, 100000, 1, 720},  {100000, 1, 720, 1},  {1000, 999, 720, 719},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    EXPECT_EQ(thumbnail_size(c.width, c.height), (Size{c.expected_width, c.expected_height}));
  }
}

TEST(PreviewFrameSize, WideImagesCompareTheRatiosNotTheHeights) {
  // 1440 x 961: edge / a = 480.5 exactly. Height 480 gives the ratio 1.5, 481 gives 1.496881, against
  // a = 1.498439: 481 is nearer, although 480.5 is a tie between the heights.
  EXPECT_EQ(thumbnail_size(1440, 961), (Size{720, 481}));
  // Tall images compare width / edge, which is linear in the width: 480.5 is a tie, the smaller is taken.
  EXPECT_EQ(thumbnail_size(961, 1440), (Size{480, 720}));
}

TEST(PreviewFrame, SmallImageIsReturnedUnchanged) {
  Image8 photo(640, 480);
  std::mt19937 random(7);
  for (auto& v : photo.data) v = static_cast<std::uint8_t>(random());
  EXPECT_EQ(thumbnail(photo), photo);
}

TEST(PreviewFrame, UniformColorStaysExact) {
  for (const auto color : {std::array<int, 3>{25, 75, 52}, std::array<int, 3>{0, 255, 1}, {254, 3, 128}}) {
    Image8 photo(1500, 900);
    for (std::size_t i = 0; i < photo.data.size(); ++i) photo.data[i] = static_cast<std::uint8_t>(color[i % 3]);
    const Image8 frame = thumbnail(photo);
    ASSERT_EQ(frame.width, 720);
    ASSERT_EQ(frame.height, 432);
    for (std::size_t i = 0; i < frame.data.size(); ++i) ASSERT_EQ(frame.data[i], color[i % 3]) << i;
  }
}

TEST(PreviewFrame, ExtremeShapesReduceToTheirSizeRule) {
  for (const auto& [w, h] : {std::pair{3000, 2}, std::pair{2, 3000}, std::pair{20000, 1}, std::pair{1, 20000},
                             std::pair{721, 1}, std::pair{5, 900}}) {
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    Image8 photo(w, h);
    for (std::size_t i = 0; i < photo.data.size(); ++i)
      photo.data[i] = static_cast<std::uint8_t>(i % 3 == 0 ? 200 : 40);
    const Image8 frame = thumbnail(photo);
    EXPECT_EQ((Size{frame.width, frame.height}), thumbnail_size(w, h));
    for (std::size_t i = 0; i < frame.data.size(); ++i) ASSERT_EQ(frame.data[i], i % 3 == 0 ? 200 : 40) << i;
  }
}

TEST(Resize, ASideReducedFarMoreThanAnyPhotoIsPreReducedAlongItAlone) {
  // 300,000 rows to 600 (500 times): the rows are averaged in pairs first.
  // The 40 columns are not reduced, so the stripes of alternate columns stay.
  Image8 photo(40, 300000);
  const auto value = [](std::int64_t x, double y) { return 20 + 160 * y / 299999 + (x % 2 ? 40 : 0); };
  for (int y = 0; y < photo.height; ++y)
    for (int x = 0; x < photo.width; ++x)
      for (int c = 0; c < 3; ++c) photo.at(y, x, c) = static_cast<std::uint8_t>(std::lround(value(x, y)));
  const Image8 frame = resize(photo, {40, 600});
  ASSERT_EQ(frame.width, 40);
  ASSERT_EQ(frame.height, 600);
  for (int y = 5; y < frame.height - 5; y += 13)
    for (int x = 0; x < frame.width; ++x)
      for (int c = 0; c < 3; ++c)
        ASSERT_NEAR(frame.at(y, x, c), value(x, (y + 0.5) * 500 - 0.5), 1.5) << x << ", " << y;
}

TEST(Resize, ChannelsStayApartInAFortyFoldReduction) {
  // Beyond about 30 times libswscale would split a Lanczos reduction into
  // passes that round in between and let a steep channel leak into flat ones.
  for (const auto& [width, height, target] : {std::tuple{40, 24000, Size{40, 600}}, {24000, 40, Size{600, 40}}}) {
    Image8 photo(width, height);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        photo.at(y, x, 0) = static_cast<std::uint8_t>((width > height ? x : y) * 255 / 23999);
        photo.at(y, x, 1) = 77;
        photo.at(y, x, 2) = 200;
      }
    const Image8 frame = resize(photo, target);
    for (int y = 0; y < frame.height; ++y)
      for (int x = 0; x < frame.width; ++x) {
        ASSERT_EQ(frame.at(y, x, 1), 77) << x << ", " << y;
        ASSERT_EQ(frame.at(y, x, 2), 200) << x << ", " << y;
      }
  }
}

TEST(PreviewFrame, ChannelsAreResampledIndependently) {
  Image8 photo(1000, 700);
  std::mt19937 random(3);
  for (int y = 0; y < photo.height; ++y)
    for (int x = 0; x < photo.width; ++x) {
      photo.at(y, x, 0) = static_cast<std::uint8_t>(random());
      photo.at(y, x, 1) = 77;
      photo.at(y, x, 2) = 200;
    }
  const Image8 frame = thumbnail(photo);
  for (int y = 0; y < frame.height; ++y)
    for (int x = 0; x < frame.width; ++x) {
      ASSERT_EQ(frame.at(y, x, 1), 77);
      ASSERT_EQ(frame.at(y, x, 2), 200);
    }
}

TEST(PreviewFrame, EverySourceColumnContributesToALargeReduction) {
  // A single bright column in a tenfold reduction: a filter that is not
  // widened by the reduction factor can step over it entirely.
  for (int column : {3600, 3603, 3605, 3609}) {
    Image8 photo(7200, 50);
    for (int y = 0; y < photo.height; ++y)
      for (int c = 0; c < 3; ++c) photo.at(y, column, c) = 255;
    const Image8 frame = thumbnail(photo);
    ASSERT_EQ(frame.width, 720);
    ASSERT_EQ(frame.height, 5);
    int peak = 0;
    for (int x = 355; x < 365; ++x) peak = std::max(peak, static_cast<int>(frame.at(2, x, 0)));
    EXPECT_GE(peak, 15) << column;  // 255 / 10 spread over about one output pixel
    EXPECT_LE(peak, 40) << column;
  }
}

TEST(PreviewFrame, GradientIsReproducedAtTheSmallerScale) {
  Image8 photo(2000, 1000);
  for (int y = 0; y < photo.height; ++y)
    for (int x = 0; x < photo.width; ++x) {
      photo.at(y, x, 0) = static_cast<std::uint8_t>(x * 255 / 1999);
      photo.at(y, x, 1) = static_cast<std::uint8_t>(y * 255 / 999);
      photo.at(y, x, 2) = 90;
    }
  const Image8 frame = thumbnail(photo);
  ASSERT_EQ(frame.width, 720);
  ASSERT_EQ(frame.height, 360);
  for (int y = 10; y < frame.height - 10; y += 7)
    for (int x = 10; x < frame.width - 10; x += 7) {
      const double sx = (x + 0.5) * 2000.0 / 720 - 0.5, sy = (y + 0.5) * 1000.0 / 360 - 0.5;
      ASSERT_NEAR(frame.at(y, x, 0), sx * 255 / 1999, 1.5);
      ASSERT_NEAR(frame.at(y, x, 1), sy * 255 / 999, 1.5);
    }
}

TEST(Resize, SixteenBitUniformColorStaysExactAndChannelsStayApart) {
  Image16 image(900, 600);
  std::mt19937 random(5);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      image.at(y, x, 0) = 12345;
      image.at(y, x, 1) = static_cast<std::uint16_t>(random());
      image.at(y, x, 2) = 65535;
    }
  const Image16 out = resize(image, {300, 200});
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) {
      ASSERT_EQ(out.at(y, x, 0), 12345);
      ASSERT_EQ(out.at(y, x, 2), 65535);
    }
}

TEST(Resize, SingleChannelPlaneWithBicubic) {
  Image8 plane(400, 300, 1);
  for (auto& v : plane.data) v = 200;
  const Image8 out = resize(plane, {100, 75}, ResizeFilter::Bicubic);
  ASSERT_EQ(out.channels, 1);
  for (auto v : out.data) ASSERT_EQ(v, 200);
}

// The image scaled by libswscale in one call with a scaler of its own, from
// and into padded copies, with the flags the preview frame and resize use.
template <class T>
Image<T> scaled_in_one_pass(const Image<T>& image, Size size, ResizeFilter filter) {
  const AVPixelFormat format = image.channels == 3 ? AV_PIX_FMT_RGB24
                               : sizeof(T) == 1    ? AV_PIX_FMT_GRAY8
                                                   : AV_PIX_FMT_GRAY16;
  const int flags = (filter == ResizeFilter::Lanczos ? SWS_LANCZOS : SWS_BICUBIC) | SWS_FULL_CHR_H_INT |
                    SWS_FULL_CHR_H_INP | SWS_ACCURATE_RND;
  double lobes[2] = {3.0, 0.0};
  SwsContext* scaler = sws_getContext(image.width, image.height, format, size.width, size.height, format, flags,
                                      nullptr, nullptr, filter == ResizeFilter::Lanczos ? lobes : nullptr);
  EXPECT_NE(scaler, nullptr);
  const int in_row = static_cast<int>(image.row_size() * sizeof(T));
  std::vector<std::uint8_t> in(image.data.size() * sizeof(T) + 64);
  std::memcpy(in.data(), image.data.data(), image.data.size() * sizeof(T));
  Image<T> out(size.width, size.height, image.channels);
  const int out_row = static_cast<int>(out.row_size() * sizeof(T));
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(out_row) * size.height + 64);
  const std::uint8_t* src[4] = {in.data(), nullptr, nullptr, nullptr};
  const int src_stride[4] = {in_row, 0, 0, 0};
  std::uint8_t* dst[4] = {buffer.data(), nullptr, nullptr, nullptr};
  const int dst_stride[4] = {out_row, 0, 0, 0};
  EXPECT_EQ(sws_scale(scaler, src, src_stride, 0, image.height, dst, dst_stride), size.height);
  sws_freeContext(scaler);
  std::memcpy(out.data.data(), buffer.data(), out.data.size() * sizeof(T));
  return out;
}

template <class T>
Image<T> noise(int width, int height, int channels, unsigned seed) {
  Image<T> image(width, height, channels);
  std::mt19937 random(seed);
  for (auto& v : image.data) v = static_cast<T>(random());
  return image;
}

TEST(Resize, ImagesComeOutAsFromAFreshScalerWhateverCameBefore) {
  // Scalers are kept from image to image: the result must be libswscale's
  // own, row for row, and the same again for the next image of that size.
  struct Case {
    int width, height, channels;
    Size size;
    ResizeFilter filter;
  };
  const Case cases[] = {
      {2000, 1500, 3, {720, 540}, ResizeFilter::Lanczos},   {1500, 2000, 3, {540, 720}, ResizeFilter::Lanczos},
      {1201, 833, 3, {720, 499}, ResizeFilter::Lanczos},    {4000, 300, 3, {720, 54}, ResizeFilter::Lanczos},
      {1300, 900, 1, {433, 300}, ResizeFilter::Bicubic},    {1024, 1024, 3, {720, 720}, ResizeFilter::Bicubic},
      {2000, 1501, 3, {1999, 1500}, ResizeFilter::Lanczos}, {1000, 1000, 3, {45, 44}, ResizeFilter::Lanczos},
      {64, 48, 3, {100, 75}, ResizeFilter::Lanczos},        {64, 48, 3, {100, 75}, ResizeFilter::Bicubic},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " x " + std::to_string(c.channels));
    for (unsigned seed : {1u, 2u, 1u}) {
      const Image8 image = noise<std::uint8_t>(c.width, c.height, c.channels, seed);
      ASSERT_EQ(resize(image, c.size, c.filter), scaled_in_one_pass(image, c.size, c.filter)) << seed;
    }
    // Samples of 0 and 255 only: the filter's overshoot is clipped at both ends.
    Image8 stark = noise<std::uint8_t>(c.width, c.height, c.channels, 5);
    for (auto& v : stark.data) v = v < 128 ? 0 : 255;
    ASSERT_EQ(resize(stark, c.size, c.filter), scaled_in_one_pass(stark, c.size, c.filter)) << "0 and 255 only";
  }
  // 16-bit samples go plane by plane.
  const Image16 plane = noise<std::uint16_t>(1500, 1000, 1, 4);
  EXPECT_EQ(resize(plane, {720, 480}), scaled_in_one_pass(plane, {720, 480}, ResizeFilter::Lanczos));
}

TEST(ThumbnailFollower, RowsFollowedInAnyNumberOfSlicesGiveThePreviewFrame) {
  // The image starts black and its rows are written after the follower is
  // made, a few at a time, as a decoder writes them; the scaler takes them in
  // as many slices as it is woken for. A slice fed twice, a row missed or a
  // tail taken from the wrong place would change the frame. Some shapes take
  // the followed path; a small image, a 25-fold reduction and a 3-row strip
  // are made by finish(). The same on a thread of its own and on the thread
  // that reports the rows.
  struct Case {
    int width, height;
  };
  const Case cases[] = {{2048, 1536}, {1201, 833}, {833, 1201}, {4000, 300}, {640, 480}, {18100, 300}, {1500, 3}};
  for (const Case& c : cases) {
    const Image8 source = noise<std::uint8_t>(c.width, c.height, 3, 5);
    const Image8 expected = thumbnail(source);
    for (const Following following : {Following::OwnThread, Following::ReportingThread})
      for (const int step : {1, 16, 100, 0}) {  // 0: every row written before finish() is called alone
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ", rows " + std::to_string(step) +
                     (following == Following::OwnThread ? ", own thread" : ", reporting thread"));
        Image8 image(c.width, c.height);
        ThumbnailFollower follower(image, 720, following);
        const int batch = step == 0 ? c.height : step;
        for (int y = 0; y < c.height; y += batch) {
          const int end = std::min(c.height, y + batch);
          std::copy(source.row(y), source.row(y) + (end - y) * source.row_size(), image.row(y));
          if (step != 0) follower.rows_ready(end);
        }
        ASSERT_EQ(follower.finish(), expected);
      }
  }
}

TEST(ThumbnailFollower, AFollowerAbandonedHalfWayStopsAndLeavesTheScalersSound) {
  const Image8 source = noise<std::uint8_t>(2048, 1536, 3, 9);
  Image8 image(2048, 1536);
  for (const Following following : {Following::OwnThread, Following::ReportingThread}) {
    ThumbnailFollower follower(image, 720, following);
    std::copy(source.row(0), source.row(700), image.row(0));
    follower.rows_ready(700);
  }
  // The next image of that size gets a scaler that works from its first row.
  EXPECT_EQ(thumbnail(source), scaled_in_one_pass(source, thumbnail_size(2048, 1536), ResizeFilter::Lanczos));
}

TEST(Resize, ImpossibleRequestsAreRefused) {
  EXPECT_THROW(resize(Image8(10, 10), {0, 5}), std::runtime_error);
  EXPECT_THROW(resize(Image8(10, 10, 2), {5, 5}), std::runtime_error);
  EXPECT_THROW(thumbnail(Image8()), std::runtime_error);
  EXPECT_THROW(thumbnail_size(0, 10), std::runtime_error);
}

}  // namespace
}  // namespace fathomly
