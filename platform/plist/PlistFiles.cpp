#include "platform/plist/PlistFiles.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_set>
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
  if (stat(dir.c_str(), &st) == 0) {
    errno = ENOTDIR;
    return S_ISDIR(st.st_mode);
  }
  auto slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !MakeDirs(dir.substr(0, slash))) return false;
  return mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

enum class IntegerLiteral { Signed, Unsigned, Beyond };

// libplist 2.2 reads <integer> with strtoull and keeps what overflows as all
// ones (or wraps a negative one): 10^23 would load as -1. A plain run of
// decimal digits up to 2^64 - 1 it keeps right, marked unsigned.
IntegerLiteral ClassifyInteger(std::string_view literal) {
  std::string_view trimmed = literal;
  while (!trimmed.empty() && IsSpace(trimmed.front())) trimmed.remove_prefix(1);
  while (!trimmed.empty() && IsSpace(trimmed.back())) trimmed.remove_suffix(1);
  bool negative = trimmed.starts_with('-');
  std::string_view digits = trimmed;
  if (negative || digits.starts_with('+')) digits.remove_prefix(1);
  std::string magnitude(digits);
  errno = 0;
  unsigned long long u = std::strtoull(magnitude.c_str(), nullptr, 0);
  if (errno == ERANGE) return IntegerLiteral::Beyond;
  if (u <= static_cast<unsigned long long>(std::numeric_limits<int64_t>::max()) + negative)
    return IntegerLiteral::Signed;
  bool plain = !negative && digits.size() == literal.size() && digits.front() != '0' &&
               std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  return plain ? IntegerLiteral::Unsigned : IntegerLiteral::Beyond;
}

// Checks an XML property list before libplist's recursive parser sees it:
// container nesting at most kMaxDepth (tags inside comments, CDATA and
// processing instructions don't count, nor does a self-closing <array/>). An
// <integer> that libplist would not keep right becomes a <string> of the same
// text: it is not a valid integer. False when the file is refused.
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
      if (ClassifyInteger(literal) != IntegerLiteral::Beyond) {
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
// value per byte once shared subtrees are unfolded. libplist keeps only the
// low half of a 16-byte integer: a negative one that fits 64 bits becomes the
// 8-byte integer it is, and one beyond 64 bits a date that is no number,
// which reads as no value. False when the file is refused.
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
    if (bytes[at] != 0x14 || at + 17 > size) continue;
    const uint64_t high = BigEndian(bytes + at + 1, 8);
    const bool lowTopBit = bytes[at + 9] & 0x80;
    if (high == 0) continue;  // libplist marks it unsigned when the top bit is set
    if (high == ~uint64_t{0} && lowTopBit) {
      bytes[at] = 0x13;
      std::memmove(bytes + at + 1, bytes + at + 9, 8);
    } else {
      bytes[at] = 0x33;
      const uint64_t nan = std::bit_cast<uint64_t>(std::numeric_limits<double>::quiet_NaN());
      for (int k = 0; k < 8; ++k) bytes[at + 1 + k] = static_cast<unsigned char>(nan >> (56 - 8 * k));
    }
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


uint64_t Fnv1a(std::string_view bytes) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  return h;
}

bool IsBinary(std::string_view data) { return data.starts_with("bplist00"); }

// The checks of a read, on bytes read or about to be written. *why says, for
// anything but Ok, what a reader would hold against them.
ReadStatus ParseDictionary(std::string data, Tree* tree, const char** why) {
  if (data.empty()) {
    *why = "it is empty";
    return ReadStatus::Unparseable;
  }
  if (IsBinary(data) ? !CheckBinary(&data) : !CheckXml(&data)) {
    *why = "it nests deeper than 64 levels or is damaged";
    return ReadStatus::Unparseable;
  }
  plist_t root = nullptr;
  plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &root);
  Tree parsed(root);
  if (!root || plist_get_node_type(root) != PLIST_DICT) {
    *why = root ? "its root is no dictionary" : "the parser refuses it";
    return ReadStatus::Unparseable;
  }
  *tree = std::move(parsed);
  return ReadStatus::Ok;
}

}  // namespace

struct StampAccess {
  static FileStamp Of(const struct stat& st) {
    FileStamp s;
    s.exists_ = true;
    s.device_ = st.st_dev;
    s.inode_ = st.st_ino;
    s.size_ = st.st_size;
    s.modifiedSec_ = st.st_mtim.tv_sec;
    s.modifiedNsec_ = st.st_mtim.tv_nsec;
    s.changedSec_ = st.st_ctim.tv_sec;
    s.changedNsec_ = st.st_ctim.tv_nsec;
    return s;
  }
  static FileStamp WithHash(FileStamp s, std::string_view bytes) {
    s.hashed_ = true;
    s.hash_ = Fnv1a(bytes);
    return s;
  }
};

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

