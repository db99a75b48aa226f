#pragma once
// The text target: a document's whole plain text and Markdown, with unit
// markers, its notes, a content hash and counts.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "document/document.h"
#include "document/records.h"

namespace vostrel::targets {

// The TextOutput of `document`: unit texts joined by blank lines and tidied,
// page and slide markers and notes in the Markdown. Never fails.
TextOutput build_text_output(const Document& document, std::string_view document_id);

// The same output a text at a time, each text kept in the output or, with a
// sink, handed to it in pieces instead (its hash and counts the same), so a
// caller writing them to files never holds a whole text. Holds views of the
// document, which must outlive it.
class TextOutputBuilder {
 public:
  TextOutputBuilder(const Document& document, std::string_view document_id);
  // The parts view strings of its own.
  TextOutputBuilder(const TextOutputBuilder&) = delete;
  TextOutputBuilder& operator=(const TextOutputBuilder&) = delete;
  // The plain text, its hash and counts.
  void plain(const std::function<void(std::string_view)>* sink);
  void markdown(const std::function<void(std::string_view)>* sink);
  TextOutput take() && { return std::move(out_); }

 private:
  std::vector<std::string_view> text_parts_;
  std::vector<std::string_view> md_parts_;
  std::vector<std::string> markers_;
  std::vector<std::string> notes_;
  TextOutput out_;
};

// Words of `text`: each run of non-White_Space counts 1, or, when it holds CJK
// characters, one per CJK character plus 1 when it also holds another letter
// or digit.
uint32_t count_words(std::string_view text);

}  // namespace vostrel::targets
