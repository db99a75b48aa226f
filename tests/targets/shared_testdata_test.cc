// The damaged and fuzzed public documents of the shared test data, read as
// text: every target must be built from them without a failure or a crash.

#include <gtest/gtest.h>

#include "support/testdata.h"
#include "targets/target_builder.h"
#include "targets/tokens.h"
#include "util/utf8.h"

namespace vostrel {
namespace {

// The head of each file is enough to meet its binary structure as text and
// keeps the walk fast under the sanitizers.
constexpr size_t kHeadBytes = 16 * 1024;

TEST(SharedTestdata, EveryFileAsTextBuildsAllTargets) {
  VOSTREL_REQUIRE_SHARED_TESTDATA();
  const auto files = vostrel::testing::files_under(vostrel::testing::shared_testdata_dir());
  ASSERT_FALSE(files.empty());
  TargetOptions o;
  o.max_tokens = 64;
  o.overlap_tokens = 8;
  o.max_chars = 300;
  o.overlap_chars = 30;
  size_t n = 0;
  for (const auto& path : files) {
    std::string bytes = vostrel::testing::read_file(path);
    bytes.resize(std::min(bytes.size(), kHeadBytes));
    ExtractedText t;
    t.text = bytes;
    t.markdown = bytes;
    Document d = std::move(document_from_text(std::move(t), UINT64_MAX)).value();
    d.source_path = path.string();
    d.format = n % 2 == 0 ? "txt" : "md";
    if (n % 2 == 1) d.units[0].plain_text = "differs";  // take the Markdown road
    d.metadata = Metadata{std::nullopt, std::nullopt, bytes.substr(0, 64)};
    utf8::make_valid(*d.metadata->created);
    ++n;
    const auto r = build_target_outputs(std::move(d), bytes.size(), o, UINT64_MAX);
    ASSERT_TRUE(r.ok()) << path;
    for (const auto& [name, state] : r->manifest.targets)
      ASSERT_EQ(state.status, "success") << path << " " << name << ": " << state.error.value_or("");
    for (const auto& c : std::get<std::vector<EmbeddingChunk>>(r->embedding))
      ASSERT_LE(c.est_tokens, o.max_tokens) << path;
    for (const auto& s : std::get<std::vector<SearchDoc>>(r->search))
      ASSERT_LE(utf8::count_scalars(s.text), o.max_chars) << path;
  }
}

}  // namespace
}  // namespace vostrel
