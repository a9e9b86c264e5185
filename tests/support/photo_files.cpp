/*
 * Writes photo fixtures in JPEG, PNG, TIFF and WebP through each format's reference library, and
 * reads files back as raw bytes or as decoded pixels. Each encoder takes the samples plus a spec
 * struct whose empty fields leave that feature out. ICC, EXIF and format-specific extras go where
 * that format stores them. JPEG, PNG and WebP return a byte vector, while TIFF is written straight
 * to a path because libtiff opens the file itself.
 */
#include "tests/support/photo_files.h"

#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

namespace fathomly::fixtures {

void write_bytes(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // The stream's failure state covers both a file that cannot be opened and a short write.
  if (!out) throw std::runtime_error("fixture write failed");
}

Bytes read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses keep this a variable rather than a function declaration; a file that
  // cannot be opened gives an empty vector.
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Bytes jpeg_bytes(const Image8& image, const JpegSpec& spec) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // libjpeg allocates the output buffer and grows it as it writes; the bytes are copied out, and
  // the buffer is released with std::free after the compressor is destroyed.
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(image.width);
  cinfo.image_height = static_cast<JDIMENSION>(image.height);
  cinfo.input_components = image.channels;
  cinfo.in_color_space = spec.input;
  // jpeg_set_defaults reads in_color_space, so that field must be set first.
  jpeg_set_defaults(&cinfo);
  if (spec.input == JCS_CMYK) {
    // CMYK input is stored as CMYK, and the Adobe APP14 marker is written only when the spec asks
    // for it.
    jpeg_set_colorspace(&cinfo, JCS_CMYK);
    cinfo.write_Adobe_marker = spec.adobe_marker ? TRUE : FALSE;
  }
  jpeg_set_quality(&cinfo, spec.quality, TRUE);
  if (spec.progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  // Markers can be written only between jpeg_start_compress and the first scanline, so EXIF goes
  // here as an APP1 marker carrying spec.exif unchanged, prefix included.
  if (!spec.exif.empty())
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, spec.exif.data(), static_cast<unsigned>(spec.exif.size()));
  // libjpeg splits the profile over as many APP2 markers as it needs.
  if (!spec.icc.empty()) jpeg_write_icc_profile(&cinfo, spec.icc.data(), static_cast<unsigned>(spec.icc.size()));
  std::vector<JSAMPROW> rows(static_cast<std::size_t>(image.height));
  for (int y = 0; y < image.height; ++y) rows[y] = const_cast<JSAMPROW>(image.row(y));
  // jpeg_write_scanlines may accept fewer rows than offered, so the loop resumes from
  // next_scanline until every row is in.
  while (cinfo.next_scanline < cinfo.image_height)
    jpeg_write_scanlines(&cinfo, rows.data() + cinfo.next_scanline, cinfo.image_height - cinfo.next_scanline);
  jpeg_finish_compress(&cinfo);
  Bytes bytes(buffer, buffer + size);
  jpeg_destroy_compress(&cinfo);
  std::free(buffer);
  return bytes;
}

