// What the writers of one preferences folder share besides the files: a lock
// on the folder, and for each domain a ledger of which key our writers stored
// at which generation.
//
// The ledger is how a held change tells a newer store of its key from an
// older one: a file's bytes cannot say who wrote them when, and a store that
// leaves a key's value as it was (the agent writing the status the window is
// about to change) is still newer than the change.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace platform::plistfiles {

// flock on the folder itself, so that a folder that refuses new files can
// still be locked, and no lock file is left behind. Waits a bounded time: a
// writer stuck while holding it must not stop ours for good.
class FolderLock {
 public:
  enum class Mode { Shared, Exclusive };
  inline static constexpr int kWaitMs = 2000;

  // Not held when the folder cannot be opened or stayed locked; *error (when
  // given) then says why in one line.
  FolderLock(const std::string& folder, Mode mode, std::string* error = nullptr);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

struct Ledger {
  uint64_t generation = 0;              // of the latest store by one of our writers
  std::map<std::string, uint64_t> keys;  // key -> generation of the store that last put it
};

// <folder>/.<domain>.plist.ledger
std::string LedgerPath(const std::string& folder, const std::string& domain);

// A missing or damaged ledger reads as empty: the stores it held then count
// as another program's, told by the values they left.
Ledger ReadLedger(const std::string& path);
bool WriteLedger(const std::string& path, const Ledger& ledger, std::string* error);

}  // namespace platform::plistfiles
