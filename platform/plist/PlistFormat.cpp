#include "platform/plist/PlistFormat.h"

#include <errno.h>
#include <plist/plist.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace platform::plistfiles {

uint64_t BigEndian(const unsigned char* p, size_t n) {
  uint64_t v = 0;
  for (size_t k = 0; k < n; ++k) v = v << 8 | p[k];
  return v;
}

std::optional<BinaryTrailer> BinaryTrailer::Read(std::string_view data) {
  const size_t size = data.size();
  if (size < 8 + kSize) return std::nullopt;
  const auto* trailer = reinterpret_cast<const unsigned char*>(data.data()) + size - kSize;
  BinaryTrailer t;
  t.offsetSize = trailer[6];
  t.refSize = trailer[7];
  t.count = BigEndian(trailer + 8, 8);
  t.top = BigEndian(trailer + 16, 8);
  t.table = BigEndian(trailer + 24, 8);
  if (t.offsetSize < 1 || t.offsetSize > 8 || t.refSize < 1 || t.refSize > 8 || t.count == 0 || t.top >= t.count ||
      t.table >= size || t.count > (size - t.table) / t.offsetSize)
    return std::nullopt;
  return t;
}

uint64_t BinaryTrailer::OffsetOf(std::string_view data, uint64_t object) const {
  return BigEndian(reinterpret_cast<const unsigned char*>(data.data()) + table + object * offsetSize, offsetSize);
}

bool IsBinary(std::string_view data) { return data.starts_with("bplist00"); }

namespace {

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
  if (size < 8 + BinaryTrailer::kSize) return true;  // libplist refuses it by itself
  const std::optional<BinaryTrailer> trailer = BinaryTrailer::Read(*data);
  if (!trailer) return false;
  const size_t refSize = trailer->refSize;
  const uint64_t count = trailer->count, top = trailer->top;
  auto offsetOf = [&](uint64_t object) { return trailer->OffsetOf(*data, object); };

  // The references held by a container object, or none for a scalar.
  struct Refs {
    bool container = false;
    size_t first = 0, n = 0;
  };
  auto refsOf = [&](uint64_t object, Refs* refs) {
    uint64_t at = offsetOf(object);
    if (at >= size - BinaryTrailer::kSize) return false;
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

}  // namespace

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

}  // namespace platform::plistfiles
