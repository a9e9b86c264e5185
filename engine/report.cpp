#include "engine/report.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "branding/branding.h"
#include "engine/words.h"
#include "media/media_kind.h"
#include "platform/rename.h"
#include "platform/utf8_path.h"

namespace fathomly {
namespace fs = std::filesystem;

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

void write_report(const BatchReport& report) {
  const fs::path temporary = report.output / "report.tmp";
  const fs::path final_path = report.output / "report.json";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << report_json(report).dump();
    out.close();
    if (!out) throw std::runtime_error("Could not write the conversion report " + platform::to_utf8(temporary) + ".");
  }
  try {
    platform::replace_file(temporary, final_path);  // replaces report.json in one step
  } catch (const std::system_error& e) {
    throw std::runtime_error("Could not save the conversion report in " + platform::to_utf8(report.output) + ": " +
                             e.code().message() + ".");
  }
}

}  // namespace fathomly
