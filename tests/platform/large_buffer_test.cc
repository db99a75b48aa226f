#include "platform/large_buffer.h"

#include <gtest/gtest.h>

#include <string>

namespace vostrel::platform {
namespace {

TEST(LargeBuffer, ResizesAsResizeDoes) {
  // Below and above the huge-page size, from empty and from a string that
  // already holds bytes (which stay), growing and shrinking.
  const struct Case {
    size_t from, to;
  } cases[] = {{0, 100}, {0, kHugePageBufferBytes}, {0, kHugePageBufferBytes * 3 + 12345},
               {5, kHugePageBufferBytes * 2}, {kHugePageBufferBytes * 2, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
    std::string s(c.from, 'x');
    resize_large(s, c.to);
    std::string want(c.from, 'x');
    want.resize(c.to);
    EXPECT_EQ(s, want);
  }
}

}  // namespace
}  // namespace vostrel::platform
