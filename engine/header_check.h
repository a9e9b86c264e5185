#pragma once
// Telling, before a conversion, which listed files will fail: each file's
// header is read as its loader's first step reads it (the video probe for a
// video), never its body.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/cancel.h"

namespace fathomly {

// Why a file cannot be converted, in short.
enum class HeaderIssue {
  Empty,        // the file holds no bytes
  Unsupported,  // its content is not a photo or video this version reads
  Unreadable,   // the system refused it (not a regular file, no permission, gone)
};

// "Empty", "Unsupported", "Unreadable": the file list's short status.
const std::string& to_text(HeaderIssue issue);

struct HeaderProblem {
  HeaderIssue issue;
  std::string reason;  // the loader's own sentence: "The file is empty.", ...
};

// Whether `file` gets past its loader's first step. A FIFO, socket or device
// is refused without being opened for reading; a RAW file is identified as
// load_raw identifies it. Nothing when the file looks convertible. Fails only
// with Cancelled.
std::optional<HeaderProblem> check_header(const std::filesystem::path& file, const CancelToken& cancel);

// One file's outcome, by its position in the list checked.
struct HeaderCheck {
  std::size_t index = 0;
  std::optional<HeaderProblem> problem;
};

// Checks `files` in order, on both cores (two files at a time), and hands
// each outcome to `checked` on the calling thread, in batches as they come:
// outcomes arrive in no particular order, every index exactly once unless the
// token is set. Stops with Cancelled at the next file once the token is set.
void check_headers(const std::vector<std::filesystem::path>& files, const CancelToken& cancel,
                   const std::function<void(std::vector<HeaderCheck>)>& checked);

}  // namespace fathomly
