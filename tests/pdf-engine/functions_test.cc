// PDF functions in the shading and tint families: each function type with
// hand-computed outputs, the rules where the families differ, and bad or
// hostile input (short data, overflowing sizes, self-reference, fan-out).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <zlib.h>

#include "capture_sink.h"
#include "pdf_builder.h"
#include "pdf_engine/functions.h"
#include "pdf_engine/parser.h"
#include "support/testdata.h"

namespace vostrel::pdf {
namespace {

// Evaluates PDF functions through the shading and the tint evaluators and compares the outputs
// with values worked out by hand. Functions are written as PDF source: obj() and stream() turn it
// into direct objects, while doc_with() places bodies in a small document so that references,
// filters and damage records come into play. The case tables run one input through an evaluator,
// and where both families appear in a row, an empty list means that no result is expected. Tests
// of the damage list and of ShadingFunctionCache reuse one document or cache over several calls,
// so there the order and number of calls is part of the test.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
using Outputs = std::optional<std::vector<float>>;

// Text that does not parse fails the test but still returns a default object, so the caller goes
// on and its own checks report what follows.
PdfObject obj(const std::string& text) {
  auto r = parse_object(text);
  const auto* ok = parsed_ok(r);
  EXPECT_NE(ok, nullptr) << text;
  return ok ? ok->value : PdfObject();
}

// The stream lives in memory alone and has no object number. The text must parse as a dictionary,
// since the result is dereferenced unchecked, and it needs no /Length because the data is passed
// beside it.
PdfObject stream(const std::string& dict, std::string data) {
  return PdfObject::stream(*obj(dict).as_dictionary(), SharedBytes(std::move(data)));
}

// The counterpart of stream() for bodies placed in a document. /Length counts the bytes as given,
// so filtered data must be encoded before the call.
std::string stream_body(const std::string& dict_entries, const std::string& data) {
  return "<< " + dict_entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// A document holding `objects` beside a catalog (1) and an empty page tree (2).
std::unique_ptr<PdfDocument> doc_with(const std::vector<std::pair<std::uint32_t, std::string>>& objects = {}) {
  testing::PdfBuilder b;
  // Object numbers 1 and 2 are taken here, so callers must pick others. A number that no caller
  // defines, such as 99, serves as a dangling reference.
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>").obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  for (const auto& [n, body] : objects) b.obj(n, body);
  auto doc = from_bytes(b.finish());
  EXPECT_TRUE(doc.ok());
  return doc.ok() ? std::move(doc).value() : nullptr;
}

// Binary data has to be built this way because a string literal converted to std::string ends at
// its first zero byte, and many of the sample tables begin with one.
std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (const int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// The ASSERT lines leave this helper only, not the calling test. NaN needs its own branch because
// it compares unequal to everything. The tolerance is absolute: near 17.5 floats lie further apart
// than 1e-6, so such outputs have to match exactly.
void expect_outputs(const Outputs& got, const std::vector<float>& want, const std::string& what) {
  ASSERT_TRUE(got.has_value()) << what;
  ASSERT_EQ(got->size(), want.size()) << what;
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (std::isnan(want[i])) {
      EXPECT_TRUE(std::isnan((*got)[i])) << what << " output " << i;
    } else {
      EXPECT_NEAR((*got)[i], want[i], 1e-6) << what << " output " << i;
    }
  }
}

// Takes the inputs by value so that tests can pass brace lists, and puts the document first. No
// cache and no decoded samples are handed on, which makes this the plain evaluation.
Outputs shading(PdfDocument& doc, const PdfObject& f, std::vector<float> in) {
  return eval_shading_function(f, doc, in);
}
Outputs tint(PdfDocument& doc, const PdfObject& f, std::vector<float> in) { return eval_tint_function(f, doc, in); }

// ---- exponential ----

struct ExpCase {
  const char* dict;
  float x;
  std::vector<float> shading;  // empty: no result
  std::vector<float> tint;
  // GoogleTest finds this friend by argument lookup and names a failing case by its dictionary
  // instead of dumping raw bytes.
  friend void PrintTo(const ExpCase& c, std::ostream* os) { *os << c.dict; }
};

class Exponential : public ::testing::TestWithParam<ExpCase> {};

// One input through both families; an empty expectation means no result.
void expect_both(PdfDocument& doc, const PdfObject& f, float x, const std::vector<float>& in_shading,
                 const std::vector<float>& in_tint, const std::string& what) {
  // Since an empty list is taken as "no result", this helper can't express a function that
  // succeeds with zero outputs. Such cases call expect_outputs directly, as the empty array
  // further down does.
  if (in_shading.empty()) {
    EXPECT_FALSE(shading(doc, f, {x}).has_value()) << what;
  } else {
    expect_outputs(shading(doc, f, {x}), in_shading, "shading " + what);
  }
  if (in_tint.empty()) {
    EXPECT_FALSE(tint(doc, f, {x}).has_value()) << what;
  } else {
    expect_outputs(tint(doc, f, {x}), in_tint, "tint " + what);
  }
}

TEST_P(Exponential, BothFamilies) {
  const ExpCase& c = GetParam();
  auto doc = doc_with();
  const PdfObject f = obj(c.dict);
  const std::string what = std::string(c.dict) + " at " + std::to_string(c.x);
  expect_both(*doc, f, c.x, c.shading, c.tint, what);
  if (!c.tint.empty()) {
    // The second component, 0.9, is there to be ignored: an exponential function has one input, so
    // the transform must agree with the plain tint result for c.x alone.
    auto transform = eval_tint_transform(f, std::vector<float>{c.x, 0.9f}, *doc);
    ASSERT_TRUE(transform.ok());
    expect_outputs(*transform, c.tint, "tint transform " + what);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Exponential, ::testing::Values(
    // A missing C1 is [1] in the shading family, then 0 past its end; the
    // tint family reads every missing C1 entry as 1.
    ExpCase{"<< /FunctionType 2 /C0 [0 0 0] /N 1 >>", 0.5f, {0.5f, 0, 0}, {0.5f, 0.5f, 0.5f}},
    ExpCase{"<< /FunctionType 2 /C0 [0.25 0] /C1 [1 1] /N 1 >>", 0.5f, {0.625f, 0.5f}, {0.625f, 0.5f}},
    // Odd extension in the shading family, a plain power in the tint family.
    ExpCase{"<< /FunctionType 2 /C0 [0.25] /C1 [1] /N 2 >>", -0.5f, {0.0625f}, {0.4375f}},
    ExpCase{"<< /FunctionType 2 /C0 [0.25] /C1 [1] /N 0.5 >>", -0.25f, {-0.125f}, {kNaN}},
    ExpCase{"<< /FunctionType 2 /C0 [0.25] /C1 [1] /N 0.5 >>", 0.25f, {0.625f}, {0.625f}},
    // N as a Name: 0 for shadings (e is the sign), 1 for tints.
    ExpCase{"<< /FunctionType 2 /C0 [0.25] /C1 [1] /N /Two >>", 0.5f, {1}, {0.625f}},
    ExpCase{"<< /FunctionType 2 /C0 [0.25] /C1 [1] /N /Two >>", -0.5f, {-0.5f}, {-0.125f}},
    // No C0 and C1: one output in both.
    ExpCase{"<< /FunctionType 2 /N 3 >>", 0.5f, {0.125f}, {0.125f}},
    // A non-number element counts as 0; the tint family's missing C1 as 1.
    ExpCase{"<< /FunctionType 2 /C0 [0 0] /C1 [/X] /N 1 >>", 0.5f, {0, 0}, {0, 0.5f}},
    // An indirect C1 counts as absent.
    ExpCase{"<< /FunctionType 2 /C0 [0.5] /C1 9 0 R >>", 0.5f, {0.75f}, {0.75f}},
    // Neither Domain nor Range clips an exponential function.
    ExpCase{"<< /FunctionType 2 /Domain [0 1] /Range [0 1] /C0 [0] /C1 [1] /N 1 >>", 2.0f, {2}, {2}},
    ExpCase{"<< /FunctionType 2 /C0 [0] /C1 [1] /N 1 >>", kNaN, {kNaN}, {kNaN}}));

// In the -0 case N is 0, so the power is 1 and the sign alone decides: the output is -1, which
// shows that the sign bit is read and not a comparison with zero.
TEST(Functions, ExponentialEdges) {
  auto doc = doc_with();
  // No input: nothing to evaluate.
  EXPECT_FALSE(shading(*doc, obj("<< /FunctionType 2 /C0 [0] /C1 [1] >>"), {}).has_value());
  EXPECT_FALSE(tint(*doc, obj("<< /FunctionType 2 /C0 [0] /C1 [1] >>"), {}).has_value());
  // -0 carries its sign into the odd extension.
  expect_outputs(shading(*doc, obj("<< /FunctionType 2 /C0 [0] /C1 [1] /N 0 >>"), {-0.0f}), {-1}, "-0");
  // A C0 longer than any colour space is refused rather than evaluated.
  std::string long_c0 = "<< /FunctionType 2 /C0 [";
  // The comparison is <= on purpose, giving C0 one entry more than kMaxFunctionOutputs, the
  // smallest count that must be refused.
  for (std::size_t i = 0; i <= kMaxFunctionOutputs; ++i) long_c0 += "0 ";
  long_c0 += "] >>";
  EXPECT_FALSE(shading(*doc, obj(long_c0), {0.5f}).has_value());
  EXPECT_FALSE(tint(*doc, obj(long_c0), {0.5f}).has_value());
}

// ---- stitching ----

constexpr const char* kTwoLines =
    "/Functions [<< /FunctionType 2 /C0 [0] /C1 [1] /N 1 >> << /FunctionType 2 /C0 [10] /C1 [20] /N 1 >>]";

// The field extra holds what follows /Functions in the dictionary: Domain, Bounds and Encode, the
// entries that choose the sub-function and its input.
struct StitchCase {
  std::string extra;
  float x;
  std::vector<float> shading;  // empty: no result
  std::vector<float> tint;
  friend void PrintTo(const StitchCase& c, std::ostream* os) { *os << c.extra; }
};

class Stitching : public ::testing::TestWithParam<StitchCase> {};

TEST_P(Stitching, BothFamilies) {
  const StitchCase& c = GetParam();
  auto doc = doc_with();
  // The two sub-functions are x and 10 + 10x, so one output reveals both the choice and the
  // encoded input: 17.5 can only be the second function at 0.75.
  const PdfObject f = obj("<< /FunctionType 3 " + std::string(kTwoLines) + " " + c.extra + " >>");
  expect_both(*doc, f, c.x, c.shading, c.tint, c.extra + " at " + std::to_string(c.x));
}

INSTANTIATE_TEST_SUITE_P(Cases, Stitching, ::testing::Values(
    StitchCase{"/Domain [0 1] /Bounds [0.5] /Encode [0 1 0 1]", 0.25f, {0.5f}, {0.5f}},
    // A value on a bound belongs to the subdomain above it.
    StitchCase{"/Domain [0 1] /Bounds [0.5] /Encode [0 1 0 1]", 0.5f, {10}, {10}},
    StitchCase{"/Domain [0 1] /Bounds [0.5] /Encode [0 1 0 1]", 0.75f, {15}, {15}},
    StitchCase{"/Domain [0 1] /Bounds [0.5] /Encode [0 1 0 1]", 2.0f, {20}, {20}},
    StitchCase{"/Domain [0 1] /Bounds [0.5] /Encode [0 1 0 1]", -1.0f, {0}, {0}},
    StitchCase{"/Domain [0 1] /Bounds [0.5] /Encode [1 0 1 0]", 0.125f, {0.75f}, {0.75f}},
    // Without Encode each subdomain maps to [0 1].
    StitchCase{"/Domain [0 1] /Bounds [0.5]", 0.875f, {17.5f}, {17.5f}},
    // More bounds than functions above the last bound: the shading family
    // takes the last function, the tint family gives up.
    StitchCase{"/Domain [0 1] /Bounds [0.5 0.75 0.875]", 0.9375f, {27.5f}, {}},
    // A reversed Domain: the shading family clips to it, the tint family refuses it.
    StitchCase{"/Domain [1 0] /Bounds [0.5]", 0.25f, {1.5f}, {}},
    StitchCase{"/Domain [0] /Bounds [0.5]", 0.25f, {}, {}},
    StitchCase{"/Bounds [0.5]", 0.25f, {}, {}},
    // A zero-width subdomain evaluates at e0.
    StitchCase{"/Domain [0.5 0.5] /Encode [0.25 1 0 1]", 0.9f, {0.25f}, {0.25f}},
    // NaN: the shading family passes it on, the tint family clips it to d0.
    StitchCase{"/Domain [0 1] /Bounds [0.5]", kNaN, {kNaN}, {0}}));

// /Functions must be an array with at least one entry. A reference to a single function is not
// accepted in its place, even though object 7 is a valid function.
TEST(Functions, StitchingNeedsFunctions) {
  auto doc = doc_with({{7, "<< /FunctionType 2 /C0 [3] /C1 [4] >>"}});
  EXPECT_FALSE(shading(*doc, obj("<< /FunctionType 3 /Domain [0 1] /Functions [] >>"), {0.5f}).has_value());
  EXPECT_FALSE(tint(*doc, obj("<< /FunctionType 3 /Domain [0 1] /Functions 7 0 R >>"), {0.5f}).has_value());
  // Sub-functions are resolved; one that does not exist gives nothing.
  const PdfObject f = obj("<< /FunctionType 3 /Domain [0 1] /Functions [7 0 R 8 0 R] /Bounds [0.5] >>");
  // 0.25 lies halfway through the first subdomain, so object 7 is asked at 0.5 and gives 3.5.
  // Object 7 has no /N, which acts as an exponent of 1.
  expect_outputs(shading(*doc, f, {0.25f}), {3.5f}, "shading via reference");
  expect_outputs(tint(*doc, f, {0.25f}), {3.5f}, "tint via reference");
  // 0.75 selects object 8, which does not exist. The calls above succeed with the same dictionary,
  // so a missing sub-function matters only when the input selects it.
  EXPECT_FALSE(shading(*doc, f, {0.75f}).has_value());
  EXPECT_FALSE(tint(*doc, f, {0.75f}).has_value());
}

// A stitching function naming itself stops at the depth limit; a chain of
// four functions is evaluated, one of five is not.
TEST(Functions, NestingEndsAtTheDepthLimit) {
  // Object 10 starts a chain of four functions and object 20 puts a fifth in front. Without Bounds
  // and Encode each stitching level hands 0.5 on unchanged, so the chain ends in object 13 with 2
  // * 0.5 = 1. Object 5 names itself as its own sub-function, and object 6 is an array that
  // contains itself.
  auto doc = doc_with({
      {5, "<< /FunctionType 3 /Domain [0 1] /Functions [5 0 R] >>"},
      {6, "[6 0 R]"},
      {10, "<< /FunctionType 3 /Domain [0 1] /Functions [11 0 R] >>"},
      {11, "<< /FunctionType 3 /Domain [0 1] /Functions [12 0 R] >>"},
      {12, "<< /FunctionType 3 /Domain [0 1] /Functions [13 0 R] >>"},
      {13, "<< /FunctionType 2 /C0 [0] /C1 [2] >>"},
      {20, "<< /FunctionType 3 /Domain [0 1] /Functions [10 0 R] >>"},
  });
  for (const char* self : {"5 0 R", "6 0 R"}) {
    EXPECT_FALSE(shading(*doc, obj(self), {0.5f}).has_value()) << self;
    EXPECT_FALSE(tint(*doc, obj(self), {0.5f}).has_value()) << self;
    auto t = eval_tint_transform(obj(self), std::vector<float>{0.5f}, *doc);
    // Reaching the limit is not an error for the transform: the call succeeds and holds no
    // outputs.
    ASSERT_TRUE(t.ok());
    EXPECT_FALSE(t->has_value());
  }
  expect_outputs(shading(*doc, obj("10 0 R"), {0.5f}), {1}, "depth 3 shading");
  expect_outputs(tint(*doc, obj("10 0 R"), {0.5f}), {1}, "depth 3 tint");
  EXPECT_FALSE(shading(*doc, obj("20 0 R"), {0.5f}).has_value());
  EXPECT_FALSE(tint(*doc, obj("20 0 R"), {0.5f}).has_value());
  // The caller's depth counts too.
  EXPECT_FALSE(eval_tint_function(obj("10 0 R"), *doc, std::vector<float>{0.5f}, 1).has_value());
  // The last argument is the depth already used by the caller. A single function is evaluated at
  // depth 3 and refused at 4, which matches the four levels allowed from depth 0.
  expect_outputs(eval_tint_function(obj("13 0 R"), *doc, std::vector<float>{0.5f}, 3), {1}, "depth 3");
  EXPECT_FALSE(eval_tint_function(obj("13 0 R"), *doc, std::vector<float>{0.5f}, 4).has_value());
}

// ---- function arrays (shading family) ----

TEST(Functions, ArraysConcatenateInOrder) {
  // At 0.25 the first element gives 0.25 and 0.75 and the second gives 5.25, and the outputs
  // follow one another in array order.
  auto doc = doc_with({{7, "<< /FunctionType 2 /C0 [5] /C1 [6] >>"}, {8, "(not a function)"}});
  const PdfObject pair = obj("[<< /FunctionType 2 /C0 [0 1] /C1 [1 0] >> 7 0 R]");
  expect_outputs(shading(*doc, pair, {0.25f}), {0.25f, 0.75f, 5.25f}, "array");
  // One unusable element spoils the whole array, although the first function is valid. Skipping it
  // would shift the later outputs to other colour components.
  EXPECT_FALSE(shading(*doc, obj("[<< /FunctionType 2 >> 8 0 R]"), {0.25f}).has_value());
  EXPECT_FALSE(shading(*doc, obj("[<< /FunctionType 2 >> 99 0 R]"), {0.25f}).has_value());
  // An empty array succeeds with zero outputs, which differs from having no result.
  expect_outputs(shading(*doc, obj("[]"), {0.25f}), {}, "empty array");
  // Arrays are no tint functions.
  EXPECT_FALSE(tint(*doc, pair, {0.25f}).has_value());
}

std::string refs(std::uint32_t target, int count) {
  std::string s = "[";
  for (int i = 0; i < count; ++i) s += std::to_string(target) + " 0 R ";
  return s + "]";
}

// Arrays of arrays multiply the work by their width at each level; the
// evaluation budget stops them before they hold a thread.
TEST(Functions, ArrayFanOutIsBounded) {
  // The leaf has empty C0 and C1 and so gives no outputs. That keeps the output bound out of play
  // and leaves the number of evaluations as the thing under test.
  const std::string leaf = "<< /FunctionType 2 /C0 [] /C1 [] >>";
  // Object 10 costs 1 + 4 + 16 + 64 = 85 evaluations and passes. Object 20 would need a thousand
  // million leaves and has to be cut off long before that.
  auto doc = doc_with({{10, refs(11, 4)}, {11, refs(12, 4)}, {12, refs(13, 4)}, {13, leaf},
                       {20, refs(21, 1000)}, {21, refs(22, 1000)}, {22, refs(23, 1000)}, {23, leaf},
                       {30, refs(31, 200)}, {31, "<< /FunctionType 2 /C0 [0 0] >>"}});
  expect_outputs(shading(*doc, obj("10 0 R"), {0.5f}), {}, "85 evaluations");
  EXPECT_FALSE(shading(*doc, obj("20 0 R"), {0.5f}).has_value());
  // 200 functions of two outputs each exceed the output bound.
  EXPECT_FALSE(shading(*doc, obj("30 0 R"), {0.5f}).has_value());
  // One output per DeviceN colorant is well inside both bounds.
  auto doc32 = doc_with({{30, refs(31, 32)}, {31, "<< /FunctionType 3 /Domain [0 1] /Functions [32 0 R] >>"},
                         {32, "<< /FunctionType 3 /Domain [0 1] /Functions [33 0 R] >>"},
                         {33, "<< /FunctionType 2 /C0 [0] /C1 [1] >>"}});
  // The array counts once and each of its 32 elements runs through three functions, which makes 97
  // evaluations, nested as deep as the depth limit permits.
  const Outputs out = shading(*doc32, obj("30 0 R"), {0.5f});
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->size(), 32u);
}

// ---- dispatch ----

TEST(Functions, UnusableObjectsGiveNoResult) {
  auto doc = doc_with();
  // The type must be an integer object with a supported value: 2.0 and /Two are refused here,
  // although the families do accept a Name for /N. The remaining entries are objects that are no
  // functions, and a reference that leads nowhere.
  for (const char* text : {"<< >>", "<< /C0 [0] >>", "<< /FunctionType 1 >>", "<< /FunctionType 5 >>",
                           "<< /FunctionType -1 >>", "<< /FunctionType 2.0 /C0 [0] >>", "<< /FunctionType /Two >>",
                           "/Name", "0.5", "null", "99 0 R"}) {
    EXPECT_FALSE(shading(*doc, obj(text), {0.5f}).has_value()) << text;
    EXPECT_FALSE(tint(*doc, obj(text), {0.5f}).has_value()) << text;
    auto t = eval_tint_transform(obj(text), std::vector<float>{0.5f}, *doc);
    ASSERT_TRUE(t.ok()) << text;
    // The transform treats an unusable object as "no outputs" and not as an error. Errors are kept
    // for Type 4 programs that fail.
    EXPECT_FALSE(t->has_value()) << text;
  }
}

TEST(Functions, ShadingColorAt) {
  auto doc = doc_with();
  std::vector<std::vector<float>> seen;
  ShadingFunctionSource source;
  // The source keeps plain pointers to the document and the function, so both must outlive its
  // use. That is why the function objects below are named variables and not temporaries.
  source.document = doc.get();
  // Records each set of components it is given and accepts sets of three only, so the test can
  // tell which values reached it and can also make the conversion fail.
  source.converter = [&seen](std::span<const float> c) -> std::optional<ShadingRgba> {
    seen.emplace_back(c.begin(), c.end());
    if (c.size() != 3) return std::nullopt;
    return ShadingRgba{c[0], c[1], c[2], 1};
  };
  const PdfObject f = obj("<< /FunctionType 2 /C0 [0 0 0] /C1 [1 0.5 0] >>");
  source.function = &f;
  // At 0.5 the three channels are 0.5, 0.5 * 0.5 = 0.25 and 0, and the converter adds the alpha of
  // 1.
  EXPECT_EQ(shading_color_at(source, std::vector<float>{0.5f}), (ShadingRgba{0.5f, 0.25f, 0, 1}));
  // No result from the function: the inputs are the components.
  const PdfObject broken = obj("<< /FunctionType 7 >>");
  source.function = &broken;
  EXPECT_EQ(shading_color_at(source, std::vector<float>{0.1f, 0.2f, 0.3f}), (ShadingRgba{0.1f, 0.2f, 0.3f, 1}));
  source.function = nullptr;
  EXPECT_EQ(shading_color_at(source, std::vector<float>{0.4f, 0.5f, 0.6f}), (ShadingRgba{0.4f, 0.5f, 0.6f, 1}));
  // The converter gives nothing: opaque black.
  EXPECT_EQ(shading_color_at(source, std::vector<float>{0.5f}), (ShadingRgba{0, 0, 0, 1}));
  // One conversion for each of the four calls so far, including the one that failed. The call
  // below has no converter and gives opaque black even for three good components.
  EXPECT_EQ(seen.size(), 4u);
  source.converter = nullptr;
  EXPECT_EQ(shading_color_at(source, std::vector<float>{0.4f, 0.5f, 0.6f}), (ShadingRgba{0, 0, 0, 1}));
}

// ---- sampled (shading family) ----

std::vector<testing::Event> mesh_events(const testing::CaptureSink& sink) {
  // Filters by target so that events written while the document is opened, or by other parts of
  // the engine, don't count against the test.
  std::vector<testing::Event> out;
  for (auto& e : sink.events())
    if (e.target == "nurvi_native_pdf::rendering::mesh_shading") out.push_back(e);
  return out;
}

struct SampledCase {
  std::string dict;
  std::string data;
  std::vector<float> x;
  std::vector<float> want;
  friend void PrintTo(const SampledCase& c, std::ostream* os) { *os << c.dict; }
};

class ShadingSampled : public ::testing::TestWithParam<SampledCase> {};

TEST_P(ShadingSampled, Interpolates) {
  const SampledCase& c = GetParam();
  auto doc = doc_with();
  const PdfObject f = stream(c.dict, c.data);
  expect_outputs(eval_shading_function(f, *doc, c.x), c.want, c.dict);
  // Decoded samples handed in replace the stream's data.
  const PdfObject empty = stream(c.dict, "");
  // An empty stream would be refused for lack of samples, so getting the same outputs shows that
  // the samples handed in were used.
  expect_outputs(eval_shading_function(empty, *doc, c.x, c.data), c.want, "predecoded " + c.dict);
}

// Three samples span the Domain, so 0.25 falls at position 0.5, halfway between 0 and 128, and
// gives 64 / 255.
const std::string kOneIn = "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [3] /BitsPerSample 8 >>";
// 12-bit samples 0x123, 0x456, 0x789, 0xABC across byte boundaries.
const std::string kTwelve = "<< /FunctionType 0 /Domain [0 1 0 1] /Range [0 1] /Size [2 2] /BitsPerSample 12 >>";
// Four samples of 12 bits fill six bytes exactly. The data contains no zero byte, so a plain
// literal is enough here.
const std::string kTwelveData = "\x12\x34\x56\x78\x9a\xbc";

// The first input varies fastest: in the 12-bit table {1, 0} picks the second sample, 1110, and
// {0, 1} the third, 1929. At {0.5, 0.5} all four weigh the same, and 6078 / 4 is 1519.5. In the
// one-bit table the byte 0xA0 starts with the bits 1, 0, 1, 0, so inputs of 1/3 and 2/3 hit
// positions 1 and 2 and read 0 and 1.
INSTANTIATE_TEST_SUITE_P(Cases, ShadingSampled, ::testing::Values(
    SampledCase{kOneIn, bytes({0, 128, 255}), {0.25f}, {64.0f / 255}},
    SampledCase{kOneIn, bytes({0, 128, 255}), {1}, {1}},
    SampledCase{kOneIn, bytes({0, 128, 255}), {5}, {1}},
    SampledCase{kOneIn, bytes({0, 128, 255}), {-5}, {0}},
    // A missing input reads as 0.
    SampledCase{kOneIn, bytes({51, 128, 255}), {}, {0.2f}},
    SampledCase{kTwelve, kTwelveData, {0, 0}, {291.0f / 4095}},
    SampledCase{kTwelve, kTwelveData, {1, 0}, {1110.0f / 4095}},
    SampledCase{kTwelve, kTwelveData, {0, 1}, {1929.0f / 4095}},
    SampledCase{kTwelve, kTwelveData, {1, 1}, {2748.0f / 4095}},
    SampledCase{kTwelve, kTwelveData, {0.5f, 0.5f}, {1519.5f / 4095}},
    SampledCase{kTwelve, kTwelveData, {0.25f, 1}, {(0.75f * 1929 + 0.25f * 2748) / 4095}},
    // Decode inverts, Encode reverses the table.
    SampledCase{"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Decode [1 0] /Size [2] /BitsPerSample 8 >>",
                bytes({0, 255}), {0.25f}, {0.75f}},
    SampledCase{"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Encode [1 0] /Size [2] /BitsPerSample 8 >>",
                bytes({0, 255}), {0.25f}, {0.75f}},
    // Outputs are not clipped to Range, only decoded through it.
    SampledCase{"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Decode [0 4] /Size [2] /BitsPerSample 8 >>",
                bytes({0, 255}), {1}, {4}},
    // A Domain of zero width evaluates at the first encode value.
    SampledCase{"<< /FunctionType 0 /Domain [0.5 0.5] /Range [0 1] /Size [2] /BitsPerSample 8 >>",
                bytes({51, 255}), {0.9f}, {0.2f}},
    SampledCase{"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 32 >>",
                bytes({255, 255, 255, 255, 0, 0, 0, 0}), {0.5f}, {0.5f}},
    SampledCase{"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [4] /BitsPerSample 1 >>",
                bytes({0xa0}), {1.0f / 3}, {0}},
    SampledCase{"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [4] /BitsPerSample 1 >>",
                bytes({0xa0}), {2.0f / 3}, {1}},
    SampledCase{"<< /FunctionType 0 /Domain [0 1] /Range [0 1 0 10] /Size [2] /BitsPerSample 8 >>",
                bytes({0, 255, 255, 0}), {0.5f}, {0.5f, 5}},
    SampledCase{"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8 >>",
                bytes({0, 255}), {kNaN}, {kNaN}}));

TEST(Functions, ShadingSampledRefusesSilently) {
  testing::CaptureSink sink;
  auto doc = doc_with();
  // 64 bytes are more than any dictionary in the list could ask for, so a refusal is due to the
  // dictionary and not to short data.
  const std::string data(64, '\x80');
  // The list covers bit depths outside 1 to 32 or of the wrong type, three inputs, nine outputs,
  // bad or missing Size, a missing Range, and a Size whose length does not match the Domain. The
  // shading family wants integers here, so 8.0 and 2.0 are refused as well.
  for (const char* dict : {
           "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 0 >>",
           "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 33 >>",
           "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8.0 >>",
           "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] >>",
           "<< /FunctionType 0 /Domain [0 1 0 1 0 1] /Range [0 1] /Size [2 2 2] /BitsPerSample 1 >>",
           "<< /FunctionType 0 /Domain [0 1] /Range [0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1] /Size [2] "
           "/BitsPerSample 1 >>",
           "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [0] /BitsPerSample 8 >>",
           "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2.0] /BitsPerSample 8 >>",
           "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size 2 /BitsPerSample 8 >>",
           "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [] /BitsPerSample 8 >>",
           "<< /FunctionType 0 /Domain [0 1] /Size [2] /BitsPerSample 8 >>",
           "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2 2] /BitsPerSample 8 >>",
       }) {
    EXPECT_FALSE(eval_shading_function(stream(dict, data), *doc, std::vector<float>{0.5f, 0.5f}).has_value()) << dict;
  }
  // A dictionary no reader could take is no damage to its data: no entry,
  // and no trace either.
  EXPECT_TRUE(doc->damage().entries().empty());
  EXPECT_TRUE(mesh_events(sink).empty());
}

TEST(Functions, ShadingSampledShortDataIsRefusedContent) {
  auto doc = doc_with();
  // Four samples of 8 bits need four bytes, so "abc" is one short and "abcd" just fits.
  const char* four = "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [4] /BitsPerSample 8 >>";
  EXPECT_FALSE(eval_shading_function(stream(four, "abc"), *doc, std::vector<float>{0.5f}).has_value());
  EXPECT_TRUE(eval_shading_function(stream(four, "abcd"), *doc, std::vector<float>{0.5f}).has_value());
  // Products that overflow 64 bits are refused the same way.
  const char* huge = "<< /FunctionType 0 /Domain [0 1 0 1] /Range [0 1] /Size [4294967296 4294967296] "
                     "/BitsPerSample 32 >>";
  // The two sizes are 2^32 each, so their product is 2^64, which wraps to 0 in 64 bits. Without an
  // overflow check the table would seem to need no data at all and pass.
  EXPECT_FALSE(eval_shading_function(stream(huge, "abcd"), *doc, std::vector<float>{0.5f, 0.5f}).has_value());
  // A plain dictionary has no samples at all.
  EXPECT_FALSE(eval_shading_function(obj(four), *doc, std::vector<float>{0.5f}).has_value());
  const auto entries = doc->damage().entries();
  // Three entries for four calls: the call with enough data adds none. The entries come in the
  // order of the calls, which the checks of the details below rely on.
  ASSERT_EQ(entries.size(), 3u);
  for (const Damage& d : entries) {
    EXPECT_EQ(d.kind, DamageKind::kFunctionRefused);
    EXPECT_EQ(d.severity, DamageSeverity::kLost);
  }
  EXPECT_EQ(entries[0].detail, "sampled function declares more samples than its 3-byte stream holds");
  EXPECT_EQ(entries[1].detail, "sampled function declares more samples than its 4-byte stream holds");
  EXPECT_EQ(entries[2].detail, "sampled function declares more samples than its 0-byte stream holds");
  // Through a shading's cache, asked for every pixel: one entry.
  auto cached_doc = doc_with();
  // The cache remembers the refusal, so a hundred inputs from 0 to 0.99 leave one damage entry.
  // The fresh document makes that count start at zero.
  ShadingFunctionCache cache;
  const PdfObject cut = stream(four, "abc");
  for (int i = 0; i < 100; ++i)
    EXPECT_FALSE(eval_shading_function(cut, *cached_doc, std::vector<float>{0.01f * static_cast<float>(i)},
                                       std::nullopt, &cache)
                     .has_value());
  EXPECT_EQ(cached_doc->damage().entries().size(), 1u);
}

// compressBound gives the worst-case size, and compress then stores the real size in len. Without
// the resize the string would keep zero bytes behind the data, and the /Length made from it would
// count them.
std::string deflate(const std::string& in) {
  uLongf len = compressBound(in.size());
  std::string out(len, '\0');
  EXPECT_EQ(compress(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(in.data()),
                     in.size()),
            Z_OK);
  out.resize(len);
  return out;
}

// Streams in the file go through their filters; sub-functions and array
// elements decode their own data.
TEST(Functions, StreamsInTheFileAreDecoded) {
  // Two samples, 0 and 255, make the function return its input, so a wrong value points at the
  // decoding.
  const std::string table = deflate(bytes({0, 255}));
  auto doc = doc_with({
      {7, stream_body("/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8 /Filter /FlateDecode",
                      table)},
      {8, stream_body("/FunctionType 4 /Domain [0 1] /Range [0 1 0 1] /Filter /FlateDecode",
                      deflate("{ dup 1 exch sub }"))},
      {9, stream_body("/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8 /Filter /FlateDecode",
                      "not deflate data")},
  });
  expect_outputs(shading(*doc, obj("7 0 R"), {0.25f}), {0.25f}, "sampled");
  expect_outputs(tint(*doc, obj("7 0 R"), {0.25f}), {0.25f}, "tint sampled");
  // The elements have different types and their own filters. Object 7 gives 0.25, and the program
  // of object 8 gives x and 1 - x, that is 0.25 and 0.75.
  expect_outputs(shading(*doc, obj("[7 0 R 8 0 R]"), {0.25f}), {0.25f, 0.25f, 0.75f}, "array");
  expect_outputs(shading(*doc, obj("<< /FunctionType 3 /Domain [0 1] /Functions [8 0 R] >>"), {0.25f}),
                 {0.25f, 0.75f}, "stitched");
  // Undecodable data: no result in both families.
  EXPECT_FALSE(shading(*doc, obj("9 0 R"), {0.25f}).has_value());
  EXPECT_FALSE(tint(*doc, obj("9 0 R"), {0.25f}).has_value());
}

// ---- sampled (tint family) ----

struct TintSampledCase {
  std::string dict;
  std::string data;
  std::vector<float> x;
  std::vector<float> want;  // empty: no result
  friend void PrintTo(const TintSampledCase& c, std::ostream* os) { *os << c.dict; }
};

class TintSampled : public ::testing::TestWithParam<TintSampledCase> {};

TEST_P(TintSampled, Interpolates) {
  const TintSampledCase& c = GetParam();
  auto doc = doc_with();
  // Inputs are passed exactly as listed, since a wrong number of them is one of the reasons for
  // refusal being tested.
  const Outputs got = eval_tint_function(stream(c.dict, c.data), *doc, c.x);
  if (c.want.empty()) {
    EXPECT_FALSE(got.has_value()) << c.dict;
  } else {
    expect_outputs(got, c.want, c.dict);
  }
}

// Up to n = 256 each byte equals its index, so with a Range of [0 255] the output is the position
// that was read. Beyond that the bytes wrap, which is why the nine-input case joins two ramps to
// get 512 samples.
std::string ramp(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(i));
  return s;
}

INSTANTIATE_TEST_SUITE_P(Cases, TintSampled, ::testing::Values(
    // One input without Domain uses [0 1]; 8 bits by default.
    TintSampledCase{"<< /FunctionType 0 /Range [0 1] /Size [2] >>", bytes({0, 255}), {0.25f}, {0.25f}},
    TintSampledCase{"<< /FunctionType 0 /Range [0 2] /Size [2] /BitsPerSample 16 >>", bytes({0, 0, 255, 255}),
                    {0.5f}, {1}},
    TintSampledCase{"<< /FunctionType 0 /Domain [0 1 0 1] /Range [0 1] /Size [2 2] >>", bytes({0, 51, 102, 255}),
                    {1, 0}, {0.2f}},
    TintSampledCase{"<< /FunctionType 0 /Domain [0 1 0 1] /Range [0 1] /Size [2 2] >>", bytes({0, 51, 102, 255}),
                    {0, 1}, {0.4f}},
    TintSampledCase{"<< /FunctionType 0 /Domain [0 1 0 1] /Range [0 1] /Size [2 2] >>", bytes({0, 51, 102, 255}),
                    {0.5f, 0.5f}, {0.4f}},
    // Strides: the first input varies fastest.
    TintSampledCase{"<< /FunctionType 0 /Domain [0 1 0 1 0 1] /Range [0 255] /Size [2 2 2] >>",
                    bytes({0, 10, 20, 30, 40, 50, 60, 70}), {1, 0, 1}, {50}},
    TintSampledCase{"<< /FunctionType 0 /Domain [0 1 0 1 0 1] /Range [0 255] /Size [2 2 2] >>",
                    bytes({0, 10, 20, 30, 40, 50, 60, 70}), {0.5f, 0, 0}, {5}},
    TintSampledCase{"<< /FunctionType 0 /Domain [0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1] /Range [0 255] "
                    "/Size [2 2 2 2 2 2 2 2] >>",
                    ramp(256), {1, 0, 0, 0, 0, 0, 0, 1}, {129}},
    TintSampledCase{"<< /FunctionType 0 /Domain [0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1] /Range [0 255] "
                    "/Size [2 2 2 2 2 2 2 2] >>",
                    ramp(256), {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}, {127.5f}},
    TintSampledCase{"<< /FunctionType 0 /Domain [0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1] /Range [0 255] "
                    "/Size [2 2 2 2 2 2 2 2 2] >>",
                    ramp(256) + ramp(256), {1, 0, 0, 0, 0, 0, 0, 0, 1}, {}},
    // Samples map into Range first; two outputs interleave.
    TintSampledCase{"<< /FunctionType 0 /Range [0 1 1 0] /Size [2] >>", bytes({0, 0, 255, 255}), {0.5f}, {0.5f, 0.5f}},
    TintSampledCase{"<< /FunctionType 0 /Range [0 1 10 20] /Size [2] >>", bytes({0, 0, 255, 255}), {1}, {1, 20}},
    TintSampledCase{"<< /FunctionType 0 /Domain [2 4] /Range [0 1] /Size [3] >>", bytes({0, 51, 255}), {3.5f},
                    {0.6f}},
    TintSampledCase{"<< /FunctionType 0 /Range [0 1] /Size [2.7] >>", bytes({0, 255}), {0.5f}, {0.5f}},
    TintSampledCase{"<< /FunctionType 0 /Range [0 1] /Size [2] >>", bytes({0, 255}), {kNaN}, {kNaN}},
    // Refused.
    TintSampledCase{"<< /FunctionType 0 /Range [0 1] /Size [2] /Encode [0 1] >>", bytes({0, 255}), {0.5f}, {}},
    TintSampledCase{"<< /FunctionType 0 /Range [0 1] /Size [2] /Decode null >>", bytes({0, 255}), {0.5f}, {}},
    TintSampledCase{"<< /FunctionType 0 /Range [0 1] /Size [2] /BitsPerSample 4 >>", bytes({0, 255}), {0.5f}, {}},
    TintSampledCase{"<< /FunctionType 0 /Domain [1 0] /Range [0 1] /Size [2] >>", bytes({0, 255}), {0.5f}, {}},
    TintSampledCase{"<< /FunctionType 0 /Domain [0 1 0 1] /Range [0 1] /Size [2] >>", bytes({0, 255}), {0.5f}, {}},
    TintSampledCase{"<< /FunctionType 0 /Range [0 1] /Size [2 2] >>", bytes({0, 255, 0, 255}), {0.5f, 0.5f}, {}},
    TintSampledCase{"<< /FunctionType 0 /Range [0 1] /Size [2] >>", bytes({0, 255}), {0.5f, 0.5f}, {}},
    TintSampledCase{"<< /FunctionType 0 /Range [0 1] /Size [0] >>", bytes({0, 255}), {0.5f}, {}},
    TintSampledCase{"<< /FunctionType 0 /Size [2] >>", bytes({0, 255}), {0.5f}, {}},
    TintSampledCase{"<< /FunctionType 0 /Range [0 1] /Size [3] >>", bytes({0, 255}), {0.5f}, {}},
    TintSampledCase{"<< /FunctionType 0 /Range [0 1] /Size [2] /BitsPerSample 16 >>", bytes({0, 255, 0}), {0.5f},
                    {}},
    TintSampledCase{"<< /FunctionType 0 /Domain [0 1 0 1] /Range [0 1] /Size [4294967296 4294967296] >>",
                    bytes({0, 255}), {0.5f, 0.5f}, {}}));

// The dictionary matches one that works as a stream in the table above, so the lack of sample data
// is the sole reason for the refusal.
TEST(Functions, TintSampledNeedsAStream) {
  auto doc = doc_with();
  EXPECT_FALSE(tint(*doc, obj("<< /FunctionType 0 /Range [0 1] /Size [2] >>"), {0.5f}).has_value());
}

// ---- Type 4 through the families ----

TEST(Functions, Type4Adapters) {
  auto doc = doc_with();
  const PdfObject invert = stream("<< /FunctionType 4 /Domain [0 1] /Range [0 1] >>", "{ 1 exch sub }");
  expect_outputs(shading(*doc, invert, {0.25f}), {0.75f}, "shading");
  expect_outputs(tint(*doc, invert, {0.25f}), {0.75f}, "tint");
  // Inputs and outputs are clipped to Domain and Range.
  expect_outputs(shading(*doc, invert, {-3}), {1}, "clipped input");
  // The program leaves 2 * 0.75 = 1.5 and 0.5 on the stack. The first is clipped to its Range and
  // becomes 1, the second is inside and stays.
  const PdfObject twice = stream("<< /FunctionType 4 /Domain [0 1] /Range [0 1 0 1] >>", "{ 2 mul 0.5 }");
  expect_outputs(tint(*doc, twice, {0.75f}), {1, 0.5f}, "clipped output");

  // A plain dictionary: no program for shadings, the components for tints.
  const PdfObject plain = obj("<< /FunctionType 4 /Domain [0 1 0 1] /Range [0 1] >>");
  EXPECT_FALSE(shading(*doc, plain, {0.25f, 2}).has_value());
  // The components come back as they are: 2 lies outside the Domain and is still not clipped,
  // since no program runs.
  expect_outputs(tint(*doc, plain, {0.25f, 2}), {0.25f, 2}, "plain tint");
  auto passed = eval_tint_transform(plain, std::vector<float>{0.25f, 2}, *doc);
  ASSERT_TRUE(passed.ok());
  expect_outputs(*passed, {0.25f, 2}, "plain transform");

  // Failing programs: no result, except from the tint transform, which
  // returns the error.
  struct Bad {
    const char* program;
    PdfErrorKind kind;
    const char* message;
  };
  // The first program fails while running and the second because of an unknown word, so the two
  // errors differ in kind and not just in text.
  for (const Bad& bad : {Bad{"{ 1 0 idiv }", PdfErrorKind::kType4RuntimeError,
                             "Type 4 runtime error: Type 4 idiv by zero"},
                         Bad{"{ 1 foo }", PdfErrorKind::kInvalidPdf, "Invalid PDF: Unknown Type 4 token: foo"}}) {
    const PdfObject f = stream("<< /FunctionType 4 /Domain [0 1] /Range [0 1] >>", bad.program);
    EXPECT_FALSE(shading(*doc, f, {0.5f}).has_value()) << bad.program;
    EXPECT_FALSE(tint(*doc, f, {0.5f}).has_value()) << bad.program;
    auto t = eval_tint_transform(f, std::vector<float>{0.5f}, *doc);
    ASSERT_FALSE(t.ok()) << bad.program;
    EXPECT_EQ(t.error().kind(), bad.kind);
    EXPECT_EQ(t.error().message(), bad.message);
  }
  // A cache reads a transform once and gives the same outputs and errors,
  // for direct and referenced, Type 4 and sampled transforms.
  {
    auto cached_doc = doc_with({{7, stream_body("/FunctionType 4 /Domain [0 1] /Range [0 1 0 1]", "{ dup 2 div }")},
                                {8, stream_body("/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] "
                                                "/BitsPerSample 8", bytes({0, 200}))}});
    // These two are direct streams without references, so they can be evaluated against the outer
    // document. The referenced ones below need cached_doc, where objects 7 and 8 exist.
    const PdfObject direct = stream("<< /FunctionType 4 /Domain [0 1] /Range [0 1] >>", "{ 1 exch sub }");
    const PdfObject failing = stream("<< /FunctionType 4 /Domain [0 1] /Range [0 1] >>", "{ 1 0 idiv }");
    for (const PdfObject* f : {&direct, &failing}) {
      // The cache lives for one function and all its inputs: the first input fills it and the
      // later ones read from it. For the failing program this also shows that the error, message
      // included, is given again.
      ShadingFunctionCache cache;
      for (float x : {0.0f, 0.25f, 1.0f}) {
        auto plain_result = eval_tint_transform(*f, std::vector<float>{x}, *doc);
        auto cached_result = eval_tint_transform(*f, std::vector<float>{x}, *doc, &cache);
        ASSERT_EQ(plain_result.ok(), cached_result.ok());
        if (!plain_result.ok()) {
          EXPECT_EQ(cached_result.error().message(), plain_result.error().message());
        } else {
          // Compared for exact equality: cached and uncached evaluation have to agree to the last
          // bit, not just closely.
          EXPECT_EQ(**cached_result, **plain_result);
        }
      }
    }
    for (const std::uint32_t n : {7u, 8u}) {
      ShadingFunctionCache cache;
      const PdfObject ref = obj(std::to_string(n) + " 0 R");
      for (float x : {0.0f, 0.5f, 1.0f}) {
        auto plain_result = eval_tint_transform(ref, std::vector<float>{x}, *cached_doc);
        auto cached_result = eval_tint_transform(ref, std::vector<float>{x}, *cached_doc, &cache);
        ASSERT_TRUE(plain_result.ok() && cached_result.ok());
        ASSERT_TRUE(plain_result->has_value());
        EXPECT_EQ(**cached_result, **plain_result) << n << " at " << x;
      }
    }
  }
  // Inside a stitching function the error is dropped.
  auto doc2 = doc_with({{7, stream_body("/FunctionType 4 /Domain [0 1] /Range [0 1]", "{ 1 0 idiv }")}});
  auto stitched =
      eval_tint_transform(obj("<< /FunctionType 3 /Domain [0 1] /Functions [7 0 R] >>"), std::vector<float>{0.5f},
                          *doc2);
  ASSERT_TRUE(stitched.ok());
  // The same program fails with an error when it is the transform itself. Reached through a
  // stitching function it leaves a successful call without outputs.
  EXPECT_FALSE(stitched->has_value());
}

// A shading's cache keeps what it read of its functions; the outputs are
// those of uncached evaluation, for repeated calls, objects shared by
// several parents, self-reference, and more objects than the cache holds.
TEST(Functions, CacheGivesTheSameOutputs) {
  // Object 7 uses object 5 twice with opposite Encode pairs, so the cache has to share the program
  // without sharing its inputs. Object 9 refers to itself and object 10 fails at run time, which
  // puts cached failures under test as well.
  std::vector<std::pair<std::uint32_t, std::string>> objects = {
      {5, stream_body("/FunctionType 4 /Domain [0 1] /Range [0 1 0 1]", "{ dup 0.5 mul exch 1 exch sub }")},
      {6, "<< /FunctionType 2 /C0 [0 1] /C1 [1 0] /N 2 >>"},
      {7, "<< /FunctionType 3 /Domain [0 1] /Functions [5 0 R 6 0 R 5 0 R] /Bounds [0.3 0.6] /Encode [1 0 0 1 0 1] >>"},
      {8, stream_body("/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [3] /BitsPerSample 8", bytes({0, 255, 51}))},
      {9, "<< /FunctionType 3 /Domain [0 1] /Functions [9 0 R] >>"},
      {10, stream_body("/FunctionType 4 /Domain [0 1] /Range [0 1]", "{ 1 0 idiv }")},
  };
  // A stitching function over 80 distinct programs: more than the cache keeps.
  std::string many = "<< /FunctionType 3 /Domain [0 80] /Functions [";
  std::string bounds;
  for (std::uint32_t i = 0; i < 80; ++i) {
    // Program i adds i to its input, and subdomain i runs from i to i + 1 and encodes to 0 to 1.
    // For 37.5 program 37 gets 0.5 and returns 37.5, so a cache that mixed up two programs would
    // change the output.
    objects.emplace_back(100 + i, stream_body("/FunctionType 4 /Domain [0 1]", "{ " + std::to_string(i) + " add }"));
    many += std::to_string(100 + i) + " 0 R ";
    // 80 functions need 79 bounds, so the start of the first subdomain is left out.
    if (i > 0) bounds += std::to_string(i) + " ";
  }
  objects.emplace_back(11, many + "] /Bounds [" + bounds + "] /Encode [" + [] {
    std::string e;
    for (int i = 0; i < 80; ++i) e += "0 1 ";
    return e;
  }() + "] >>");
  auto doc = doc_with(objects);
  ASSERT_TRUE(doc);
  for (const char* text : {"5 0 R", "7 0 R", "[5 0 R 6 0 R 8 0 R]", "8 0 R", "9 0 R", "10 0 R", "11 0 R",
                           "<< /FunctionType 3 /Domain [0 1] /Functions [5 0 R] >>"}) {
    const PdfObject f = obj(text);
    ShadingFunctionCache cache;
    // The second round meets a cache that the first has filled, and for object 11 one that has
    // already run out of room.
    for (int round = 0; round < 2; ++round) {
      // Inputs above 1 are clipped by the functions with a Domain of [0 1]. For object 11 they
      // reach programs far down the list, such as 37 and 79.
      for (const float x : {0.0f, 0.2f, 0.45f, 0.9f, 1.0f, 37.5f, 79.9f}) {
        const std::vector<float> in{x};
        const Outputs plain = eval_shading_function(f, *doc, in);
        const Outputs cached = eval_shading_function(f, *doc, in, std::nullopt, &cache);
        ASSERT_EQ(plain.has_value(), cached.has_value()) << text << " at " << x;
        if (plain) {
          EXPECT_EQ(*plain, *cached) << text << " at " << x;
        }
      }
    }
  }
}

TEST(Functions, TintTransformDispatch) {
  auto doc = doc_with({{7, "<< /FunctionType 2 /C0 [0 0 0 0] /C1 [0 1 0 0] /N 1 >>"}});
  // Type 2 takes the first component alone.
  auto t = eval_tint_transform(obj("7 0 R"), std::vector<float>{1, 0.5f}, *doc);
  ASSERT_TRUE(t.ok());
  expect_outputs(*t, {0, 1, 0, 0}, "type 2");
  // Without a component there is nothing to evaluate, and the transform reports that as success
  // without outputs.
  auto none = eval_tint_transform(obj("7 0 R"), std::vector<float>{}, *doc);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  // Type 0 takes all of them.
  auto s = eval_tint_transform(stream("<< /FunctionType 0 /Domain [0 1 0 1] /Range [0 1] /Size [2 2] >>",
                                      bytes({0, 51, 102, 255})),
                               std::vector<float>{0, 1}, *doc);
  ASSERT_TRUE(s.ok());
  // {0, 1} picks the third sample, 102, and 102 / 255 is 0.4. Had the second component been
  // dropped as for type 2, there would be no such value.
  expect_outputs(*s, {0.4f}, "type 0");
}

// Function streams of an encrypted file decode with the key of the object
// they were loaded from, also when reached through a stitching function.
TEST(Functions, EncryptedStreamsUseTheirObjectsKey) {
  auto opened = from_bytes(vostrel::testing::read_file(vostrel::testing::fixtures_dir() / "pdf-engine" /
                                                       "functions" / "aes128.pdf"));
  ASSERT_TRUE(opened.ok());
  PdfDocument& doc = **opened;
  // Must come before the functions are loaded, since their streams can't be decrypted until the
  // document has its key.
  ASSERT_TRUE(initialize_encryption(doc).ok());
  ASSERT_TRUE(encryption_state(doc));
  auto root = catalog(doc);
  ASSERT_TRUE(root.ok() && root->dict_view());
  const PdfObject* list = root->dict_view()->get("TestFunctions");
  // The order in the file is fixed: a sampled function, a Type 4 program and a stitching function.
  // The three references below index into the array without further checks.
  ASSERT_TRUE(list && list->as_array() && list->as_array()->size() == 3);
  const PdfObject& sampled = (*list->as_array())[0];
  const PdfObject& program = (*list->as_array())[1];
  const PdfObject& stitched = (*list->as_array())[2];
  expect_outputs(shading(doc, sampled, {0.25f}), {0.25f}, "sampled");
  expect_outputs(tint(doc, sampled, {0.25f}), {0.25f}, "tint sampled");
  expect_outputs(shading(doc, program, {0.25f}), {0.75f}, "type 4");
  // The stitching function leads to a program that gives 1 - x. The evaluator has to carry the
  // object number of the sub-function along, because the key of a stream depends on the object
  // that holds it.
  expect_outputs(shading(doc, stitched, {0.25f}), {0.75f}, "stitched type 4");
  auto t = eval_tint_transform(program, std::vector<float>{0.25f}, doc);
  ASSERT_TRUE(t.ok()) << t.error().message();
  expect_outputs(*t, {0.75f}, "tint transform");
  // Loaded by the caller, a stream has lost its key: it is not decrypted.
  auto direct = load_object(doc, *program.as_reference());
  ASSERT_TRUE(direct.ok());
  // An object that was already loaded no longer tells which object it came from, so its data stays
  // encrypted and does not parse as a program. Callers should pass the reference, as the checks
  // above do.
  EXPECT_FALSE(shading(doc, *direct, {0.25f}).has_value());
}

}  // namespace
}  // namespace vostrel::pdf
