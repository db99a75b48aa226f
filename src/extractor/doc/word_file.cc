#include "extractor/doc/word_file.h"

#include <algorithm>

#include "extractor/doc/code_page.h"
#include "extractor/ooxml/body_reader.h"
#include "extractor/ooxml/heading_styles.h"
#include "util/bytes.h"
#include "util/utf8.h"

namespace vostrel::doc {
namespace {

constexpr uint16_t kWord97Ident = 0xA5EC;
constexpr uint16_t kWord6Ident = 0xA5DC;
// nFib of Word 6.0 and Word 95 files; Word 97 and later write 0x00C1 and up.
constexpr uint16_t kWord6FirstNFib = 0x0065;
constexpr uint16_t kWord6LastNFib = 0x0069;
constexpr uint16_t kWord97FirstNFib = 0x00C0;

constexpr uint16_t kFlagComplex = 0x0004;
constexpr uint16_t kFlagEncrypted = 0x0100;
constexpr uint16_t kFlagWhichTable = 0x0200;
constexpr uint16_t kFlagExtChar = 0x1000;
constexpr uint16_t kFlagObfuscated = 0x8000;

// Word 97: FibBase is 32 bytes, then counted arrays of 16-bit, 32-bit and
// 64-bit (fc, lcb) fields.
constexpr uint64_t kFibBaseSize = 32;
constexpr size_t kCcpFirstLong = 3;  // ccpText is the fourth 32-bit field
// fc/lcb pairs: style sheet 1, paragraph bin table 13, font table 15, CLX 33.
constexpr uint64_t kPairStshf = 1;
constexpr uint64_t kPairBtePapx = 13;
constexpr uint64_t kPairSttbfFfn = 15;
constexpr uint64_t kPairClx = 33;
// Both FIB forms: language, environment (1 = Macintosh).
constexpr uint64_t kFibLid = 6;
constexpr uint64_t kFibEnvironment = 18;
constexpr uint8_t kEnvironmentMac = 1;
// Word 6 and 95: character set of the text (256 = Macintosh).
constexpr uint64_t kWord6Charset = 0x14;
constexpr uint16_t kWord6CharsetMac = 256;
// A Word 6 font entry: its size less one, flags, weight, then its charset.
constexpr uint64_t kFfnCharset = 4;
// Word 6 and 95: fixed offsets in a single FIB.
constexpr uint64_t kWord6FcMin = 0x18;
constexpr uint64_t kWord6Ccp = 0x34;
constexpr uint64_t kWord6Pairs = 0x58;

constexpr uint8_t kClxPrc = 0x01;
constexpr uint8_t kClxPcdt = 0x02;
constexpr uint64_t kPcdSize = 8;
constexpr uint32_t kFcCompressed = 0x40000000;
constexpr uint32_t kFcMask = 0x3FFFFFFF;

// Formatted disk pages are 512 bytes; a PAPX page entry (BxPap) is 13.
constexpr uint64_t kFkpSize = 512;
constexpr uint64_t kBxPapSize = 13;
constexpr uint32_t kPageNumberMask = 0x003FFFFF;

// Paragraph sprms the reader interprets.
constexpr uint16_t kSprmPIstd = 0x4600;
constexpr uint16_t kSprmPFInTable = 0x2416;
constexpr uint16_t kSprmPFTtp = 0x2417;
constexpr uint16_t kSprmPFInnerTtp = 0x244C;
constexpr uint16_t kSprmPItap = 0x6649;
constexpr uint16_t kSprmPOutLvl = 0x2640;
constexpr uint16_t kSprmTDefTable = 0xD608;
constexpr uint16_t kSprmPChgTabs = 0xC615;

// Built-in style identifiers of "heading 1" to "heading 9".
constexpr uint16_t kStiHeading1 = 1;
constexpr uint16_t kStiHeading9 = 9;
constexpr uint16_t kStiMask = 0x0FFF;
// The style index that means "based on no style".
constexpr uint16_t kIstdNil = 0x0FFF;

Unexpected<Error> fail(const std::string& what, uint64_t offset) {
  return make_error(what + " at byte " + std::to_string(offset));
}

// Length of the operand of `sprm` at `p` in `g`, or none when it does not fit.
std::optional<uint64_t> operand_size(uint16_t sprm, std::string_view g, uint64_t p) {
  switch (sprm >> 13) {
    case 0:
    case 1: return 1;
    case 2:
    case 4:
    case 5: return 2;
    case 3: return 4;
    case 7: return 3;
    default: break;
  }
  if (sprm == kSprmTDefTable) {
    auto cb = le16(g, p);
    if (!cb || *cb == 0) return std::nullopt;
    return uint64_t{*cb} + 1;
  }
  auto cb = u8_at(g, p);
  if (!cb) return std::nullopt;
  if (sprm == kSprmPChgTabs && *cb == 255) {
    auto del = u8_at(g, p + 1);
    if (!del) return std::nullopt;
    const uint64_t add_at = p + 2 + uint64_t{*del} * 4;
    auto add = u8_at(g, add_at);
    if (!add) return std::nullopt;
    return add_at + 1 + uint64_t{*add} * 3 - p;
  }
  return uint64_t{*cb} + 1;
}

// Applies the paragraph sprms of `grpprl` that the reader knows.
void apply_sprms(std::string_view grpprl, ParagraphInfo& info, bool& in_table, bool& ttp, bool& inner_ttp) {
  uint64_t p = 0;
  while (has_bytes(grpprl, p, 2)) {
    const uint16_t sprm = *le16(grpprl, p);
    p += 2;
    const auto size = operand_size(sprm, grpprl, p);
    if (!size || !has_bytes(grpprl, p, *size)) return;
    const uint8_t b = static_cast<uint8_t>(grpprl[p]);
    switch (sprm) {
      case kSprmPIstd: info.istd = *le16(grpprl, p); break;
      case kSprmPFInTable: in_table = b != 0; break;
      case kSprmPFTtp: ttp = b != 0; break;
      case kSprmPFInnerTtp: inner_ttp = b != 0; break;
      case kSprmPItap: info.table_depth = std::min<uint32_t>(*le32(grpprl, p), 0x7FFFFFFF); break;
      case kSprmPOutLvl:
        if (b <= 8) {
          info.outline_level = b;
        } else {
          info.outline_level.reset();
        }
        break;
      default: break;
    }
    p += *size;
  }
}

}  // namespace

Result<Fib> parse_fib(std::string_view s) {
  const auto ident = le16(s, 0), n_fib = le16(s, 2), flags = le16(s, 10);
  if (!ident || !n_fib || !flags) return fail("WordDocument stream too short for its file information block", 0);
  Fib fib;
  fib.n_fib = *n_fib;
  fib.complex = (*flags & kFlagComplex) != 0;
  fib.use_table1 = (*flags & kFlagWhichTable) != 0;
  fib.extended_chars = (*flags & kFlagExtChar) != 0;
  if (*flags & (kFlagEncrypted | kFlagObfuscated)) return fail("encrypted document", 10);
  fib.lid = le16(s, kFibLid).value_or(0);
  fib.mac = u8_at(s, kFibEnvironment) == kEnvironmentMac;

  if (*ident == kWord97Ident && *n_fib >= kWord97FirstNFib) {
    uint64_t pos = kFibBaseSize;
    const auto csw = le16(s, pos);
    if (!csw) return fail("file information block too short", pos);
    pos += 2 + uint64_t{*csw} * 2;
    const auto cslw = le16(s, pos);
    if (!cslw || *cslw < kCcpFirstLong + kStoryCount) return fail("file information block too short", pos);
    const uint64_t longs = pos + 2;
    for (size_t i = 0; i < kStoryCount; ++i) {
      const auto v = le32(s, longs + (kCcpFirstLong + i) * 4);
      if (!v) return fail("file information block too short", longs);
      fib.ccp[i] = *v;
    }
    pos = longs + uint64_t{*cslw} * 4;
    const auto pairs = le16(s, pos);
    if (!pairs || *pairs <= kPairClx) return fail("file information block has no piece table", pos);
    const uint64_t base = pos + 2;
    auto pair = [&](uint64_t k) { return FcLcb{*le32(s, base + k * 8), *le32(s, base + k * 8 + 4)}; };
    if (!has_bytes(s, base, (kPairClx + 1) * 8)) return fail("file information block too short", base);
    fib.stshf = pair(kPairStshf);
    fib.plcf_bte_papx = pair(kPairBtePapx);
    fib.sttbf_ffn = pair(kPairSttbfFfn);
    fib.clx = pair(kPairClx);
    return fib;
  }
  // Word 6 and 95 for other platforms write identifiers of their own (Word
  // for the Macintosh 0xA697 to 0xA699); the version number decides.
  const bool word6_ident = *ident == kWord6Ident || *ident == kWord97Ident || (*ident >> 8) == 0xA6;
  if (word6_ident && *n_fib >= kWord6FirstNFib && *n_fib <= kWord6LastNFib) {
    fib.word97 = false;
    const uint64_t end = kWord6Pairs + (kPairClx + 1) * 8;
    if (!has_bytes(s, 0, end)) return fail("file information block too short", 0);
    fib.fc_min = *le32(s, kWord6FcMin);
    for (size_t i = 0; i < kStoryCount; ++i) fib.ccp[i] = *le32(s, kWord6Ccp + i * 4);
    auto pair = [&](uint64_t k) {
      return FcLcb{*le32(s, kWord6Pairs + k * 8), *le32(s, kWord6Pairs + k * 8 + 4)};
    };
    fib.stshf = pair(kPairStshf);
    fib.plcf_bte_papx = pair(kPairBtePapx);
    fib.sttbf_ffn = pair(kPairSttbfFfn);
    fib.clx = pair(kPairClx);
    // Word for the Macintosh writes identifiers of its own too.
    fib.mac = fib.mac || le16(s, kWord6Charset) == kWord6CharsetMac || (*ident >> 8) == 0xA6;
    return fib;
  }
  if (!word6_ident) {
    return fail("not a Word document (identifier " + std::to_string(*ident) + ")", 0);
  }
  return fail("unsupported Word version " + std::to_string(*n_fib), 2);
}

uint16_t text_code_page(const Fib& fib, std::string_view word_document) {
  if (fib.word97) return kDefaultCodePage;
  const uint16_t by_language = windows_code_page_of_language(fib.lid);
  if (fib.mac) return mac_code_page(by_language);
  if (by_language != kDefaultCodePage) return by_language;
  // Word 6 and 95 in other languages often keep a Western language in the
  // FIB; the fonts, made for the text's script, still say which code page
  // it is in. Several scripts at once give no single answer.
  if (!has_bytes(word_document, fib.sttbf_ffn.fc, fib.sttbf_ffn.lcb)) return kDefaultCodePage;
  const std::string_view table = word_document.substr(fib.sttbf_ffn.fc, fib.sttbf_ffn.lcb);
  // The table opens with its own length in bytes.
  const uint64_t end = std::min<uint64_t>(le16(table, 0).value_or(0), table.size());
  std::optional<uint16_t> found;
  for (uint64_t p = 2; p < end;) {
    const uint64_t size = uint64_t{*u8_at(table, p)} + 1;
    if (size <= kFfnCharset || p + size > end) break;
    if (const auto cp = windows_code_page_of_charset(*u8_at(table, p + kFfnCharset))) {
      if (found && *found != *cp) return kDefaultCodePage;
      found = cp;
    }
    p += size;
  }
  return found.value_or(kDefaultCodePage);
}

Result<std::vector<Piece>> read_pieces(const Fib& fib, std::string_view clx_stream) {
  std::vector<Piece> pieces;
  if (!fib.word97 && (!fib.complex || fib.clx.lcb == 0)) {
    // Text saved without pieces: one run from fc_min, 8 bits per character.
    uint64_t total = 0;
    for (uint32_t n : fib.ccp) total += n;
    pieces.push_back({0, static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX)), fib.fc_min, true});
    return pieces;
  }
  if (!has_bytes(clx_stream, fib.clx.fc, fib.clx.lcb)) return fail("CLX outside its stream", fib.clx.fc);
  const std::string_view clx = clx_stream.substr(fib.clx.fc, fib.clx.lcb);
  uint64_t p = 0;
  while (u8_at(clx, p) == kClxPrc) {
    const auto cb = le16(clx, p + 1);
    if (!cb || static_cast<int16_t>(*cb) < 0) return fail("bad property modifier in the CLX", fib.clx.fc + p);
    p += 3 + uint64_t{*cb};
  }
  if (u8_at(clx, p) != kClxPcdt) return fail("no piece table in the CLX", fib.clx.fc + p);
  const auto plc_len = le32(clx, p + 1);
  if (!plc_len || !has_bytes(clx, p + 5, *plc_len)) return fail("piece table outside the CLX", fib.clx.fc + p);
  if (*plc_len < 4 || (*plc_len - 4) % (4 + kPcdSize) != 0) return fail("piece table of a bad length", fib.clx.fc + p);
  const uint64_t n = (*plc_len - 4) / (4 + kPcdSize);
  const std::string_view plc = clx.substr(p + 5, *plc_len);
  pieces.reserve(n);
  for (uint64_t i = 0; i < n; ++i) {
    Piece piece;
    piece.cp_start = *le32(plc, i * 4);
    piece.cp_end = *le32(plc, (i + 1) * 4);
    const uint32_t fc = *le32(plc, (n + 1) * 4 + i * kPcdSize + 2);
    if (fib.word97 || fib.extended_chars) {
      piece.compressed = (fc & kFcCompressed) != 0;
      piece.offset = piece.compressed ? (fc & kFcMask) / 2 : (fc & kFcMask);
    } else {
      piece.compressed = true;
      piece.offset = fc;
    }
    pieces.push_back(piece);
  }
  return pieces;
}

