#include "tests/support/reports.h"

#include <string>

#include "tests/support/test_support.h"

namespace fathomly::testing {

Json without_times(const std::filesystem::path& output) {
  Json report = Json::parse(read_file(output / "report.json"));
  std::erase_if(report.as_object(), [](const auto& m) { return m.first == "started" || m.first == "finished"; });
  const std::string prefix = output.string();
  const auto relative = [&](Json& value) {
    std::string text = value.as_string();
    if (text.rfind(prefix, 0) == 0) text = "<output>" + text.substr(prefix.size());
    value = Json(text);
  };
  relative(report["output"]);
  for (Json& entry : report["files"].as_array())
    if (entry.contains("output")) relative(entry["output"]);
  return report;
}

}  // namespace fathomly::testing
