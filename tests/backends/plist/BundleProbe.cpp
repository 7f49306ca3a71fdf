// Test helper: prints the main bundle path as the desktop backend finds it.
#include <cstdio>

#include "platform/plist/PlistDesktop.h"

int main() {
  auto path = platform::MakePlistDesktop()->MainBundlePath();
  std::printf("%s\n", path ? path->c_str() : "(none)");
  return 0;
}
