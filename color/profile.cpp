/*
 * Copies a correction profile into a dictionary keyed by field name, so callers can read its
 * values by name instead of through the struct.
 */
#include "color/profile.h"

namespace fathomly {

ProfileDict to_dict(const Profile& p) {
  // A field added to Profile needs its own entry here, or to_dict leaves it out.
  return {
      {"gains", p.gains},           {"gamma", p.gamma},           {"black", p.black},
      {"white", p.white},           {"confidence", p.confidence}, {"cast", p.cast},
      {"variation", p.variation},   {"warning", p.warning},       {"recovery_capacity", p.recovery_capacity},
      {"green_cast", p.green_cast},
  };
}

}  // namespace fathomly
