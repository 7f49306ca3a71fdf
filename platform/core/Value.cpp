/*
 * Implements the out-of-line parts of Value: the container constructors, the reference accessors,
 * equality and the 32-bit integer check. Containers are moved into shared immutable storage, so
 * copying a Value shares them instead of duplicating them. On a type mismatch the reference
 * accessors return a function-local static empty object, so that reference outlives the Value.
 */
#include "platform/core/Value.h"

#include <cmath>
#include <limits>

namespace platform {

Value::Value(Dictionary d)
    : type_(Type::Dictionary), dict_(std::make_shared<const Dictionary>(std::move(d))) {}

Value::Value(Array a) : type_(Type::Array), array_(std::make_shared<const Array>(std::move(a))) {}

const std::string& Value::AsString() const {
  static const std::string empty;
  return type_ == Type::String ? string_ : empty;
}

const std::string& Value::AsData() const {
  static const std::string empty;
  return type_ == Type::Data ? string_ : empty;
}

const Dictionary& Value::AsDictionary() const {
  static const Dictionary empty;
  return type_ == Type::Dictionary && dict_ ? *dict_ : empty;
}

const Array& Value::AsArray() const {
  static const Array empty;
  return type_ == Type::Array && array_ ? *array_ : empty;
}

bool Value::operator==(const Value& other) const {
  if (type_ != other.type_) return false;
  switch (type_) {
    case Type::None: return true;
    case Type::Boolean:
    case Type::Integer:
    case Type::Uid: return int_ == other.int_;
    case Type::Date: return int_ == other.int_ && micro_ == other.micro_;
    case Type::Real: return real_ == other.real_;
    case Type::Data:
    case Type::String: return string_ == other.string_;
    // Dictionaries and arrays compare element by element through std::map and std::vector
    // equality, which recurses back into this operator.
    case Type::Dictionary: return AsDictionary() == other.AsDictionary();
    case Type::Array: return AsArray() == other.AsArray();
  }
  return false;
}

bool AsInt32(const Value& v, int32_t* out) {
  constexpr int64_t lo = std::numeric_limits<int32_t>::min();
  constexpr int64_t hi = std::numeric_limits<int32_t>::max();
  if (v.IsInteger()) {
    int64_t i = v.AsInteger();
    // The range is checked in 64 bits before narrowing, so 3000000000 fails instead of wrapping.
    if (i < lo || i > hi) return false;
    *out = static_cast<int32_t>(i);
    return true;
  }
  if (v.IsReal()) {
    double d = v.AsReal();
    // For example 3.0 gives 3, while 3.5 fails the trunc test and 3e9 fails the range test; NaN
    // and infinities are rejected first.
    if (!std::isfinite(d) || d != std::trunc(d) || d < double(lo) || d > double(hi)) return false;
    *out = static_cast<int32_t>(d);
    return true;
  }
  return false;
}

}  // namespace platform
