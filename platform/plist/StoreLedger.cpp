/*
 * Keeps the per-domain ledger as a small text file and lets writers exclude one another with a
 * flock on the preferences folder. The text is a header line "generation <n> <version>" and then
 * one line per key: the generation of the store that last put it, then the file version that store
 * left (or "=" if it left the file alone), then the escaped key. ReadLedger parses this into a
 * Ledger and reports a missing file, an unreadable one, or a passing error apart, so a caller can
 * wait or start afresh. WriteLedger rebuilds the whole text and replaces the file atomically.
 */
#include "platform/plist/StoreLedger.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/plist/AtomicFile.h"

namespace platform::plistfiles {

namespace {

// Text longer than this (1 MiB) is never parsed: ReadLedger then reports the ledger as Unreadable.
constexpr size_t kMaxLedgerSize = 1 << 20;
constexpr std::string_view kHeader = "generation ";

int64_t MonotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Used only to time the lock deadline, so a change of the wall clock cannot stretch or cut the
  // wait.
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

// Only "\\" and "\n" are valid escapes; a lone trailing backslash or any other escape fails the
// whole ledger. For example, the text a\nb gives a key with a real newline between a and b.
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

// Errors that pass: the ledger may read well a moment later.
bool Passing(int error) {
  return error == EMFILE || error == ENFILE || error == ENOMEM || error == EIO || error == EINTR || error == EAGAIN ||
         error == ENOTDIR;
}

bool ParseNumber(std::string_view text, uint64_t* n) {
  if (text.empty()) return false;
  *n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // This check runs before multiplying. For "18446744073709551616" the final 6 is refused,
    // because n = 1844674407370955161 exceeds (UINT64_MAX - 6) / 10 = 1844674407370955160.
    if (*n > (UINT64_MAX - digit) / 10) return false;
    *n = *n * 10 + digit;
  }
  return true;
}

std::string VersionText(const FileVersion& v) {
  if (!v.exists) return "-";
  char hex[17];
  // Always 16 lowercase, zero-padded hex digits, which is exactly what ParseVersion accepts; "-"
  // stands for no file.
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(v.hash));
  return hex;
}

bool ParseVersion(std::string_view text, FileVersion* v) {
  *v = FileVersion();
  if (text == "-") return true;
  if (text.size() != 16) return false;
  for (char c : text) {
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) return false;
    v->hash = v->hash << 4 | static_cast<uint64_t>(d);
  }
  v->exists = true;
  return true;
}

// "<generation> <version>" and what follows it after one more space.
bool ParseStamp(std::string_view* text, uint64_t* generation, FileVersion* version) {
  size_t space = text->find(' ');
  if (space == std::string_view::npos || !ParseNumber(text->substr(0, space), generation)) return false;
  text->remove_prefix(space + 1);
  space = text->find(' ');
  if (!ParseVersion(text->substr(0, space), version)) return false;
  // The version may end the text, with no space after it; the rest is then consumed and left
  // empty.
  text->remove_prefix(space == std::string_view::npos ? text->size() : space + 1);
  return true;
}

bool ParseUnwritten(std::string_view* text, uint64_t* generation) {
  size_t space = text->find(' ');
  if (space == std::string_view::npos || !ParseNumber(text->substr(0, space), generation) ||
      text->substr(space, 3) != " = ")
    return false;
  text->remove_prefix(space + 3);
  return true;
}

bool Parse(std::string_view text, Ledger* ledger) {
  size_t end = text.find('\n');
  if (end == std::string_view::npos || !text.starts_with(kHeader)) return false;
  std::string_view header = text.substr(kHeader.size(), end - kHeader.size());
  // The header must hold the stamp and nothing after it.
  if (!ParseStamp(&header, &ledger->generation, &ledger->file) || !header.empty()) return false;
  text.remove_prefix(end + 1);
  while (!text.empty()) {
    end = text.find('\n');
    if (end == std::string_view::npos) return false;
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    Ledger::Entry entry;
    std::string key;
    // "=" in place of the file for a store that left it as it was.
    const size_t space = line.find(' ');
    // A line is an unwritten store when its first space is followed by "= ". For example, "7 =
    // color" gives generation 7, wrote false, key "color". A written version is "-" or hex, so it
    // never looks like this.
    entry.wrote = space == std::string_view::npos || line.substr(space, 3) != " = ";
    if (!(entry.wrote ? ParseStamp(&line, &entry.generation, &entry.file) : ParseUnwritten(&line, &entry.generation)) ||
        entry.generation > ledger->generation || !Unescape(line, &key))
      return false;
    ledger->keys[key] = entry;
  }
  return true;
}

}  // namespace

FolderLock::FolderLock(const std::string& folder, std::string* error) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot open " + folder + " (" + std::strerror(errno) + ")";
    return;
  }
  const int64_t deadline = MonotonicMs() + kWaitMs;
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // EINTR retries at once; only EWOULDBLOCK waits, and only until kWaitMs (20 ms) has passed.
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK || MonotonicMs() >= deadline) {
      *error = errno == EWOULDBLOCK ? "another program keeps " + folder + " locked"
                                    : "cannot lock " + folder + " (" + std::strerror(errno) + ")";
      close(fd);
      return;
    }
    // A store takes milliseconds: a short nap is no busy loop.
    const timespec nap{0, 1'000'000};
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

LedgerStatus ReadLedger(const std::string& path, Ledger* ledger, FileStamp* stamp) {
  *ledger = Ledger();
  FileStamp ignored;
  if (!stamp) stamp = &ignored;
  *stamp = FileStamp();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0)
    return errno == ENOENT ? LedgerStatus::Missing : Passing(errno) ? LedgerStatus::Failed : LedgerStatus::Unreadable;
  struct stat st;
  std::string text;
  // Only a regular file is read. O_NONBLOCK keeps the open of a FIFO from blocking; such a file
  // then falls through to Unreadable below.
  if (fstat(fd, &st) != 0 || (S_ISREG(st.st_mode) && !ReadAll(fd, kMaxLedgerSize, &text))) {
    // errno is saved across close, so the caller sees the error from fstat or from the read.
    const int error = errno;
    close(fd);
    errno = error;
    return Passing(error) ? LedgerStatus::Failed : LedgerStatus::Unreadable;
  }
  close(fd);
  *stamp = StampAccess::Of(st);
  const bool read = S_ISREG(st.st_mode) && text.size() <= kMaxLedgerSize;
  if (read && Parse(text, ledger) && ledger->generation <= Ledger::kLastGeneration) return LedgerStatus::Ok;
  *ledger = Ledger();
  return LedgerStatus::Unreadable;
}

bool WriteLedger(const std::string& path, const Ledger& ledger, std::string* error) {
  std::string text = std::string(kHeader) + std::to_string(ledger.generation) + " " + VersionText(ledger.file) + "\n";
  // std::map yields the keys in sorted order, so the same ledger always produces the same text.
  for (const auto& [key, entry] : ledger.keys)
    text += std::to_string(entry.generation) + " " + (entry.wrote ? VersionText(entry.file) : "=") + " " + Escape(key) +
            "\n";
  // Not flushed: a ledger lost to a crash only makes the next stores judge
  // by values, and four flushes a store would keep the folder locked twice as long.
  return WriteTextAtomically(path, text, error, nullptr, false);
}

}  // namespace platform::plistfiles
