#include "platform/plist/DomainStore.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "platform/plist/AtomicFile.h"
#include "platform/plist/PlistMerge.h"
#include "platform/plist/PlistValues.h"

namespace platform::plistfiles {

namespace {

// What a key holds, or null; compared without copying (a key may hold
// thousands of login items).
const Value* At(const Dictionary* dict, const std::string& key) {
  if (!dict) return nullptr;
  auto it = dict->find(key);
  return it == dict->end() ? nullptr : &it->second;
}

const Value* At(const std::optional<Dictionary>& dict, const std::string& key) {
  return At(dict ? &*dict : nullptr, key);
}

bool Same(const Value* a, const Value* b) { return a == b || (a && b && *a == *b); }

std::optional<Value> Copy(const Value* v) { return v ? std::optional<Value>(*v) : std::nullopt; }

bool Unreadable(ReadStatus status) { return status == ReadStatus::Unparseable || status == ReadStatus::Unreadable; }

FileVersion VersionOf(ReadStatus status, const FileStamp& stamp) {
  return status == ReadStatus::Missing ? FileVersion{} : FileVersion{true, stamp.Hash()};
}

std::string Cause() { return std::strerror(errno); }

}  // namespace

DomainStore::DomainStore(const std::string& folder, const std::string& domain, std::string who)
    : folder_(folder),
      path_(folder + "/" + domain + ".plist"),
      ledgerPath_(LedgerPath(folder, domain)),
      who_(std::move(who)) {}

void DomainStore::Refresh() {
  // The ledger first: a store replaces the file before its ledger, so a file
  // that does not match the ledger read is one whose store is under way (or
  // another program's).
  bool known = true;
  if (!ledgerRead_ || !StampOf(ledgerPath_).SameVersion(ledgerStamp_) ||
      (ledgerStamp_.Exists() && !ledgerStamp_.Settled())) {
    ledgerRead_ = ReadLedger(ledgerPath_, &ledger_, &ledgerStamp_) != LedgerStatus::Failed;
    known = ledgerRead_;
  }
  if (!read_ || !StampOf(path_).SameVersion(stamp_) || (stamp_.Exists() && !stamp_.Settled())) {
    std::string bytes;
    FileStamp stamp;
    ReadStatus status = ReadFileBytes(path_, &bytes, &stamp);
    if (status == ReadStatus::Failed) {
      known = false;  // what was read before stays
    } else if (read_ && status == ReadStatus::Ok && status_ == ReadStatus::Ok && stamp.Hash() == stamp_.Hash()) {
      stamp_ = stamp;  // the same bytes
    } else {
      Tree root;
      Format format;
      if (status == ReadStatus::Ok) status = ParseDictionaryBytes(std::move(bytes), &root, &format);
      switch (status) {
        case ReadStatus::Ok: file_ = std::make_shared<const Dictionary>(ToDictionary(root.get())); break;
        case ReadStatus::Missing: file_.reset(); break;
        default: file_ = std::make_shared<const Dictionary>(); break;
      }
      status_ = status;
      stamp_ = stamp;
      read_ = true;
    }
  }
  const FileVersion version = VersionOf(status_, stamp_);
  const bool paired = ledger_.file == version;
  now_ = Moment{known && read_, paired, paired ? ledger_.generation : ledger_.generation + 1, version, file_};
}

const Dictionary* DomainStore::Stored(bool fresh) {
  if (fresh || !read_) {
    Refresh();
    if (fresh && now_.known) GiveWay(status_ == ReadStatus::Ok ? file_.get() : nullptr, now_.file, ledger_);
  }
  return file_.get();
}

std::optional<Dictionary> DomainStore::Read(bool fresh) {
  const Dictionary* stored = Stored(fresh);
  std::optional<Dictionary> view;
  if (stored && !removal_) view = *stored;
  for (const auto& [key, change] : changes_) {
    if (!change.value) {
      if (view) view->erase(key);
      continue;
    }
    if (!view) view.emplace();
    view->insert_or_assign(key, *change.value);
  }
  return view;
}

void DomainStore::Set(const std::string& key, const std::optional<Value>& value) {
  Stored(true);
  changes_.insert_or_assign(key, Change{value, now_});
  refused_ = false;
}

void DomainStore::Replace(const std::optional<Dictionary>& domain) {
  refused_ = false;
  if (!domain) {
    Stored(true);
    changes_.clear();
    removal_ = now_;
    return;
  }
  // Against the domain as the caller last read it (another writer may have
  // stored since), and as if not removed: a removal followed by a set, as the
  // window makes them, changes only what differs.
  removal_.reset();
  const std::optional<Dictionary> view = Read(false);
  std::set<std::string> keys;
  if (view)
    for (const auto& [key, value] : *view) keys.insert(key);
  for (const auto& [key, value] : *domain) keys.insert(key);
  std::erase_if(keys, [&](const std::string& key) { return Same(At(&*domain, key), At(view, key)); });
  if (keys.empty()) return;
  Stored(true);  // each change is made over the file as it is now
  for (const std::string& key : keys) changes_.insert_or_assign(key, Change{Copy(At(&*domain, key)), now_});
}

bool DomainStore::Newer(const std::string& key, const Moment& made, const Dictionary* file,
                        const FileVersion& version, const Ledger& ledger) const {
  if (!made.known) return false;
  if (auto it = ledger.keys.find(key); it != ledger.keys.end()) {
    // A store under way when the change was made has the moment's own
    // generation and wrote the very file read; any other store of that
    // generation came after.
    const Ledger::Entry& e = it->second;
    if (e.generation > made.generation) return true;
    if (e.generation == made.generation && !made.paired && !(e.wrote && e.file == made.file)) return true;
  }
  if (!file || version == made.file) return false;
  return !Same(At(file, key), At(made.values.get(), key));
}

void DomainStore::GiveWay(const Dictionary* file, const FileVersion& version, const Ledger& ledger) {
  std::erase_if(changes_,
                [&](const auto& entry) { return Newer(entry.first, entry.second.made, file, version, ledger); });
}

void DomainStore::SayOfLedger(const std::string& line) {
  if (line == ledgerSaid_) return;
  std::fprintf(stderr, "%s: %s\n", who_.c_str(), line.c_str());
  ledgerSaid_ = line;
}

bool DomainStore::SetAside(std::string* error) {
  // A link to a damaged file: the target goes aside in its own folder and is
  // written anew, the link stays. A link to what is no file (a device, a
  // FIFO), or a loop, goes aside itself.
  const std::string target = LinkTarget(path_);
  struct stat st;
  const std::string what = stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? target : path_;
  std::string aside;
  if (!MoveAside(what, &aside, error)) return false;
  std::fprintf(stderr, "%s: kept the unreadable %s as %s\n", who_.c_str(), what.c_str(), aside.c_str());
  return true;
}

bool DomainStore::RemoveFile(ReadStatus status, std::string* error) {
  if (status == ReadStatus::Missing) return true;
  if (Unreadable(status)) return SetAside(error);
  if (unlink(LinkTarget(path_).c_str()) == 0 || errno == ENOENT) return true;
  *error = "cannot remove " + path_ + " (" + Cause() + ")";
  return false;
}

StoreOutcome DomainStore::Store() {
  if (!Held() || refused_) return {};
  if (!MakeDirs(folder_)) return Fail("cannot create " + folder_ + " (" + Cause() + ")");
  std::string error;
  FolderLock lock(folder_, &error);
  if (!lock.Held()) return Fail(error);

  std::string bytes;
  FileStamp stamp;
  ReadStatus status = ReadFileBytes(path_, &bytes, &stamp);
  // A passing error says nothing of the file: nothing is set aside or replaced.
  if (status == ReadStatus::Failed) return Fail("cannot read " + path_ + " (" + Cause() + ")");
  Ledger ledger;
  const LedgerStatus ledgerRead = ReadLedger(ledgerPath_, &ledger);
  if (ledgerRead == LedgerStatus::Failed) return Fail("cannot read " + ledgerPath_ + " (" + Cause() + ")");
  Tree root;
  Format format = Format::Xml;
  if (status == ReadStatus::Ok) status = ParseDictionaryBytes(std::move(bytes), &root, &format);
  const bool readable = status == ReadStatus::Ok;
  // The version read or stored last needs no converting again.
  Snapshot now;
  if (readable)
    now = file_ && status_ == ReadStatus::Ok && stamp.Hash() == stamp_.Hash()
              ? file_
              : std::make_shared<const Dictionary>(ToDictionary(root.get()));
  const FileVersion version = VersionOf(status, stamp);
  GiveWay(now.get(), version, ledger);

  std::set<std::string> stored;
  Dictionary result;
  bool changed = false;
  if (Held()) {
    // Gone or unreadable: the whole domain as this writer sees it.
    const Dictionary* base = readable ? now.get() : file_.get();
    result = base ? *base : Dictionary();
    changed = !readable;
    if (removal_) {
      std::erase_if(result, [&](const auto& entry) {
        if (Newer(entry.first, *removal_, now.get(), version, ledger)) return false;
        stored.insert(entry.first);
        return changed = true;
      });
    }
    for (const auto& [key, change] : changes_) {
      if (change.value) {
        auto it = result.find(key);
        if (it == result.end() || it->second != *change.value) {
          result.insert_or_assign(key, *change.value);
          changed = true;
        }
      } else {
        changed |= result.erase(key) > 0;
      }
      stored.insert(key);
    }
  }

  const bool removeFile = removal_ && result.empty();
  FileStamp written = stamp;
  FileVersion after = version;
  if (removeFile) {
    if (!RemoveFile(status, &error)) return Fail(error);
    written = FileStamp();
    after = FileVersion();
  } else if (changed) {
    // Checked before anything is set aside: a refused store leaves the file.
    Tree built(FromDictionaryOver(result, readable ? root.get() : nullptr));
    std::string out;
    if (!Serialize(path_, built.get(), readable ? format : Format::Xml, &out, &error)) {
      refused_ = true;
      return StoreOutcome{StoreResult::Refused, error};
    }
    if (Unreadable(status) && !SetAside(&error)) return Fail(error);
    if (!WriteTextAtomically(path_, out, &error, &written)) return Fail(error);
    after = FileVersion{true, written.Hash()};
  }

  if (!stored.empty()) {
    ledger.generation += 1;
    ledger.file = after;
    const bool wrote = removeFile || changed;
    for (const std::string& key : stored) ledger.keys[key] = Ledger::Entry{ledger.generation, wrote, after};
    // The store stands without it: other writers then judge it by its values.
    if (!WriteLedger(ledgerPath_, ledger, &error))
      SayOfLedger(error + "; stores are judged by their values");
    else if (ledgerRead == LedgerStatus::Unreadable)
      SayOfLedger("started " + ledgerPath_ + " afresh: it could not be read");
  }

  changes_.clear();
  removal_.reset();
  refused_ = false;
  if (removeFile) {
    file_.reset();
    status_ = ReadStatus::Missing;
  } else if (changed) {
    file_ = std::make_shared<const Dictionary>(std::move(result));
    status_ = ReadStatus::Ok;
  } else {
    file_ = readable ? now : status == ReadStatus::Missing ? nullptr : std::make_shared<const Dictionary>();
    status_ = status;
  }
  stamp_ = written;
  read_ = true;
  return StoreOutcome{stored.empty() && !removeFile ? StoreResult::GaveWay : StoreResult::Stored, ""};
}

}  // namespace platform::plistfiles
