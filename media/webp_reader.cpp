/*
 * Reads a WebP held in memory in two stages. The constructor parses the container for the canvas
 * size, the frame count, the first ICCP, EXIF and XMP chunks, and the alpha flag. decode() then
 * turns the bitstream into pixels sized by that header. The reader keeps only a span of the bytes,
 * so they must stay alive until decode() has returned.
 */
#include "media/webp_reader.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "media/image_limits.h"

namespace fathomly {

namespace {

// Maps a libwebp status to a sentence for the user; any status not listed, VP8_STATUS_OK included,
// gets the generic one.
std::string status_text(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY:
      return "Not enough memory to decode this WebP image.";
    case VP8_STATUS_INVALID_PARAM:
      return "The WebP decoder was given invalid parameters.";
    case VP8_STATUS_BITSTREAM_ERROR:
      return "The WebP image data is damaged.";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return "This WebP image uses a feature the decoder does not support.";
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return "The WebP file ends before its image data is complete.";
    default:
      return "The WebP image could not be decoded.";
  }
}

struct DemuxDeleter {
  void operator()(WebPDemuxer* demux) const { WebPDemuxDelete(demux); }
};

}  // namespace

WebpReader::WebpReader(std::span<const std::uint8_t> file) : file_(file) {
  const WebPData data{file.data(), file.size()};
  std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemux(&data));
  if (!demux) throw std::runtime_error("The WebP file is damaged or incomplete.");
  header_.width = static_cast<int>(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH));
  header_.height = static_cast<int>(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT));
  header_.frames = static_cast<int>(WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT));
  WebPChunkIterator chunk;
  // Index 1 asks for the first chunk of that kind; its bytes are copied into the header before the
  // iterator is released.
  if (WebPDemuxGetChunk(demux.get(), "ICCP", 1, &chunk)) {
    header_.icc.assign(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
    WebPDemuxReleaseChunkIterator(&chunk);
  }
  if (WebPDemuxGetChunk(demux.get(), "EXIF", 1, &chunk)) {
    header_.exif.assign(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
    WebPDemuxReleaseChunkIterator(&chunk);
  }
  if (WebPDemuxGetChunk(demux.get(), "XMP ", 1, &chunk)) {
    header_.xmp.assign(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
    WebPDemuxReleaseChunkIterator(&chunk);
  }
  // The alpha flag comes from the bitstream features, not the demuxer, and a failure here rejects
  // the file even though its container parsed.
  WebPBitstreamFeatures features;
  const VP8StatusCode status = WebPGetFeatures(file.data(), file.size(), &features);
  if (status != VP8_STATUS_OK) throw std::runtime_error(status_text(status));
  header_.has_alpha = features.has_alpha != 0;
}

WebpPixels WebpReader::decode() const {
  check_declared_size(header_.width, header_.height);
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) throw std::runtime_error("The WebP decoder could not be started.");
  WebpPixels out;
  const int w = header_.width, h = header_.height;
  Image8 buffer(w, h, header_.has_alpha ? 4 : 3);
  config.output.colorspace = header_.has_alpha ? MODE_RGBA : MODE_RGB;
  // The decoder writes straight into buffer, knowing its row size and byte count, so no second
  // copy is made; MODE_RGB and MODE_RGBA are not premultiplied.
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = buffer.data.data();
  config.output.u.RGBA.stride = static_cast<int>(buffer.row_size());
  config.output.u.RGBA.size = buffer.data.size();
  const VP8StatusCode status = WebPDecode(file_.data(), file_.size(), &config);
  // With external memory this leaves buffer itself alone; it runs before the status check so both
  // paths release what the decoder held.
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) throw std::runtime_error(status_text(status));
  if (config.output.width != w || config.output.height != h)
    throw std::runtime_error("The WebP image size differs from its container's; the file is damaged.");
  if (!header_.has_alpha) {
    out.rgb = std::move(buffer);
    return out;
  }
  out.rgb = Image8(w, h, 3);
  out.alpha = Image8(w, h, 1);
  // Splits the interleaved RGBA rows: pixel 2, for example, takes rgb bytes 6 to 8 from buffer
  // bytes 8 to 10 and its alpha from byte 11.
  for (std::size_t i = 0; i < buffer.pixel_count(); ++i) {
    out.rgb.data[i * 3] = buffer.data[i * 4];
    out.rgb.data[i * 3 + 1] = buffer.data[i * 4 + 1];
    out.rgb.data[i * 3 + 2] = buffer.data[i * 4 + 2];
    out.alpha->data[i] = buffer.data[i * 4 + 3];
  }
  return out;
}

}  // namespace fathomly
