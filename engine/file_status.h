#pragma once

namespace fathomly {

// Where one file of a batch stands: Working while in progress, then exactly one
// of the three final states.
enum class FileStatus { Working, Done, Error, Cancelled };

}  // namespace fathomly
