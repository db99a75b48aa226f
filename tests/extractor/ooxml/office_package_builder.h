#pragma once
// Small office packages for tests: WordprocessingML wrappers, relationship
// parts and a minimal PNG, zipped with the container tests' ZIP writer.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "container/zip_builder.h"

namespace vostrel::testing {

inline constexpr std::string_view kRelTypeBase = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// A w:document holding `body` inside w:body, with the usual prefixes bound.
inline std::string word_document(std::string_view body) {
  std::string s =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
      "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
      "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
      "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" "
      "xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\" "
      "xmlns:v=\"urn:schemas-microsoft-com:vml\"><w:body>";
  s.append(body);
  s.append("</w:body></w:document>");
  return s;
}

// A part whose root element is `root` (w:hdr, w:ftr, ...) holding `content`.
inline std::string word_part(std::string_view root, std::string_view content) {
  std::string s = "<?xml version=\"1.0\"?><";
  s.append(root);
  s.append(" xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
           "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">");
  s.append(content);
  s.append("</").append(root).append(">");
  return s;
}

// A paragraph with one run of `text`.
inline std::string para(std::string_view text) {
  return "<w:p><w:r><w:t>" + std::string(text) + "</w:t></w:r></w:p>";
}

struct RelEntry {
  std::string id;
  std::string type;  // a short type such as "header" (prefixed with kRelTypeBase) or a full URI
  std::string target;
  bool external = false;
};

inline std::string relationships_part(const std::vector<RelEntry>& rels) {
  std::string s =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (const RelEntry& r : rels) {
    std::string type = r.type.find(':') == std::string::npos ? std::string(kRelTypeBase) + r.type : r.type;
    s += "<Relationship Id=\"" + r.id + "\" Type=\"" + type + "\" Target=\"" + r.target + "\"";
    if (r.external) s += " TargetMode=\"External\"";
    s += "/>";
  }
  s += "</Relationships>";
  return s;
}

// Overwrites four bytes of `s` at `at` with `v`, little-endian.
inline void put32_at(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

// The PNG signature and an IHDR chunk: enough for header readers.
inline std::string tiny_png(uint32_t width, uint32_t height, uint8_t tag = 0) {
  std::string s("\x89PNG\r\n\x1a\n", 8);
  auto be32 = [&](uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>(v >> shift));
  };
  be32(13);
  s += "IHDR";
  be32(width);
  be32(height);
  s.push_back(8);  // depth
  s.push_back(2);  // colour type RGB
  s.push_back(0);
  s.push_back(0);
  s.push_back(0);
  be32(0);  // CRC, unchecked by header readers
  s.push_back(static_cast<char>(tag));  // makes distinct images distinct
  return s;
}

// A deflated ZIP of `parts` (name, data) in the given order.
inline std::string office_zip(const std::vector<std::pair<std::string, std::string>>& parts) {
  std::vector<ZipBuildEntry> entries;
  for (const auto& [name, data] : parts) {
    ZipBuildEntry e;
    e.name = name;
    e.data = data;
    entries.push_back(std::move(e));
  }
  return build_zip(entries);
}

// A minimal DOCX: the document part, its relationships when given, and extra parts.
inline std::string docx_package(std::string_view document_xml, const std::vector<RelEntry>& rels = {},
                                std::vector<std::pair<std::string, std::string>> extra = {}) {
  std::vector<std::pair<std::string, std::string>> parts;
  parts.emplace_back("[Content_Types].xml", "<?xml version=\"1.0\"?><Types/>");
  parts.emplace_back("word/document.xml", std::string(document_xml));
  if (!rels.empty()) parts.emplace_back("word/_rels/document.xml.rels", relationships_part(rels));
  for (auto& p : extra) parts.push_back(std::move(p));
  return office_zip(parts);
}

}  // namespace vostrel::testing
