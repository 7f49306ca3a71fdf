#include "platform/plist/FileStamp.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>

namespace platform::plistfiles {

namespace {

// FAT keeps modification times in 2-second steps, older ext file systems in
// seconds, ext4 at the kernel's tick.
constexpr int64_t kGranularitySec = 2;

}  // namespace

uint64_t HashOf(std::string_view bytes) {
  uint64_t h = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  return h;
}

FileStamp StampAccess::Of(const struct stat& st) {
  FileStamp s;
  s.exists_ = true;
  s.device_ = st.st_dev;
  s.inode_ = st.st_ino;
  s.size_ = st.st_size;
  s.modifiedSec_ = st.st_mtim.tv_sec;
  s.modifiedNsec_ = st.st_mtim.tv_nsec;
  s.changedSec_ = st.st_ctim.tv_sec;
  s.changedNsec_ = st.st_ctim.tv_nsec;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  s.settled_ = int64_t{now.tv_sec} - std::max(s.modifiedSec_, s.changedSec_) > kGranularitySec;
  return s;
}

FileStamp StampAccess::WithHash(FileStamp s, std::string_view bytes) {
  s.hashed_ = true;
  s.hash_ = HashOf(bytes);
  return s;
}

bool FileStamp::SameVersion(const FileStamp& o) const {
  if (exists_ != o.exists_) return false;
  if (!exists_) return true;
  if (device_ != o.device_ || inode_ != o.inode_ || size_ != o.size_ || modifiedSec_ != o.modifiedSec_ ||
      modifiedNsec_ != o.modifiedNsec_ || changedSec_ != o.changedSec_ || changedNsec_ != o.changedNsec_)
    return false;
  // Coarse timestamps and a reused inode can make two versions look alike.
  return !hashed_ || !o.hashed_ || hash_ == o.hash_;
}

FileStamp StampOf(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return FileStamp();
  return StampAccess::Of(st);
}

}  // namespace platform::plistfiles
