// libFuzzer entry: the content-stream readers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "pdf_engine/content_numbers.h"
#include "pdf_engine/content_parser.h"
#include "pdf_engine/text_scan.h"

namespace {
// Returns a default status and keeps nothing, so that dispatch_text_operations can run with a
// handler that adds no work of its own.
class Discard final : public vostrel::pdf::TextOperationHandler {
 public:
  vostrel::pdf::PdfStatus handle_text_operator(vostrel::pdf::Operator&) override { return {}; }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built from pointer and length, so zero bytes inside the input are kept. Each reader below
  // starts afresh from this copy and its result is dropped: only a crash, hang or sanitizer report
  // counts.
  const std::string in(reinterpret_cast<const char*>(data), size);
  (void)vostrel::pdf::parse_content_stream(in);
  (void)vostrel::pdf::parse_content_operations(in);
  (void)vostrel::pdf::tokenize_content_stream(in);
  Discard discard;
  (void)vostrel::pdf::dispatch_text_operations(in, discard);
  (void)vostrel::pdf::parse_operation(in);
  (void)vostrel::pdf::parse_text_object_operation(in);
  (void)vostrel::pdf::read_inline_image(in);
  (void)vostrel::pdf::skip_inline_image(in, in.size() > 2 ? 2 : 0);
  (void)vostrel::pdf::skip_text_object(in);
  (void)vostrel::pdf::parse_decimal_float(in);
  return 0;
}
