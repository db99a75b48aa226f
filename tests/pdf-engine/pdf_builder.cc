/*
 * Builds complete PDF files as strings, and zlib data for their streams. Both document functions
 * append numbered objects to a PdfBuilder, which notes where each begins; finish() then writes the
 * cross-reference table from those offsets. Object 1 must be the catalog, since finish() names it
 * as /Root by default.
 */
#include "pdf_builder.h"

#include <zlib.h>

#include <cstdlib>
#include <vector>

namespace vostrel::pdf::testing {

std::string zlib_compress(std::string_view data) {
  // n goes in as the worst-case capacity and comes back as the size written.
  uLongf n = compressBound(data.size());
  std::string out(n, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(data.data()), data.size(),
                9) != Z_OK)
    std::abort();
  out.resize(n);
  return out;
}

std::string objects_pdf(const std::vector<std::pair<std::uint32_t, std::string>>& objects) {
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>").obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  // An entry numbered 1 or 2 takes over that slot: both bodies stay in the file, but the offset
  // table keeps the later one.
  for (const auto& [n, body] : objects) b.obj(n, body);
  return b.finish();
}

std::string make_page_tree_pdf(std::uint32_t pages, std::uint32_t fanout) {
  PdfBuilder b;
  // Object 1 catalog, 2 shared content; pages from 3, then tree nodes.
  std::uint32_t next = 3;
  std::vector<std::uint32_t> level;
  std::vector<std::string> bodies;
  std::map<std::uint32_t, std::uint32_t> parent;
  std::map<std::uint32_t, std::pair<std::vector<std::uint32_t>, std::uint32_t>> nodes;  // kids, count
  for (std::uint32_t i = 0; i < pages; ++i) level.push_back(next++);
  std::map<std::uint32_t, std::uint32_t> counts;
  for (auto p : level) counts[p] = 1;
  // A single page still gets a node above it, since the root must be a /Pages object. With 25
  // pages and fanout 10, pages 3 to 27 go under nodes 28, 29 and 30 (counts 10, 10, 5), and node
  // 31 joins them as root.
  while (level.size() > 1 || nodes.empty()) {
    std::vector<std::uint32_t> up;
    for (std::size_t i = 0; i < level.size(); i += fanout) {
      const std::uint32_t node = next++;
      std::uint32_t c = 0;
      std::vector<std::uint32_t> kids;
      for (std::size_t k = i; k < level.size() && k < i + fanout; ++k) {
        kids.push_back(level[k]);
        parent[level[k]] = node;
        c += counts[level[k]];
      }
      counts[node] = c;
      nodes[node] = {kids, c};
      up.push_back(node);
    }
    level = up;
  }
  const std::uint32_t root = level[0];
  b.obj(1, "<< /Type /Catalog /Pages " + std::to_string(root) + " 0 R >>");
  b.obj(2, "<< /Length 22 >>\nstream\nBT /F1 12 Tf (x) Tj ET\nendstream");
  for (std::uint32_t i = 0; i < pages; ++i) {
    const std::uint32_t p = 3 + i;
    b.obj(p, "<< /Type /Page /Parent " + std::to_string(parent[p]) + " 0 R /Contents 2 0 R >>");
  }
  for (const auto& [node, kc] : nodes) {
    std::string kids;
    for (auto k : kc.first) kids += std::to_string(k) + " 0 R ";
    std::string body = "<< /Type /Pages /Count " + std::to_string(kc.second) + " /Kids [" + kids + "]";
    // Only the root has no parent; the pages inherit its /MediaBox.
    if (parent.count(node)) body += " /Parent " + std::to_string(parent[node]) + " 0 R";
    if (node == root) body += " /MediaBox [0 0 612 792]";
    b.obj(node, body + " >>");
  }
  return b.finish();
}

}  // namespace vostrel::pdf::testing
