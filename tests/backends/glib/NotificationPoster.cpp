// Test helper: posts one notification on the bus at argv[1] and exits at once.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/glib/GlibNotifications.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  std::string error;
  auto service = platform::GlibNotificationService::Connect(&error, argv[1]);
  if (!service) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  service->Post(argv[2], "", {{"n", std::stoi(argv[3])}}, false);
  _exit(0);
}
