#include "platform/plist/PlistFiles.h"

#include <errno.h>
#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "platform/plist/AtomicFile.h"
#include "platform/plist/PlistFormat.h"

namespace platform::plistfiles {

Tree::~Tree() {
  if (node_) plist_free(node_);
}

Tree& Tree::operator=(Tree&& other) noexcept {
  if (this != &other) {
    if (node_) plist_free(node_);
    node_ = other.node_;
    other.node_ = nullptr;
  }
  return *this;
}

bool ValidDomainName(const std::string& domain) {
  return !domain.empty() && domain != "." && domain != ".." && domain.find('/') == std::string::npos &&
         domain.find('\0') == std::string::npos;
}

ReadStatus ReadFileBytes(const std::string& path, std::string* bytes, FileStamp* stamp) {
  bytes->clear();
  *stamp = FileStamp();
  // Non-blocking, so that a FIFO in the file's place can't stall us in open().
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    // A file in the folder's place says nothing of this one: it may be back.
    if (errno == ENOENT) return ReadStatus::Missing;
    // What is there is no file to read: a link loop, a socket, a device
    // without its driver.
    if (errno == ELOOP || errno == ENXIO || errno == ENODEV) return ReadStatus::Unreadable;
    return ReadStatus::Failed;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int saved = errno;
    close(fd);
    errno = saved;
    return ReadStatus::Failed;
  }
  *stamp = StampAccess::Of(st);
  const bool regular = S_ISREG(st.st_mode);
  if (!regular || st.st_size > static_cast<off_t>(kMaxFileSize)) {
    close(fd);
    errno = regular ? EFBIG : EINVAL;
    return ReadStatus::Unreadable;
  }
  bool ok = ReadAll(fd, kMaxFileSize, bytes);
  int saved = errno;
  close(fd);
  if (!ok) {
    errno = saved;
    return ReadStatus::Failed;
  }
  if (bytes->size() > kMaxFileSize) {
    errno = EFBIG;  // it grew while we read
    return ReadStatus::Unreadable;
  }
  *stamp = StampAccess::WithHash(*stamp, *bytes);
  return ReadStatus::Ok;
}

ReadStatus ParseDictionaryBytes(std::string bytes, Tree* tree, Format* format) {
  *format = IsBinary(bytes) ? Format::Binary : Format::Xml;
  const char* why = nullptr;
  return ParseDictionary(std::move(bytes), tree, &why);
}

ReadStatus ReadDictionaryFile(const std::string& path, Tree* tree, FileInfo* info) {
  FileInfo ignored;
  if (!info) info = &ignored;
  *info = FileInfo();
  std::string bytes;
  ReadStatus status = ReadFileBytes(path, &bytes, &info->stamp);
  if (status != ReadStatus::Ok) return status;
  return ParseDictionaryBytes(std::move(bytes), tree, &info->format);
}

bool Serialize(const std::string& path, plist_t root, Format format, std::string* bytes, std::string* error) {
  char* out = nullptr;
  uint32_t length = 0;
  if (format == Format::Binary)
    plist_to_bin(root, &out, &length);
  else
    plist_to_xml(root, &out, &length);
  if (!out) {
    *error = "cannot serialise " + path;
    return false;
  }
  bytes->assign(out, length);
  if (format == Format::Binary)
    plist_to_bin_free(out);
  else
    plist_to_xml_free(out);
  // What would not read back would make the whole domain unreadable for both
  // programs: refuse it and keep the file as it is.
  if (bytes->size() > kMaxFileSize) {
    *error = "refusing to write " + path + ": it would take " + std::to_string(bytes->size()) + " bytes as " +
             (format == Format::Binary ? "binary" : "XML") + ", more than the " + std::to_string(kMaxFileSize) +
             " that are read back";
    return false;
  }
  Tree check;
  const char* why = "";
  if (ParseDictionary(*bytes, &check, &why) != ReadStatus::Ok) {
    *error = "refusing to write " + path + ": it would not read back (" + why + ")";
    return false;
  }
  return true;
}

}  // namespace platform::plistfiles
