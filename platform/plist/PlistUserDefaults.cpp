#include "platform/plist/PlistUserDefaults.h"

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>

#include "platform/plist/PlistFiles.h"
#include "platform/plist/PlistPreferences.h"
#include "platform/plist/XdgAutostart.h"

namespace platform {

namespace {

using plistfiles::ReadStatus;
using plistfiles::Tree;

// Renames path to a name of its own beside it, never over another file.
bool MoveAside(const std::string& path, std::string* error) {
  char stamp[32];
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  for (int n = 1; n <= 1000; ++n) {
    std::string aside = path + ".unparseable-" + stamp + (n > 1 ? "-" + std::to_string(n) : "");
    int rc = renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // A file system without no-replace renames: look first instead.
      struct stat st;
      if (lstat(aside.c_str(), &st) == 0) continue;
      rc = rename(path.c_str(), aside.c_str());
    }
    if (rc == 0) {
      std::fprintf(stderr, "Defaults: kept the unreadable %s as %s\n", path.c_str(), aside.c_str());
      return true;
    }
    if (errno != EEXIST) break;
  }
  *error = "cannot move the unreadable " + path + " aside (" + std::strerror(errno) + ")";
  return false;
}

class PlistUserDefaults : public UserDefaultsService {
 public:
  PlistUserDefaults(const std::string& home, std::string autostart)
      : home_(home), folder_(home.empty() ? "" : home + "/Library/Preferences"), autostart_(std::move(autostart)) {}

  ~PlistUserDefaults() override { Flush(); }

  std::optional<Dictionary> PersistentDomain(const std::string& name) override {
    if (!ValidDomain(name)) return std::nullopt;
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto it = domains_.find(name); it != domains_.end()) return it->second.value;
    Tree root;
    std::optional<Dictionary> value;
    switch (plistfiles::ReadDictionaryFile(PathOf(name), &root)) {
      case ReadStatus::Ok: value = plistfiles::ToDictionary(root.get()); break;
      case ReadStatus::Missing: break;
      case ReadStatus::Unparseable:
      case ReadStatus::Unreadable: value = Dictionary(); break;
    }
    domains_[name] = Domain{value, false};
    return value;
  }

