#include "platform/plist/StoreLedger.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

#include "platform/plist/AtomicFile.h"

namespace platform::plistfiles {

namespace {

constexpr size_t kMaxLedgerSize = 1 << 20;
constexpr std::string_view kHeader = "generation ";

int64_t MonotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

// One key per line: a newline or backslash in a key is escaped.
std::string Escape(const std::string& key) {
  std::string out;
  for (char c : key) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

bool Unescape(std::string_view text, std::string* key) {
  key->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      *key += text[i];
      continue;
    }
    if (++i == text.size()) return false;
    if (text[i] == '\\')
      *key += '\\';
    else if (text[i] == 'n')
      *key += '\n';
    else
      return false;
  }
  return true;
}

bool ParseNumber(std::string_view text, uint64_t* n) {
  if (text.empty() || text.size() > 19) return false;
  *n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    *n = *n * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

bool Parse(std::string_view text, Ledger* ledger) {
  size_t end = text.find('\n');
  if (end == std::string_view::npos || !text.starts_with(kHeader) ||
      !ParseNumber(text.substr(kHeader.size(), end - kHeader.size()), &ledger->generation))
    return false;
  text.remove_prefix(end + 1);
  while (!text.empty()) {
    end = text.find('\n');
    if (end == std::string_view::npos) return false;
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    size_t space = line.find(' ');
    uint64_t generation = 0;
    std::string key;
    if (space == std::string_view::npos || !ParseNumber(line.substr(0, space), &generation) ||
        generation > ledger->generation || !Unescape(line.substr(space + 1), &key))
      return false;
    ledger->keys[key] = generation;
  }
  return true;
}

}  // namespace

FolderLock::FolderLock(const std::string& folder, Mode mode, std::string* error) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = "cannot open " + folder + " (" + std::strerror(errno) + ")";
    return;
  }
  const int op = (mode == Mode::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
  const int64_t deadline = MonotonicMs() + kWaitMs;
  while (flock(fd, op) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK || MonotonicMs() >= deadline) {
      if (error)
        *error = errno == EWOULDBLOCK ? "another program kept " + folder + " locked"
                                      : "cannot lock " + folder + " (" + std::strerror(errno) + ")";
      close(fd);
      return;
    }
    // Stores take milliseconds: a short nap is no busy loop.
    const timespec nap{0, 2'000'000};
    nanosleep(&nap, nullptr);
  }
  fd_ = fd;
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) close(fd_);  // closing releases the lock
}

std::string LedgerPath(const std::string& folder, const std::string& domain) {
  return folder + "/." + domain + ".plist.ledger";
}

Ledger ReadLedger(const std::string& path) {
  Ledger ledger;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
  if (fd < 0) return ledger;
  struct stat st;
  std::string text;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= static_cast<off_t>(kMaxLedgerSize)) {
    text.resize(static_cast<size_t>(st.st_size));
    ssize_t n = pread(fd, text.data(), text.size(), 0);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  }
  close(fd);
  if (!Parse(text, &ledger)) return Ledger();
  return ledger;
}

bool WriteLedger(const std::string& path, const Ledger& ledger, std::string* error) {
  std::string text = std::string(kHeader) + std::to_string(ledger.generation) + "\n";
  for (const auto& [key, generation] : ledger.keys) text += std::to_string(generation) + " " + Escape(key) + "\n";
  return WriteTextAtomically(path, text, error);
}

}  // namespace platform::plistfiles