bool ValidDomainName(const std::string& domain) {
  return !domain.empty() && domain != "." && domain != ".." && domain.find('/') == std::string::npos &&
         domain.find('\0') == std::string::npos;
}

ReadStatus ReadDictionaryFile(const std::string& path, Tree* tree, FileInfo* info) {
  FileInfo ignored;
  if (!info) info = &ignored;
  *info = FileInfo();
  // Non-blocking, so that a FIFO in the file's place can't stall us in open().
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    // A file in the folder's place leaves no room for this one.
    if (errno == ENOENT || errno == ENOTDIR) return ReadStatus::Missing;
    int saved = errno;
    info->stamp = StampOf(path);
    errno = saved;
    return ReadStatus::Unreadable;
  }
  struct stat st;
  bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (regular) info->stamp = StampAccess::Of(st);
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
  info->stamp = StampAccess::WithHash(info->stamp, data);
  info->format = IsBinary(data) ? Format::Binary : Format::Xml;
  const char* why = nullptr;
  return ParseDictionary(std::move(data), tree, &why);
}

namespace {

constexpr uint64_t kSignedMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
// Dates beyond three million years either side of 2001 are no dates of ours.
constexpr double kMaxDateSeconds = 1e14;

// libplist 2.2 keeps every integer in 64 bits and marks those it read above
// the signed range as unsigned; only a comparison with an unmarked node of the
// same bits tells them from negative ones.
bool IsUnsigned(plist_t node, uint64_t bits) {
  if (bits <= kSignedMax) return false;
  Tree same(plist_new_uint(bits));
  return !plist_compare_node_value(node, same.get());
}

std::optional<Value::Date> ToDate(double seconds) {
  if (!std::isfinite(seconds) || std::fabs(seconds) > kMaxDateSeconds) return std::nullopt;
  double whole = std::floor(seconds);
  auto s = static_cast<int64_t>(whole);
  auto micro = static_cast<int64_t>(std::llround((seconds - whole) * 1e6));
  if (micro >= 1000000) {
    ++s;
    micro -= 1000000;
  }
  return Value::Date{s, static_cast<int32_t>(micro)};
}

// libplist 2.2 keeps a date as a double of seconds since 2001 but hands it out
// only as 32-bit seconds cut toward zero and whole microseconds without their
// sign. Its binary form holds the double itself.
std::optional<double> ExactDateSeconds(plist_t date) {
  Tree holder(plist_new_array());
  plist_array_append_item(holder.get(), plist_copy(date));
  char* bin = nullptr;
  uint32_t length = 0;
  plist_to_bin(holder.get(), &bin, &length);
  if (!bin) return std::nullopt;
  std::optional<double> seconds;
  const auto* b = reinterpret_cast<const unsigned char*>(bin);
  if (length >= 8 + 32) {
    const unsigned char* trailer = b + length - 32;
    const size_t offsetSize = trailer[6];
    const uint64_t count = BigEndian(trailer + 8, 8), table = BigEndian(trailer + 24, 8);
    for (uint64_t i = 0; offsetSize >= 1 && offsetSize <= 8 && i < count && table + (i + 1) * offsetSize <= length; ++i) {
      uint64_t at = BigEndian(b + table + i * offsetSize, offsetSize);
      if (at + 9 <= length && b[at] == 0x33) seconds = std::bit_cast<double>(BigEndian(b + at + 1, 8));
    }
  }
  plist_to_bin_free(bin);
  return seconds;
}

std::optional<Value::Date> DateOf(plist_t node) {
  // Most dates are whole microseconds after 2001: what libplist hands out,
  // made into a date again, is then the same double. (plist_date_val_compare
  // compares what it hands out, so it cannot tell.)
  int32_t sec = 0, usec = 0;
  plist_get_date_val(node, &sec, &usec);
  if (sec >= 0 && sec < std::numeric_limits<int32_t>::max() && usec >= 0 && usec < 1000000) {
    Tree same(plist_new_date(sec, usec));
    if (plist_compare_node_value(node, same.get())) return Value::Date{sec, usec};
  }
  auto seconds = ExactDateSeconds(node);
  return seconds ? ToDate(*seconds) : std::nullopt;
}

plist_t NewDate(const Value::Date& date) {
  constexpr int64_t lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
  if (date.seconds > lo && date.seconds <= hi && date.microseconds >= 0 && date.microseconds < 1000000)
    return plist_new_date(static_cast<int32_t>(date.seconds), date.microseconds);
  // Beyond 32-bit seconds libplist makes a date only from a file: a binary
  // list of one array holding the date.
  const double seconds = static_cast<double>(date.seconds) + date.microseconds / 1e6;
  const uint64_t bits = std::bit_cast<uint64_t>(seconds);
  std::string bin = "bplist00\xA1\x01\x33";
  for (int k = 7; k >= 0; --k) bin += static_cast<char>(bits >> (8 * k));
  const char table = static_cast<char>(bin.size());
  bin += "\x08\x0A";
  bin += std::string(6, '\0') + "\x01\x01" + std::string(7, '\0') + "\x02" + std::string(15, '\0') + table;
  plist_t root = nullptr;
  plist_from_bin(bin.data(), static_cast<uint32_t>(bin.size()), &root);
  Tree holder(root);
  plist_t item = root ? plist_array_get_item(root, 0) : nullptr;
  return item ? plist_copy(item) : nullptr;
}

// Dictionaries and arrays walked with libplist's iterators: its
// plist_array_get_item and plist_dict_get_item walk a parsed container from
// its start on every call.
template <typename F>
void ForEachInDictionary(plist_t dict, F&& visit) {
  plist_dict_iter it = nullptr;
  plist_dict_new_iter(dict, &it);
  if (!it) return;
  while (true) {
    char* key = nullptr;
    plist_t item = nullptr;
    plist_dict_next_item(dict, it, &key, &item);
    bool more = item && key && visit(static_cast<const char*>(key), item);
    free(key);
    if (!more) break;
  }
  free(it);
}

template <typename F>
void ForEachInArray(plist_t array, F&& visit) {
  plist_array_iter it = nullptr;
  plist_array_new_iter(array, &it);
  if (!it) return;
  while (true) {
    plist_t item = nullptr;
    plist_array_next_item(array, it, &item);
    if (!item || !visit(item)) break;
  }
  free(it);
}

std::optional<Value> Convert(plist_t node, int depth);

Dictionary ConvertDictionary(plist_t dict, int depth) {
  Dictionary result;
  ForEachInDictionary(dict, [&](const char* key, plist_t item) {
    if (auto v = Convert(item, depth)) result.insert_or_assign(key, std::move(*v));
    return true;
  });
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
      // Negative integers are kept two's complement.
      uint64_t u = 0;
      plist_get_uint_val(node, &u);
      if (IsUnsigned(node, u)) return Value(std::to_string(u));
      return Value(static_cast<int64_t>(u));
    }
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      return Value(d);
    }
    case PLIST_STRING: {
      uint64_t length = 0;
      const char* s = plist_get_string_ptr(node, &length);
      return Value(s ? std::string(s, length) : std::string());
    }
    case PLIST_DATE:
      if (auto date = DateOf(node)) return Value(*date);
      return std::nullopt;
    case PLIST_DATA: {
      uint64_t length = 0;
      const char* bytes = plist_get_data_ptr(node, &length);
      return Value(Value::Data{bytes ? std::string(bytes, length) : std::string()});
    }
    case PLIST_UID: {
      uint64_t u = 0;
      plist_get_uid_val(node, &u);
      return Value(Value::Uid{u});
    }
    case PLIST_DICT:
      if (depth >= kMaxDepth) return std::nullopt;
      return Value(ConvertDictionary(node, depth + 1));
    case PLIST_ARRAY: {
      if (depth >= kMaxDepth) return std::nullopt;
      Array array;
      array.reserve(plist_array_get_size(node));
      ForEachInArray(node, [&](plist_t item) {
        if (auto v = Convert(item, depth + 1)) array.push_back(std::move(*v));
        return true;
      });
      return Value(std::move(array));
    }
    default: return std::nullopt;
  }
}

