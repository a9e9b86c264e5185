#include "media/video_signal.h"

#include <algorithm>
#include <initializer_list>

#include "base/errors.h"

namespace fathomly {

namespace {

// H.273 code points.
constexpr int kUnspecified = 2;
constexpr int kPrimariesBt2020 = 9;
constexpr int kTransferPq = TRANSFER_PQ;
constexpr int kTransferHlg = TRANSFER_HLG;
constexpr int kMatrixRgb = 0;
constexpr int kMatrixBt2020Ncl = 9;

bool one_of(int value, std::initializer_list<int> values) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

// What zscale (zimg) converts from, besides unspecified: BT.709, BT.470 B/G,
// BT.601, SMPTE 240M, BT.2020, DCI-P3, Display P3, EBU 3213.
bool known_primaries(int code) { return one_of(code, {1, 5, 6, 7, 9, 11, 12, 22}); }
// BT.709, BT.601, sRGB, BT.2020 (10 and 12 bits), PQ, HLG.
bool known_transfer(int code) { return one_of(code, {1, 6, 13, 14, 15, 16, 18}); }
// BT.709, BT.470 B/G, BT.601, SMPTE 240M, BT.2020 non-constant and constant luminance.
bool known_matrix(int code) { return one_of(code, {1, 5, 6, 7, 9, 10}); }

}  // namespace

VideoSignal classify_video(int bits, const VideoColor& color) {
  const bool hdr = color.transfer == kTransferPq || color.transfer == kTransferHlg;
  const bool wide = color.primaries == kPrimariesBt2020;
  if (!hdr && !wide && bits <= 8) return VideoSignal::Sdr8;
  if (bits > 12)
    throw ValueError(
        "This clip stores more than 12 bits per sample, as editing intermediates do; export it from the editor as "
        "10-bit HEVC or ProRes 422 and convert that copy.");
  const bool stated = [&] {
    for (const int code : {color.primaries, color.transfer, color.matrix})
      if (code != kUnspecified) return true;
    return false;
  }();
  // A description the conversion would have to guess at: codes it does not
  // know, RGB coefficients on YUV pictures, or an HDR curve with the
  // coefficients of standard-definition television.
  const bool unknown = (color.primaries != kUnspecified && !known_primaries(color.primaries)) ||
                       (color.transfer != kUnspecified && !known_transfer(color.transfer)) ||
                       (color.matrix != kUnspecified && !known_matrix(color.matrix));
  const bool contradictory = color.matrix == kMatrixRgb || (hdr && one_of(color.matrix, {5, 6}));
  if (stated && (unknown || contradictory))
    throw ValueError("This clip's color description is inconsistent (primaries " + std::to_string(color.primaries) +
                     ", transfer " + std::to_string(color.transfer) + ", matrix " + std::to_string(color.matrix) +
                     "), so its colors cannot be converted reliably; export it again from the camera's or the "
                     "editor's software with standard BT.709 or BT.2100 tags.");
  if (hdr || wide) return VideoSignal::Hdr;
  return VideoSignal::SdrDeep;
}

std::string sdr_conversion_filter(const VideoInfo& info) {
  if (info.signal != VideoSignal::Hdr) return {};
  const VideoColor& c = info.color;
  // Unstated parts of an HDR or BT.2020 description are BT.2100's.
  const int primaries = c.primaries == kUnspecified ? kPrimariesBt2020 : c.primaries;
  const int matrix = c.matrix == kUnspecified ? kMatrixBt2020Ncl : c.matrix;
  const int transfer = c.transfer == kUnspecified ? 14 : c.transfer;  // BT.2020 10-bit, an SDR curve
  const char* range = c.range == 2 ? "pc" : "tv";
  const bool hdr = transfer == kTransferPq || transfer == kTransferHlg;
  std::string chain = "zscale=tin=" + std::to_string(transfer) + ":pin=" + std::to_string(primaries) +
                      ":min=" + std::to_string(matrix) + ":rin=" + range + ":t=linear:npl=100,format=gbrpf32le," +
                      "zscale=p=bt709,";
  // Only HDR pictures go past the SDR white; a BT.2020 SDR picture only changes primaries.
  if (hdr) chain += "tonemap=tonemap=hable:desat=0,";
  chain += "zscale=t=bt709:m=bt709:r=pc,format=gbrp16le";
  return chain;
}

}  // namespace fathomly
