/*
 * Checks that runs of spaces shrink to one and runs of line feeds to at most three.
 */
#include <gtest/gtest.h>

#include "pdf_engine/whitespace.h"

namespace vostrel::pdf {
namespace {

TEST(ContentWhitespace, Runs) {
  EXPECT_EQ(collapse_space_runs("a  b   c"), "a b c");
  EXPECT_EQ(collapse_space_runs("a\t\tb \xC2\xA0 c"), "a\t\tb \xC2\xA0 c");
  EXPECT_EQ(collapse_space_runs("  lead trail  "), " lead trail ");
  EXPECT_EQ(collapse_space_runs(""), "");
  EXPECT_EQ(limit_line_feed_runs("a\n\nb"), "a\n\nb");
  EXPECT_EQ(limit_line_feed_runs("a\n\n\n\n\nb\n\n\n"), "a\n\n\nb\n\n\n");
  // The carriage return splits the run into one and three line feeds, so nothing is cut.
  EXPECT_EQ(limit_line_feed_runs("a\n\r\n\n\nb"), "a\n\r\n\n\nb");
  EXPECT_EQ(limit_line_feed_runs(""), "");
}

}  // namespace
}  // namespace vostrel::pdf