bool piece_in_stream(const Piece& piece, uint64_t stream_size) {
  if (piece.cp_end <= piece.cp_start) return true;  // holds no text
  const uint64_t bytes = uint64_t{piece.cp_end - piece.cp_start} * (piece.compressed ? 1 : 2);
  return piece.offset <= stream_size && bytes <= stream_size - piece.offset;
}

ParagraphTable ParagraphTable::load(const Fib& fib, std::string_view word_document, std::string_view table) {
  ParagraphTable t;
  if (!fib.word97) return t;
  const FcLcb bte = fib.plcf_bte_papx;
  if (bte.lcb < 4 || (bte.lcb - 4) % 8 != 0 || !has_bytes(table, bte.fc, bte.lcb)) return t;
  const uint64_t n = (uint64_t{bte.lcb} - 4) / 8;
  const std::string_view plc = table.substr(bte.fc, bte.lcb);
  t.word_document_ = word_document;
  t.bin_fc_.reserve(n + 1);
  t.bins_.reserve(n);
  for (uint64_t i = 0; i <= n; ++i) t.bin_fc_.push_back(*le32(plc, i * 4));
  for (uint64_t i = 0; i < n; ++i) t.bins_.push_back(*le32(plc, (n + 1) * 4 + i * 4) & kPageNumberMask);
  return t;
}

