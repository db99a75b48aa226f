#include "pdf_engine/font.h"

#include <random>

namespace vostrel::pdf {

std::size_t DecodeMemo::KeyedHash::operator()(std::uint32_t code) const noexcept {
  static const std::uint64_t key = [] {
    std::random_device rd;
    return (std::uint64_t{rd()} << 32) ^ rd();
  }();
  // The splitmix64 finaliser: every input bit reaches every output bit.
  std::uint64_t z = code ^ key;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return static_cast<std::size_t>(z ^ (z >> 31));
}

const char* cid_collection_name(CidCollection c) {
  switch (c) {
    case CidCollection::kJapan1: return "Japan1";
    case CidCollection::kGB1: return "GB1";
    case CidCollection::kCNS1: return "CNS1";
    case CidCollection::kKorea1: return "Korea1";
  }
  return "";
}

FontHandle new_font_handle(PdfFont font) { return std::make_shared<PdfFont>(std::move(font)); }

PdfFont& make_font_writable(FontHandle& handle) {
  if (!handle) handle = new_font_handle(PdfFont());
  if (handle.use_count() != 1) handle = new_font_handle(*handle);
  // Records are made by new_font_handle as non-const objects, and this
  // holder is now the only one, so no other holder can see the change.
  return const_cast<PdfFont&>(*handle);
}

float default_missing_width(std::optional<std::int32_t> flags) {
  if (!flags) return 550.0f;
  return (*flags & 1) != 0 ? 600.0f : 500.0f;
}

}  // namespace vostrel::pdf
