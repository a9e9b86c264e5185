// The folder scan's name handling: suffixes and kinds of arbitrary names.
#include <string>

#include "base/media_kind.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string name(reinterpret_cast<const char*>(data), size);
  if (name.find('\0') != std::string::npos) return 0;
  (void)fathomly::suffix_of(name);
  (void)fathomly::media_kind(name);
  return 0;
}
