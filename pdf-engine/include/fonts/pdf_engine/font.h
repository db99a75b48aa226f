#pragma once
// The loaded form of one PDF font dictionary and the record types it is
// made of. A PdfFont is shared read-only through FontHandle; apart from its
// once-computed slots, the ToUnicode parse slot and the decode memo, nothing
// changes after loading except through make_font_writable's copy on write.
//
// No weak_ptr to a PdfFont may exist anywhere: copy on write decides
// "sole holder" by use_count() == 1, which a weak handle would make unsafe.

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "pdf_engine/cmap.h"
#include "pdf_engine/damage.h"
#include "pdf_engine/once_slot.h"
#include "pdf_engine/sync.h"

namespace vostrel::pdf {

// How codes map to text. Standard names a predefined encoding or CMap
// ("StandardEncoding", "Identity-H", "SymbolicBuiltIn", ...); Custom maps a
// one-byte code to one Unicode character; Identity means two-byte codes equal
// to CIDs.
struct StandardEncoding {
  std::string name;
  friend bool operator==(const StandardEncoding&, const StandardEncoding&) = default;
};
struct CustomEncoding {
  std::map<std::uint8_t, char32_t> codes;
  friend bool operator==(const CustomEncoding&, const CustomEncoding&) = default;
};
struct IdentityEncoding {
  friend bool operator==(const IdentityEncoding&, const IdentityEncoding&) = default;
};
using FontEncoding = std::variant<StandardEncoding, CustomEncoding, IdentityEncoding>;

// The name of a Standard encoding, else null.
inline const std::string* standard_encoding_name(const FontEncoding& e) {
  const auto* s = std::get_if<StandardEncoding>(&e);
  return s ? &s->name : nullptr;
}

// An embedded CMap stream used as the /Encoding of a Type0 font.
struct CodespaceRange {
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  std::uint8_t byte_count = 1;  // 1 to 4
  friend bool operator==(const CodespaceRange&, const CodespaceRange&) = default;
};
struct CidRange {
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  std::uint16_t first_cid = 0;
  friend bool operator==(const CidRange&, const CidRange&) = default;
};
struct CidCMap {
  std::vector<CodespaceRange> codespace_ranges;  // file order
  std::vector<CidRange> cid_ranges;              // file order
  std::unordered_map<std::uint32_t, std::uint16_t> cid_chars;
  // The mapping limit was reached: the rest of the stream was not read (the
  // parser has no document; the font loader records it).
  bool capped = false;
};

struct CidSystemInfo {
  std::string registry;
  std::string ordering;
  std::int32_t supplement = 0;
  friend bool operator==(const CidSystemInfo&, const CidSystemInfo&) = default;
};

// Identity (glyph = CID) or an explicit table: the glyph of CID c is
// table[c] when c is below its length, else c.
struct CidToGidMap {
  bool identity = true;
  std::vector<std::uint16_t> table;
  std::uint16_t glyph_for(std::uint16_t cid) const {
    return !identity && cid < table.size() ? table[cid] : cid;
  }
};

struct VerticalMetric {
  float w1y = -1000.0f;
  float v_x = 500.0f;
  float v_y = 880.0f;
  friend bool operator==(const VerticalMetric&, const VerticalMetric&) = default;
};

enum class CidCollection : std::uint8_t { kJapan1, kGB1, kCNS1, kKorea1 };
// "Japan1", "GB1", "CNS1", "Korea1".
const char* cid_collection_name(CidCollection c);

// The font program of the descriptor: TrueType data (/FontFile2), an
// OpenType container (/FontFile3; a bare CFF is wrapped before it is stored)
// or a Type 1 program (/FontFile). Readers tell the kind by the bytes.
struct EmbeddedFontProgram {
  std::string bytes;
};

// Filled by the TrueType cmap reader; only a handle is kept here.
struct TrueTypeCmap;

enum class Standard14Family : std::uint8_t { kCourier, kHelvetica, kTimes };
struct Standard14Class {
  Standard14Family family = Standard14Family::kCourier;
  bool bold = false;
  bool bold_italic = false;
  bool italic = false;
  friend bool operator==(const Standard14Class&, const Standard14Class&) = default;
};

// The per-font memo of code-to-Unicode results, shared by copies. Results
// of codes below 0x10000 that are one character or none also go into pages
// of atomic entries read without a lock, so threads decoding one shared
// font do not wait for each other; other results sit in maps split in
// shards by code, each lookup or insertion taking one shard's lock.
struct DecodeMemo {
  static constexpr std::size_t kShards = 16;
  // Entries one shard keeps; later results are computed each time. Codes of
  // UTF-8 CMaps reach 32 bits, so without a cap one long string of distinct
  // codes could grow a font's memo by gigabytes. Real fonts stay far below
  // (a full CJK font has about 65,000 codes, mostly in the pages).
  static constexpr std::size_t kMaxShardEntries = 8192;
  // Codes come from the file: a hash keyed once per process at random keeps
  // chosen codes from piling into one bucket.
  struct KeyedHash {
    std::size_t operator()(std::uint32_t code) const noexcept;
  };
  struct Shard {
    PoisonMutex mu;
    std::unordered_map<std::uint32_t, std::optional<std::string>, KeyedHash> map;
  };
  // An entry: 0 not known yet, kNoText, kInShard, or kOneChar | code point.
  static constexpr std::uint32_t kOneChar = 0x80000000u;
  static constexpr std::uint32_t kNoText = 0x40000000u;
  static constexpr std::uint32_t kInShard = 0x20000000u;
  struct Page {
    std::array<std::atomic<std::uint32_t>, 256> entries{};
  };