Bytes png_bytes(int width, int height, std::span<const std::uint8_t> samples, const PngSpec& spec) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  Bytes out;
  // Output goes through a callback that appends every chunk to `out`; the flush callback is null.
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t length) {
        auto* o = static_cast<Bytes*>(png_get_io_ptr(p));
        o->insert(o->end(), data, data + length);
      },
      nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), spec.bit_depth,
               spec.color_type, spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Palette and palette alpha are set only when given, while a key color sets tRNS without a
  // palette, for gray or RGB images.
  if (!spec.palette.empty()) png_set_PLTE(png, info, spec.palette.data(), static_cast<int>(spec.palette.size()));
  if (!spec.palette_alpha.empty())
    png_set_tRNS(png, info, spec.palette_alpha.data(), static_cast<int>(spec.palette_alpha.size()), nullptr);
  if (spec.key) {
    png_color_16 key = *spec.key;
    png_set_tRNS(png, info, nullptr, 0, &key);
  }
  if (!spec.icc.empty())
    png_set_iCCP(png, info, "profile", PNG_COMPRESSION_TYPE_BASE, spec.icc.data(),
                 static_cast<png_uint_32>(spec.icc.size()));
  if (!spec.exif.empty())
    png_set_eXIf_1(png, info, static_cast<png_uint_32>(spec.exif.size()), const_cast<png_bytep>(spec.exif.data()));
  std::string text_value;
  png_text text{};
  // EXIF is also stored as a zTXt chunk keyed "Raw profile type exif". Its text is a newline,
  // "exif", a newline, the byte count and a newline, followed by lowercase hex with a line break
  // after every 36 bytes, so a 40-byte block gets one break, after its 72nd hex digit.
  if (!spec.exif_text.empty()) {
    static const char digits[] = "0123456789abcdef";
    text_value = "\nexif\n" + std::to_string(spec.exif_text.size()) + "\n";
    for (std::size_t i = 0; i < spec.exif_text.size(); ++i) {
      text_value += digits[spec.exif_text[i] >> 4];
      text_value += digits[spec.exif_text[i] & 15];
      if (i % 36 == 35) text_value += '\n';
    }
    text.compression = PNG_TEXT_COMPRESSION_zTXt;
    text.key = const_cast<char*>("Raw profile type exif");
    text.text = text_value.data();
    text.text_length = text_value.size();
    png_set_text(png, info, &text, 1);
  }
  // png_write_info writes the header chunks, so the acTL chunk written next lands before the image
  // data.
  png_write_info(png, info);
  if (spec.animation_frames) {
    // The frame count is stored big-endian with only its low byte used, followed by a play count
    // of zero.
    png_byte actl[8] = {0, 0, 0, static_cast<png_byte>(spec.animation_frames), 0, 0, 0, 0};
    png_write_chunk(png, reinterpret_cast<png_const_bytep>("acTL"), actl, 8);
  }
  // Returns 7 for Adam7 and 1 otherwise; every pass hands libpng every row, and libpng picks out
  // the pixels that belong to that pass.
  const int passes = png_set_interlace_handling(png);
  // The row size follows the width, bit depth and color type from the IHDR, so `samples` must hold
  // height rows of exactly that many bytes.
  const std::size_t row = png_get_rowbytes(png, info);
  for (int pass = 0; pass < passes; ++pass)
    for (int y = 0; y < height; ++y) png_write_row(png, samples.data() + row * static_cast<std::size_t>(y));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

Bytes png_rgb(const Image8& image, PngSpec spec) {
  // Forces 8-bit RGB whatever the spec says, so `image` is taken to have 3 channels.
  spec.color_type = PNG_COLOR_TYPE_RGB;
  spec.bit_depth = 8;
  return png_bytes(image.width, image.height, image.data, spec);
}

Image8 decode_png(const std::filesystem::path& path, int channels) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  const std::string name = path.string();
  if (!png_image_begin_read_from_file(&image, name.c_str()))
    throw std::runtime_error("libpng could not read " + name + ": " + image.message);
  // A value of 4 asks for RGBA and any other value for RGB, at 8 bits per sample whatever the file
  // stores; a stride of 0 means rows packed back to back.
  image.format = channels == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  Image8 out(static_cast<int>(image.width), static_cast<int>(image.height), channels);
  if (!png_image_finish_read(&image, nullptr, out.data.data(), 0, nullptr))
    throw std::runtime_error("libpng could not read " + name + ": " + image.message);
  return out;
}

