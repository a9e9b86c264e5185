/*
 * Encodes a test picture into HEIC or AVIF bytes through libheif. The 16-bit overload copies RGB
 * and the optional alpha into one interleaved libheif plane, attaches color boxes and metadata,
 * encodes, and then serializes the context into a byte vector through a writer callback. The 8-bit
 * overload widens its samples and hands them to the 16-bit one. Each libheif status goes through
 * check, which turns a failure into an exception, and the catch block frees whichever libheif
 * objects exist before rethrowing.
 */
#include "tests/support/heif_files.h"

#include <libheif/heif.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace fathomly::fixtures {

namespace {

// Throws std::runtime_error labelled with `what` and libheif's message for any status other than
// heif_error_Ok, so a failed step stops the fixture instead of yielding a partial file.
void check(heif_error error, const char* what) {
  if (error.code != heif_error_Ok) throw std::runtime_error(std::string(what) + ": " + error.message);
}

// Writer callback for heif_context_write: userdata is the output Bytes, and each chunk libheif
// hands over is appended to its end.
heif_error write_bytes(heif_context*, const void* data, size_t size, void* userdata) {
  auto* out = static_cast<Bytes*>(userdata);
  const auto* p = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), p, p + size);
  return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

}  // namespace

Bytes heif_bytes(const Image16& rgb, const std::optional<Image16>& alpha, const HeifSpec& spec) {
  heif_context* context = heif_context_alloc();
  heif_image* image = nullptr;
  heif_encoder* encoder = nullptr;
  heif_encoding_options* options = heif_encoding_options_alloc();
  Bytes out;
  try {
    // Above 8 bits each sample takes two bytes, little-endian, in an RRGGBB or RRGGBBAA layout; at
    // 8 bits it takes one byte, in RGB or RGBA.
    const bool wide = spec.bits > 8;
    const bool with_alpha = alpha.has_value();
    const heif_chroma chroma =
        wide ? (with_alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
             : (with_alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    check(heif_image_create(rgb.width, rgb.height, heif_colorspace_RGB, chroma, &image), "create");
    check(heif_image_add_plane(image, heif_channel_interleaved, rgb.width, rgb.height, spec.bits), "plane");
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    const int channels = with_alpha ? 4 : 3;
    for (int y = 0; y < rgb.height; ++y) {
      // Rows start at multiples of the stride libheif reports, which may be wider than the width
      // times the sample size.
      std::uint8_t* row = plane + static_cast<std::size_t>(y) * stride;
      for (int x = 0; x < rgb.width; ++x)
        for (int c = 0; c < channels; ++c) {
          // Channels 0 to 2 come from rgb and channel 3 from the one-channel alpha image.
          const std::uint16_t v16 = c < 3 ? rgb.at(y, x, c) : alpha->at(y, x);
          const std::size_t at = static_cast<std::size_t>(x) * channels + c;
          if (wide) {
            // For 10 bits, 0xFFFF >> 6 gives 1023, and the low byte is stored first.
            const std::uint16_t v = static_cast<std::uint16_t>(v16 >> (16 - spec.bits));
            row[at * 2] = static_cast<std::uint8_t>(v & 0xFF);
            row[at * 2 + 1] = static_cast<std::uint8_t>(v >> 8);
          } else {
            // At 8 bits only the high byte survives, so 0xABCD becomes 0xAB.
            row[at] = static_cast<std::uint8_t>(v16 >> 8);
          }
        }
    }
    if (!spec.icc.empty())
      check(heif_image_set_raw_color_profile(image, "prof", spec.icc.data(), spec.icc.size()), "icc");
    heif_color_profile_nclx* nclx = nullptr;
    if (spec.nclx) {
      nclx = heif_nclx_color_profile_alloc();
      check(heif_nclx_color_profile_set_color_primaries(nclx, static_cast<std::uint16_t>(spec.nclx->primaries)), "cp");
      check(heif_nclx_color_profile_set_transfer_characteristics(nclx, static_cast<std::uint16_t>(spec.nclx->transfer)),
            "tc");
      check(heif_nclx_color_profile_set_matrix_coefficients(nclx, static_cast<std::uint16_t>(spec.nclx->matrix)), "mc");
      nclx->full_range_flag = spec.nclx->full_range ? 1 : 0;
      check(heif_image_set_nclx_color_profile(image, nclx), "nclx");
      // The output options point at the same profile object, so it must outlive the encode call.
      options->output_nclx_profile = nclx;
    }
    check(
        heif_context_get_encoder_for_format(context, spec.av1 ? heif_compression_AV1 : heif_compression_HEVC, &encoder),
        "encoder");
    check(heif_encoder_set_lossy_quality(encoder, spec.quality), "quality");
    options->image_orientation = static_cast<heif_orientation>(spec.orientation);
    options->save_two_colr_boxes_when_ICC_and_nclx_available = 1;
    options->macOS_compatibility_workaround_no_nclx_profile = 0;  // write the nclx box even for RGB input
    heif_image_handle* handle = nullptr;
    // The encode status is held rather than checked at once, so nclx is freed on success and on
    // failure alike before check can throw.
    const heif_error encoded = heif_context_encode_image(context, image, encoder, options, &handle);
    if (nclx) heif_nclx_color_profile_free(nclx);
    check(encoded, "encode");
    if (!spec.exif.empty()) {
      Bytes exif = spec.exif;
      // The "Exif\0\0" prefix is dropped when present, so libheif receives the TIFF structure
      // alone; a block shorter than 6 bytes passes unchanged.
      if (exif.size() >= 6 && std::memcmp(exif.data(), "Exif\0\0", 6) == 0) exif.erase(exif.begin(), exif.begin() + 6);
      check(heif_context_add_exif_metadata(context, handle, exif.data(), static_cast<int>(exif.size())), "exif");
    }
    if (!spec.xmp.empty())
      check(heif_context_add_XMP_metadata(context, handle, spec.xmp.data(), static_cast<int>(spec.xmp.size())), "xmp");
    heif_image_handle_release(handle);
    heif_writer writer{1, write_bytes};
    check(heif_context_write(context, &writer, &out), "write");
  } catch (...) {
    heif_encoding_options_free(options);
    if (encoder) heif_encoder_release(encoder);
    if (image) heif_image_release(image);
    heif_context_free(context);
    throw;
  }
  heif_encoding_options_free(options);
  heif_encoder_release(encoder);
  heif_image_release(image);
  heif_context_free(context);
  return out;
}

Bytes heif_bytes(const Image8& rgb, const HeifSpec& spec) {
  Image16 wide(rgb.width, rgb.height, 3);
  // Multiplying by 257 spreads 0..255 over 0..65535: 128 becomes 32896, which the 8-bit path
  // shifts back to 128 and a 10-bit path turns into 514.
  for (std::size_t i = 0; i < rgb.data.size(); ++i) wide.data[i] = static_cast<std::uint16_t>(rgb.data[i] * 257);
  return heif_bytes(wide, std::nullopt, spec);
}

}  // namespace fathomly::fixtures
