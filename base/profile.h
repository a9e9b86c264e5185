#pragma once
// The correction profile of one media file.
#include <array>
#include <string>

#include "base/water_profile.h"

namespace fathomly {

// How far the estimate can be trusted.
enum class Confidence { Good, Limited };

// The color cast the estimate found.
enum class Cast { Neutral, Green, BlueCyan };

// The physical correction of a file with how far it can be trusted, judged
// and worded as the standard profile's confidence and warning are.
struct WaterModel {
  WaterProfile water;
  Confidence confidence = Confidence::Limited;
  std::string warning;  // zero to three of the standard profile's fixed sentences, joined by single spaces
  bool operator==(const WaterModel&) const = default;
};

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
  // The physical model's correction, estimated from the same frames; it plays
  // no part in the standard correction nor in the profile's map form.
  WaterModel physical;
  bool operator==(const Profile&) const = default;
};

}  // namespace fathomly
