#include "platform/plist/DomainStore.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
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

// Puts values over the file as read: an unreadable one is kept aside first,
// every node the values leave is the file's own, the format stays, and bytes
// that would not read back are refused (*refused) and written nowhere.
bool WriteOver(const std::string& path, const Dictionary& values, ReadStatus status, const Tree& root,
               const FileInfo& info, FileStamp* written, bool* refused, std::string* error) {
  if (Unreadable(status) && !MoveAside(path, error)) return false;
  const bool readable = status == ReadStatus::Ok;
  Tree built(FromDictionaryOver(values, readable ? root.get() : nullptr));
  std::string bytes;
  if (!Serialize(path, built.get(), readable ? info.format : Format::Xml, &bytes, error)) {
    *refused = true;
    return false;
  }
  return WriteTextAtomically(path, bytes, error, written);
}

// Removes the file as read; an unreadable one is kept aside instead.
bool RemoveFile(const std::string& path, ReadStatus status, std::string* error) {
  if (status == ReadStatus::Missing) return true;
  if (Unreadable(status)) return MoveAside(path, error);
  if (unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  *error = "cannot remove " + path + " (" + std::strerror(errno) + ")";
  return false;
}

}  // namespace

DomainStore::DomainStore(const std::string& folder, const std::string& domain)
    : folder_(folder), path_(folder + "/" + domain + ".plist"), ledgerPath_(LedgerPath(folder, domain)) {}

void DomainStore::Refresh() {
  if (!read_ || !StampOf(path_).SameVersion(stamp_)) {
    Tree root;
    FileInfo info;
    status_ = ReadDictionaryFile(path_, &root, &info);
    switch (status_) {
      case ReadStatus::Ok: file_ = std::make_shared<const Dictionary>(ToDictionary(root.get())); break;
      case ReadStatus::Missing: file_.reset(); break;
      case ReadStatus::Unparseable:
      case ReadStatus::Unreadable: file_ = std::make_shared<const Dictionary>(); break;
    }
    stamp_ = info.stamp;
    read_ = true;
  }
  if (FileStamp now = StampOf(ledgerPath_); !now.Exists() || !now.SameVersion(ledgerStamp_)) {
    ledger_ = ReadLedger(ledgerPath_);
    ledgerStamp_ = now;
  }
  lastGeneration_ = std::max(lastGeneration_, ledger_.generation);
}

