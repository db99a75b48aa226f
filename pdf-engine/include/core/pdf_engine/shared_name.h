#pragma once
// A name that many values carry: copies share one string, so each of a
// page's characters holds a pointer to its font's name instead of a copy
// of it (a subset font's name is past the small-string size).

#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace vostrel::pdf {

class SharedName {
 public:
  SharedName() = default;
  explicit SharedName(std::string_view name)
      : name_(name.empty() ? nullptr : std::make_shared<const std::string>(name)) {}
  SharedName& operator=(std::string_view name) { return *this = SharedName(name); }

  std::string_view view() const { return name_ ? std::string_view(*name_) : std::string_view(); }
  operator std::string_view() const { return view(); }
  bool empty() const { return view().empty(); }

  friend bool operator==(const SharedName& a, const SharedName& b) {
    return a.name_ == b.name_ || a.view() == b.view();
  }
  friend bool operator==(const SharedName& a, std::string_view b) { return a.view() == b; }
  friend std::ostream& operator<<(std::ostream& os, const SharedName& n) { return os << n.view(); }

 private:
  std::shared_ptr<const std::string> name_;
};

}  // namespace vostrel::pdf
