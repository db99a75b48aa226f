#include "pdf_engine/shared_name.h"

#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

namespace vostrel::pdf {
namespace {

struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

struct NameTable {
  std::mutex mutex;
  // Nodes never move, so the pointers handed out stay valid.
  std::unordered_set<std::string, NameHash, std::equal_to<>> names;
};

// Never destroyed: names may be read by values that outlive static teardown.
NameTable& table() {
  static NameTable* const t = new NameTable;
  return *t;
}

}  // namespace

const std::string* SharedName::intern(std::string_view name) {
  NameTable& t = table();
  const std::lock_guard lock(t.mutex);
  auto it = t.names.find(name);
  if (it == t.names.end()) it = t.names.emplace(name).first;
  return &*it;
}

}  // namespace vostrel::pdf
