// The engine's own CCITT row decoder. Codes are looked up through tables
// indexed by the next 13 (runs) or 12 (modes) bits; the code sets are
// prefix-free, so the one entry a peek lands on is the only code that can
// match, and a code longer than the bits left cannot match at all.

#include "images/codecs/ccitt_rows.h"

#include <algorithm>
#include <array>
#include <new>
#include <string>

#include "pdf_engine/image_codecs.h"

namespace vostrel::pdf::ccitt {

namespace {

// Codes are kept as text so that leading zeros stay visible; parse_code turns each into a number
// plus a length. "000111" and "0111" are both the number 7, and only the length, 6 or 4, tells run
// 1 from run 2.
struct CodeText {
  const char* bits;
  std::uint16_t run;
};

// ITU-T T.4 modified Huffman codes: terminating 0-63, make-up 64-1728, then
// the extended make-up codes that both colours share.
constexpr CodeText kWhiteCodes[] = {
    {"00110101", 0},     {"000111", 1},       {"0111", 2},         {"1000", 3},         {"1011", 4},
    {"1100", 5},         {"1110", 6},         {"1111", 7},         {"10011", 8},        {"10100", 9},
    {"00111", 10},       {"01000", 11},       {"001000", 12},      {"000011", 13},      {"110100", 14},
    {"110101", 15},      {"101010", 16},      {"101011", 17},      {"0100111", 18},     {"0001100", 19},
    {"0001000", 20},     {"0010111", 21},     {"0000011", 22},     {"0000100", 23},     {"0101000", 24},
    {"0101011", 25},     {"0010011", 26},     {"0100100", 27},     {"0011000", 28},     {"00000010", 29},
    {"00000011", 30},    {"00011010", 31},    {"00011011", 32},    {"00010010", 33},    {"00010011", 34},
    {"00010100", 35},    {"00010101", 36},    {"00010110", 37},    {"00010111", 38},    {"00101000", 39},
    {"00101001", 40},    {"00101010", 41},    {"00101011", 42},    {"00101100", 43},    {"00101101", 44},
    {"00000100", 45},    {"00000101", 46},    {"00001010", 47},    {"00001011", 48},    {"01010010", 49},
    {"01010011", 50},    {"01010100", 51},    {"01010101", 52},    {"00100100", 53},    {"00100101", 54},
    {"01011000", 55},    {"01011001", 56},    {"01011010", 57},    {"01011011", 58},    {"01001010", 59},
    {"01001011", 60},    {"00110010", 61},    {"00110011", 62},    {"00110100", 63},    {"11011", 64},
    {"10010", 128},      {"010111", 192},     {"0110111", 256},    {"00110110", 320},   {"00110111", 384},
    {"01100100", 448},   {"01100101", 512},   {"01101000", 576},   {"01100111", 640},   {"011001100", 704},
    {"011001101", 768},  {"011010010", 832},  {"011010011", 896},  {"011010100", 960},  {"011010101", 1024},
    {"011010110", 1088}, {"011010111", 1152}, {"011011000", 1216}, {"011011001", 1280}, {"011011010", 1344},
    {"011011011", 1408}, {"010011000", 1472}, {"010011001", 1536}, {"010011010", 1600}, {"011000", 1664},
    {"010011011", 1728}, {"00000001000", 1792}, {"00000001100", 1856}, {"00000001101", 1920},
    {"000000010010", 1984}, {"000000010011", 2048}, {"000000010100", 2112}, {"000000010101", 2176},
    {"000000010110", 2240}, {"000000010111", 2304}, {"000000011100", 2368}, {"000000011101", 2432},
    {"000000011110", 2496}, {"000000011111", 2560},
};

// The longest codes here have 13 bits, which is what sets kRunPeekBits. The white codes stop at 12
// but share the same index width.
constexpr CodeText kBlackCodes[] = {
    {"0000110111", 0},      {"010", 1},             {"11", 2},              {"10", 3},
    {"011", 4},             {"0011", 5},            {"0010", 6},            {"00011", 7},
    {"000101", 8},          {"000100", 9},          {"0000100", 10},        {"0000101", 11},
    {"0000111", 12},        {"00000100", 13},       {"00000111", 14},       {"000011000", 15},
    {"0000010111", 16},     {"0000011000", 17},     {"0000001000", 18},     {"00001100111", 19},
    {"00001101000", 20},    {"00001101100", 21},    {"00000110111", 22},    {"00000101000", 23},
    {"00000010111", 24},    {"00000011000", 25},    {"000011001010", 26},   {"000011001011", 27},
    {"000011001100", 28},   {"000011001101", 29},   {"000001101000", 30},   {"000001101001", 31},
    {"000001101010", 32},   {"000001101011", 33},   {"000011010010", 34},   {"000011010011", 35},
    {"000011010100", 36},   {"000011010101", 37},   {"000011010110", 38},   {"000011010111", 39},
    {"000001101100", 40},   {"000001101101", 41},   {"000011011010", 42},   {"000011011011", 43},
    {"000001010100", 44},   {"000001010101", 45},   {"000001010110", 46},   {"000001010111", 47},
    {"000001100100", 48},   {"000001100101", 49},   {"000001010010", 50},   {"000001010011", 51},
    {"000000100100", 52},   {"000000110111", 53},   {"000000111000", 54},   {"000000100111", 55},
    {"000000101000", 56},   {"000001011000", 57},   {"000001011001", 58},   {"000000101011", 59},
    {"000000101100", 60},   {"000001011010", 61},   {"000001100110", 62},   {"000001100111", 63},
    {"0000001111", 64},     {"000011001000", 128},  {"000011001001", 192},  {"000001011011", 256},
    {"000000110011", 320},  {"000000110100", 384},  {"000000110101", 448},  {"0000001101100", 512},
    {"0000001101101", 576}, {"0000001001010", 640}, {"0000001001011", 704}, {"0000001001100", 768},
    {"0000001001101", 832}, {"0000001110010", 896}, {"0000001110011", 960}, {"0000001110100", 1024},
    {"0000001110101", 1088}, {"0000001110110", 1152}, {"0000001110111", 1216}, {"0000001010010", 1280},
    {"0000001010011", 1344}, {"0000001010100", 1408}, {"0000001010101", 1472}, {"0000001011010", 1536},
    {"0000001011011", 1600}, {"0000001100100", 1664}, {"0000001100101", 1728}, {"00000001000", 1792},
    {"00000001100", 1856},  {"00000001101", 1920},  {"000000010010", 1984}, {"000000010011", 2048},
    {"000000010100", 2112}, {"000000010101", 2176}, {"000000010110", 2240}, {"000000010111", 2304},
    {"000000011100", 2368}, {"000000011101", 2432}, {"000000011110", 2496}, {"000000011111", 2560},
};

// 64 terminating, 27 make-up and 13 shared extended codes make 104. The arrays in Tables and the
// loop in fill rely on that count.
static_assert(std::size(kWhiteCodes) == 104 && std::size(kBlackCodes) == 104);

// kNone is the value of an empty slot, so a failed lookup needs no separate flag. The vertical
// modes give the distance of a1 from b1: L is to the left, R to the right.
enum class Mode : std::uint8_t { kNone, kV0, kHorizontal, kVL1, kVR1, kPass, kVL2, kVR2, kExtension, kVL3, kVR3, kEol };

struct ModeText {
  const char* bits;
  Mode mode;
};
// The EOL entry is the longest at 12 bits and sets kModePeekBits. It lets a row decoder recognise
// the end mark in the place where a mode code would stand.
constexpr ModeText kModeCodes[] = {
    {"1", Mode::kV0},           {"001", Mode::kHorizontal}, {"010", Mode::kVL1},
    {"011", Mode::kVR1},        {"0001", Mode::kPass},      {"000010", Mode::kVL2},
    {"000011", Mode::kVR2},     {"0000001", Mode::kExtension}, {"0000010", Mode::kVL3},
    {"0000011", Mode::kVR3},    {"000000000001", Mode::kEol},
};

constexpr unsigned kRunPeekBits = 13;
constexpr unsigned kModePeekBits = 12;

// A table slot: 0 length means no code starts with these bits.
struct RunSlot {
  std::uint16_t run = 0;
  std::uint8_t length = 0;
};
struct ModeSlot {
  Mode mode = Mode::kNone;
  std::uint8_t length = 0;
};

// Shifts the text in from the left, one bit per character. "0011" gives bits 3 and length 4;
// without the length the two leading zeros would be lost.
RunCode parse_code(const CodeText& c) {
  RunCode out{0, 0, c.run};
  for (const char* p = c.bits; *p != '\0'; ++p) {
    out.bits = static_cast<std::uint16_t>((unsigned{out.bits} << 1) | (*p == '1' ? 1u : 0u));
    ++out.length;
  }
  return out;
}

struct Tables {
  std::array<RunCode, 104> white_codes{};
  std::array<RunCode, 104> black_codes{};
  std::array<RunSlot, 1u << kRunPeekBits> white{};
  std::array<RunSlot, 1u << kRunPeekBits> black{};
  std::array<ModeSlot, 1u << kModePeekBits> modes{};

