#include "engine/json.h"

namespace fathomly {

std::string Json::platform_line_end() {
#ifdef _WIN32
  return "\r\n";
#else
  return "\n";
#endif
}

}  // namespace fathomly