std::optional<ParagraphInfo> ParagraphTable::at(uint64_t fc) const {
  if (bins_.empty()) return std::nullopt;
  // The last bin whose first offset is not above fc.
  auto it = std::upper_bound(bin_fc_.begin(), bin_fc_.end() - 1, fc);
  if (it == bin_fc_.begin()) return std::nullopt;
  const size_t bin = static_cast<size_t>(it - bin_fc_.begin()) - 1;
  if (fc >= bin_fc_[bin + 1]) return std::nullopt;
  const uint64_t page_at = uint64_t{bins_[bin]} * kFkpSize;
  if (!has_bytes(word_document_, page_at, kFkpSize)) return std::nullopt;
  const std::string_view page = word_document_.substr(page_at, kFkpSize);
  const uint64_t crun = static_cast<uint8_t>(page[kFkpSize - 1]);
  const uint64_t bx_at = (crun + 1) * 4;
  if (crun == 0 || bx_at + crun * kBxPapSize > kFkpSize - 1) return std::nullopt;
  uint64_t lo = 0, hi = crun;  // find j with rgfc[j] <= fc < rgfc[j + 1]
  if (fc < *le32(page, 0) || fc >= *le32(page, crun * 4)) return std::nullopt;
  while (hi - lo > 1) {
    const uint64_t mid = (lo + hi) / 2;
    if (*le32(page, mid * 4) <= fc) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  ParagraphInfo info;
  const uint64_t b_offset = static_cast<uint8_t>(page[bx_at + lo * kBxPapSize]);
  if (b_offset == 0) return info;
  uint64_t at = b_offset * 2;
  auto cb = u8_at(page, at);
  if (!cb) return std::nullopt;
  uint64_t size;
  if (*cb == 0) {
    auto cb2 = u8_at(page, at + 1);
    if (!cb2) return std::nullopt;
    size = uint64_t{*cb2} * 2;
    at += 2;
  } else {
    size = uint64_t{*cb} * 2 - 1;
    at += 1;
  }
  if (size < 2 || !has_bytes(page, at, size)) return std::nullopt;
  info.istd = *le16(page, at);
  bool in_table = false, ttp = false, inner_ttp = false;
  apply_sprms(page.substr(at + 2, size - 2), info, in_table, ttp, inner_ttp);
  if (info.table_depth == 0 && in_table) info.table_depth = 1;
  info.row_end = info.table_depth > 1 ? inner_ttp : ttp;
  return info;
}

namespace {

// What the heading levels need of one style: its level from the built-in
// identifier or the name, and the index of the style it is based on.
struct StyleEntry {
  uint8_t level = 0;
  uint16_t base = kIstdNil;
};

// The primary name of a style (Word 97 names are UTF-16, the aliases follow
// after commas); empty when the name does not fit its entry.
std::string style_name(std::string_view entry, uint64_t at) {
  std::string name;
  const auto cch = le16(entry, at);
  if (!cch || !has_bytes(entry, at + 2, uint64_t{*cch} * 2)) return name;
  for (uint64_t k = 0; k < *cch; ++k) {
    const uint16_t unit = *le16(entry, at + 2 + 2 * k);
    if (unit == ',') break;
    utf8::append(name, unit >= 0xD800 && unit < 0xE000 ? U'\uFFFD' : char32_t{unit});
  }
  return name;
}

}  // namespace

std::vector<uint8_t> read_heading_styles(const Fib& fib, std::string_view table) {
  std::vector<uint8_t> levels;
  if (!fib.word97 || !has_bytes(table, fib.stshf.fc, fib.stshf.lcb) || fib.stshf.lcb < 4) return levels;
  const std::string_view stsh = table.substr(fib.stshf.fc, fib.stshf.lcb);
  const uint16_t cb_stshi = *le16(stsh, 0);
  const auto cstd = le16(stsh, 2);
  if (!cstd) return levels;
  // The fixed part of each entry, after which the name starts.
  uint64_t cb_base = 0;
  if (cb_stshi >= 4) cb_base = le16(stsh, 4).value_or(0);
  uint64_t p = 2 + uint64_t{cb_stshi};
  std::vector<StyleEntry> styles;
  styles.reserve(*cstd);
  for (uint16_t i = 0; i < *cstd; ++i) {
    const auto cb = le16(stsh, p);
    if (!cb) break;
    StyleEntry style;
    if (*cb >= 2) {
      const auto word = le16(stsh, p + 2);
      if (!word) break;
      const uint16_t sti = *word & kStiMask;
      if (sti >= kStiHeading1 && sti <= kStiHeading9) style.level = static_cast<uint8_t>(sti);
    }
    if (*cb >= 4) {
      if (const auto base = le16(stsh, p + 4)) style.base = *base >> 4;
    }
    // A style that is not a built-in heading may still be named as one.
    if (style.level == 0 && cb_base >= 4 && cb_base < *cb && has_bytes(stsh, p + 2, *cb)) {
      const std::string name = style_name(stsh.substr(p + 2, *cb), cb_base);
      style.level = ooxml::heading_level_from_style(name).value_or(0);
    }
    styles.push_back(style);
    p += 2 + uint64_t{*cb};
  }
  // Otherwise a style takes the level of the first style up its based-on
  // chain that has one (a bounded walk: chains may be damaged or cyclic).
  levels.reserve(styles.size());
  for (const StyleEntry& style : styles) {
    uint8_t level = style.level;
    uint16_t base = style.base;
    for (uint32_t step = 1; level == 0 && step < ooxml::kMaxBasedOnSteps && base < styles.size(); ++step) {
      level = styles[base].level;
      base = styles[base].base;
    }
    levels.push_back(level);
  }
  return levels;
}

}  // namespace vostrel::doc
