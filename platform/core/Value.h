// Property-list values: what preferences store and what a notification's user
// info carries. Dictionaries and arrays are immutable once built and shared.
// Dates, data and UIDs are carried so that nothing a file holds is lost on a
// rewrite; no setting reads them.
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
  enum class Type { None, Boolean, Integer, Real, String, Dictionary, Array, Date, Data, Uid };

  // A property-list date: seconds and microseconds since 2001-01-01 00:00 UTC,
  // the seconds rounded down (before 2001 too), the microseconds 0..999999.
  struct Date {
    int64_t seconds = 0;
    int32_t microseconds = 0;
    bool operator==(const Date&) const = default;
  };
  // Raw bytes, as a property list's <data>.
  struct Data {
    std::string bytes;
  };
  // A keyed archive's object reference.
  struct Uid {
    uint64_t value = 0;
  };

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
  Value(Date d) : type_(Type::Date), int_(d.seconds), micro_(d.microseconds) {}
  Value(Data d) : type_(Type::Data), string_(std::move(d.bytes)) {}
  Value(Uid u) : type_(Type::Uid), int_(static_cast<int64_t>(u.value)) {}

  Type type() const { return type_; }
  bool IsNone() const { return type_ == Type::None; }
  bool IsBoolean() const { return type_ == Type::Boolean; }
  bool IsInteger() const { return type_ == Type::Integer; }
  bool IsReal() const { return type_ == Type::Real; }
  bool IsString() const { return type_ == Type::String; }
  bool IsDictionary() const { return type_ == Type::Dictionary; }
  bool IsArray() const { return type_ == Type::Array; }
  bool IsDate() const { return type_ == Type::Date; }
  bool IsData() const { return type_ == Type::Data; }
  bool IsUid() const { return type_ == Type::Uid; }

  // Accessors give a neutral value (false, 0, "", empty) for another type.
  bool AsBoolean() const { return type_ == Type::Boolean && int_ != 0; }
  int64_t AsInteger() const { return type_ == Type::Integer ? int_ : 0; }
  double AsReal() const { return type_ == Type::Real ? real_ : 0.0; }
  const std::string& AsString() const;
  const Dictionary& AsDictionary() const;
  const Array& AsArray() const;
  Date AsDate() const { return type_ == Type::Date ? Date{int_, micro_} : Date{}; }
  // The bytes of a Data value.
  const std::string& AsData() const;
  uint64_t AsUid() const { return type_ == Type::Uid ? static_cast<uint64_t>(int_) : 0; }

  bool operator==(const Value& other) const;
  bool operator!=(const Value& other) const { return !(*this == other); }

 private:
  Type type_ = Type::None;
  int64_t int_ = 0;
  double real_ = 0.0;
  int32_t micro_ = 0;
  std::string string_;
  std::shared_ptr<const Dictionary> dict_;
  std::shared_ptr<const Array> array_;
};

// A value that counts as a 32-bit integer: an integer within the 32-bit range,
// or a real with a whole value within that range. Booleans and strings do not.
bool AsInt32(const Value& v, int32_t* out);

}  // namespace platform
