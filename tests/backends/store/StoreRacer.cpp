// One writer of a domain, as a process of its own: "agent" stores one key
// the way the agent does after its hot key, "window" the way the window does
// after a change. Each round stores the round's number; a store that fails
// (the other racer kept the folder locked) is tried again at once, as the
// programs do later; one that keeps failing ends the program with status 2.
//
//   store_racer agent|window HOME DOMAIN KEY ROUNDS
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform/plist/PlistPreferences.h"
#include "platform/plist/PlistUserDefaults.h"

namespace {

bool Stored(const std::function<bool()>& store) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    if (store()) return true;
    const timespec nap{0, 1'000'000};
    nanosleep(&nap, nullptr);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: store_racer agent|window HOME DOMAIN KEY ROUNDS\n");
    return 1;
  }
  const std::string mode = argv[1], home = argv[2], domain = argv[3], key = argv[4];
  const int rounds = std::atoi(argv[5]);
  if (mode == "agent") {
    auto prefs = platform::MakePlistPreferences(home);
    for (int i = 0; i < rounds; ++i) {
      prefs->SetAppValue(key, platform::Value(i), domain);
      if (!Stored([&] { return prefs->AppSynchronize(domain); })) return 2;
    }
    return 0;
  }
  if (mode == "window") {
    auto defaults = platform::MakePlistUserDefaults(home);
    for (int i = 0; i < rounds; ++i) {
      platform::Dictionary d = defaults->PersistentDomain(domain).value_or(platform::Dictionary{});
      d[key] = platform::Value(i);
      defaults->SetPersistentDomain(domain, d);
      if (!Stored([&] { return defaults->Flush(); })) return 2;
    }
    return 0;
  }
  return 1;
}
