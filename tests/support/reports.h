#pragma once
// Written reports as the tests compare them.
#include <filesystem>

#include "engine/json.h"

namespace fathomly::testing {

// The report.json in `output` without its times ("started", "finished"), with
// the output folder written as "<output>" wherever a path starts with it.
Json without_times(const std::filesystem::path& output);

}  // namespace fathomly::testing
