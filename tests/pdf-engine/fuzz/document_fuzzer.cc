// libFuzzer entry: whole documents through open, pages, streams, annotations.
#include <cstddef>
#include <cstdint>
#include <string>

#include "exercise.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vostrel::pdf::testing::exercise_document(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
