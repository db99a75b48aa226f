/*
 * Joins the texts of a document's units and notes into one plain text and one Markdown text, both
 * tidied, and takes a hash and counts from the plain one. The constructor only gathers views into
 * the document and into the builder's own marker and note strings. plain and markdown then each
 * run their list of views through a TextTidier, in either order. With a sink the tidied text
 * leaves in pieces and the output's string stays empty. take moves the result out, so it comes
 * last.
 */
#include "targets/text_target.h"

#include <string>
#include <vector>

#include "targets/text_lines.h"
#include "targets/tidy.h"
#include "targets/unicode.h"
#include "util/blake3.h"
#include "util/checked_math.h"
#include "util/utf8.h"

namespace vostrel::targets {
namespace {

// Characters that count_words counts one by one: Hangul, kana and the main ideograph blocks.
// Ideographs above U+FFFF are outside these ranges, so a run of them alone counts as one word.
bool is_word_cjk(char32_t c) {
  return (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3040 && c <= 0x309F) ||
         (c >= 0x30A0 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7A3);
}

// The tidied text of `parts` joined by blank lines, without the joined copy.
std::string tidy_joined(const std::vector<std::string_view>& parts, bool fence_aware,
                        const std::function<void(std::string_view)>* sink = nullptr) {
  // Two bytes per part allow one separator more than is added, so the sum never falls below the
  // joined length.
  size_t bytes = 0;
  for (std::string_view p : parts) bytes += p.size() + 2;
  TextTidier tidier(fence_aware, bytes, sink);
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) tidier.add("\n\n");
    tidier.add(parts[i]);
  }
  return std::move(tidier).finish();
}

}  // namespace

uint32_t count_words(std::string_view text) {
  uint64_t total = 0;
  WordCursor words(text);
  std::string_view w;
  bool ascii = false;
  while (words.next(w, ascii)) {
    // An ASCII word holds no CJK character: it counts once.
    if (ascii) {
      ++total;
      continue;
    }
    uint64_t cjk = 0;
    bool other = false;
    for (size_t pos = 0; pos < w.size();) {
      const char32_t c = utf8::decode_at(w, pos);
      if (is_word_cjk(c)) {
        ++cjk;
      } else if (!other && is_alphanumeric(c)) {
        other = true;
      }
    }
    // "漢字2024," gives 2 + 1 = 3, since the digits add one however many they are; "漢字," gives 2;
    // "café" is not ASCII but has no CJK, so it gives 1.
    total += cjk == 0 ? 1 : cjk + (other ? 1 : 0);
  }
  // The record holds 32 bits; a text under the input limits never comes near.
  return saturating_cast<uint32_t>(total);
}

TextOutputBuilder::TextOutputBuilder(const Document& document, std::string_view document_id) {
  markers_.reserve(document.units.size());
  for (const Unit& unit : document.units) {
    if (unit.kind == "page") {
      markers_.push_back("<!-- page " + std::to_string(unit.index) + " -->");
    } else if (unit.kind == "slide") {
      markers_.push_back("## Slide " + std::to_string(unit.index));
    }
  }
  size_t note_count = 0;
  for (const Unit& unit : document.units) note_count += unit.notes.size();
  // Views of earlier notes are already in the part lists while later units still append here. A
  // reallocation would leave them dangling, so room for every note is reserved first; blank ones
  // just leave some unused.
  notes_.reserve(note_count);

  size_t marker = 0;
  for (const Unit& unit : document.units) {
    // The condition must match the loop that filled markers_, or the index runs out of step with
    // the units.
    if (unit.kind == "page" || unit.kind == "slide") md_parts_.push_back(markers_[marker++]);
    text_parts_.push_back(unit.plain_text);
    md_parts_.push_back(unit.markdown);
    const size_t first_note = notes_.size();
    for (const Block& note : unit.notes) {
      std::string t = block_plain_text(note);
      if (!utf8::is_blank(t)) notes_.push_back(std::move(t));
    }
    // The notes marker appears only when the unit has a note with text; the plain text gets the
    // notes without it.
    if (notes_.size() > first_note) {
      md_parts_.push_back("<!-- notes -->");
      for (size_t i = first_note; i < notes_.size(); ++i) {
        md_parts_.push_back(notes_[i]);
        text_parts_.push_back(notes_[i]);
      }
    }
  }
  out_.document_id = std::string(document_id);
  out_.source_path = document.source_path;
}

void TextOutputBuilder::plain(const std::function<void(std::string_view)>* sink) {
  if (sink == nullptr) {
    out_.text = tidy_joined(text_parts_, false);
    out_.text_blake3 = blake3_hex(out_.text);
    out_.char_count = utf8::count_scalars(out_.text);
    out_.word_count = count_words(out_.text);
    return;
  }
  // Pieces end after a character that is not white space, so no word is
  // cut between two of them.
  Blake3Hasher hasher;
  uint64_t chars = 0;
  uint64_t words = 0;
  const std::function<void(std::string_view)> counted = [&](std::string_view piece) {
    hasher.update(piece);
    chars += utf8::count_scalars(piece);
    words = saturating_add(words, count_words(piece));
    (*sink)(piece);
  };
  tidy_joined(text_parts_, false, &counted);
  out_.text_blake3 = hasher.finalize_hex();
  out_.char_count = chars;
  out_.word_count = saturating_cast<uint32_t>(words);
}

void TextOutputBuilder::markdown(const std::function<void(std::string_view)>* sink) {
  // Fence-aware, unlike the plain text, so blank lines and trailing spaces inside fenced code
  // survive.
  out_.markdown = tidy_joined(md_parts_, true, sink);
}

TextOutput build_text_output(const Document& document, std::string_view document_id) {
  TextOutputBuilder builder(document, document_id);
  builder.plain(nullptr);
  builder.markdown(nullptr);
  return std::move(builder).take();
}

}  // namespace vostrel::targets
