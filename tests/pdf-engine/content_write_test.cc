/*
 * Checks that content streams survive being parsed, written and parsed again: the operations from
 * the second parse must equal those from the first. What the parser makes of each operator is not
 * asserted for the table of streams, so its cases can hold odd or missing operands. Inline image
 * data is also compared byte for byte.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "content_describe.h"
#include "pdf_engine/content_parser.h"

namespace vostrel::pdf {
namespace {

// Writing a parsed stream back and parsing it again gives the same
// operations.
void expect_round_trip(std::string_view in) {
  const auto ops = parse_content_stream(in);
  const std::string written = write_content_stream(ops);
  const auto again = parse_content_stream(written);
  // The joined operators give a readable mismatch; the comparison below covers the whole
  // operations.
  EXPECT_EQ(testing::join_operators(again), testing::join_operators(ops)) << in << "\n--- written:\n" << written;
  EXPECT_TRUE(again == ops) << in;
}

TEST(ContentWrite, RoundTrips) {
  const std::string cases[] = {
      "BT /F1 12 Tf 72 712 Td [(H) -250.5 (i)] TJ (x) ' 1 2 (y) \" T* ET",
      "q 1 0 0 1 50.25 50 cm 0 0 m 10 10 l 1 2 3 4 5 6 c 1 2 3 4 v 1 2 3 4 y h S s f F f* B B* b b* n W W* Q",
      "0 0 100 50 re 0.1 0.2 0.3 rg 1 RG 0.5 g 1 G 0 0 0 1 k 1 0 0 0 K /CS0 cs /CS1 CS 0.1 sc 1 2 SC",
      "0.1 /P1 scn 1 2 3 SCN /P2 scn [3 1.5] 2 d 1 J 2 j 4 M 1.5 w /Perceptual ri 0.5 i /GS1 gs /Sh1 sh",
      "/P <</MCID 3 /A [1 (x) /N true null 2 0 R] /D << /E 1.5 >> >> BDC /Span BMC EMC /P BDC EMC",
      "BI /W 2 /H 2 /BPC 8 /CS /G /D [1 0] ID \x01 \x02\r\n EI Q",
      "BI ID   lead EI",
      "10 20 d0 1e999 Tc true Tj /F#20#281 9 Tf /#E9 Do 258 Tr -1 J 1.5 j",
      "Tf Tz w M i ri cs Do TJ '",
      "123456789012345678901234567890 0.000001 -0.5 .25 Td 3.4028235e38 Tc",
      std::string(60, '9') + ".0 Ts",
      "/A 1 2 3 4 5 6 7 8 9 10 11 12 MP",
  };
  for (const auto& c : cases) expect_round_trip(c);
}

TEST(ContentWrite, InlineImageDataIsWrittenAsIs) {
  // The explicit length carries the zero byte through, where a plain C string would end.
  const auto ops = parse_content_stream(std::string_view("BI /W 1 ID \0 EIx\n\t EI", 22));
  ASSERT_EQ(ops.size(), 1u);
  const auto again = parse_content_stream(write_content_stream(ops));
  ASSERT_EQ(again.size(), 1u);
  // The EI in EIx does not end the image, and the space before the last EI is not data, which
  // leaves 7 bytes.
  EXPECT_EQ(again[0].get<op::InlineImage>()->data, std::string("\0 EIx\n\t", 7));
}

}  // namespace
}  // namespace vostrel::pdf
