/*
 * Turns profiles, assessments and a batch report into Json objects, writes report.json through a
 * temporary file of a new name, and decides when a running batch rewrites it. report_json builds
 * each file's entry with file_json, which uses profile_json and water_model_json. write_report
 * dumps that Json, writes it into a file from new_report_file, and puts it over report.json only
 * once writing and closing have both succeeded. ReportSchedule keeps the end and the duration of
 * the last write: due() reads them, write() and wrote() set them.
 */
#include "engine/report.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "base/media_kind.h"
#include "branding/branding.h"
#include "engine/words.h"
#include "engine/work_folder.h"
#include "platform/file.h"
#include "platform/rename.h"
#include "platform/utf8_path.h"

namespace fathomly {
namespace fs = std::filesystem;

// Gains become a three-element array in index order; confidence and cast become text through
// to_text.
Json profile_json(const Profile& p) {
  Json out = Json::object();
  out["gains"] = Json(Json::Array{Json(p.gains[0]), Json(p.gains[1]), Json(p.gains[2])});
  out["gamma"] = p.gamma;
  out["black"] = p.black;
  out["white"] = p.white;
  out["confidence"] = to_text(p.confidence);
  out["cast"] = to_text(p.cast);
  out["variation"] = p.variation;
  out["warning"] = p.warning;
  out["recovery_capacity"] = p.recovery_capacity;
  out["green_cast"] = p.green_cast;
  return out;
}

Json water_model_json(const WaterModel& m) {
  const auto triple = [](const std::array<double, 3>& v) {
    return Json(Json::Array{Json(v[0]), Json(v[1]), Json(v[2])});
  };
  Json out = Json::object();
  out["veil"] = triple(m.water.veil);
  out["gains"] = triple(m.water.gains);
  out["saturation"] = m.water.saturation;
  out["amount"] = m.water.amount;
  out["confidence"] = to_text(m.confidence);
  out["warning"] = m.warning;
  out["verdict"] = verdict_text(m);
  return out;
}

// Without an analysis only "source", "kind", "model" and "error" can appear; "kind" is asked of
// media_kind only after is_supported accepts the suffix.
Json assessment_json(const fs::path& source, const Analysis* analysis, const std::string& error, Model model) {
  Json out = Json::object();
  out["source"] = platform::to_utf8(source);
  if (is_supported(source)) out["kind"] = to_text(media_kind(source));
  if (model != Model::Standard) out["model"] = to_text(model);
  if (!analysis) {
    out["error"] = error;
    return out;
  }
  out["profile"] = profile_json(analysis->profile);
  if (model == Model::Physical) out["physical"] = water_model_json(analysis->profile.physical);
  out["preview"] = Json(Json::Array{Json(analysis->preview.width), Json(analysis->preview.height)});
  if (analysis->video) {
    const VideoInfo& v = *analysis->video;
    out["video"] = Json(Json::Object{{"duration", Json(v.duration)},
                                     {"width", Json(v.width)},
                                     {"height", Json(v.height)},
                                     {"fps", Json(v.fps)},
                                     {"audio", Json(v.audio)}});
  }
  return out;
}

namespace {

// "error" is written only for the Error status, so an error text on any other status is left out;
// "physical" needs both a profile and the physical model.
Json file_json(const FileOutcome& file, Model model) {
  Json entry = Json::object();
  entry["source"] = platform::to_utf8(file.source);
  entry["status"] = to_text(file.status);
  if (file.profile) entry["profile"] = profile_json(*file.profile);
  if (file.profile && model == Model::Physical) entry["physical"] = water_model_json(file.profile->physical);
  if (file.output) entry["output"] = platform::to_utf8(*file.output);
  if (file.status == FileStatus::Error) entry["error"] = file.error;
  if (!file.copy_note.empty()) entry["copy"] = file.copy_note;
  return entry;
}

}  // namespace

// With the standard model no "model" member is written, and a batch without a finished time has no
// "finished".
Json report_json(const BatchReport& report) {
  Json out = Json::object();
  out["app_name"] = APP_NAME;
  out["app_version"] = APP_VERSION;
  out["started"] = iso_timestamp(report.started);
  out["strength"] = report.adjustments.strength;
  out["color_recovery"] = report.adjustments.recovery;
  out["color_recovery_method"] = "bounded-cross-channel-v1";
  out["green_cast_method"] = "regional-green-cyan-v1";
  out["contrast"] = report.adjustments.contrast;
  if (report.adjustments.model != Model::Standard) out["model"] = to_text(report.adjustments.model);
  out["source"] = platform::to_utf8(report.source);
  out["output"] = platform::to_utf8(report.output);
  out["status"] = to_text(report.status);
  Json files = Json::array();
  for (const FileOutcome& file : report.files) files.push_back(file_json(file, report.adjustments.model));
  out["files"] = std::move(files);
  if (report.finished) out["finished"] = iso_timestamp(*report.finished);
  return out;
}

namespace {

// A new file for the report's next content, beside report.json, under a name
// made for it alone: ".report-" and 16 hexadecimal digits. The copies' folders
// bear the sources' folder names, so any fixed name could be taken by one (a
// source folder named "report.tmp"); a name in use is passed over.
std::pair<fs::path, std::FILE*> new_report_file(const fs::path& folder) {
  std::random_device random;
  int error = 0;
  // At most 100 names are tried, and only a name already in use leads to another try; any other
  // failure stops at once.
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[40];
    // Each random draw fills eight hexadecimal digits, sixteen in all; the buffer holds the
    // prefix, the digits and ".tmp".
    std::snprintf(name, sizeof name, "%s%08x%08x.tmp", REPORT_WORK_PREFIX, static_cast<unsigned>(random()),
                  static_cast<unsigned>(random()));
    const fs::path candidate = folder / name;
    if (std::FILE* file = platform::create_new_file(candidate)) return {candidate, file};
    // errno is read right after the failed create, before another call can change it; after 100
    // names in use it holds EEXIST for the message.
    error = errno;
    if (error != EEXIST) break;
  }
  throw std::runtime_error("Could not write the conversion report in " + platform::to_utf8(folder) + ": " +
                           std::generic_category().message(error) + ".");
}

}  // namespace

