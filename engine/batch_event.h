#pragma once
#include <functional>
#include <string>

namespace fathomly {

// One progress report of a batch conversion.
struct BatchEvent {
  int index = 0;         // position of the file in the batch, from 0
  double fraction = 0;   // progress within this file, 0..1
  int total = 0;         // number of files in the batch
  std::string message;
  std::string status;    // "working", "done", "error" or "cancelled"
  std::string output;    // the output folder path
};

using BatchProgress = std::function<void(const BatchEvent&)>;

}  // namespace fathomly
