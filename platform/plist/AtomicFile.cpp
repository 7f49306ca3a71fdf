#include "platform/plist/AtomicFile.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include "platform/plist/FileStamp.h"

namespace platform::plistfiles {

namespace {

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}


// A writer killed between creating its temporary file and the rename leaves
// the file behind. Ours are named .<base>.<pid>.XXXXXX; one whose process is
// gone is removed. A live writer's file (the pane's, say) is left alone.
void RemoveStaleTemporaries(const std::string& dir, const std::string& base) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  const std::string prefix = "." + base + ".";
  while (const dirent* entry = readdir(d)) {
    std::string_view name = entry->d_name;
    if (!name.starts_with(prefix)) continue;
    std::string_view rest = name.substr(prefix.size());
    size_t dot = rest.find('.');
    if (dot == 0 || dot == std::string_view::npos || rest.size() - dot - 1 != 6) continue;
    std::string_view digits = rest.substr(0, dot);
    if (digits.size() > 9 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    pid_t pid = static_cast<pid_t>(std::stol(std::string(digits)));
    if (pid <= 0 || pid == getpid() || kill(pid, 0) == 0 || errno != ESRCH) continue;
    unlinkat(dirfd(d), entry->d_name, 0);
  }
  closedir(d);
}

}  // namespace

bool MakeDirs(const std::string& dir) {
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) {
    errno = ENOTDIR;
    return S_ISDIR(st.st_mode);
  }
  auto slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !MakeDirs(dir.substr(0, slash))) return false;
  return mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

bool ReadAll(int fd, size_t limit, std::string* out) {
  char buf[16384];
  while (out->size() <= limit) {
    size_t want = std::min(sizeof buf, limit + 1 - out->size());
    ssize_t n = read(fd, buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    out->append(buf, static_cast<size_t>(n));
    // Only regular files are read, and a short read of one is its end.
    if (static_cast<size_t>(n) < want) return true;
  }
  return true;
}

std::string LinkTarget(const std::string& path) {
  std::string at = path;
  for (int hops = 0; hops < 40; ++hops) {
    char buf[4096];
    ssize_t n = readlink(at.c_str(), buf, sizeof buf);
    if (n < 0 || n == static_cast<ssize_t>(sizeof buf)) return at;  // no link (or one we cannot follow)
    std::string link(buf, static_cast<size_t>(n));
    if (link.empty()) return at;
    if (link[0] == '/') {
      at = link;
    } else {
      auto slash = at.find_last_of('/');
      at = (slash == std::string::npos ? "" : at.substr(0, slash + 1)) + link;
    }
  }
  return path;
}

bool WriteTextAtomically(const std::string& path, const std::string& text, std::string* error, FileStamp* written,
                         bool durable) {
  auto fail = [&](const std::string& what) {
    *error = what + " (" + std::strerror(errno) + ")";
    return false;
  };
  const std::string target = LinkTarget(path);
  auto slash = target.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);

  if (target == path) {
    if (!MakeDirs(dir)) return fail("cannot create " + dir);
  } else if (struct stat st; stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *error = "cannot write " + path + ": its link points into " + dir + ", which is no folder";
    return false;
  }
  RemoveStaleTemporaries(dir, base);
  std::string tmpl = dir + "/." + base + "." + std::to_string(getpid()) + ".XXXXXX";
  int fd = mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return fail("cannot write " + path);
  auto drop = [&] {
    int saved = errno;
    close(fd);
    unlink(tmpl.c_str());
    errno = saved;
    return fail("cannot write " + path);
  };
  // The file the user made keeps its mode, owner and group (mkostemp gives
  // 0600 and ours); an owner we may not give it leaves at least the group.
  struct stat st;
  if (stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    if ((st.st_uid != geteuid() || st.st_gid != getegid()) && fchown(fd, st.st_uid, st.st_gid) != 0)
      (void)!fchown(fd, static_cast<uid_t>(-1), st.st_gid);
    fchmod(fd, st.st_mode & 07777);
  }
  if (!WriteAll(fd, text.data(), text.size()) || (durable && fsync(fd) != 0)) return drop();
  if (rename(tmpl.c_str(), target.c_str()) != 0) return drop();
  // Stamped after the rename, which changes the file's change time, and
  // through our descriptor, so that another writer's file is never taken
  // for ours.
  if (written) *written = fstat(fd, &st) == 0 ? StampAccess::WithHash(StampAccess::Of(st), text) : FileStamp();
  close(fd);
  // The rename itself is durable only once the folder is flushed.
  if (durable) {
    int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
      fsync(dirFd);
      close(dirFd);
    }
  }
  return true;
}

bool MoveAside(const std::string& path, std::string* aside, std::string* error) {
  char stamp[32];
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  for (int n = 1; n <= 1000; ++n) {
    *aside = path + ".unparseable-" + stamp + (n > 1 ? "-" + std::to_string(n) : "");
    int rc = renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside->c_str(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // A file system without no-replace renames: look first instead.
      struct stat st;
      if (lstat(aside->c_str(), &st) == 0) continue;
      rc = rename(path.c_str(), aside->c_str());
    }
    if (rc == 0) return true;
    if (errno != EEXIST) break;
  }
  *error = "cannot move the unreadable " + path + " aside (" + std::strerror(errno) + ")";
  return false;
}

}  // namespace platform::plistfiles
