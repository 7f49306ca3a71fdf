// Property-list values: what preferences store and what a notification's user
// info carries. Dictionaries and arrays are immutable once built and shared.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class Value;
using Dictionary = std::map<std::string, Value>;
using Array = std::vector<Value>;

class Value {
 public:
  enum class Type { None, Boolean, Integer, Real, String, Dictionary, Array };

  Value() = default;
  Value(bool b) : type_(Type::Boolean), int_(b ? 1 : 0) {}
  Value(int i) : type_(Type::Integer), int_(i) {}
  Value(long i) : type_(Type::Integer), int_(i) {}
  Value(long long i) : type_(Type::Integer), int_(i) {}
  Value(double d) : type_(Type::Real), real_(d) {}
  Value(const char* s) : type_(Type::String), string_(s) {}
  Value(std::string s) : type_(Type::String), string_(std::move(s)) {}
  Value(Dictionary d);
  Value(Array a);

  Type type() const { return type_; }
  bool IsNone() const { return type_ == Type::None; }
  bool IsBoolean() const { return type_ == Type::Boolean; }
  bool IsInteger() const { return type_ == Type::Integer; }
  bool IsReal() const { return type_ == Type::Real; }
  bool IsString() const { return type_ == Type::String; }
  bool IsDictionary() const { return type_ == Type::Dictionary; }
  bool IsArray() const { return type_ == Type::Array; }

  // Accessors give a neutral value (false, 0, "", empty) for another type.
  bool AsBoolean() const { return type_ == Type::Boolean && int_ != 0; }
  int64_t AsInteger() const { return type_ == Type::Integer ? int_ : 0; }
  double AsReal() const { return type_ == Type::Real ? real_ : 0.0; }
  const std::string& AsString() const;
  const Dictionary& AsDictionary() const;
  const Array& AsArray() const;

  bool operator==(const Value& other) const;
  bool operator!=(const Value& other) const { return !(*this == other); }

 private:
  Type type_ = Type::None;
  int64_t int_ = 0;
  double real_ = 0.0;
  std::string string_;
  std::shared_ptr<const Dictionary> dict_;
  std::shared_ptr<const Array> array_;
};

// A value that counts as a 32-bit integer: an integer within the 32-bit range,
// or a real with a whole value within that range. Booleans and strings do not.
bool AsInt32(const Value& v, int32_t* out);

}  // namespace platform
