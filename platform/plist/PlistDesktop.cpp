/*
 * Implements the Linux desktop service. A bundle is located from the running executable's
 * Contents/Linux folder, and its Contents/Info.plist supplies the help book and executable names.
 * Help books are recorded by rewriting the whole help-books domain through a PreferencesService,
 * and are opened later by handing a file URL to xdg-open. Programs start through two injected
 * functions: spawn_ for xdg-open and launch_ for applications. The factories bind both functions
 * to SpawnDetached, which starts the child in its own session and reaps it on a detached thread;
 * with a nonzero window, that thread first reports a quick failing exit.
 */
#include "platform/plist/PlistDesktop.h"

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/plist/PlistFiles.h"
#include "platform/plist/PlistPreferences.h"
#include "platform/plist/PlistValues.h"

// Passed to posix_spawnp so the child inherits this process's environment.
extern char** environ;

namespace platform {

namespace {

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Examples: "/a/b" gives "/a", "/a" gives "/", and "a" gives "".
std::string Parent(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A single name inside a bundle folder: no separators, no way up.
bool PlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// A relative path of plain names (a help folder may sit in a subfolder).
bool PlainRelativePath(const std::string& path) {
  if (path.empty() || path.front() == '/') return false;
  size_t start = 0;
  // The bound is <= so that a trailing slash yields an empty last piece and fails: "a/" is
  // rejected, and so is "a//b".
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (!PlainName(path.substr(start, end - start))) return false;
    start = end + 1;
  }
  return true;
}

std::string AbsolutePath(const std::string& path) {
  // Links are resolved here; a failure returns "", which callers treat as no path.
  char* real = realpath(path.c_str(), nullptr);
  if (!real) return "";
  std::string result = real;
  free(real);
  return result;
}

const std::string* StringEntry(const Dictionary& dict, const std::string& key) {
  auto it = dict.find(key);
  // A missing key, a non-string value and an empty string all count as absent.
  if (it == dict.end() || !it->second.IsString() || it->second.AsString().empty()) return nullptr;
  return &it->second.AsString();
}

bool WebAddress(const std::string& url) {
  auto hasScheme = [&](const char* scheme) {
    size_t n = std::strlen(scheme);
    return url.size() > n && g_ascii_strncasecmp(url.c_str(), scheme, n) == 0;
  };
  if (!hasScheme("http://") && !hasScheme("https://")) return false;
  // Bytes 0x20 and below, and DEL, reject the address, so no spaces or control characters reach
  // xdg-open.
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return false;
  return true;
}

class PlistDesktop : public DesktopService {
 public:
  PlistDesktop(const std::string& home, SpawnFunction spawn, SpawnFunction launch)
      : helpBooks_(MakePlistPreferences(home)), spawn_(std::move(spawn)), launch_(std::move(launch)) {}

  bool PathExists(const std::string& path) override {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
  }

  // Expects the layout <bundle>/Contents/Linux/<exe>: /opt/X.app/Contents/Linux/x gives
  // /opt/X.app, provided Contents/Info.plist is a regular file.
  std::optional<std::string> MainBundlePath() override {
    std::string exe = AbsolutePath("/proc/self/exe");
    if (exe.empty()) return std::nullopt;
    std::string linuxDir = Parent(exe);
    std::string contents = Parent(linuxDir);
    if (BaseName(linuxDir) != "Linux" || BaseName(contents) != "Contents") return std::nullopt;
    if (!IsRegularFile(contents + "/Info.plist")) return std::nullopt;
    return Parent(contents);
  }

  std::optional<Dictionary> BundleInfo(const std::string& bundlePath) override {
    plistfiles::Tree root;
    if (plistfiles::ReadDictionaryFile(bundlePath + "/Contents/Info.plist", &root) != plistfiles::ReadStatus::Ok)
      return std::nullopt;
    return plistfiles::ToDictionary(root.get());
  }

