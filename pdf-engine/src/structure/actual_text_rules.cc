#include "page/char_classes.h"
#include "page/utf8_chars.h"
#include "pdf_engine/structure_order.h"

namespace vostrel::pdf {
namespace {

bool has_alphanumeric(std::string_view text) {
  bool any = false;
  for_each_char(text, [&](char32_t c) { any = any || page_chars::is_alphanumeric(c); });
  return any;
}

}  // namespace

bool actual_text_drops_content(std::string_view span_text, std::string_view actual_text) {
  return has_alphanumeric(span_text) && !has_alphanumeric(actual_text);
}

}  // namespace vostrel::pdf
