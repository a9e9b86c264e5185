#pragma once
// The correction profile of one media file.
#include <array>
#include <string>

namespace fathomly {

// How far the estimate can be trusted.
enum class Confidence { Good, Limited };

// The color cast the estimate found.
enum class Cast { Neutral, Green, BlueCyan };

struct Profile {
  std::array<double, 3> gains{1.0, 1.0, 1.0};  // red, green, blue
  double gamma = 1.0;
  double black = 0.0;
  double white = 1.0;
  Confidence confidence = Confidence::Limited;
  Cast cast = Cast::Neutral;
  double variation = 0.0;
  std::string warning;  // zero to three fixed sentences joined by single spaces
  double recovery_capacity = 0.0;
  double green_cast = 0.0;
  bool operator==(const Profile&) const = default;
};

}  // namespace fathomly
