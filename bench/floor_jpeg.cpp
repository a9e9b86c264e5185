/*
 * Decodes a JPEG file with libjpeg into one packed RGB buffer, and encodes such a buffer back to a
 * JPEG at quality 95 with no chroma subsampling. Both directions use stdio file access and the
 * standard error manager. Each one creates its libjpeg object, runs it and destroys it before
 * closing the file.
 */
#include "bench/floor_jpeg.h"

#include <jpeglib.h>

#include <cstdio>  // jpeglib.h uses FILE and size_t without declaring them
#include <stdexcept>
#include <string>

namespace fathomly::bench {

FloorPixels floor_decode_jpeg(const std::filesystem::path& source) {
  std::FILE* in = std::fopen(source.c_str(), "rb");
  if (!in) throw std::runtime_error("Cannot open " + source.string());
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_stdio_src(&d, in);
  jpeg_read_header(&d, TRUE);
  // Set after the header is read and before decompression starts, so any source colour space comes
  // out as 3 bytes per pixel, matching the stride.
  d.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d);
  FloorPixels out;
  out.width = d.output_width;
  out.height = d.output_height;
  const std::size_t stride = static_cast<std::size_t>(out.width) * 3;
  out.rgb.resize(stride * out.height);
  while (d.output_scanline < d.output_height) {
    JSAMPROW rows[16];
    JDIMENSION n = 0;
    // Up to 16 row pointers per call, fewer on the last batch. The outer loop restarts from
    // output_scanline, so a call that returns fewer rows is simply continued.
    for (; n < 16 && d.output_scanline + n < d.output_height; ++n)
      rows[n] = out.rgb.data() + (d.output_scanline + n) * stride;
    jpeg_read_scanlines(&d, rows, n);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  std::fclose(in);
  return out;
}

void floor_encode_jpeg(const FloorPixels& pixels, const std::filesystem::path& target) {
  std::FILE* out = std::fopen(target.c_str(), "wb");
  if (!out) throw std::runtime_error("Cannot write " + target.string());
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, out);
  c.image_width = pixels.width;
  c.image_height = pixels.height;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  // Set after jpeg_set_defaults, which would otherwise subsample chroma, so every component is
  // sampled 1×1.
  for (int i = 0; i < 3; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;  // 4:4:4
  jpeg_start_compress(&c, TRUE);
  const std::size_t stride = static_cast<std::size_t>(pixels.width) * 3;
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<std::uint8_t*>(pixels.rgb.data()) + c.next_scanline * stride;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::fclose(out);
}

}  // namespace fathomly::bench
