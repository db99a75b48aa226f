#pragma once
// Text lines of a page from its words in reading order.

#include <cstdint>
#include <string>
#include <vector>

#include "pdf_engine/page_words.h"

namespace vostrel::pdf {

struct TextLine {
  std::vector<TextBlock> words;  // line order; never empty when built by from_words
  std::string text;              // the words' texts joined by one space
  Rect bbox;                     // NaN coordinates passed over

  // Errors with "Cannot create TextLine from empty words" on an empty list.
  static PdfResult<TextLine> from_words(std::vector<TextBlock> words);
};

// Groups of word indices in line order. The reading-order list is cut into
// stretches wherever a word stands more than `tolerance` above the word
// before it (the next column, or a block read after one below it); rows and
// their segments are clustered within each stretch, stretches kept in
// order, so a column's lines stay whole and in order.
std::vector<std::vector<std::size_t>> cluster_words_into_lines(const std::vector<TextBlock>& words,
                                                               float tolerance);

// Lines of the given page words. Words of vertical writing (their origin says so) make column lines, each
// read down its column, placed among the other lines by their first word.
std::vector<TextLine> lines_from_words(const PageWords& page);
// The same, taking the words over instead of copying them.
std::vector<TextLine> lines_from_words(PageWords&& page);

// The page's lines; errors are those of extract_page_words.
PdfResult<std::vector<TextLine>> extract_page_lines(PdfDocument& doc, std::uint64_t page_index);

}  // namespace vostrel::pdf
