#include <iostream>

#include "branding/branding.h"

int main(int, char**) {
  std::cout << fathomly::APP_NAME << " " << fathomly::APP_VERSION << "\n";
  return 0;
}
