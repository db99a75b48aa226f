#pragma once
// Assembles small PDF files with correct cross-reference offsets for tests.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vostrel::pdf::testing {

class PdfBuilder {
 public:
  explicit PdfBuilder(std::string header = "%PDF-1.7\n") : out_(std::move(header)) {}
  // Appends "n g obj\n<body>\nendobj\n" and records its offset.
  PdfBuilder& obj(std::uint32_t n, const std::string& body, std::uint16_t g = 0) {
    offsets_[n] = {out_.size(), g};
    out_ += std::to_string(n) + " " + std::to_string(g) + " obj\n" + body + "\nendobj\n";
    return *this;
  }
  PdfBuilder& raw(const std::string& bytes) {
    out_ += bytes;
    return *this;
  }
  std::uint64_t offset_of(std::uint32_t n) const { return offsets_.at(n).first; }
  std::size_t size() const { return out_.size(); }
  // Writes a classic xref for objects 0..max, a trailer and startxref.
  std::string finish(const std::string& trailer = "/Root 1 0 R") {
    std::uint32_t max = offsets_.empty() ? 0 : offsets_.rbegin()->first;
    const std::size_t xref = out_.size();
    out_ += "xref\n0 " + std::to_string(max + 1) + "\n";
    for (std::uint32_t n = 0; n <= max; ++n) {
      char line[32];
      auto it = offsets_.find(n);
      if (it == offsets_.end()) {
        std::snprintf(line, sizeof line, "%010u %05u f \n", 0u, n == 0 ? 65535u : 0u);
      } else {
        std::snprintf(line, sizeof line, "%010llu %05u n \n", static_cast<unsigned long long>(it->second.first),
                      static_cast<unsigned>(it->second.second));
      }
      out_ += line;
    }
    out_ += "trailer\n<< /Size " + std::to_string(max + 1) + " " + trailer + " >>\nstartxref\n" +
            std::to_string(xref) + "\n%%EOF\n";
    return out_;
  }
  const std::string& bytes() const { return out_; }

 private:
  std::string out_;
  std::map<std::uint32_t, std::pair<std::uint64_t, std::uint16_t>> offsets_;
};

// zlib (level 9) of `data`, as a FlateDecode stream holds it.
std::string zlib_compress(std::string_view data);

// A file of `objects` beside a catalog (1) and an empty page tree (2).
std::string objects_pdf(const std::vector<std::pair<std::uint32_t, std::string>>& objects);

// A document of `pages` pages under a balanced tree of `fanout`-kid nodes.
std::string make_page_tree_pdf(std::uint32_t pages, std::uint32_t fanout = 10);

}  // namespace vostrel::pdf::testing
