// What the writers of one preferences folder share besides the files: a lock
// on the folder, and for each domain a ledger of which key our writers stored
// at which generation, and what the file was after each store.
//
// The ledger is how a held change tells a newer store of its key from an
// older one: a file's bytes cannot say who wrote them when, and a store that
// leaves a key's value as it was (the agent writing the status the window is
// about to change) is still newer than the change. It names the file it was
// written with, so that a reader without the lock can tell a ledger that
// belongs to the file it read from one a store has yet to bring up to date.
// It is an aid: one that cannot be read is started afresh, one that cannot be
// written leaves the store standing.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/plist/FileStamp.h"

namespace platform::plistfiles {

// flock on the folder itself, so that a folder that refuses new files can
// still be locked, and no lock file is left behind. Waits once and briefly:
// a store that cannot have it is held and tried again, like any failed one.
class FolderLock {
 public:
  inline static constexpr int kWaitMs = 20;

  // Not held when the folder cannot be opened or stayed locked; *error then
  // says why in one line.
  FolderLock(const std::string& folder, std::string* error);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// A file's bytes as far as the ledger tells them: none, or their hash.
struct FileVersion {
  bool exists = false;
  uint64_t hash = 0;
  bool operator==(const FileVersion&) const = default;
};

struct Ledger {
  // Generations count our writers' stores; a ledger past this one reads as
  // unreadable and starts afresh, long before the count could overflow.
  inline static constexpr uint64_t kLastGeneration = 1'000'000'000'000'000'000ull;
  struct Entry {
    uint64_t generation = 0;  // of the store that last put the key
    bool wrote = false;       // that store replaced or removed the file...
    FileVersion file;         // ...with this one
  };
  uint64_t generation = 0;  // of the latest store by one of our writers
  FileVersion file;         // the file it left
  std::map<std::string, Entry> keys;
};

// <folder>/.<domain>.plist.ledger
std::string LedgerPath(const std::string& folder, const std::string& domain);

// Unreadable (damaged, no regular file, not ours to read) and Failed (a
// passing error: out of descriptors or memory, I/O) read as empty, like a
// missing one: the stores it held count as another program's, told by the
// values they left. A store waits out a Failed one and starts an Unreadable
// one afresh.
enum class LedgerStatus { Ok, Missing, Unreadable, Failed };
// *stamp, when given, is of the version read.
LedgerStatus ReadLedger(const std::string& path, Ledger* ledger, FileStamp* stamp = nullptr);
bool WriteLedger(const std::string& path, const Ledger& ledger, std::string* error);

}  // namespace platform::plistfiles