void write_tiff(const std::filesystem::path& path, int width, int height, std::span<const std::uint8_t> samples,
                const TiffSpec& spec) {
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  if (!tiff) throw std::runtime_error("fixture tiff open failed");
  // Samples under 8 bits count as one byte in the per-pixel math: 16 bits gives 2, and 1 bit gives
  // 1.
  const int bytes_per_sample = spec.bits / 8 > 0 ? spec.bits / 8 : 1;
  // Each pass sets every field afresh and fills one image, and TIFFWriteDirectory closes it so
  // that the next page starts a new directory.
  for (int page = 0; page < spec.pages; ++page) {
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, spec.bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, spec.samples);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, spec.photometric);
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, spec.sample_format);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, spec.compression);
    // JPEG-compressed YCbCr is written from RGB samples, as cameras and
    // scanners write it.
    if (spec.photometric == PHOTOMETRIC_YCBCR && spec.compression == COMPRESSION_JPEG)
      TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, spec.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    if (spec.tile) {
      TIFFSetField(tiff, TIFFTAG_TILEWIDTH, spec.tile);
      TIFFSetField(tiff, TIFFTAG_TILELENGTH, spec.tile);
    } else {
      TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 16);
    }
    if (spec.extra_alpha) {
      std::uint16_t extra[1] = {static_cast<std::uint16_t>(spec.extra_alpha)};
      TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    if (spec.orientation) TIFFSetField(tiff, TIFFTAG_ORIENTATION, spec.orientation);
    if (!spec.icc.empty())
      TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(spec.icc.size()), spec.icc.data());
    if (!spec.colormap.empty()) {
      // spec.colormap holds all the reds, then all the greens, then all the blues, each taking a
      // third of its length.
      const std::size_t n = spec.colormap.size() / 3;
      TIFFSetField(tiff, TIFFTAG_COLORMAP, spec.colormap.data(), spec.colormap.data() + n,
                   spec.colormap.data() + 2 * n);
    }
    // Only multi-page files mark each directory as a page and store its number, counted from 0,
    // together with the total.
    if (spec.pages > 1) {
      TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
      TIFFSetField(tiff, TIFFTAG_PAGENUMBER, page, spec.pages);
    }
    // `samples` always holds chunky rows of row_bytes each; the planar branches below gather one
    // sample from each pixel.
    const std::size_t pixel_bytes = static_cast<std::size_t>(spec.samples) * bytes_per_sample;
    // Samples under 8 bits are packed, each row starting on a byte.
    const std::size_t row_bytes = spec.bits < 8 ? (static_cast<std::size_t>(width) * spec.samples * spec.bits + 7) / 8
                                                : static_cast<std::size_t>(width) * pixel_bytes;
    if (spec.tile) {
      // Each tile holds tile x tile pixels of one plane (or of all samples
      // when chunky); parts beyond the image stay zero.
      const int planes = spec.planar ? spec.samples : 1;
      const std::size_t per_pixel = spec.planar ? bytes_per_sample : pixel_bytes;
      for (int plane = 0; plane < planes; ++plane)
        for (int ty = 0; ty < height; ty += spec.tile)
          for (int tx = 0; tx < width; tx += spec.tile) {
            // Edge tiles are zero beyond the image, so a 20-pixel width with 16-pixel tiles writes
            // two tiles across, the second holding 4 real columns.
            Bytes tile(static_cast<std::size_t>(spec.tile) * spec.tile * per_pixel, 0);
            for (int y = ty; y < std::min(height, ty + spec.tile); ++y)
              for (int x = tx; x < std::min(width, tx + spec.tile); ++x)
                for (std::size_t b = 0; b < per_pixel; ++b)
                  tile[(static_cast<std::size_t>(y - ty) * spec.tile + (x - tx)) * per_pixel + b] =
                      samples[row_bytes * y + static_cast<std::size_t>(x) * pixel_bytes +
                              (spec.planar ? static_cast<std::size_t>(plane) * bytes_per_sample : 0) + b];
            // tx and ty are the pixel coordinates of the tile's corner; the last argument picks
            // the plane, which is 0 when chunky.
            TIFFWriteTile(tiff, tile.data(), static_cast<std::uint32_t>(tx), static_cast<std::uint32_t>(ty), 0,
                          static_cast<std::uint16_t>(plane));
          }
    } else if (!spec.planar) {
      for (int y = 0; y < height; ++y) {
        // Each row is copied into its own buffer, as TIFFWriteScanline takes a non-const pointer.
        Bytes row(samples.begin() + static_cast<std::ptrdiff_t>(row_bytes * y),
                  samples.begin() + static_cast<std::ptrdiff_t>(row_bytes * (y + 1)));
        TIFFWriteScanline(tiff, row.data(), static_cast<std::uint32_t>(y), 0);
      }
    } else {
      // Samples form the outer loop, so each plane's rows go out in order, plane 0 before plane 1.
      for (int s = 0; s < spec.samples; ++s)
        for (int y = 0; y < height; ++y) {
          Bytes row(static_cast<std::size_t>(width) * bytes_per_sample);
          for (int x = 0; x < width; ++x)
            for (int b = 0; b < bytes_per_sample; ++b)
              row[static_cast<std::size_t>(x) * bytes_per_sample + b] =
                  samples[row_bytes * y + static_cast<std::size_t>(x) * pixel_bytes + s * bytes_per_sample + b];
          TIFFWriteScanline(tiff, row.data(), static_cast<std::uint32_t>(y), static_cast<std::uint16_t>(s));
        }
    }
    TIFFWriteDirectory(tiff);
  }
  TIFFClose(tiff);
}

