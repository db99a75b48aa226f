#include "targets/text_lines.h"

namespace vostrel::targets {

bool WordCursor::next(std::string_view& word) {
  const size_t n = text_.size();
  while (pos_ < n) {
    const size_t w = whitespace_len_at(text_, pos_);
    if (w == 0) break;
    pos_ += w;
  }
  if (pos_ >= n) return false;
  const size_t start = pos_;
  while (pos_ < n && whitespace_len_at(text_, pos_) == 0) {
    const auto b = static_cast<unsigned char>(text_[pos_]);
    pos_ += b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  }
  if (pos_ > n) pos_ = n;
  word = text_.substr(start, pos_ - start);
  return true;
}

}  // namespace vostrel::targets
