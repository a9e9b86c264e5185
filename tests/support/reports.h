#pragma once
// Written reports as the tests compare them.
#include <filesystem>
#include <string>
#include <vector>

#include "engine/json.h"

namespace fathomly::testing {

// The report.json in `output` without its times ("started", "finished"), with
// the output folder written as "<output>" wherever a path starts with it.
Json without_times(const std::filesystem::path& output);

// The member names of a JSON object, in their order.
std::vector<std::string> keys_of(const Json& object);

// Whether `folder` or any folder below it holds one of the engine's temporary
// entries (is_work_entry): what a finished, failed or cancelled step must not leave.
bool has_work_entry(const std::filesystem::path& folder);

}  // namespace fathomly::testing
