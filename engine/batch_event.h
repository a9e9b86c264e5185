#pragma once
#include <filesystem>
#include <functional>
#include <string>

#include "engine/file_status.h"

namespace fathomly {

// One progress report of a batch conversion.
struct BatchEvent {
  int index = 0;        // position of the file in the batch, from 0
  double fraction = 0;  // progress within this file, 0..1
  int total = 0;        // number of files in the batch
  std::string message;
  FileStatus status = FileStatus::Working;
  std::filesystem::path output;  // the output folder
};

using BatchProgress = std::function<void(const BatchEvent&)>;

}  // namespace fathomly
