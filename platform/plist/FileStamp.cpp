#include "platform/plist/FileStamp.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>

namespace platform::plistfiles {

namespace {

// Whole seconds (FAT keeps 2-second steps, ext4 with small inodes seconds)
// show as times without nanoseconds; finer ones move with the kernel's coarse
// clock, a tick of at most 10 ms, read a tick late.
constexpr int64_t kCoarseNs = 2'000'000'000, kFineNs = 50'000'000;

int64_t Ns(int64_t sec, int64_t nsec) { return sec * 1'000'000'000 + nsec; }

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
  const int64_t changed = std::max(Ns(s.modifiedSec_, s.modifiedNsec_), Ns(s.changedSec_, s.changedNsec_));
  const int64_t step = s.modifiedNsec_ == 0 && s.changedNsec_ == 0 ? kCoarseNs : kFineNs;
  s.settled_ = Ns(now.tv_sec, now.tv_nsec) - changed > step;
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