Bytes webp_bytes(const Image8& image, const WebpSpec& spec) {
  WebPData assembled{};
  // More than one frame builds an animation; a single frame is encoded on its own.
  if (spec.frames > 1) {
    WebPAnimEncoderOptions options;
    WebPAnimEncoderOptionsInit(&options);
    WebPAnimEncoder* encoder = WebPAnimEncoderNew(image.width, image.height, &options);
    WebPConfig config;
    WebPConfigInit(&config);
    // Each frame is lossless, and the timestamps run 0, 100, 200 milliseconds, one step per frame.
    config.lossless = 1;
    for (int f = 0; f < spec.frames; ++f) {
      WebPPicture picture;
      WebPPictureInit(&picture);
      picture.use_argb = 1;
      picture.width = image.width;
      picture.height = image.height;
      Image8 frame = image;
      // Frame f shifts every sample by 40 * f, wrapping modulo 256 so that the frames differ: a
      // sample of 230 becomes 14 in frame 1.
      for (auto& v : frame.data) v = static_cast<std::uint8_t>(v + 40 * f);
      if (image.channels == 4)
        WebPPictureImportRGBA(&picture, frame.data.data(), static_cast<int>(frame.row_size()));
      else
        WebPPictureImportRGB(&picture, frame.data.data(), static_cast<int>(frame.row_size()));
      WebPAnimEncoderAdd(encoder, &picture, f * 100, &config);
      WebPPictureFree(&picture);
    }
    // The closing null picture at frames * 100 sets the length of the last frame.
    WebPAnimEncoderAdd(encoder, nullptr, spec.frames * 100, nullptr);
    WebPAnimEncoderAssemble(encoder, &assembled);
    WebPAnimEncoderDelete(encoder);
  } else {
    // Lossless and exact: the colors under transparent pixels are kept.
    WebPConfig config;
    WebPConfigInit(&config);
    config.lossless = 1;
    config.exact = 1;
    WebPPicture picture;
    WebPPictureInit(&picture);
    picture.use_argb = 1;
    picture.width = image.width;
    picture.height = image.height;
    if (image.channels == 4)
      WebPPictureImportRGBA(&picture, image.data.data(), static_cast<int>(image.row_size()));
    else
      WebPPictureImportRGB(&picture, image.data.data(), static_cast<int>(image.row_size()));
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    // The encoder streams into a growing memory buffer, which `assembled` then borrows.
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    WebPEncode(&config, &picture);
    WebPPictureFree(&picture);
    assembled.bytes = writer.mem;
    assembled.size = writer.size;
  }
  Bytes result;
  // Without ICC or EXIF the encoded bytes are returned as they are; otherwise a mux takes a copy,
  // adds the ICCP and EXIF chunks and rebuilds the container.
  if (spec.icc.empty() && spec.exif.empty()) {
    result.assign(assembled.bytes, assembled.bytes + assembled.size);
  } else {
    WebPMux* mux = WebPMuxCreate(&assembled, 1);
    if (!spec.icc.empty()) {
      WebPData chunk{spec.icc.data(), spec.icc.size()};
      WebPMuxSetChunk(mux, "ICCP", &chunk, 1);
    }
    if (!spec.exif.empty()) {
      WebPData chunk{spec.exif.data(), spec.exif.size()};
      WebPMuxSetChunk(mux, "EXIF", &chunk, 1);
    }
    WebPData out{};
    WebPMuxAssemble(mux, &out);
    result.assign(out.bytes, out.bytes + out.size);
    WebPDataClear(&out);
    WebPMuxDelete(mux);
  }
  // The two paths own `assembled` differently: the animation's bytes are released with
  // WebPDataClear and the memory writer's with WebPFree.
  if (spec.frames > 1)
    WebPDataClear(&assembled);
  else
    WebPFree(const_cast<std::uint8_t*>(assembled.bytes));
  return result;
}

}  // namespace fathomly::fixtures
