// The JSON text form of the report and the verdict: any bytes in a name or a
// message give text that a strict JSON reader accepts, reading back as the same
// text when the bytes are UTF-8; reals read back as the same double.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "engine/json.h"

namespace {

bool is_utf8(const std::string& text) {
  try {
    (void)nlohmann::json(text).dump();  // throws type_error 316 on invalid UTF-8
    return true;
  } catch (const nlohmann::json::type_error&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using fathomly::Json;
  // The first 8 bytes are a double; the rest is split at the first zero byte into a key and a value.
  double real = 0.0;
  if (size >= sizeof real) {
    std::memcpy(&real, data, sizeof real);
    data += sizeof real;
    size -= sizeof real;
  }
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = bytes.find('\0');
  const std::string key = cut == std::string::npos ? bytes : bytes.substr(0, cut);
  const std::string value = cut == std::string::npos ? std::string() : bytes.substr(cut + 1);

  Json doc = Json::object();
  doc["name"] = Json(value);
  // The key in an object of its own, so that it never replaces the members read back below.
  doc["keys"] =
      Json(Json::Object{{key, Json(Json::Array{Json(value), Json(real), Json(static_cast<std::int64_t>(size))})}});
  doc["real"] = Json(real);

  for (const char* line_end : {"\n", "\r\n"}) {
    const std::string text = doc.dump(line_end);
    for (unsigned char c : text)
      if (c >= 0x80) std::abort();  // the text form is ASCII only
    nlohmann::json parsed;
    try {
      parsed = nlohmann::json::parse(text);  // strict: lone surrogates, control characters and bad numbers fail
    } catch (const nlohmann::json::exception&) {
      std::abort();
    }
    if (is_utf8(value) && parsed["name"].get<std::string>() != value) std::abort();
    if (std::isfinite(real)) {
      const double back = parsed["real"].get<double>();
      if (back != real || std::signbit(back) != std::signbit(real)) std::abort();
    } else if (!parsed["real"].is_null()) {
      std::abort();
    }
  }
  return 0;
}