  DecodeMemo() = default;
  DecodeMemo(const DecodeMemo&) = delete;
  DecodeMemo& operator=(const DecodeMemo&) = delete;
  ~DecodeMemo() {
    for (auto& p : pages) delete p.load(std::memory_order_relaxed);
  }

  std::array<Shard, kShards> shards;
  // Codes 0xHHLL at pages[HH]->entries[LL]; a page is made on first store.
  std::array<std::atomic<Page*>, 256> pages{};

  Shard& shard_for(std::uint32_t code) { return shards[code % kShards]; }
  // The entry of a code below 0x10000 (0 when not stored).
  std::uint32_t fast_entry(std::uint32_t code) const {
    const Page* p = pages[(code >> 8) & 0xFF].load(std::memory_order_acquire);
    return p ? p->entries[code & 0xFF].load(std::memory_order_relaxed) : 0;
  }
  void store_fast_entry(std::uint32_t code, std::uint32_t entry) {
    std::atomic<Page*>& slot = pages[(code >> 8) & 0xFF];
    Page* p = slot.load(std::memory_order_acquire);
    if (!p) {
      auto fresh = std::make_unique<Page>();
      if (slot.compare_exchange_strong(p, fresh.get(), std::memory_order_acq_rel)) p = fresh.release();
    }
    p->entries[code & 0xFF].store(entry, std::memory_order_relaxed);
  }
};

// The Unicode value of each one-byte code, 0 for none.
using ByteUnicodeTable = std::array<std::uint32_t, 256>;
// The full code-to-Unicode result of each one-byte code.
using ByteTextTable = std::array<std::optional<std::string>, 256>;
using ByteWidthTable = std::array<float, 256>;

struct PdfFont {
  // ---- identity ----
  std::string subtype = "Unknown";
  std::string base_font = "Unknown";

  // ---- encoding ----
  FontEncoding encoding = StandardEncoding{"StandardEncoding"};
  std::map<std::uint8_t, std::string> differences;
  std::map<std::uint8_t, std::string> compound_mappings;
  std::shared_ptr<const CidCMap> encoding_cmap;
  std::uint8_t writing_mode = 0;

  // ---- ToUnicode ----
  std::optional<LazyToUnicode> to_unicode;

  // ---- simple-font metrics ----
  std::optional<std::vector<float>> widths;
  std::optional<std::int32_t> first_char;
  std::optional<std::int32_t> last_char;
  float missing_width = 550.0f;
  // The descriptor names /MissingWidth (else `missing_width` is a guess).
  bool missing_width_given = false;

  // ---- font descriptor ----
  std::optional<std::int32_t> flags;
  std::optional<std::int32_t> font_weight;
  std::optional<float> stem_v;
  float ascent = 0.95f;
  float descent = -0.35f;

  // ---- Type 3 ----
  float font_matrix_scale = 0.001f;
  // Text-space em per unit of Tf size, what spacing thresholds scale by.
  // 1 but for a Type 3 font whose glyphs, as its FontMatrix scales them,
  // are plainly not one unit high (a unit matrix with a tiny Tf size).
  float em_scale = 1.0f;

  // ---- embedded program ----
  std::shared_ptr<const EmbeddedFontProgram> embedded_program;
  bool program_is_truetype = false;
  OnceSlot<std::shared_ptr<const TrueTypeCmap>> truetype_cmap;  // null: none
  std::optional<std::map<std::uint8_t, std::uint16_t>> cff_code_to_gid;
  OnceSlot<std::optional<std::vector<std::optional<std::string>>>> glyph_names_by_gid;

  // ---- composite (CID) fonts ----
  std::optional<std::string> cid_font_subtype;
  std::optional<CidSystemInfo> cid_system_info;
  std::optional<CidToGidMap> cid_to_gid_map;
  std::optional<std::unordered_map<std::uint16_t, float>> cid_widths;
  float default_cid_width = 1000.0f;
  bool has_default_cid_width = false;
  std::optional<std::unordered_map<std::uint16_t, VerticalMetric>> cid_vertical_metrics;
  VerticalMetric default_vertical_metric;
  std::optional<CidCollection> predefined_collection;

  // ---- damage ----
  // What loading recorded on its document, without the document's object
  // numbers, pages and offsets: a document that takes the record from a
  // cache records these under its own reference of the font.
  std::vector<Damage> load_damage;

  // ---- caches filled on use ----
  std::shared_ptr<DecodeMemo> decode_memo = std::make_shared<DecodeMemo>();
  OnceSlot<ByteUnicodeTable> byte_unicode_table;
  OnceSlot<ByteTextTable> byte_text_table;
  OnceSlot<ByteWidthTable> byte_width_table;
  OnceSlot<std::uint16_t> inferred_weight;
  OnceSlot<bool> inferred_italic;
  OnceSlot<bool> inferred_monospace;
  OnceSlot<std::optional<Standard14Class>> standard14;

  bool is_type0() const { return subtype == "Type0"; }
};

using FontHandle = std::shared_ptr<const PdfFont>;

// Shares a finished record. Every handle must come from here (the object
// must not be created const: make_font_writable changes it in place).
FontHandle new_font_handle(PdfFont font);

// A record a holder may change: the same one when `handle` is its only
// holder, else a copy to which `handle` is moved. The copy shares the
// program, the encoding CMap, the ToUnicode slot and the decode memo, and
// carries each once-computed slot's value when it was computed.
PdfFont& make_font_writable(FontHandle& handle);

// The missing width that /Flags implies: 600 fixed pitch, 500 otherwise,
// 550 without /Flags.
float default_missing_width(std::optional<std::int32_t> flags);

}  // namespace vostrel::pdf