  // Each code fills every slot whose leading bits equal it, so a lookup is one array read. The
  // mode code "001" leaves 9 free bits and so takes slots 512 to 1023; slots that no code reaches
  // keep length 0.
  Tables() {
    fill(kWhiteCodes, white_codes, white);
    fill(kBlackCodes, black_codes, black);
    for (const ModeText& m : kModeCodes) {
      RunCode c = parse_code({m.bits, 0});
      const unsigned spread = kModePeekBits - c.length;
      for (unsigned low = 0; low < (1u << spread); ++low) modes[(unsigned{c.bits} << spread) | low] = {m.mode, c.length};
    }
  }
  // Keeps the parsed codes in text order for run_codes and spreads them over the slots for
  // match_run. White "0111" has 4 bits, leaving 9 free: 7 << 9 is 3584, so slots 3584 to 4095 all
  // give run 2, length 4. The shift relies on no code being longer than kRunPeekBits.
  static void fill(const CodeText (&text)[104], std::array<RunCode, 104>& codes,
                   std::array<RunSlot, 1u << kRunPeekBits>& slots) {
    for (std::size_t i = 0; i < 104; ++i) {
      codes[i] = parse_code(text[i]);
      const unsigned spread = kRunPeekBits - codes[i].length;
      for (unsigned low = 0; low < (1u << spread); ++low)
        slots[(unsigned{codes[i].bits} << spread) | low] = {codes[i].run, codes[i].length};
    }
  }
};

// Built on first use and only read afterwards. Initialisation of a local static is thread-safe, so
// decoders on several threads can share it without a lock.
const Tables& tables() {
  static const Tables t;
  return t;
}

// The next run code of a colour, or nothing when none matches.
std::optional<RunSlot> match_run(const BitCursor& cursor, bool black) {
  const RunSlot& s = (black ? tables().black : tables().white)[cursor.peek(kRunPeekBits)];
  // peek fills up with zeros past the end of the data, so a match may rest on bits that do not
  // exist. With only 001 left, a white lookup lands on "001000", run 12; its length 6 exceeds the
  // 3 bits remaining and it is refused.
  if (s.length == 0 || s.length > cursor.remaining()) return std::nullopt;
  return s;
}

ModeSlot match_mode(const BitCursor& cursor) {
  const ModeSlot& s = tables().modes[cursor.peek(kModePeekBits)];
  // The same end-of-data test as in match_run, but failure comes back as a default slot, whose
  // mode is kNone. The cursor is not moved; the caller skips the length.
  if (s.length == 0 || s.length > cursor.remaining()) return {};
  return s;
}

// Elements are stored in 16 bits, so no position may pass this value.
constexpr std::uint32_t kMaxPosition = 65535;

// A whole run of one colour: make-up codes then a terminating code. Nothing
// when a code does not match or the total passes 65535.
std::optional<std::uint32_t> read_run(BitCursor& cursor, bool black) {
  std::uint32_t total = 0;
  for (;;) {
    auto code = match_run(cursor, black);
    if (!code) return std::nullopt;
    cursor.skip(code->length);
    total += code->run;
    // Checked after every code, so a long chain of make-up codes cannot wrap the 32-bit total.
    if (total > kMaxPosition) return std::nullopt;
    // Codes from 64 up are make-up codes and need another code after them. A white run of 200 is
    // 192 plus 8, and a run of exactly 64 still ends with the code for 0.
    if (code->run < 64) return total;
  }
}

// A damaged row can record elements without advancing (zero runs, codes
// that step back); a real row never needs more than one per column, so this
// bounds the lists by the width instead of by the data.
std::size_t max_elements(std::uint32_t width) { return std::size_t{width} * 2 + 2; }

// kComplete when recorded; a row past its element bound is damage.
RowOutcome record(ChangingElements& row, std::uint32_t pos, std::uint32_t width) {
  // The test comes before the push, so the list stops at the bound itself: 18 elements for a width
  // of 8.
  if (row.size() >= max_elements(width)) return RowOutcome::kFailure;
  try {
    // The cast loses nothing, because callers pass only positions below the width, and the width
    // fits in 16 bits.
    row.push_back(static_cast<std::uint16_t>(pos));
  } catch (const std::bad_alloc&) {
    return RowOutcome::kAllocationFailure;
  }
  return RowOutcome::kComplete;
}

// One-dimensionally coded row. A row that stops matching after at least
// one element keeps what it has; the cursor then stays at the bits that did
// not match.
RowOutcome decode_1d_row(BitCursor& cursor, ChangingElements& coding, std::uint32_t width) {
  // a0 is the last recorded change and total the run being added up since then. The caller must
  // pass an empty coding list, since an empty list is also how a row that failed at once is told
  // from one that broke off later.
  std::uint32_t a0 = 0;
  bool black = false;
  std::uint32_t total = 0;
  for (;;) {
    auto code = match_run(cursor, black);
    // The code is tested before it is skipped, so one that would pass the limit also stays unread.
    // For a row that is kept, pack_ccitt_row carries the colour after its last element on to the
    // right edge.
    if (!code || total + code->run > kMaxPosition) return coding.empty() ? RowOutcome::kFailure : RowOutcome::kComplete;
    cursor.skip(code->length);
    total += code->run;
    if (code->run >= 64) continue;
    const std::uint32_t pos = a0 + total;
    if (pos > kMaxPosition) return coding.empty() ? RowOutcome::kFailure : RowOutcome::kComplete;
    // The right edge is not recorded. At width 8, a white run of 3 and a black run of 5 leave just
    // the element 3, and packing fills from there to the edge, giving 0x1f.
    if (pos >= width) return RowOutcome::kComplete;
    // A row that starts with black begins with a white run of 0, which records element 0. That
    // keeps even indices as changes to black.
    if (auto r = record(coding, pos, width); r != RowOutcome::kComplete) return r;
    a0 = pos;
    black = !black;
    total = 0;
  }
}

// Sets the bits from `from` up to but not including `to`, counting from the top bit of each byte.
// Bits 3 to 13 give head 0x1f and tail 0xf8 in two bytes. The caller must keep `to` within the
// row, as nothing here checks the buffer's size.
void fill_black(unsigned char* bytes, std::uint64_t from, std::uint64_t to) {
  // Drops empty spans and those whose end lies before their start, which damaged rows can hold. It
  // also keeps to - 1 below from wrapping when `to` is 0.
  if (from >= to) return;
  std::uint64_t first = from >> 3;
  const std::uint64_t last = (to - 1) >> 3;
  const unsigned head = static_cast<unsigned>(0xffu >> (from & 7));
  const unsigned tail = static_cast<unsigned>((0xff00u >> (((to - 1) & 7) + 1)) & 0xffu);
  // When both ends share a byte the masks must be combined, or each would colour pixels outside
  // the span. Bits 2 to 5 give 0x3f & 0xf8 = 0x38.
  if (first == last) {
    bytes[first] = static_cast<unsigned char>(bytes[first] | (head & tail));
    return;
  }
  bytes[first] = static_cast<unsigned char>(bytes[first] | head);
  for (++first; first < last; ++first) bytes[first] = 0xff;
  bytes[last] = static_cast<unsigned char>(bytes[last] | tail);
}

}  // namespace

// Appends one row in which a 1 bit is black. The new bytes start as zero, so only black spans need
// drawing: elements 2, 5, 9 at width 12 give 0x38 0x70. If the append throws, the rows already in
// `out` are unchanged.
PdfResult<void> pack_ccitt_row(std::span<const std::uint16_t> elements, std::uint64_t width, std::string& out) {
  const std::uint64_t row_bytes = (width + 7) / 8;
  const std::size_t at = out.size();
  try {
    out.append(static_cast<std::size_t>(row_bytes), '\0');
  } catch (const std::bad_alloc&) {
    return PdfError::decode_error("Unable to grow CCITT output by " + std::to_string(row_bytes) + " bytes");
  }
  // Taken after the append, which may have moved the buffer.
  auto* row = reinterpret_cast<unsigned char*>(out.data() + at);
  // Black spans run from an even-indexed element to the next one.
  for (std::size_t i = 1; i < elements.size(); i += 2)
    fill_black(row, elements[i - 1], std::min<std::uint64_t>(elements[i], width));
  // An odd count means the last change was to black with no change back, so black runs to the
  // edge.
  if (elements.size() % 2 == 1) fill_black(row, elements.back(), width);
  return {};
}

namespace {

// Consumes fill bits up to the next byte boundary; a 1 among them ends
// alignment for the rest of the image.
void align(BitCursor& cursor, bool& aligning) {
  // The boundary is counted from the start of the data. A 1 bit is left unread, since it belongs
  // to the next code, and clearing the caller's flag stops later rows from being aligned.
  while (!cursor.at_end() && (cursor.position() & 7) != 0) {
    if (cursor.bit() == 1) {
      aligning = false;
      return;
    }
    cursor.skip(1);
  }
}

// kRow means that coded data follows, whether or not an EOL came before it.
enum class EolScan : std::uint8_t { kRow, kEndOfData, kReturnToControl };

// Skips the EOLs before a row. Six or more mean return to control.
EolScan scan_eols(BitCursor& cursor, int& eols) {
  constexpr std::uint64_t kEolZeros = 11;
  constexpr int kRtcEols = 6;
  eols = 0;
  for (;;) {
    // Remembered for each attempt, because zeros that turn out not to belong to an EOL are the
    // start of a run code and must be given back.
    const std::uint64_t start = cursor.position();
    std::uint64_t zeros = 0;
    while (!cursor.at_end() && cursor.bit() == 0) {
      cursor.skip(1);
      ++zeros;
    }
    if (cursor.at_end()) {
      // Eleven or more zeros up to the end are taken as fill. Fewer may be part of a code, so the
      // cursor goes back and the row decoder judges them.
      if (zeros >= kEolZeros) return EolScan::kEndOfData;
      cursor.seek(start);
      break;
    }
    // More than 11 zeros are accepted as well, so fill bits in front of an EOL are absorbed with
    // it.
    if (zeros < kEolZeros) {
      cursor.seek(start);
      break;
    }
    cursor.skip(1);
    ++eols;
  }
  // The end of the data is tested before the EOL count, so it takes precedence when both apply.
  if (cursor.at_end()) return EolScan::kEndOfData;
  return eols >= kRtcEols ? EolScan::kReturnToControl : EolScan::kRow;
}

}  // namespace

// Loads four bytes from the one holding the cursor, with zeros past the end, then shifts out the
// bits already read. Up to 7 bits are lost that way, so n may be 1 to 25; n = 0 would shift by 32,
// which is undefined.
std::uint32_t BitCursor::peek(unsigned n) const {
  std::uint32_t window = 0;
  const std::uint64_t byte = pos_ >> 3;
  for (std::uint64_t i = 0; i < 4; ++i) {
    window <<= 8;
    if (byte + i < data_.size()) window |= static_cast<unsigned char>(data_[static_cast<std::size_t>(byte + i)]);
  }
  return (window << (pos_ & 7)) >> (32 - n);
}

// The span points into the static tables, so it stays valid after the call and nobody has to free
// it.
std::span<const RunCode> run_codes(bool black) {
  return black ? std::span<const RunCode>(tables().black_codes) : std::span<const RunCode>(tables().white_codes);
}

// Only builds the error; the caller compares the size with the limit.
PdfError size_guard_error(std::uint64_t bytes) {
  return PdfError::decode_error("CCITT image would need " + std::to_string(bytes) + " bytes, exceeds guard limit of " +
                                std::to_string(kMaxImageBytes) + " bytes");
}

// Decodes one row as changes against the row above and appends its elements to coding, which must
// be empty. An empty reference stands for an all-white row, as above the first one. On kFailure or
// kEndOfImage coding may hold part of a row, which the caller does not pack.
RowOutcome decode_ccitt_2d_row(BitCursor& cursor, const ChangingElements& reference, ChangingElements& coding,
                               std::uint16_t width16) {
  const std::uint32_t width = width16;
  std::uint32_t a0 = 0;
  // At the start of a row a0 stands just before the first pixel, although it is stored as 0. The
  // flag lets a reference element at 0 count as b1, which the `<= a0` search would skip.
  bool row_start = true;
  bool black = false;
  std::size_t index = 0;
  // Every pass consumes at least one bit of mode code, and match_mode fails once the data is used
  // up, so the loop ends even when a0 does not advance.
  for (;;) {
    const ModeSlot mode = match_mode(cursor);
    if (mode.mode == Mode::kNone) return RowOutcome::kFailure;
    cursor.skip(mode.length);
    if (mode.mode == Mode::kExtension) return RowOutcome::kFailure;
    if (mode.mode == Mode::kEol) return RowOutcome::kEndOfImage;

    // b1: the first reference element past a0 that changes to the colour
    // opposite a0's (even indices change to black).
    std::uint32_t b1 = width;
    bool has_b1 = false;
    if (row_start) {
      index = 0;
      if (!reference.empty()) {
        b1 = reference[0];
        has_b1 = true;
      }
    } else {
      while (index < reference.size() && reference[index] <= a0) ++index;
      // The element found may change to the wrong colour; the next one then has the right parity.
      // With reference 2, 5, 9 and a white a0 at 3, the search stops at 5, a change to white, and
      // moves on to 9.
      if (index < reference.size() && (index % 2 == 1) != black) ++index;
      if (index < reference.size()) {
        b1 = reference[index];
        has_b1 = true;
      }
    }

    switch (mode.mode) {
      case Mode::kPass: {
        if (!row_start && !has_b1) return RowOutcome::kFailure;
        // The run continues below b2, the reference element after b1, so a0 moves there with
        // nothing recorded and the colour kept. At the start of a row with reference 2, 5, 9, a0
        // becomes 5 and stays white.
        if (has_b1 && index + 1 < reference.size()) a0 = reference[index + 1];
        break;
      }
      case Mode::kHorizontal: {
        // Two runs follow, the first in the current colour and the second in the other, so the
        // colour after a2 is the one before a0 and `black` is not flipped. From a white a0 at 3,
        // runs of 4 and 2 record 7 and 9.
        auto first = read_run(cursor, black);
        if (!first) return RowOutcome::kFailure;
        auto second = read_run(cursor, !black);
        if (!second) return RowOutcome::kFailure;
        const std::uint32_t a1 = a0 + *first;
        const std::uint32_t a2 = a1 + *second;
        if (a1 > kMaxPosition || a2 > kMaxPosition) return RowOutcome::kFailure;
        if (a1 < width)
          if (auto r = record(coding, a1, width); r != RowOutcome::kComplete) return r;
        if (a2 >= width) return RowOutcome::kComplete;
        if (auto r = record(coding, a2, width); r != RowOutcome::kComplete) return r;
        a0 = a2;
        break;
      }
      default: {
        int offset = 0;
        switch (mode.mode) {
          case Mode::kVL1: offset = -1; break;
          case Mode::kVR1: offset = 1; break;
          case Mode::kVL2: offset = -2; break;
          case Mode::kVR2: offset = 2; break;
          case Mode::kVL3: offset = -3; break;
          case Mode::kVR3: offset = 3; break;
          default: break;
        }
        // Signed, because b1 = 0 with a left offset gives a negative position. Without a b1 the
        // base is the width, so at width 8 a plain V0 gives 8 and ends the row with nothing
        // recorded.
        const std::int64_t a1 = std::int64_t{b1} + offset;
        if (a1 < 0 || a1 >= std::int64_t{width}) return RowOutcome::kComplete;
        if (auto r = record(coding, static_cast<std::uint32_t>(a1), width); r != RowOutcome::kComplete) return r;
        a0 = static_cast<std::uint32_t>(a1);
        black = !black;
        // A left offset can put a0 before reference elements the index has already passed. With
        // reference 2, 8, 9, 20 and b1 = 9, VL2 sets a0 to 7 and turns to black; the next b1 must
        // be 8, but without stepping back the search would give 20.
        if (offset < 0)
          while (index > 0 && reference[index - 1] > a0) --index;
        break;
      }
    }
    row_start = false;
    if (a0 >= width) return RowOutcome::kComplete;
  }
}

PdfResult<void> pad_ccitt_rows(std::string& out, std::uint64_t row_bytes, std::uint16_t,
                               std::optional<std::uint32_t> rows) {
  if (!rows || row_bytes == 0) return {};
  // Counts whole rows already packed. With 3 bytes a row, 21 bytes and 10 rows wanted, 7 rows are
  // there and 9 zero bytes, three white rows, are added.
  const std::uint64_t have = out.size() / row_bytes;
  if (have >= *rows) return {};
  const std::uint64_t bytes = (*rows - have) * row_bytes;
  try {
    out.append(static_cast<std::size_t>(bytes), '\0');
  } catch (const std::bad_alloc&) {
    return PdfError::decode_error("Unable to grow CCITT output by " + std::to_string(bytes) + " padding bytes");
  }
  return {};
}

}  // namespace vostrel::pdf::ccitt