// Whether node reads as exactly value.
bool Same(const Value& value, plist_t node, int depth) {
  switch (plist_get_node_type(node)) {
    case PLIST_DICT: {
      if (!value.IsDictionary() || depth >= kMaxDepth) return false;
      const Dictionary& dict = value.AsDictionary();
      size_t matched = 0;
      bool same = true;
      ForEachInDictionary(node, [&](const char* key, plist_t item) {
        auto it = dict.find(key);
        same = it != dict.end() && Same(it->second, item, depth + 1);
        matched += same;
        return same;
      });
      return same && matched == dict.size();
    }
    case PLIST_ARRAY: {
      if (!value.IsArray() || depth >= kMaxDepth) return false;
      const Array& array = value.AsArray();
      size_t i = 0;
      bool same = true;
      ForEachInArray(node, [&](plist_t item) {
        same = i < array.size() && Same(array[i], item, depth + 1);
        ++i;
        return same;
      });
      return same && i == array.size();
    }
    default: {
      auto mine = Convert(node, depth);
      return mine && *mine == value;
    }
  }
}

plist_t Build(const Value& value, plist_t old, int depth);

plist_t BuildDictionary(const Dictionary& dict, plist_t old, int depth) {
  plist_t node = plist_new_dict();
  // The file's keys first, in its order, then the new ones.
  std::unordered_set<std::string_view> placed;
  ForEachInDictionary(old, [&](const char* key, plist_t item) {
    auto it = dict.find(key);
    if (it != dict.end() && placed.insert(it->first).second)
      if (plist_t child = Build(it->second, item, depth + 1)) plist_dict_set_item(node, it->first.c_str(), child);
    return true;
  });
  for (const auto& [key, v] : dict)
    if (!placed.count(key))
      if (plist_t child = FromValue(v)) plist_dict_set_item(node, key.c_str(), child);
  return node;
}

