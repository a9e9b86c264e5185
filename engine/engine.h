#pragma once
// The assessment cache, the preview and the batch conversion.
#include <cstdint>
#include <filesystem>
#include <list>
#include <string>
#include <tuple>
#include <vector>

#include "engine/analysis.h"
#include "engine/batch_event.h"
#include "engine/json.h"
#include "media/cancel.h"
#include "media/progress.h"

namespace fathomly {

class Engine {
 public:
  static constexpr std::size_t CACHE_SIZE = 16;

  // Key: resolved path text, modification time in nanoseconds, size in bytes.
  using Key = std::tuple<std::string, std::int64_t, std::uintmax_t>;

  AnalysisPtr analyze(const std::filesystem::path& path, const CancelToken& cancel, const Progress& progress = {});

  PreviewResult preview(const std::filesystem::path& path, double strength, const CancelToken& cancel,
                        const Progress& progress = {}, double recovery = 0.0, double contrast = 0.0);

  // The conversion report as last written; raises the failure when the batch failed.
  Json convert(const std::vector<std::filesystem::path>& files, const std::filesystem::path& folder, double strength,
               const CancelToken& cancel, const BatchProgress& progress, double recovery = 0.0,
               double contrast = 0.0);

  // Least recently used first.
  const std::list<std::pair<Key, AnalysisPtr>>& cache() const { return cache_; }

 private:
  std::list<std::pair<Key, AnalysisPtr>> cache_;
};

}  // namespace fathomly
