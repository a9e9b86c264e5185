/*
 * Turns the engine's enums into fixed words by using each enum value as an index into a constant
 * table, and builds the physical-model verdict and the clip's copy note. Each table's order must
 * match its enum, because word() turns the value straight into an index. The references returned
 * point into static tables and stay valid for the whole run.
 */
#include "engine/words.h"

#include <array>
#include <cstddef>

namespace fathomly {
namespace {

// Each row lists the words in the order of the enum's values.
const std::array<std::string, 3> MEDIA_KIND_WORDS = {"RAW", "Photo", "Video"};
const std::array<std::string, 2> CONFIDENCE_WORDS = {"Good", "Limited"};
const std::array<std::string, 3> CAST_WORDS = {"Mild / neutral", "Green", "Blue / cyan"};
const std::array<std::string, 4> FILE_STATUS_WORDS = {"working", "done", "error", "cancelled"};
const std::array<std::string, 4> BATCH_STATUS_WORDS = {"running", "completed", "cancelled", "failed"};
const std::array<std::string, 2> MODEL_WORDS = {"standard", "physical"};

template <std::size_t N, class E>
const std::string& word(const std::array<std::string, N>& words, E value) {
  // at() throws std::out_of_range for a value past the table's end, such as a Model cast from 2,
  // instead of reading beyond the array.
  return words.at(static_cast<std::size_t>(value));
}

}  // namespace

const std::string& to_text(MediaKind kind) { return word(MEDIA_KIND_WORDS, kind); }
const std::string& to_text(Confidence confidence) { return word(CONFIDENCE_WORDS, confidence); }
const std::string& to_text(Cast cast) { return word(CAST_WORDS, cast); }
const std::string& to_text(FileStatus status) { return word(FILE_STATUS_WORDS, status); }
const std::string& to_text(BatchStatus status) { return word(BATCH_STATUS_WORDS, status); }
const std::string& to_text(Model model) { return word(MODEL_WORDS, model); }

const std::string& verdict_text(const WaterModel& model) {
  static const std::string no_cast = "No water cast found for the stronger correction";
  static const std::string none;
  // Only an amount above zero counts as correcting; zero or a negative amount gets the no-cast
  // message.
  return model.water.amount > 0.0 ? none : no_cast;
}

std::optional<Model> model_from_text(const std::string& text) {
  for (std::size_t i = 0; i < MODEL_WORDS.size(); ++i)
    if (MODEL_WORDS[i] == text) return static_cast<Model>(i);
  return std::nullopt;
}

const std::string& model_words() {
  static const std::string joined = [] {
    std::string all;
    // The separator goes only between words: on the first pass `all` is empty and gets no "|",
    // which gives "standard|physical".
    for (const std::string& w : MODEL_WORDS) all += (all.empty() ? "" : "|") + w;
    return all;
  }();
  return joined;
}

std::string video_copy_note(const VideoInfo& info) {
  if (info.signal != VideoSignal::Hdr) return {};
  if (info.color.transfer == TRANSFER_PQ || info.color.transfer == TRANSFER_HLG) return "HDR clip \u00b7 saved as SDR";
  return "BT.2020 clip \u00b7 saved as BT.709";
}

}  // namespace fathomly
