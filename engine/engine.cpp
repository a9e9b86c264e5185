#include "engine/engine.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "color/estimate.h"
#include "color/lattice.h"
#include "engine/destination.h"
#include "engine/output_folder.h"
#include "engine/photo_export.h"
#include "engine/report.h"
#include "engine/video_export.h"
#include "media/media_kind.h"
#include "media/photo.h"
#include "media/raw.h"
#include "media/thumbnail.h"
#include "media/video.h"
#include "platform/file_state.h"
#include "platform/links.h"
#include "platform/utf8_path.h"

namespace fathomly {
namespace fs = std::filesystem;

namespace {

// The alpha plane resized to exactly width x height with a bicubic filter.
Image8 resize_alpha(const Image8& alpha, int width, int height) {
  return resize(alpha, Size{width, height}, ResizeFilter::Bicubic);
}

// The pixels of `frame` whose alpha is above 128, as an N x 1 image; the whole
// frame when none is visible.
Image8 visible_sample(const Image8& frame, const Image8& alpha) {
  const Image8 mask = resize_alpha(alpha, frame.width, frame.height);
  std::size_t visible = 0;
  for (std::uint8_t a : mask.data) visible += a > 128;
  if (visible == 0) return frame;
  Image8 sample(1, static_cast<int>(visible), 3);
  std::size_t k = 0;
  for (std::size_t i = 0; i < mask.data.size(); ++i) {
    if (mask.data[i] <= 128) continue;
    std::copy_n(frame.data.data() + i * 3, 3, sample.data.data() + k * 3);
    ++k;
  }
  return sample;
}

Analysis assess(const fs::path& path, const CancelToken& cancel, const Progress& progress) {
  Analysis analysis;
  const MediaKind kind = media_kind(path);
  if (kind == MediaKind::Raw) {
    Image8 frame;
    {
      const Image16 developed = load_raw(path, cancel, progress);
      frame = raw_thumbnail(developed);
    }  // the full-size image goes here
    analysis.profile = estimate({frame});
    analysis.preview = std::move(frame);
  } else if (kind == MediaKind::Photo) {
    LoadedPhoto loaded = load_photo_for_preview(path);
    Image8 frame = thumbnail(loaded.photo);
    if (loaded.metadata.alpha) {
      analysis.profile = estimate({visible_sample(frame, *loaded.metadata.alpha)});
    } else {
      analysis.profile = estimate({frame});
    }
    analysis.preview = std::move(frame);
  } else {
    const VideoInfo info = inspect_video(path);
    std::vector<Image8> frames = sample_video(path, info, cancel, progress);
    if (frames.empty()) throw std::runtime_error("No frames could be read from the video.");
    analysis.profile = estimate(frames);
    analysis.preview = std::move(frames[frames.size() / 2]);
    analysis.video = info;
  }
  return analysis;
}

// A failure of the batch's progress callback on its way out of the per-file
// handling: it ends the batch as "failed" instead of failing one file. Not
// derived from std::exception, so that the exporters' handlers pass it on.
struct CallbackFailure {
  std::exception_ptr error;
};

}  // namespace

AnalysisPtr Engine::analyze(const fs::path& path, const CancelToken& cancel, const Progress& progress) {
  check_cancel(cancel);
  const platform::FileState state = platform::file_state(path);
  const Key key{platform::to_utf8(platform::resolve_links(path)), state.modified_ns, state.size};

  const auto hit = std::find_if(cache_.begin(), cache_.end(), [&](const auto& entry) { return entry.first == key; });
  if (hit != cache_.end()) {
    cache_.splice(cache_.end(), cache_, hit);  // most recently used last
    report(progress, 1.0, "Using cached assessment");
    return cache_.back().second;
  }

  auto analysis = std::make_shared<const Analysis>(assess(path, cancel, progress));
  check_cancel(cancel);  // the last check point: a cancelled assessment is not kept

  cache_.emplace_back(key, analysis);
  while (cache_.size() > CACHE_SIZE) cache_.pop_front();
  report(progress, 1.0, "Assessment ready");
  return analysis;
}

PreviewResult Engine::preview(const fs::path& path, const Adjustments& adjustments, const CancelToken& cancel,
                              const Progress& progress) {
  AnalysisPtr analysis = analyze(path, cancel, progress);
  Image8 after = apply_correction(analysis->preview, analysis->profile, adjustments);
  return PreviewResult{platform::to_utf8(path), std::move(analysis), std::move(after)};
}

BatchReport Engine::convert(const std::vector<fs::path>& files, const fs::path& folder, const Adjustments& adjustments,
                            const CancelToken& cancel, const BatchProgress& progress, const fs::path& output_root) {
  check_cancel(cancel);
  const fs::path output = new_output_folder(folder, output_root.empty() ? folder : output_root);

  BatchReport report;
  report.started = BatchReport::Clock::now();
  report.adjustments = Adjustments{adjustments.strength, std::clamp(adjustments.recovery, 0.0, 1.0),
                                   std::clamp(adjustments.contrast, -1.0, 1.0)};
  report.source = folder;
  report.output = output;
  report.status = BatchStatus::Running;

  const int total = static_cast<int>(files.size());
  const auto send = [&](int index, double fraction, const std::string& message, FileStatus status) {
    if (!progress) return;
    try {
      progress(BatchEvent{index, fraction, total, message, status, output});
    } catch (const Cancelled&) {
      throw;
    } catch (...) {
      throw CallbackFailure{std::current_exception()};
    }
  };

  std::exception_ptr failure;
  bool cancelled = false;
  try {
    write_report(report);
    for (int index = 0; index < total && !cancelled; ++index) {
      if (cancel.is_set()) {
        cancelled = true;
        break;
      }
      const fs::path& file = files[static_cast<std::size_t>(index)];
      FileOutcome entry;
      entry.source = file;
      entry.status = FileStatus::Working;
      try {
        send(index, 0.0, "Assessing", FileStatus::Working);
        const AnalysisPtr analysis = analyze(
            file, cancel, [&](double f, const std::string& m) { send(index, 0.15 * f, m, FileStatus::Working); });
        entry.profile = analysis->profile;

        const fs::path destination = destination_path(file, folder, output, *analysis);
        create_folders(destination.parent_path());
        entry.output = destination;

        const Progress exporting = [&](double f, const std::string& m) {
          send(index, 0.15 + 0.85 * f, m, FileStatus::Working);
        };
        if (analysis->video) {
          encode_video(file, destination, *analysis, adjustments, cancel, exporting);
        } else {
          save_photo(file, destination, analysis->profile, adjustments, cancel, exporting);
        }
        entry.status = FileStatus::Done;
        send(index, 1.0, analysis->profile.warning.empty() ? "Saved" : "Saved \u2014 review suggested",
             FileStatus::Done);
      } catch (const Cancelled&) {
        cancelled = true;
        // A cancel raised by the callback on the "Saved" event comes after the
        // file was saved: it stays done, and the batch stops there.
        if (entry.status != FileStatus::Done) {
          entry.status = FileStatus::Cancelled;
          send(index, 0.0, "Cancelled", FileStatus::Cancelled);
        }
      } catch (const CallbackFailure&) {
        // A saved file keeps its entry: the failure is the batch's, not the file's.
        if (entry.status == FileStatus::Done) report.files.push_back(std::move(entry));
        throw;
      } catch (const std::exception& e) {
        entry.status = FileStatus::Error;
        entry.error = e.what();
        send(index, 1.0, e.what(), FileStatus::Error);
      } catch (...) {
        entry.status = FileStatus::Error;
        entry.error = "An unexpected failure occurred.";
        send(index, 1.0, entry.error, FileStatus::Error);
      }
      report.files.push_back(std::move(entry));
      write_report(report);
    }
  } catch (const Cancelled&) {
    cancelled = true;  // raised by the progress callback itself
  } catch (const CallbackFailure& f) {
    failure = f.error;
  } catch (...) {
    failure = std::current_exception();
  }

  report.status = failure ? BatchStatus::Failed : cancelled ? BatchStatus::Cancelled : BatchStatus::Completed;
  report.finished = BatchReport::Clock::now();
  if (!failure) {
    try {
      write_report(report);
      return report;
    } catch (...) {
      failure = std::current_exception();
      report.status = BatchStatus::Failed;
    }
  }
  try {
    write_report(report);
  } catch (...) {
    // The failure that ended the batch is the one to report.
  }
  std::rethrow_exception(failure);
}

}  // namespace fathomly
