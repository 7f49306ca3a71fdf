// Versions of a file told apart: by what stat says, and by the bytes where
// stat could hide a change.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct stat;

namespace platform::plistfiles {

// One version of a file: device, inode, size, modification and change times,
// and a hash of its bytes when they were at hand. The times are compared, and
// read against the clock only to tell whether a later edit could still leave
// them as they are: a file dated ahead of the clock is just another version.
class FileStamp {
 public:
  // Two stamps of one version. The hashes count only when both have one.
  bool SameVersion(const FileStamp& other) const;
  bool Exists() const { return exists_; }
  uint64_t Hash() const { return hash_; }
  // Changed long enough before the stamp was taken that an edit since would
  // show in its times, at the file system's timestamp granularity (2 s where
  // times have no nanoseconds, else 50 ms). A stamp that is not settled says
  // nothing: only the bytes tell.
  bool Settled() const { return settled_; }

 private:
  friend struct StampAccess;
  bool exists_ = false;
  uint64_t device_ = 0, inode_ = 0;
  int64_t size_ = 0, modifiedSec_ = 0, modifiedNsec_ = 0, changedSec_ = 0, changedNsec_ = 0;
  bool hashed_ = false, settled_ = false;
  uint64_t hash_ = 0;
};

// The stamp of what is at path now, links followed (a missing file has one too).
FileStamp StampOf(const std::string& path);

uint64_t HashOf(std::string_view bytes);

// For the readers and writers of files, which hold the file's status and
// bytes at the moment that counts; no one else makes a stamp.
struct StampAccess {
  static FileStamp Of(const struct stat& st);
  static FileStamp WithHash(FileStamp s, std::string_view bytes);
};

}  // namespace platform::plistfiles
