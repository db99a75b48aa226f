// XML reader: every event and attribute, in memory and over a 3-byte stream;
// both must agree, and reading must end.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "container/xml/namespaces.h"
#include "container/xml/reader.h"

namespace {

// Hands out the text at most 3 bytes per read, so tokens and multi-byte characters are split
// across reads.
class Stream final : public vostrel::ByteStream {
 public:
  explicit Stream(std::string_view s) : s_(s) {}
  vostrel::Result<size_t> read(std::span<char> out) override {
    // At the end of the text the middle term is 0, so read() returns 0.
    size_t n = std::min({out.size(), s_.size() - at_, size_t{3}});
    std::memcpy(out.data(), s_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  std::string_view s_;
  size_t at_ = 0;
};

// A running hash of every event and error, so that two readers can be
// compared without keeping their traces.
struct Trace {
  uint64_t h = 1469598103934665603ull;
  void add(uint64_t v) { h = (h ^ v) * 1099511628211ull; }
  // The length goes in as well, so "ab" then "c" hashes differently from "a" then "bc".
  void add(std::string_view s) {
    for (unsigned char c : s) add(c);
    add(s.size());
  }
};

uint64_t run(vostrel::xml::Reader& reader, size_t limit) {
  Trace trace;
  vostrel::xml::NamespaceResolver namespaces;
  uint64_t last = UINT64_MAX;
  for (size_t steps = 0;; ++steps) {
    if (steps > limit) std::abort();  // the reader must always make progress
    auto e = reader.next();
    if (!e.ok()) {
      trace.add(0xE0);
      trace.add(e.error().position);
      // Reading goes on after an error, but a second error at the same reader position means no
      // progress and ends the run. An error at 5 is followed by another read; if that fails at 5
      // too, the loop stops.
      if (reader.position() == last) break;
      last = reader.position();
      continue;
    }
    trace.add(static_cast<uint64_t>(e->kind));
    trace.add(e->start);
    trace.add(e->end);
    trace.add(e->raw);
    if (e->kind == vostrel::xml::EventKind::kEof) break;
    auto it = e->attributes();
    while (auto a = it.next()) {
      // Run for its crashes alone; the result does not enter the hash.
      if (a->ok()) (void)vostrel::xml::unescape((*a)->value);
    }
    if (e->kind == vostrel::xml::EventKind::kGeneralRef) (void)vostrel::xml::resolve_reference(e->raw);
    if (e->kind == vostrel::xml::EventKind::kStart || e->kind == vostrel::xml::EventKind::kEmpty) {
      (void)namespaces.push(*e);
      // The element's own declarations must be in scope here, so an empty element is popped only
      // after its prefix is resolved.
      auto uri = namespaces.resolve(vostrel::xml::NamespaceResolver::prefix_of(e->name()));
      trace.add(uri ? *uri : std::string_view("-"));
      if (e->kind == vostrel::xml::EventKind::kEmpty) namespaces.pop();
    } else if (e->kind == vostrel::xml::EventKind::kEnd) {
      namespaces.pop();
    }
  }
  return trace.h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  vostrel::xml::ReaderOptions options;
  // The low bits of the first byte choose the options, and that byte also stays part of the text.
  if (size > 0) {
    options.check_end_names = data[0] & 1;
    options.expand_empty = data[0] & 2;
    options.skip_bom = data[0] & 4;
  }
  vostrel::xml::Reader memory(text, options);
  Stream stream(text);
  vostrel::xml::Reader streamed(stream, options, 3);
  // Equal hashes mean that chunk borders changed neither events, positions nor namespaces.
  if (run(memory, 4 * size + 8) != run(streamed, 4 * size + 8)) std::abort();
  return 0;
}
