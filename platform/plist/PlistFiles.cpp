#include "platform/plist/PlistFiles.h"

#include <errno.h>
#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <limits>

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

namespace {

bool ReadAll(int fd, std::string* out) {
  char buf[16384];
  while (true) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out->append(buf, static_cast<size_t>(n));
  }
}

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

bool MakeDirs(const std::string& dir) {
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  auto slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !MakeDirs(dir.substr(0, slash))) return false;
  return mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace

bool ValidDomainName(const std::string& domain) {
  return !domain.empty() && domain != "." && domain != ".." && domain.find('/') == std::string::npos &&
         domain.find('\0') == std::string::npos;
}

ReadStatus ReadDictionaryFile(const std::string& path, Tree* tree) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? ReadStatus::Missing : ReadStatus::Unreadable;
  std::string data;
  bool ok = ReadAll(fd, &data);
  close(fd);
  if (!ok) return ReadStatus::Unreadable;
  if (data.empty() || data.size() > std::numeric_limits<uint32_t>::max()) return ReadStatus::Unparseable;
  plist_t root = nullptr;
  plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &root);
  Tree parsed(root);
  if (!root || plist_get_node_type(root) != PLIST_DICT) return ReadStatus::Unparseable;
  *tree = std::move(parsed);
  return ReadStatus::Ok;
}

Dictionary ToDictionary(plist_t dict) {
  Dictionary result;
  plist_dict_iter it = nullptr;
  plist_dict_new_iter(dict, &it);
  if (!it) return result;
  while (true) {
    char* key = nullptr;
    plist_t item = nullptr;
    plist_dict_next_item(dict, it, &key, &item);
    if (!item) {
      free(key);
      break;
    }
    if (auto v = ToValue(item)) result[key] = std::move(*v);
    free(key);
  }
  free(it);
  return result;
}

std::optional<Value> ToValue(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return Value(b != 0);
    }
    case PLIST_UINT: {
      // libplist keeps <integer> in 64 bits, negative ones two's complement.
      uint64_t u = 0;
      plist_get_uint_val(node, &u);
      return Value(static_cast<int64_t>(u));
    }
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      return Value(d);
    }
    case PLIST_STRING: {
      char* s = nullptr;
      plist_get_string_val(node, &s);
      Value v(std::string(s ? s : ""));
      free(s);
      return v;
    }
    case PLIST_DICT: return Value(ToDictionary(node));
    case PLIST_ARRAY: {
      Array array;
      uint32_t n = plist_array_get_size(node);
      for (uint32_t i = 0; i < n; ++i)
        if (auto v = ToValue(plist_array_get_item(node, i))) array.push_back(std::move(*v));
      return Value(std::move(array));
    }
    default: return std::nullopt;
  }
}

plist_t FromDictionary(const Dictionary& dict) {
  plist_t node = plist_new_dict();
  for (const auto& [key, v] : dict)
    if (plist_t item = FromValue(v)) plist_dict_set_item(node, key.c_str(), item);
  return node;
}

plist_t FromValue(const Value& value) {
  switch (value.type()) {
    case Value::Type::None: return nullptr;
    case Value::Type::Boolean: return plist_new_bool(value.AsBoolean() ? 1 : 0);
    case Value::Type::Integer: return plist_new_uint(static_cast<uint64_t>(value.AsInteger()));
    case Value::Type::Real: return plist_new_real(value.AsReal());
    case Value::Type::String: return plist_new_string(value.AsString().c_str());
    case Value::Type::Dictionary: return FromDictionary(value.AsDictionary());
    case Value::Type::Array: {
      plist_t node = plist_new_array();
      for (const auto& v : value.AsArray())
        if (plist_t item = FromValue(v)) plist_array_append_item(node, item);
      return node;
    }
  }
  return nullptr;
}

bool WriteAtomically(const std::string& path, plist_t root, std::string* error) {
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(root, &xml, &length);
  if (!xml) {
    *error = "cannot serialise " + path;
    return false;
  }
  std::string text(xml, length);
  plist_to_xml_free(xml);
  // Text that libplist writes but cannot read back (control characters, say)
  // would make the whole domain unreadable; refuse it instead.
  plist_t check = nullptr;
  plist_from_xml(text.data(), static_cast<uint32_t>(text.size()), &check);
  if (!check) {
    *error = "refusing to write " + path + ": its text would not read back";
    return false;
  }
  plist_free(check);
  return WriteTextAtomically(path, text, error);
}

bool WriteTextAtomically(const std::string& path, const std::string& text, std::string* error) {
  auto fail = [&](const std::string& what) {
    *error = what + " (" + std::strerror(errno) + ")";
    return false;
  };
  auto slash = path.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);

  if (!MakeDirs(dir)) return fail("cannot create " + dir);
  std::string tmpl = dir + "/." + base + ".XXXXXX";
  int fd = mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return fail("cannot create a temporary file in " + dir);
  // Keep the mode of the file being replaced (mkostemp gives 0600).
  struct stat st;
  if (stat(path.c_str(), &st) == 0) fchmod(fd, st.st_mode & 07777);
  if (!WriteAll(fd, text.data(), text.size()) || fsync(fd) != 0) {
    int saved = errno;
    close(fd);
    unlink(tmpl.c_str());
    errno = saved;
    return fail("cannot write " + tmpl);
  }
  if (close(fd) != 0 || rename(tmpl.c_str(), path.c_str()) != 0) {
    int saved = errno;
    unlink(tmpl.c_str());
    errno = saved;
    return fail("cannot replace " + path);
  }
  // The rename itself is durable only once the folder is flushed.
  int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    fsync(dirFd);
    close(dirFd);
  }
  return true;
}

}  // namespace platform::plistfiles
