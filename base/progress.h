#pragma once
#include <functional>
#include <string>

namespace fathomly {

// Progress of one step: a fraction from 0 to 1 and a short message.
// An empty function means the caller does not listen.
using Progress = std::function<void(double fraction, const std::string& message)>;

inline void report(const Progress& progress, double fraction, const std::string& message) {
  if (progress) progress(fraction, message);
}

// Maps a step's own 0..1 range into [start, start + span] of the caller's range.
inline Progress scaled(const Progress& progress, double start, double span) {
  if (!progress) return {};
  return [progress, start, span](double f, const std::string& m) { progress(start + span * f, m); };
}

}  // namespace fathomly
