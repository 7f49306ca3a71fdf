// One writer's side of a preferences domain that other processes write too:
// the agent's preferences and the window's defaults both store through it.
//
// Changes are held per key, each with the moment it was made (the ledger's
// generation and what the file held for the key then). A store, under the
// folder's lock, reads the file as it is now and puts over it only the held
// changes, leaving every other key and node as the file has it. A change gives
// way only to a newer store of its own key: one of our writers' (the ledger
// says it stored the key after the change was made) or another program's (the
// key holds something else than when the change was made). A file that merely
// looks different (touched, copied over, converted to binary) holds the same
// values and takes the change. A file that is gone gets the whole domain as
// this writer sees it; an unreadable one is kept aside first. The file keeps
// its format, and what would not read back is refused.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/Value.h"
#include "platform/plist/FileStamp.h"
#include "platform/plist/PlistFiles.h"
#include "platform/plist/StoreLedger.h"

namespace platform::plistfiles {

struct StoreOutcome {
  bool attempted = false;  // something was held and tried
  bool ok = true;
  std::string error;  // one line, when not ok
};

class DomainStore {
 public:
  DomainStore(const std::string& folder, const std::string& domain);

  const std::string& Path() const { return path_; }

  // The file's values: read on first use, and again when fresh is asked and
  // the file is no longer the version read. Null when there is no file; an
  // unreadable one reads as empty (Status() tells).
  const Dictionary* Stored(bool fresh);
  ReadStatus Status() const { return status_; }
  // Stored, with what this writer holds over it.
  std::optional<Dictionary> Read(bool fresh);

  // One key set (none removes it), made now. It is stored even when the file
  // holds that value already: the agent's store of a key is newer than a
  // change made before it, whatever the value.
  void Set(const std::string& key, const std::optional<Value>& value);
  // The whole domain (none removes it): what differs from Read(fresh) becomes
  // a change made now; a key removed stays removed.
  void Replace(const std::optional<Dictionary>& domain);

  // Stores what is held. Changes that gave way are dropped; what could not be
  // stored stays held. Nothing is attempted while a refused store waits for
  // the next change.
  StoreOutcome Store();
  // Replaces the whole domain now, apart from what is held: every key it puts
  // or removes counts as stored. On success the held changes are void.
  bool StoreWhole(const std::optional<Dictionary>& domain, std::string* error);

  bool Held() const { return !changes_.empty() || removal_.has_value(); }
  // Held, and refused because it would not read back: not tried again until
  // the next change.
  bool Refused() const { return refused_; }
  // The next read reads the file whatever its stamp says.
  void Forget() { read_ = false; }

 private:
  using Snapshot = std::shared_ptr<const Dictionary>;  // null: no file

  // When a change was made: the file as it was then (shared, never copied),
  // its stamp, and the latest store of ours up to then.
  struct Moment {
    uint64_t generation = 0;
    Snapshot file;
    FileStamp stamp;
  };
  struct Change {
    std::optional<Value> value;  // none: remove the key
    Moment made;
  };

  // Under the lock the caller took.
  void Refresh();
  Moment Now() const { return Moment{lastGeneration_, file_, stamp_}; }
  // Whether another writer stored key after the moment: the ledger says one
  // of ours did, or the file (file, of version stamp; null when gone or
  // unreadable) holds something else for it than it did then.
  bool Newer(const std::string& key, const Moment& made, const Dictionary* file, const FileStamp& stamp,
             const Ledger& ledger) const;
  // Drops the changes that gave way to a newer store of their key.
  void GiveWay(const Dictionary* file, const FileStamp& stamp, const Ledger& ledger);
  StoreOutcome Fail(const std::string& error);

  std::string folder_, path_, ledgerPath_;

  bool read_ = false;
  Snapshot file_;  // values as last read or stored
  ReadStatus status_ = ReadStatus::Missing;
  FileStamp stamp_;
  Ledger ledger_;
  FileStamp ledgerStamp_;
  uint64_t lastGeneration_ = 0;  // the highest this process saw or wrote

  std::map<std::string, Change> changes_;
  std::optional<Moment> removal_;  // the whole domain removed at that moment
  bool refused_ = false;
};

}  // namespace platform::plistfiles
