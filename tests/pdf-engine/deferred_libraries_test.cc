// libcrypto and libtiff are opened by the first document that needs them,
// never at start-up. A binary of its own: any earlier test could have
// opened them.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "images/codecs/ccitt_library.h"
#include "pdf_engine/crypto.h"
#include "pdf_engine/document.h"
#include "pdf_engine/page_renderer.h"
#include "support/testdata.h"

namespace vostrel::pdf {
namespace {

bool mapped(std::string_view library) {
  std::ifstream maps("/proc/self/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str().find(library) != std::string::npos;
}

TEST(DeferredLibraries, OpenedOnlyWhenADocumentNeedsThem) {
  ASSERT_FALSE(mapped("/libcrypto.so")) << "linked, not deferred";
  ASSERT_FALSE(mapped("/libtiff.so")) << "linked, not deferred";

  // A plain document opens and renders without either.
  auto doc = from_bytes(
      vostrel::testing::read_file(vostrel::testing::fixtures_dir() / "pdf-engine" / "rendering" / "draw-shapes.pdf"));
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  PageRenderer renderer(RenderOptions{});
  auto page = render_page(renderer, 0, **doc);
  ASSERT_TRUE(page.ok()) << page.error().message();
  EXPECT_FALSE(mapped("/libcrypto.so"));
  EXPECT_FALSE(mapped("/libtiff.so"));

  // The first digest opens libcrypto, and it works.
  ASSERT_TRUE(crypto_library_status().ok()) << crypto_library_status().error().message();
  EXPECT_TRUE(mapped("/libcrypto.so"));
  auto md5 = active_crypto_provider().digest(DigestAlgorithm::kMd5);
  ASSERT_TRUE(md5.ok()) << md5.error().message();
  (*md5)->update("abc");
  EXPECT_EQ((*md5)->finalize().size(), 16u);
  EXPECT_FALSE(mapped("/libtiff.so"));

  // The first fax image opens libtiff.
  const std::string g4 =
      vostrel::testing::read_file(vostrel::testing::fixtures_dir() / "pdf-engine" / "images" / "ccitt_g4.bin");
  auto fax = ccitt::decode_ccitt_with_library(g4, 320, 120, -1);
  ASSERT_TRUE(fax.ok()) << fax.error().message();
  EXPECT_EQ(fax->packed.size(), 40u * 120u);
  EXPECT_TRUE(mapped("/libtiff.so"));
}

}  // namespace
}  // namespace vostrel::pdf