  void SetPersistentDomain(const std::string& name, const std::optional<Dictionary>& domain) override {
    if (!ValidDomain(name)) {
      std::fprintf(stderr, "Defaults: refusing the domain name \"%s\"\n", name.c_str());
      return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    domains_[name] = Domain{domain, true, Now()};
    if (timer_) return;  // joins the write already due
    timer_ = g_timeout_source_new(kWriteDelayMs);
    g_source_set_callback(timer_, &PlistUserDefaults::TimerFired, this, nullptr);
    g_source_attach(timer_, nullptr);
  }

  bool Synchronize() override {
    std::lock_guard<std::mutex> lock(mutex_);
    bool ok = WritePendingLocked();
    // What failed to write stays held (and is tried again); the rest is read afresh.
    std::erase_if(domains_, [](const auto& entry) { return !entry.second.dirty; });
    return ok;
  }

  std::optional<Dictionary> DictionaryWithContentsOfFile(const std::string& path) override {
    Tree root;
    if (plistfiles::ReadDictionaryFile(path, &root) != ReadStatus::Ok) return std::nullopt;
    return plistfiles::ToDictionary(root.get());
  }

  std::string HomeDirectory() override { return home_; }

  bool Flush() {
    std::lock_guard<std::mutex> lock(mutex_);
    return WritePendingLocked();
  }

  void SetObserver(StoreObserver observer) {
    std::lock_guard<std::mutex> lock(mutex_);
    observer_ = std::move(observer);
  }

  bool HasUnstored() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [name, domain] : domains_)
      if (domain.dirty) return true;
    return false;
  }

 private:
  struct Domain {
    std::optional<Dictionary> value;  // none: no such domain
    bool dirty = false;
    timespec setAt{};  // when the unwritten value was set
  };

  static timespec Now() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now;
  }

  // Another process (the agent after its hot key) replaced the file after our
  // value was set: the newer whole domain wins over our older unwritten one.
  bool ReplacedSince(const std::string& name, const timespec& setAt) const {
    struct stat st;
    if (stat(PathOf(name).c_str(), &st) != 0) return false;
    const timespec& m = st.st_mtim;
    return m.tv_sec > setAt.tv_sec || (m.tv_sec == setAt.tv_sec && m.tv_nsec > setAt.tv_nsec);
  }

  static gboolean TimerFired(gpointer data) {
    auto* self = static_cast<PlistUserDefaults*>(data);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->WritePendingLocked();
    return G_SOURCE_REMOVE;
  }

  bool ValidDomain(const std::string& name) const { return !folder_.empty() && plistfiles::ValidDomainName(name); }

  std::string PathOf(const std::string& name) const { return folder_ + "/" + name + ".plist"; }

  bool WritePendingLocked() {
    if (timer_) {
      g_source_destroy(timer_);
      g_source_unref(timer_);
      timer_ = nullptr;
    }
    bool ok = true, wrote = false;
    std::string failure;
    for (auto it = domains_.begin(); it != domains_.end();) {
      if (it->second.dirty && ReplacedSince(it->first, it->second.setAt)) {
        it = domains_.erase(it);  // read afresh on next use
        continue;
      }
      ++it;
    }
    for (auto& [name, domain] : domains_) {
      if (!domain.dirty) continue;
      std::string error;
      wrote = true;
      if (!WriteDomain(name, domain.value, &error)) {
        std::fprintf(stderr, "Defaults: %s\n", error.c_str());
        if (ok) failure = error;
        ok = false;
        continue;
      }
      domain.dirty = false;
      // The login window reads its domain when it changes; our stand-in runs here.
      if (name == xdgautostart::kLoginWindowDomain) xdgautostart::MirrorLoginItems(domain.value, autostart_);
    }
    if (wrote && observer_) observer_(ok, failure);
    return ok;
  }

  bool WriteDomain(const std::string& name, const std::optional<Dictionary>& value, std::string* error) {
    std::string path = PathOf(name);
    Tree current;
    ReadStatus status = plistfiles::ReadDictionaryFile(path, &current);
    if ((status == ReadStatus::Unparseable || status == ReadStatus::Unreadable) && !MoveAside(path, error))
      return false;
    if (value) {
      Tree root(plistfiles::FromDictionary(*value));
      return plistfiles::WriteAtomically(path, root.get(), error);
    }
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
      *error = "cannot remove " + path + " (" + std::strerror(errno) + ")";
      return false;
    }
    return true;
  }

  std::string home_;
  std::string folder_;
  std::string autostart_;
  std::mutex mutex_;
  std::map<std::string, Domain> domains_;  // read or set, until Synchronize forgets the clean ones
  GSource* timer_ = nullptr;
  StoreObserver observer_;
};

}  // namespace

std::shared_ptr<UserDefaultsService> MakePlistUserDefaults(const std::string& homeDir) {
  static std::mutex mutex;
  static std::map<std::string, std::weak_ptr<PlistUserDefaults>> live;
  std::string home = homeDir.empty() ? CurrentHomeDir() : homeDir;
  std::lock_guard<std::mutex> lock(mutex);
  if (auto existing = live[home].lock()) return existing;
  auto created = std::make_shared<PlistUserDefaults>(home, xdgautostart::AutostartFolder(homeDir));
  live[home] = created;
  return created;
}

bool FlushPlistUserDefaults(UserDefaultsService& defaults) {
  auto* plist = dynamic_cast<PlistUserDefaults*>(&defaults);
  return plist ? plist->Flush() : true;
}

void SetPlistUserDefaultsObserver(UserDefaultsService& defaults, StoreObserver observer) {
  if (auto* plist = dynamic_cast<PlistUserDefaults*>(&defaults)) plist->SetObserver(std::move(observer));
}

bool PlistUserDefaultsHasUnstored(UserDefaultsService& defaults) {
  auto* plist = dynamic_cast<PlistUserDefaults*>(&defaults);
  return plist && plist->HasUnstored();
}

}  // namespace platform
