// One writer's side of a preferences domain that other processes write too:
// the agent's preferences and the window's defaults both store through it.
//
// Changes are held per key, each with the moment it was made: the ledger's
// generation and the file as it was then. A store, under the folder's lock,
// reads the file as it is now and puts over it only the held changes, leaving
// every other key and node as the file has it. A change gives way only to
// what proves a newer store of its own key: one of our writers' (the ledger
// says it stored the key after the change was made) or another program's (the
// key holds something else than when the change was made). A file that merely
// looks different (touched, copied over, converted to binary) holds the same
// values and takes the change. A file that is gone gets the whole domain as
// this writer sees it; an unreadable one is kept aside first. The file keeps
// its format, and what would not read back is refused. Reads take no lock.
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

enum class StoreResult {
  Nothing,  // nothing was held, or a refused store waits for the next change
  Stored,
  GaveWay,  // every change held gave way to a newer store of its key
  Failed,   // held, to be tried again
  Refused,  // held until the next change: it would not read back
};

struct StoreOutcome {
  StoreResult result = StoreResult::Nothing;
  std::string error;  // Failed or Refused: one line

  bool Ok() const { return result != StoreResult::Failed && result != StoreResult::Refused; }
};

class DomainStore {
 public:
  // who: the name the lines this store says itself begin with.
  DomainStore(const std::string& folder, const std::string& domain, std::string who);

  const std::string& Path() const { return path_; }

  // The file's values: read on first use, and again when fresh is asked and
  // the file is no longer the version read. Null when there is no file; an
  // unreadable one reads as empty (Status() tells). A read that fails keeps
  // what was read before.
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
  // stored stays held.
  StoreOutcome Store();

  bool Held() const { return !changes_.empty() || removal_.has_value(); }
  // Held, and refused because it would not read back: not tried again until
  // the next change.
  bool Refused() const { return refused_; }
  // The next read reads the file whatever its stamp says.
  void Forget() { read_ = false; }

 private:
  using Snapshot = std::shared_ptr<const Dictionary>;  // null: no file

  // When a change was made: the latest store of ours by then, and the file as
  // it was (its version, and its values shared, never copied). Not paired
  // when the file read was not the one the ledger read names: then a store
  // was under way, whose generation it takes, or another program saved the
  // file. Not known when the file could not be read: such a change never
  // gives way.
  struct Moment {
    bool known = false;
    bool paired = true;
    uint64_t generation = 0;
    FileVersion file;
    Snapshot values;
  };
  struct Change {
    std::optional<Value> value;  // none: remove the key
    Moment made;
  };

  void Refresh();
  // Whether a store after the moment put key: the ledger says one of ours
  // did, or the file (of that version; null when gone or unreadable) holds
  // something else for it than it did then.
  bool Newer(const std::string& key, const Moment& made, const Dictionary* file, const FileVersion& version,
             const Ledger& ledger) const;
  void GiveWay(const Dictionary* file, const FileVersion& version, const Ledger& ledger);
  // Sets the unreadable file aside: a link's target when that is a damaged
  // file, else what is at the path.
  bool SetAside(std::string* error);
  bool RemoveFile(ReadStatus status, std::string* error);
  // A line about the ledger, once for each thing said.
  void SayOfLedger(const std::string& line);
  StoreOutcome Fail(const std::string& error) { return StoreOutcome{StoreResult::Failed, error}; }

  std::string folder_, path_, ledgerPath_, who_;

  bool read_ = false;
  Snapshot file_;  // values as last read or stored
  ReadStatus status_ = ReadStatus::Missing;
  FileStamp stamp_;
  bool ledgerRead_ = false;
  Ledger ledger_;  // as of the last read
  FileStamp ledgerStamp_;
  Moment now_;
  std::string ledgerSaid_;

  std::map<std::string, Change> changes_;
  std::optional<Moment> removal_;  // the whole domain removed at that moment
  bool refused_ = false;
};

}  // namespace platform::plistfiles
