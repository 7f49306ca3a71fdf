#include "platform/plist/PlistValues.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "platform/plist/PlistFiles.h"
#include "platform/plist/PlistFormat.h"

namespace platform::plistfiles {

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
  const std::string_view data(bin, length);
  const auto* b = reinterpret_cast<const unsigned char*>(bin);
  if (auto trailer = BinaryTrailer::Read(data)) {
    for (uint64_t i = 0; i < trailer->count; ++i) {
      uint64_t at = trailer->OffsetOf(data, i);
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

}  // namespace platform::plistfiles
