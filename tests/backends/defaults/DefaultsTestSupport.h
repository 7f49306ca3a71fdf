// Shared by the defaults backend tests: running the GLib default main context
// and counting the renames that replace a file.
#pragma once

#include <dirent.h>
#include <glib.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace defaultstest {

// Runs the default main context until done() or timeoutMs pass.
inline bool LoopUntil(const std::function<bool()>& done, int timeoutMs) {
  gint64 end = g_get_monotonic_time() + gint64{timeoutMs} * 1000;
  while (!done()) {
    if (g_get_monotonic_time() > end) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(2000);
  }
  return true;
}

inline void LoopFor(int ms) {
  LoopUntil([] { return false; }, ms);
}

// A property list's text around its root element.
inline std::string PlistText(const std::string& root) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + root + "\n</plist>\n";
}

// The names in a folder, sorted, without hidden ones (temporary files).
inline std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* d = readdir(dir))
      if (d->d_name[0] != '.') names.push_back(d->d_name);
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Counts the atomic writes of one file in a folder by the temporary files they
// create beside it (".<name>.XXXXXX"): unlike the renames onto the name, their
// events all differ, so inotify never merges two of them into one.
class ReplaceCounter {
 public:
  ReplaceCounter(const std::string& folder, const std::string& name) : prefix_("." + name + ".") {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0) inotify_add_watch(fd_, folder.c_str(), IN_CREATE);
  }
  ~ReplaceCounter() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  int Count() {
    alignas(inotify_event) char buf[4096];
    while (true) {
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      for (char* p = buf; p < buf + n;) {
        auto* event = reinterpret_cast<inotify_event*>(p);
        if (event->len && std::string(event->name).rfind(prefix_, 0) == 0) ++count_;
        p += sizeof(inotify_event) + event->len;
      }
    }
    return count_;
  }

 private:
  std::string prefix_;
  int fd_ = -1;
  int count_ = 0;
};

}  // namespace defaultstest
