#pragma once
// The correction profile of one media file.
#include <array>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace fathomly {

struct Profile {
  std::array<double, 3> gains{1.0, 1.0, 1.0};  // red, green, blue
  double gamma = 1.0;
  double black = 0.0;
  double white = 1.0;
  std::string confidence;  // "Good" or "Limited"
  std::string cast;        // "Mild / neutral", "Green" or "Blue / cyan"
  double variation = 0.0;
  std::string warning;
  double recovery_capacity = 0.0;
  double green_cast = 0.0;
  bool operator==(const Profile&) const = default;
};

// One value of the map form: a number, a text, or the three gains.
using ProfileValue = std::variant<double, std::string, std::array<double, 3>>;
// The map form, keys in field order: "gains", "gamma", "black", "white",
// "confidence", "cast", "variation", "warning", "recovery_capacity", "green_cast".
using ProfileDict = std::vector<std::pair<std::string, ProfileValue>>;

ProfileDict to_dict(const Profile& profile);

}  // namespace fathomly
