#include "platform/plist/PlistFiles.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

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

// Reads to the end, but no further than limit + 1 bytes: one byte more than
// the limit is enough to know the file is too big.
bool ReadAll(int fd, size_t limit, std::string* out) {
  char buf[16384];
  while (out->size() <= limit) {
    size_t want = std::min(sizeof buf, limit + 1 - out->size());
    ssize_t n = read(fd, buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out->append(buf, static_cast<size_t>(n));
  }
  return true;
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

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// libplist 2.2 reads <integer> with strtoull and keeps what overflows as all
// ones (or wraps a negative one): 10^23 would load as -1.
bool FitsInt64(std::string_view literal) {
  while (!literal.empty() && IsSpace(literal.front())) literal.remove_prefix(1);
  while (!literal.empty() && IsSpace(literal.back())) literal.remove_suffix(1);
  bool negative = literal.starts_with('-');
  if (negative || literal.starts_with('+')) literal.remove_prefix(1);
  std::string magnitude(literal);
  errno = 0;
  unsigned long long u = std::strtoull(magnitude.c_str(), nullptr, 0);
  return errno != ERANGE && u <= static_cast<unsigned long long>(std::numeric_limits<int64_t>::max()) + negative;
}

// Checks an XML property list before libplist's recursive parser sees it:
// container nesting at most kMaxDepth (tags inside comments, CDATA and
// processing instructions don't count, nor does a self-closing <array/>). An
// <integer> beyond 64 bits becomes a <string> of the same text: it is not a
// valid integer. False when the file is refused.
bool CheckXml(std::string* text) {
  static constexpr std::string_view kInteger = "<integer>", kIntegerEnd = "</integer>";
  int depth = 0;
  size_t i = 0;
  auto skipPast = [&](std::string_view end) {
    size_t at = text->find(end, i);
    i = at == std::string::npos ? text->size() : at + end.size();
  };
  while ((i = text->find('<', i)) != std::string::npos) {
    std::string_view rest = std::string_view(*text).substr(i);
    if (rest.starts_with("<!--")) {
      skipPast("-->");
    } else if (rest.starts_with("<![CDATA[")) {
      skipPast("]]>");
    } else if (rest.starts_with("<?")) {
      skipPast("?>");
    } else if (rest.starts_with(kInteger)) {
      size_t start = i + kInteger.size();
      size_t end = text->find(kIntegerEnd, start);
      if (end == std::string::npos) return true;  // truncated: libplist refuses it
      std::string literal = text->substr(start, end - start);
      if (FitsInt64(literal)) {
        i = end + kIntegerEnd.size();
      } else {
        std::string replacement = "<string>" + literal + "</string>";
        text->replace(i, end + kIntegerEnd.size() - i, replacement);
        i += replacement.size();
      }
    } else {
      bool closing = rest.starts_with("</");
      std::string_view name = rest.substr(closing ? 2 : 1);
      bool container = name.starts_with("array") || name.starts_with("dict");
      size_t end = text->find('>', i);
      if (end == std::string::npos) return true;
      bool selfClosing = end > i && (*text)[end - 1] == '/';
      if (container && closing)
        --depth;
      else if (container && !selfClosing && ++depth > kMaxDepth)
        return false;
      i = end + 1;
    }
  }
  return true;
}

uint64_t BigEndian(const unsigned char* p, size_t n) {
  uint64_t v = 0;
  for (size_t k = 0; k < n; ++k) v = v << 8 | p[k];
  return v;
}

// Checks a binary property list before libplist parses it (its parser is
// recursive and slows down with depth): every offset and reference within the
// file, no container inside itself, nesting at most kMaxDepth, at most one
// value per byte once shared subtrees are unfolded. A 16-byte
// integer beyond the signed 64-bit range (libplist would keep its low half)
// becomes empty data, which reads as no value. False when the file is refused.
bool CheckBinary(std::string* data) {
  // No file of ours holds more values than bytes.
  constexpr uint64_t kMaxValues = kMaxFileSize;
  auto* bytes = reinterpret_cast<unsigned char*>(data->data());
  const size_t size = data->size();
  if (size < 8 + 32) return true;  // libplist refuses it by itself
  const unsigned char* trailer = bytes + size - 32;
  const size_t offsetSize = trailer[6], refSize = trailer[7];
  const uint64_t count = BigEndian(trailer + 8, 8), top = BigEndian(trailer + 16, 8),
                 table = BigEndian(trailer + 24, 8);
  if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 || count == 0 || top >= count ||
      table >= size || count > (size - table) / offsetSize)
    return false;
  auto offsetOf = [&](uint64_t object) { return BigEndian(bytes + table + object * offsetSize, offsetSize); };

  // The references held by a container object, or none for a scalar.
  struct Refs {
    bool container = false;
    size_t first = 0, n = 0;
  };
  auto refsOf = [&](uint64_t object, Refs* refs) {
    uint64_t at = offsetOf(object);
    if (at >= size - 32) return false;
    unsigned kind = bytes[at] >> 4;
    if (kind != 0xA && kind != 0xC && kind != 0xD) {
      *refs = {};
      return true;
    }
    uint64_t n = bytes[at] & 0x0F;
    uint64_t first = at + 1;
    if (n == 0x0F) {
      if (first >= size || (bytes[first] >> 4) != 0x1) return false;
      size_t width = size_t(1) << (bytes[first] & 0x0F);
      if (width > 8 || first + 1 + width > size) return false;
      n = BigEndian(bytes + first + 1, width);
      first += 1 + width;
    }
    if (kind == 0xD) n *= 2;  // keys, then values
    if (n > size || first + n * refSize > size) return false;
    *refs = {true, static_cast<size_t>(first), static_cast<size_t>(n)};
    return true;
  };

  for (uint64_t object = 0; object < count; ++object) {
    uint64_t at = offsetOf(object);
    if (at >= size) return false;
    if (bytes[at] == 0x14 && at + 17 <= size && (BigEndian(bytes + at + 1, 8) != 0 || bytes[at + 9] & 0x80))
      bytes[at] = 0x40;
  }

  // Depth-first from the top object. Each object is measured once, so shared
  // subtrees cost nothing more here; one inside itself is refused. libplist
  // copies a subtree for every reference to it, so what it would build is
  // counted too: a few kilobytes of arrays sharing arrays would otherwise
  // unfold into billions of values.
  enum : uint8_t { kNew, kOpen, kDone };
  std::vector<uint8_t> state(count, kNew);
  std::vector<int> levels(count, 0);       // containers from this object down
  std::vector<uint64_t> values(count, 0);  // what it unfolds into, capped
  auto add = [](uint64_t& to, uint64_t more) { to = std::min<uint64_t>(to + more, kMaxValues + 1); };
  struct Frame {
    uint64_t object;
    Refs refs;
    size_t next;
  };
  std::vector<Frame> stack;
  auto visit = [&](uint64_t object) {
    Refs refs;
    if (!refsOf(object, &refs)) return false;
    if (!refs.container) {
      state[object] = kDone;
      values[object] = 1;
      return true;
    }
    state[object] = kOpen;
    stack.push_back({object, refs, 0});
    return stack.size() <= static_cast<size_t>(kMaxDepth);
  };
  if (!visit(top)) return false;
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.refs.n) {
      const uint64_t object = f.object;
      state[object] = kDone;
      add(values[object], 1);
      if (++levels[object] > kMaxDepth || values[object] > kMaxValues) return false;
      stack.pop_back();
      if (!stack.empty()) {
        levels[stack.back().object] = std::max(levels[stack.back().object], levels[object]);
        add(values[stack.back().object], values[object]);
      }
      continue;
    }
    const uint64_t parent = f.object;
    uint64_t child = BigEndian(bytes + f.refs.first + f.next * refSize, refSize);
    ++f.next;
    if (child >= count || state[child] == kOpen) return false;
    if (state[child] == kNew && !visit(child)) return false;
    // A container just entered is added to its parent when it is done.
    if (state[child] == kDone) {
      levels[parent] = std::max(levels[parent], levels[child]);
      add(values[parent], values[child]);
    }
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

bool ValidDomainName(const std::string& domain) {
  return !domain.empty() && domain != "." && domain != ".." && domain.find('/') == std::string::npos &&
         domain.find('\0') == std::string::npos;
}

ReadStatus ReadDictionaryFile(const std::string& path, Tree* tree) {
  // Non-blocking, so that a FIFO in the file's place can't stall us in open().
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return errno == ENOENT ? ReadStatus::Missing : ReadStatus::Unreadable;
  struct stat st;
  bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (!regular || st.st_size > static_cast<off_t>(kMaxFileSize)) {
    close(fd);
    errno = regular ? EFBIG : EINVAL;
    return ReadStatus::Unreadable;
  }
  std::string data;
  bool ok = ReadAll(fd, kMaxFileSize, &data);
  int saved = errno;
  close(fd);
  if (ok && data.size() > kMaxFileSize) {
    saved = EFBIG;  // it grew while we read
    ok = false;
  }
  if (!ok) {
    errno = saved;
    return ReadStatus::Unreadable;
  }
  if (data.empty()) return ReadStatus::Unparseable;
  if (data.starts_with("bplist00")) {
    if (!CheckBinary(&data)) return ReadStatus::Unparseable;
  } else {
    if (!CheckXml(&data)) return ReadStatus::Unparseable;
  }
  plist_t root = nullptr;
  plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &root);
  Tree parsed(root);
  if (!root || plist_get_node_type(root) != PLIST_DICT) return ReadStatus::Unparseable;
  *tree = std::move(parsed);
  return ReadStatus::Ok;
}

