/*
 * Words byte counts as GB or MB inside the not-enough-memory sentence.
 */
#include "base/errors.h"

#include <cstdio>

namespace fathomly {

std::string memory_amount(unsigned long long bytes) {
  char amount[32];
  if (bytes >= (1ull << 30)) {
    // Tenths of a GB in whole numbers: no locale's decimal comma.
    const unsigned long long tenths = (bytes / 1024 * 10 + (1ull << 19)) >> 20;
    std::snprintf(amount, sizeof amount, "%llu.%llu GB", tenths / 10, tenths % 10);
  } else {
    // Rounds up to whole MB, so one byte reads 1 MB.
    std::snprintf(amount, sizeof amount, "%llu MB", (bytes + (1ull << 20) - 1) >> 20);
  }
  return amount;
}

std::string not_enough_memory(const std::string& what, unsigned long long need) {
  const std::string sentence = "Not enough memory to open this " + what;
  if (need == 0) return sentence + ".";
  return sentence + ": it needs about " + memory_amount(need) + ".";
}

}  // namespace fathomly
