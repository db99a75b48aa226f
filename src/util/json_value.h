#pragma once
// A free-form JSON value (the documents' design descriptions). Integers are
// kept as the reader classifies them: unsigned 64-bit, negative signed 64-bit,
// or 64-bit float. Object members are ordered by name in ascending byte order.

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace vostrel::json {

class Value {
 public:
  using Array = std::vector<Value>;
  // std::string orders like memcmp (as unsigned bytes): the byte order of names.
  using Object = std::map<std::string, Value, std::less<>>;
  using Storage = std::variant<std::nullptr_t, bool, uint64_t, int64_t, double, std::string, Array, Object>;

  enum class Kind { kNull, kBool, kUnsigned, kNegative, kFloat, kString, kArray, kObject };

  Value() : v_(nullptr) {}
  Value(std::nullptr_t) : v_(nullptr) {}
  Value(bool b) : v_(b) {}
  Value(uint64_t u) : v_(u) {}
  Value(unsigned u) : v_(static_cast<uint64_t>(u)) {}
  // Non-negative integers are stored as unsigned, so equal numbers compare equal.
  Value(int64_t i) {
    if (i >= 0) v_ = static_cast<uint64_t>(i); else v_ = i;
  }
  Value(int i) : Value(static_cast<int64_t>(i)) {}
  Value(double d) : v_(d) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::kNull; }

  bool as_bool() const { return std::get<bool>(v_); }
  uint64_t as_unsigned() const { return std::get<uint64_t>(v_); }
  int64_t as_negative() const { return std::get<int64_t>(v_); }
  double as_float() const { return std::get<double>(v_); }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  Object& as_object() { return std::get<Object>(v_); }

  const Storage& storage() const { return v_; }

  // Structural equality (floats compare as doubles do).
  friend bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

 private:
  Storage v_;
};

}  // namespace vostrel::json