// Common ends are matched first, so that an entry put in front or taken out
// keeps every other one as it was; what lies between pairs up by position.
plist_t BuildArray(const Array& array, plist_t old, int depth) {
  std::vector<plist_t> olds;
  ForEachInArray(old, [&](plist_t item) {
    olds.push_back(item);
    return true;
  });
  const size_t n = array.size(), m = olds.size();
  size_t prefix = 0, suffix = 0;
  while (prefix < n && prefix < m && Same(array[prefix], olds[prefix], depth + 1)) ++prefix;
  while (suffix < n - prefix && suffix < m - prefix && Same(array[n - 1 - suffix], olds[m - 1 - suffix], depth + 1))
    ++suffix;
  plist_t node = plist_new_array();
  for (size_t i = 0; i < n; ++i) {
    plist_t child;
    if (i < prefix)
      child = plist_copy(olds[i]);
    else if (i >= n - suffix)
      child = plist_copy(olds[m - (n - i)]);
    else
      child = Build(array[i], i < m - suffix ? olds[i] : nullptr, depth + 1);
    if (child) plist_array_append_item(node, child);
  }
  return node;
}

plist_t Build(const Value& value, plist_t old, int depth) {
  if (!old) return FromValue(value);
  const plist_type type = plist_get_node_type(old);
  if (value.IsDictionary() && type == PLIST_DICT) return BuildDictionary(value.AsDictionary(), old, depth);
  if (value.IsArray() && type == PLIST_ARRAY) return BuildArray(value.AsArray(), old, depth);
  if (!value.IsDictionary() && !value.IsArray() && Same(value, old, depth)) return plist_copy(old);
  return FromValue(value);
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

plist_t FromDictionaryOver(const Dictionary& dict, plist_t old) {
  if (!old || plist_get_node_type(old) != PLIST_DICT) return FromDictionary(dict);
  return BuildDictionary(dict, old, 0);
}

plist_t FromValue(const Value& value) {
  switch (value.type()) {
    case Value::Type::None: return nullptr;
    case Value::Type::Boolean: return plist_new_bool(value.AsBoolean() ? 1 : 0);
    case Value::Type::Integer: return plist_new_uint(static_cast<uint64_t>(value.AsInteger()));
    case Value::Type::Real: return plist_new_real(value.AsReal());
    case Value::Type::String: return plist_new_string(value.AsString().c_str());
    case Value::Type::Date: return NewDate(value.AsDate());
    case Value::Type::Data: return plist_new_data(value.AsData().data(), value.AsData().size());
    case Value::Type::Uid: return plist_new_uid(value.AsUid());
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

bool WriteAtomically(const std::string& path, plist_t root, Format format, std::string* error, FileStamp* written) {
  std::string bytes;
  return Serialize(path, root, format, &bytes, error) && WriteTextAtomically(path, bytes, error, written);
}

bool WriteTextAtomically(const std::string& path, const std::string& text, std::string* error, FileStamp* written) {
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
  if (rename(tmpl.c_str(), path.c_str()) != 0) {
    int saved = errno;
    close(fd);
    unlink(tmpl.c_str());
    errno = saved;
    return fail("cannot replace " + path);
  }
  // Stamped after the rename, which changes the file's change time, and
  // through our descriptor, so that another writer's file is never taken
  // for ours.
  if (written) *written = fstat(fd, &st) == 0 ? StampAccess::WithHash(StampAccess::Of(st), text) : FileStamp();
  close(fd);
  // The rename itself is durable only once the folder is flushed.
  int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    fsync(dirFd);
    close(dirFd);
  }
  return true;
}

}  // namespace platform::plistfiles
