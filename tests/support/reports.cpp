/*
 * Loads a run's report.json in a form tests can compare across runs, and checks JSON member names
 * and leftover engine work entries in a folder tree.
 */
#include "tests/support/reports.h"

#include <string>

#include "engine/work_folder.h"
#include "tests/support/test_support.h"

namespace fathomly::testing {

Json without_times(const std::filesystem::path& output) {
  Json report = Json::parse(read_file(output / "report.json"));
  // Only top-level members go; nested "started" or "finished" keys stay.
  std::erase_if(report.as_object(), [](const auto& m) { return m.first == "started" || m.first == "finished"; });
  const std::string prefix = output.string();
  const auto relative = [&](Json& value) {
    std::string text = value.as_string();
    // A prefix test: with output /tmp/x, "/tmp/x/a.jpg" becomes "<output>/a.jpg"; other strings
    // stay unchanged.
    if (text.rfind(prefix, 0) == 0) text = "<output>" + text.substr(prefix.size());
    value = Json(text);
  };
  relative(report["output"]);
  for (Json& entry : report["files"].as_array())
    if (entry.contains("output")) relative(entry["output"]);
  return report;
}

}  // namespace fathomly::testing

namespace fathomly::testing {

std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& member : object.as_object()) keys.push_back(member.first);
  return keys;
}

bool has_work_entry(const std::filesystem::path& folder) {
  // Only names below folder are tested, never the name of folder itself.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (is_work_entry(entry.path().filename().string())) return true;
  return false;
}

}  // namespace fathomly::testing