const Dictionary* DomainStore::Stored(bool fresh) {
  if (fresh || !read_) {
    // Shared, so that a store's file and its ledger are seen together; a
    // folder that is missing or stays locked is read as it is.
    FolderLock lock(folder_, FolderLock::Mode::Shared);
    Refresh();
    if (fresh) GiveWay(status_ == ReadStatus::Ok ? file_.get() : nullptr, stamp_, ledger_);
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
  changes_.insert_or_assign(key, Change{value, Now()});
  refused_ = false;
}

void DomainStore::Replace(const std::optional<Dictionary>& domain) {
  refused_ = false;
  if (!domain) {
    Stored(true);
    changes_.clear();
    removal_ = Now();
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
  for (const std::string& key : keys) changes_.insert_or_assign(key, Change{Copy(At(&*domain, key)), Now()});
}

bool DomainStore::Newer(const std::string& key, const Moment& made, const Dictionary* file, const FileStamp& stamp,
                        const Ledger& ledger) const {
  if (auto it = ledger.keys.find(key); it != ledger.keys.end() && it->second > made.generation) return true;
  // The very version the change was made over holds what it held then.
  if (!file || stamp.SameVersion(made.stamp)) return false;
  return !Same(At(file, key), At(made.file.get(), key));
}

void DomainStore::GiveWay(const Dictionary* file, const FileStamp& stamp, const Ledger& ledger) {
  std::erase_if(changes_,
                [&](const auto& entry) { return Newer(entry.first, entry.second.made, file, stamp, ledger); });
}

StoreOutcome DomainStore::Fail(const std::string& error) { return StoreOutcome{true, false, error}; }

StoreOutcome DomainStore::Store() {
  if (!Held() || refused_) return {};
  std::string error;
  if (!MakeDirs(folder_)) return Fail("cannot create " + folder_ + " (" + std::strerror(errno) + ")");
  FolderLock lock(folder_, FolderLock::Mode::Exclusive, &error);
  if (!lock.Held()) return Fail(error);

  Tree root;
  FileInfo info;
  const ReadStatus status = ReadDictionaryFile(path_, &root, &info);
  const bool readable = status == ReadStatus::Ok;
  // The version read or stored last needs no converting again.
  Snapshot now;
  if (readable)
    now = file_ && status_ == ReadStatus::Ok && info.stamp.SameVersion(stamp_)
              ? file_
              : std::make_shared<const Dictionary>(ToDictionary(root.get()));
  Ledger ledger = ReadLedger(ledgerPath_);
  lastGeneration_ = std::max(lastGeneration_, ledger.generation);
  GiveWay(now.get(), info.stamp, ledger);

  // Gone or unreadable: the whole domain as this writer sees it.
  const Dictionary* base = readable ? now.get() : file_.get();
  Dictionary result = base ? *base : Dictionary();
  bool changed = !readable;
  std::set<std::string> stored;
  if (removal_) {
    std::erase_if(result, [&](const auto& entry) {
      if (Newer(entry.first, *removal_, now.get(), info.stamp, ledger)) return false;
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

  const bool removeFile = removal_ && result.empty();
  FileStamp written = info.stamp;
  if (removeFile) {
    if (!RemoveFile(path_, status, &error)) return Fail(error);
  } else if (changed) {
    if (!WriteOver(path_, result, status, root, info, &written, &refused_, &error)) return Fail(error);
  }
  const bool fileWritten = removeFile || !written.SameVersion(info.stamp);

  if (!stored.empty()) {
    ledger.generation = lastGeneration_ + 1;
    for (const std::string& key : stored) ledger.keys[key] = ledger.generation;
    if (!WriteLedger(ledgerPath_, ledger, &error)) {
      // The file says nothing new without it; once the file is written, the
      // store stands and the other writers judge it by its values.
      if (!fileWritten) return Fail(error);
    } else {
      lastGeneration_ = ledger.generation;
    }
  }

  changes_.clear();
  removal_.reset();
  refused_ = false;
  if (removeFile) {
    file_.reset();
    status_ = ReadStatus::Missing;
    stamp_ = FileStamp();
  } else {
    file_ = changed ? std::make_shared<const Dictionary>(std::move(result)) : now;
    status_ = ReadStatus::Ok;
    stamp_ = written;
  }
  read_ = true;
  return StoreOutcome{true, true, ""};
}

bool DomainStore::StoreWhole(const std::optional<Dictionary>& domain, std::string* error) {
  if (!MakeDirs(folder_)) {
    *error = "cannot create " + folder_ + " (" + std::strerror(errno) + ")";
    return false;
  }
  FolderLock lock(folder_, FolderLock::Mode::Exclusive, error);
  if (!lock.Held()) return false;
  Tree root;
  FileInfo info;
  const ReadStatus status = ReadDictionaryFile(path_, &root, &info);
  const bool readable = status == ReadStatus::Ok;
  std::set<std::string> stored;
  if (readable)
    for (const auto& [key, value] : ToDictionary(root.get())) stored.insert(key);
  FileStamp written;
  bool refused = false;  // nothing is held to wait for the next change
  if (!domain) {
    if (!RemoveFile(path_, status, error)) return false;
  } else {
    for (const auto& [key, value] : *domain) stored.insert(key);
    if (!WriteOver(path_, *domain, status, root, info, &written, &refused, error)) return false;
  }
  Ledger ledger = ReadLedger(ledgerPath_);
  ledger.generation = std::max(lastGeneration_, ledger.generation) + 1;
  for (const std::string& key : stored) ledger.keys[key] = ledger.generation;
  std::string ledgerError;
  if (WriteLedger(ledgerPath_, ledger, &ledgerError)) lastGeneration_ = ledger.generation;

  changes_.clear();
  removal_.reset();
  refused_ = false;
  file_ = domain ? std::make_shared<const Dictionary>(*domain) : nullptr;
  status_ = domain ? ReadStatus::Ok : ReadStatus::Missing;
  stamp_ = written;
  read_ = true;
  return true;
}

}  // namespace platform::plistfiles