void write_report(const BatchReport& report) {
  const fs::path final_path = report.output / REPORT_NAME;
  // The temporary file lies in the same folder as report.json, which is what the replacement moves
  // it over.
  const auto [temporary, file] = new_report_file(report.output);
  const std::string text = report_json(report).dump();
  // A short write counts as a failure.
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // fclose runs even after a failed write so the handle is always released; a failed close can
  // mean buffered bytes were lost.
  const bool closed = std::fclose(file) == 0;
  std::error_code ignored;
  if (!written || !closed) {
    // The removal's own error is ignored so it never hides the failure being reported.
    fs::remove(temporary, ignored);
    throw std::runtime_error("Could not write the conversion report " + platform::to_utf8(temporary) + ".");
  }
  try {
    platform::replace_file(temporary, final_path);  // replaces report.json in one step
  } catch (const std::system_error& e) {
    fs::remove(temporary, ignored);
    throw std::runtime_error("Could not save the conversion report in " + platform::to_utf8(report.output) + ": " +
                             e.code().message() + ".");
  }
}

// last_end_ starts at construction, and last_cost_ starts at zero until a write is noted.
ReportSchedule::ReportSchedule(std::function<Clock::time_point()> now) : now_(std::move(now)), last_end_(now_()) {}

bool ReportSchedule::due(std::size_t recorded) const {
  if (recorded <= ALWAYS_WRITTEN) return true;
  const Clock::duration since = now_() - last_end_;
  // A last write of 30 ms makes a write due after 600 ms; one of 80 ms gives 1.6 s, so the
  // one-second rule decides. While last_cost_ is zero, the second test holds at once.
  return since >= std::chrono::seconds(1) || since >= 20 * last_cost_;
}

void ReportSchedule::write(const BatchReport& report) {
  // The start is taken before the write; when write_report throws, wrote is not reached and the
  // previous write's times stay.
  const Clock::time_point start = now_();
  write_report(report);
  wrote(start);
}

// Lets a write done elsewhere count in the schedule just as write() does.
void ReportSchedule::wrote(Clock::time_point start) {
  last_end_ = now_();
  last_cost_ = last_end_ - start;
}

}  // namespace fathomly
