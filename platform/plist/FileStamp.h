// Versions of a file told apart without the clock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct stat;

namespace platform::plistfiles {

// One version of a file: device, inode, size, modification and change times,
// and a hash of its bytes when they were at hand. Only compared, never read as
// a time: a file dated ahead of the clock is just another version.
class FileStamp {
 public:
  // Two stamps of one version. The hashes count only when both have one.
  bool SameVersion(const FileStamp& other) const;
  bool Exists() const { return exists_; }

 private:
  friend struct StampAccess;
  bool exists_ = false;
  uint64_t device_ = 0, inode_ = 0;
  int64_t size_ = 0, modifiedSec_ = 0, modifiedNsec_ = 0, changedSec_ = 0, changedNsec_ = 0;
  bool hashed_ = false;
  uint64_t hash_ = 0;
};

// The stamp of what is at path now (a missing file has one too).
FileStamp StampOf(const std::string& path);

// For the readers and writers of files, which hold the file's status and
// bytes at the moment that counts; no one else makes a stamp.
struct StampAccess {
  static FileStamp Of(const struct stat& st);
  static FileStamp WithHash(FileStamp s, std::string_view bytes);
};

}  // namespace platform::plistfiles
