#pragma once
// The words the program shows and records for its typed values: the one table
// behind the file list's "Type" column, the preview's assessment line, the
// conversion report and the command line's output. The texts are part of the
// interface (report.json stores them), so they never change with the enums.
#include <optional>
#include <string>

#include "base/adjustments.h"
#include "base/media_kind.h"
#include "base/profile.h"
#include "base/video_info.h"
#include "engine/batch_report.h"
#include "engine/file_status.h"

namespace fathomly {

const std::string& to_text(MediaKind kind);         // "RAW", "Photo", "Video"
const std::string& to_text(Confidence confidence);  // "Good", "Limited"
const std::string& to_text(Cast cast);              // "Mild / neutral", "Green", "Blue / cyan"
const std::string& to_text(FileStatus status);      // "working", "done", "error", "cancelled"
const std::string& to_text(BatchStatus status);     // "running", "completed", "cancelled", "failed"
const std::string& to_text(Model model);            // "standard", "physical"

// The physical model's verdict on a file: "No water cast found for the
// stronger correction" when its gate leaves every color as it is (no water
// cast, or frames too flat to judge), so that the check box is not read as
// broken; empty when it corrects.
const std::string& verdict_text(const WaterModel& model);

// The model a word names, or nothing for any other text (letter case counts).
std::optional<Model> model_from_text(const std::string& text);
// Every model's word in the enum's order, joined by "|": "standard|physical".
const std::string& model_words();

// What a clip's verdict and report entry add about its copy: "HDR clip ·
// saved as SDR" for a PQ or HLG clip, "BT.2020 clip · saved as BT.709" for
// another Hdr one, empty otherwise.
std::string video_copy_note(const VideoInfo& info);

}  // namespace fathomly