  int RegisterHelpBook(const std::string& bundlePath) override {
    // The recorded Folder and Bundle paths are absolute, so they do not depend on the current
    // directory.
    std::string bundle = AbsolutePath(bundlePath);
    std::optional<Dictionary> info = bundle.empty() ? std::nullopt : BundleInfo(bundle);
    if (!info) return kHelpBookNoBundleInfo;
    const std::string* name = StringEntry(*info, "CFBundleHelpBookName");
    const std::string* folderName = StringEntry(*info, "CFBundleHelpBookFolder");
    // Plain relative names keep the help folder inside Contents/Resources.
    if (!name || !folderName || !PlainRelativePath(*folderName)) return kHelpBookNotDeclared;
    std::string folder = bundle + "/Contents/Resources/" + *folderName;
    if (!IsDirectory(folder) || !IsRegularFile(folder + "/index.html")) return kHelpBookFolderMissing;

    // Rewrites the whole domain: other books stay, and a book of the same name is replaced.
    Dictionary books = helpBooks_->CopyPersistentDomain(kHelpBooksDomain).value_or(Dictionary());
    books[*name] = Dictionary{{"Folder", folder}, {"Bundle", bundle}};
    if (!helpBooks_->SetPersistentDomain(kHelpBooksDomain, books)) return kHelpBookNotRecorded;
    return kHelpBookRegistered;
  }

  bool OpenHelpAnchor(const std::string& anchor, const std::string& book) override {
    auto books = helpBooks_->CopyPersistentDomain(kHelpBooksDomain);
    if (!books) return false;
    auto entry = books->find(book);
    if (entry == books->end()) return false;
    const std::string* folder = StringEntry(entry->second.AsDictionary(), "Folder");
    if (!folder) return false;
    std::string page = *folder + "/index.html";
    if (!IsRegularFile(page)) return false;
    gchar* uri = g_filename_to_uri(page.c_str(), nullptr, nullptr);
    if (!uri) return false;
    std::string url = uri;
    g_free(uri);
    if (!anchor.empty()) {
      // Everything else is escaped; sub-delimiters and ":@/?" stay literal, as a fragment allows
      // them.
      gchar* fragment = g_uri_escape_string(anchor.c_str(), G_URI_RESERVED_CHARS_SUBCOMPONENT_DELIMITERS ":@/?",
                                            FALSE);
      url += std::string("#") + fragment;
      g_free(fragment);
    }
    return spawn_({"xdg-open", url});
  }

  bool OpenURL(const std::string& url) override {
    if (!WebAddress(url)) return false;
    return spawn_({"xdg-open", url});
  }