namespace {

std::optional<Value> Convert(plist_t node, int depth);

Dictionary ConvertDictionary(plist_t dict, int depth) {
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
    if (auto v = Convert(item, depth)) result[key] = std::move(*v);
    free(key);
  }
  free(it);
  return result;
}

// depth counts the containers above node; the files we read were checked
// already, this keeps a tree built some other way from taking the stack.
std::optional<Value> Convert(plist_t node, int depth) {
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
    case PLIST_DICT:
      if (depth >= kMaxDepth) return std::nullopt;
      return Value(ConvertDictionary(node, depth + 1));
    case PLIST_ARRAY: {
      if (depth >= kMaxDepth) return std::nullopt;
      Array array;
      uint32_t n = plist_array_get_size(node);
      for (uint32_t i = 0; i < n; ++i)
        if (auto v = Convert(plist_array_get_item(node, i), depth + 1)) array.push_back(std::move(*v));
      return Value(std::move(array));
    }
    default: return std::nullopt;
  }
}

}  // namespace

Dictionary ToDictionary(plist_t dict) { return ConvertDictionary(dict, 1); }

std::optional<Value> ToValue(plist_t node) { return Convert(node, 0); }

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
  RemoveStaleTemporaries(dir, base);
  std::string tmpl = dir + "/." + base + "." + std::to_string(getpid()) + ".XXXXXX";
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
