#pragma once
// Positions of every "endobj" and "endstream" in a file, found in one pass.
// Object readers look their end up here instead of rescanning the rest of
// the file for each object, which on files without these keywords would
// cost time quadratic in the file size.

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "pdf_engine/byte_text.h"
#include "pdf_engine/parser.h"

namespace vostrel::pdf::internal {

class KeywordIndex final : public EndstreamFinder {
 public:
  // One pass for both words, from each "e" on: memchr skips the bytes
  // between at a small fraction of what a search for either word costs.
  explicit KeywordIndex(std::string_view file) : file_(file) {
    const char* const begin = file.data();
    const char* const end = begin + file.size();
    for (const char* p = begin; p < end;) {
      const void* hit = std::memchr(p, 'e', static_cast<std::size_t>(end - p));
      if (!hit) break;
      const char* e = static_cast<const char*>(hit);
      const std::string_view rest(e, static_cast<std::size_t>(end - e));
      if (rest.starts_with("endobj")) {
        endobj_.push_back(static_cast<std::size_t>(e - begin));
      } else if (rest.starts_with("endstream")) {
        endstream_.push_back(static_cast<std::size_t>(e - begin));
      }
      p = e + 1;
    }
  }
  // First "endobj" at or after `from`, or npos.
  std::size_t next_endobj(std::size_t from) const { return next(endobj_, from); }
  bool covers(std::string_view body) const override {
    return body.data() >= file_.data() && body.data() + body.size() <= file_.data() + file_.size();
  }
  std::size_t find(std::string_view body) const override {
    const std::size_t start = static_cast<std::size_t>(body.data() - file_.data());
    const std::size_t p = next(endstream_, start);
    if (p == std::string_view::npos || p + 9 > start + body.size()) return std::string_view::npos;
    return p - start;
  }

 private:
  static std::size_t next(const std::vector<std::size_t>& v, std::size_t from) {
    auto it = std::lower_bound(v.begin(), v.end(), from);
    return it == v.end() ? std::string_view::npos : *it;
  }
  std::string_view file_;
  std::vector<std::size_t> endobj_;
  std::vector<std::size_t> endstream_;
};

}  // namespace vostrel::pdf::internal