  bool LaunchApplication(const std::string& bundlePath) override {
    // Whatever keeps an application from starting is one line, as a failed
    // spawn is: the pane has no other way to tell the user.
    auto refuse = [](const std::string& what, const std::string& why) {
      std::fprintf(stderr, "Desktop: cannot start %s: %s\n", what.c_str(), why.c_str());
      return false;
    };
    auto info = BundleInfo(bundlePath);
    if (!info) return refuse(bundlePath, "its Contents/Info.plist cannot be read");
    const std::string* exe = StringEntry(*info, "CFBundleExecutable");
    if (!exe || !PlainName(*exe)) return refuse(bundlePath, "its Info.plist names no executable in Contents/Linux");
    std::string path = bundlePath + "/Contents/Linux/" + *exe;
    // A bare relative path would send posix_spawnp searching PATH.
    if (path.front() != '/') path = "./" + path;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return refuse(path, std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return refuse(path, "not a regular file");
    // Checks execute permission for the real user ID before launch_ is called.
    if (access(path.c_str(), X_OK) != 0) return refuse(path, "not executable");
    return launch_({path});
  }

  std::optional<std::string> ReadFile(const std::string& path) override {
    // Files over 16 MiB, and anything that is not a regular file, give nullopt.
    constexpr off_t kLimit = 16 << 20;
    // O_NONBLOCK: a FIFO in place of a resource must not hang the window.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st;
    std::optional<std::string> result;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kLimit) {
      std::string data(static_cast<size_t>(st.st_size), '\0');
      size_t got = 0;
      while (got < data.size()) {
        ssize_t n = read(fd, data.data() + got, data.size() - got);
        if (n < 0 && errno == EINTR) continue;
        // End of file before st_size also stops the loop; data is then cut to the bytes that
        // arrived.
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      data.resize(got);
      result = std::move(data);
    }
    close(fd);
    return result;
  }

 private:
  std::shared_ptr<PreferencesService> helpBooks_;
  SpawnFunction spawn_;
  SpawnFunction launch_;  // applications, watched for an exit at once
};

// An exit at once with a failure means the program never really started;
// an exit with status 0 is a program that chose to leave (an agent that finds
// another one running does).
void ReportExitAtOnce(const std::string& program, const siginfo_t& info) {
  // For CLD_EXITED, si_status holds the exit code; for CLD_KILLED and CLD_DUMPED, it holds the
  // signal number.
  if (info.si_code == CLD_EXITED && info.si_status != 0)
    std::fprintf(stderr, "Desktop: cannot start %s: it exited at once with status %d\n", program.c_str(),
                 info.si_status);
  else if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED)
    std::fprintf(stderr, "Desktop: cannot start %s: it was killed at once by signal %d\n", program.c_str(),
                 info.si_status);
}

}  // namespace

bool SpawnDetached(const std::vector<std::string>& argv, std::chrono::milliseconds window) {
  // An empty argv or program name returns false without spawning anything.
  if (argv.empty() || argv[0].empty()) return false;
  std::vector<char*> args;
  // posix_spawnp takes char*; the strings in argv outlive the call.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_init(&actions);
  // Own session, so the child outlives a terminal that closes; no signal
  // dispositions or mask of ours leak into it.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // The child starts with no signals blocked and every signal at its default disposition.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // Only stdin is redirected; stdout and stderr are inherited.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawnp returns an error number rather than setting errno, hence strerror(rc).
  if (rc != 0) {
    std::fprintf(stderr, "Desktop: cannot start %s: %s\n", args[0], std::strerror(rc));
    return false;
  }
  // Taken after posix_spawnp returns, so the window counts from the moment spawning succeeded.
  auto started = std::chrono::steady_clock::now();
  // Reaped by a thread of its own rather than a GLib child watch, which only
  // reaps while the main loop runs; the thread sleeps in waitpid until then.
  // It looks at the exit before reaping, so that whoever sees the child gone
  // sees the report too.
  std::thread([pid, window, started, program = argv[0]] {
    if (window.count() > 0) {
      siginfo_t info{};
      int rc;
      // WNOWAIT leaves the child waitable, so the waitpid below still reaps it; EINTR retries the
      // wait.
      while ((rc = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT)) < 0 && errno == EINTR) {
      }
      // With a 1000 ms window, a child that exits with status 3 after 200 ms is reported; one that
      // exits after 1500 ms is not.
      if (rc == 0 && std::chrono::steady_clock::now() - started < window) ReportExitAtOnce(program, info);
    }
    // This reaps the child in every case; with a zero window it is the thread's only work.
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

// A zero window only reaps and reports nothing.
bool SpawnDetached(const std::vector<std::string>& argv) { return SpawnDetached(argv, std::chrono::milliseconds(0)); }

std::shared_ptr<DesktopService> MakePlistDesktop(const std::string& homeDir) {
  return std::make_shared<PlistDesktop>(
      homeDir, [](const std::vector<std::string>& argv) { return SpawnDetached(argv); },
      [](const std::vector<std::string>& argv) { return SpawnDetached(argv, kExitAtOnceWindow); });
}

std::shared_ptr<DesktopService> MakePlistDesktop(const std::string& homeDir, SpawnFunction spawn) {
  // A null spawn function falls back to the default factory.
  if (!spawn) return MakePlistDesktop(homeDir);
  // One function serves both opening and launching, so it sees every program start.
  return std::make_shared<PlistDesktop>(homeDir, spawn, spawn);
}

}  // namespace platform
