#include "targets/tidy.h"

#include "document/markdown_text.h"
#include "targets/text_lines.h"
#include "util/utf8.h"

namespace vostrel::targets {

namespace {

// What a tidier with a sink gathers before handing a piece over.
constexpr size_t kSinkPieceBytes = 64 << 10;

}  // namespace

TextTidier::TextTidier(bool fence_aware, size_t capacity, const std::function<void(std::string_view)>* sink)
    : sink_(sink), fence_aware_(fence_aware) {
  // The last line gets a newline the input may lack; one byte short would
  // double the buffer of a whole document's text.
  out_.reserve(sink_ != nullptr ? kSinkPieceBytes + 4096 : capacity + 1);
}

// Hands over what the final trim cannot remove: everything up to the last
// character that is not white space.
void TextTidier::flush() {
  const size_t kept = fast_trim_end(out_).size();
  if (kept == 0) return;
  (*sink_)(std::string_view(out_).substr(0, kept));
  out_.erase(0, kept);
}

void TextTidier::line(std::string_view line) {
  if (fence_aware_) {
    const bool was_open = fence_.open();
    const bool fence_line = update_code_fence(fence_, line);
    if (was_open && !fence_line) {
      out_.append(line);
      out_.push_back('\n');
      return;
    }
  }
  const std::string_view kept = fast_trim_end(line);
  if (kept.empty()) {
    if (!out_.empty()) blank_pending_ = true;
    return;
  }
  if (blank_pending_) out_.push_back('\n');
  out_.append(kept);
  out_.push_back('\n');
  blank_pending_ = false;
}

void TextTidier::add(std::string_view piece) {
  size_t pos = 0;
  for (size_t nl = piece.find('\n'); nl != std::string_view::npos; nl = piece.find('\n', pos)) {
    std::string_view whole = piece.substr(pos, nl - pos);
    if (!partial_.empty()) {
      partial_.append(whole);
      whole = partial_;
    }
    if (!whole.empty() && whole.back() == '\r') whole.remove_suffix(1);
    line(whole);
    partial_.clear();
    pos = nl + 1;
    if (sink_ != nullptr && out_.size() >= kSinkPieceBytes) flush();
  }
  partial_.append(piece.substr(pos));
}

std::string TextTidier::finish() && {
  // An unterminated last line keeps a carriage return, as LineCursor gives it.
  if (!partial_.empty()) line(partial_);
  out_.resize(fast_trim_end(out_).size());
  if (sink_ != nullptr) {
    if (!out_.empty()) (*sink_)(out_);
    return {};
  }
  return std::move(out_);
}

std::string tidy_text(std::string_view text, bool fence_aware) {
  TextTidier tidier(fence_aware, text.size());
  tidier.add(text);
  return std::move(tidier).finish();
}

std::string collapse_whitespace(std::string_view text) {
  // Most texts are their own result: single blanks between words, no other
  // white space (every non-ASCII one begins with C2, E1, E2 or E3).
  bool as_is = text.empty() || (text.front() != ' ' && text.back() != ' ');
  for (size_t i = 0; as_is && i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b == ' ') {
      as_is = i + 1 < text.size() && text[i + 1] != ' ';
    } else {
      as_is = (b < 0x09 || b > 0x0D) && b != 0xC2 && b != 0xE1 && b != 0xE2 && b != 0xE3;
    }
  }
  if (as_is) return std::string(text);
  // The words of WordCursor in one pass: a word steps over whole sequences
  // by their first byte, as the cursor does.
  std::string out;
  out.reserve(text.size());
  const size_t n = text.size();
  bool gap = false;
  size_t pos = 0;
  while (pos < n) {
    const size_t w = whitespace_len_at(text, pos);
    if (w != 0) {
      gap = true;
      pos += w;
      continue;
    }
    if (gap && !out.empty()) out.push_back(' ');
    gap = false;
    const auto b = static_cast<unsigned char>(text[pos]);
    const size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    out.append(text.substr(pos, len));
    pos += len;
  }
  return out;
}

}  // namespace vostrel::targets