namespace vostrel::pdf {

using ccitt::BitCursor;
using ccitt::ChangingElements;
using ccitt::RowOutcome;

PdfResult<CcittImage> decode_ccitt_in_house(std::string_view data, std::uint32_t columns,
                                            std::optional<std::uint32_t> rows, std::int64_t k,
                                            bool encoded_byte_align, bool end_of_line) {
  // Positions and the width passed to the 2D decoder are 16-bit, so wider rows cannot be
  // represented. Refusing 0 also keeps row_bytes above zero.
  if (columns == 0 || columns > 65535) return PdfError::decode_error("CCITT decode requires /Columns");
  const std::uint32_t width = columns;
  const std::uint64_t row_bytes = (std::uint64_t{width} + 7) / 8;
  // The product is formed in 64 bits and checked before any memory is reserved, so a huge row
  // count costs nothing.
  if (rows && row_bytes * *rows > kMaxImageBytes) return ccitt::size_guard_error(row_bytes * *rows);
  const bool group4 = k < 0;

  ChangingElements reference;
  ChangingElements coding;
  CcittImage image;
  try {
    // One element per column is enough for a sound row, so the lists grow beyond this only for
    // damaged ones.
    reference.reserve(width);
    coding.reserve(width);
  } catch (const std::bad_alloc&) {
    return PdfError::decode_error("Unable to allocate " + std::to_string(width) + " CCITT row transitions");
  }
  if (rows) {
    try {
      image.packed.reserve(static_cast<std::size_t>(row_bytes * *rows));
    } catch (const std::bad_alloc&) {
      return PdfError::decode_error("Unable to allocate " + std::to_string(row_bytes * *rows) +
                                    " bytes for CCITT packed output");
    }
  }

  BitCursor cursor(data);
  bool aligning = encoded_byte_align;
  std::uint64_t row = 0;
  // Captures `row` by reference, so it judges the count at the time of the call. Data ending after
  // 60 of 100 rows is damage; without a row count it is a normal end.
  auto ran_out = [&] { image.damaged = rows.has_value() && row < *rows; };
  while (!rows || row < *rows) {
    // Without a row count, growth stops at the cap and the rest is lost.
    if (!rows && image.packed.size() + row_bytes > kMaxImageBytes) {
      image.damaged = true;
      break;
    }
    // With EOLs, aligned data has its fill bits before each EOL, which the
    // EOL scan absorbs; aligning first would eat into the EOL itself. So
    // such rows are aligned only when no EOL precedes them.
    const bool align_after_eols = !group4 && end_of_line;
    // The first row starts on a byte boundary already. The end test has to follow, because
    // alignment may consume the last bits of the data.
    if (row > 0 && aligning && !align_after_eols) ccitt::align(cursor, aligning);
    if (cursor.at_end()) {
      ran_out();
      break;
    }
    RowOutcome outcome;
    if (group4) {
      outcome = ccitt::decode_ccitt_2d_row(cursor, reference, coding, static_cast<std::uint16_t>(width));
    } else {
      int eols = 0;
      ccitt::EolScan scan = ccitt::scan_eols(cursor, eols);
      // No EOL was found before this row, so its fill bits are still unread. They are dropped now,
      // and the scan is repeated from the byte boundary.
      if (scan == ccitt::EolScan::kRow && eols == 0 && row > 0 && aligning && align_after_eols) {
        ccitt::align(cursor, aligning);
        scan = ccitt::scan_eols(cursor, eols);
      }
      if (scan == ccitt::EolScan::kEndOfData) {
        ran_out();
        break;
      }
      // An explicit end mark does not set damaged; rows still wanted are added as white padding
      // after the loop.
      if (scan == ccitt::EolScan::kReturnToControl) break;
      bool one_dimensional = true;
      // For k > 0 a tag bit precedes each row: 1 means one-dimensional, 0 means coded against the
      // row above. With k = 0 there is no such bit and every row is one-dimensional.
      if (k > 0) {
        one_dimensional = cursor.bit() == 1;
        cursor.skip(1);
      }
      outcome = one_dimensional
                    ? ccitt::decode_1d_row(cursor, coding, width)
                    : ccitt::decode_ccitt_2d_row(cursor, reference, coding, static_cast<std::uint16_t>(width));
    }
    if (outcome == RowOutcome::kEndOfImage) break;
    if (outcome == RowOutcome::kAllocationFailure)
      return PdfError::decode_error("Unable to grow CCITT row transition buffer");
    // A failed row is not packed, but the rows before it are kept and the image is marked damaged.
    // Only when the first row fails is there nothing to keep, and the call returns an error.
    if (outcome == RowOutcome::kFailure) {
      if (row == 0)
        return PdfError::decode_error(group4 ? "CCITT: stream undecodable from first row"
                                             : "CCITT G3: stream undecodable from first row");
      image.damaged = true;
      break;
    }
    if (auto packed = ccitt::pack_ccitt_row(std::span<const std::uint16_t>(coding), width, image.packed); !packed)
      return std::move(packed).error();
    // The finished row becomes the reference for the next one, also after a one-dimensional row,
    // since a 2D row may follow. The new coding list must be cleared because the row decoders
    // append to it.
    std::swap(reference, coding);
    coding.clear();
    ++row;
  }
  // Stored before padding, so it counts decoded rows only, while packed may hold more.
  image.rows_decoded = row;
  if (auto padded = ccitt::pad_ccitt_rows(image.packed, row_bytes, static_cast<std::uint16_t>(width), rows); !padded)
    return std::move(padded).error();
  // Reached when no row was decoded and none was padded, as with a row count of 0 or with empty
  // data and no row count. Empty data with a positive row count gives a white image marked damaged
  // instead.
  if (image.packed.empty())
    return PdfError::decode_error(group4 ? "CCITT: no output produced" : "CCITT G3: no output produced");
  return image;
}

}  // namespace vostrel::pdf
