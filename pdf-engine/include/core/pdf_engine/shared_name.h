#pragma once
// A name that many values carry, such as the font name of each of a page's
// characters: every text is kept once for the life of the process, and a
// SharedName is a pointer to it, copied without a reference count and
// compared by that pointer.
//
// The table grows by one entry per distinct text ever named (a few dozen
// bytes each) and is never emptied, so it is meant for names drawn from a
// document's fonts and the like, not for arbitrary text.

#include <ostream>
#include <string>
#include <string_view>

namespace vostrel::pdf {

class SharedName {
 public:
  SharedName() = default;
  // The empty text is the null name; any other is looked up (safe from any
  // thread), so callers naming many values alike should keep one and copy it.
  explicit SharedName(std::string_view name) : name_(name.empty() ? nullptr : intern(name)) {}
  SharedName& operator=(std::string_view name) { return *this = SharedName(name); }

  std::string_view view() const { return name_ ? std::string_view(*name_) : std::string_view(); }
  operator std::string_view() const { return view(); }
  bool empty() const { return name_ == nullptr; }

  // One entry per text: equal texts are the same pointer.
  friend bool operator==(const SharedName& a, const SharedName& b) { return a.name_ == b.name_; }
  friend bool operator==(const SharedName& a, std::string_view b) { return a.view() == b; }
  friend std::ostream& operator<<(std::ostream& os, const SharedName& n) { return os << n.view(); }

 private:
  static const std::string* intern(std::string_view name);
  const std::string* name_ = nullptr;
};

}  // namespace vostrel::pdf
