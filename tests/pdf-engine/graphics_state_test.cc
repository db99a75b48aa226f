/*
 * Checks the graphics state that content stream operators work on: the matrix product, the initial
 * values, the save and restore stack, and the colour component list. The stack tests drive
 * save_graphics_state and restore_graphics_state as matched and unmatched pairs and compare whole
 * states before and after. Past a fixed depth a save is only counted, and restores must use up
 * that count before they drop a real entry.
 */
#include <gtest/gtest.h>

#include "pdf_engine/graphics_state.h"

namespace vostrel::pdf {
namespace {

TEST(ContentMatrix, Products) {
  const Matrix m{2, 0, 0, 2, 10, 20};
  EXPECT_EQ(Matrix::multiply(Matrix::identity(), m), m);
  EXPECT_EQ(Matrix::multiply(m, Matrix::identity()), m);
  const Matrix once = Matrix::multiply(m, Matrix::identity());
  // once equals m, so the translation is scaled and then added again: 10 * 2 + 10 = 30 and 20 * 2
  // + 20 = 60.
  EXPECT_EQ(Matrix::multiply(m, once), (Matrix{4, 0, 0, 4, 30, 60}));
  const Matrix t{1, 0, 0, 1, 5, 0}, s{2, 0, 0, 2, 0, 0};
  // The left operand applies first: moving by 5 and then doubling gives 10, while doubling first
  // leaves 5.
  EXPECT_EQ(Matrix::multiply(t, s).e, 10);
  EXPECT_EQ(Matrix::multiply(s, t).e, 5);
  // Every term of the product, with no two entries alike.
  const Matrix a{1, 2, 3, 4, 5, 6}, b{7, 8, 9, 10, 11, 12};
  // For example the first term is 1 * 7 + 2 * 9 = 25 and e is 5 * 7 + 6 * 9 + 11 = 100.
  EXPECT_EQ(Matrix::multiply(a, b), (Matrix{25, 28, 57, 64, 100, 112}));
}

TEST(ContentGraphicsState, Defaults) {
  const GraphicsState g;
  EXPECT_EQ(g.font_size, 12);
  EXPECT_FALSE(g.font_name);
  EXPECT_EQ(g.horizontal_scaling, 100);
  EXPECT_EQ(g.fill_color_space, "DeviceGray");
  EXPECT_EQ(g.stroke_color_space, "DeviceGray");
  EXPECT_EQ(g.fill_rgb, (std::array<float, 3>{0, 0, 0}));
  EXPECT_EQ(g.stroke_rgb, (std::array<float, 3>{0, 0, 0}));
  EXPECT_EQ(g.ctm, Matrix::identity());
  EXPECT_EQ(g.line_width, 1);
  EXPECT_EQ(g.miter_limit, 10);
  EXPECT_EQ(g.flatness, 1);
  EXPECT_EQ(g.rendering_intent, "RelativeColorimetric");
  EXPECT_EQ(g.blend_mode, "Normal");
  EXPECT_EQ(g.fill_alpha, 1);
  EXPECT_EQ(g.stroke_alpha, 1);
}

TEST(ContentGraphicsState, SaveAndRestore) {
  GraphicsStateStack st;
  st.current().char_spacing = 3;
  // Q on the only entry changes nothing, not even what was set since.
  restore_graphics_state(st);
  EXPECT_EQ(st.held(), 1u);
  EXPECT_EQ(st.current().char_spacing, 3);

  const GraphicsState before = st.current();
  save_graphics_state(st);
  GraphicsState& g = st.current();
  g.font_name = "F1";
  g.fill_components = {0.1f, 0.2f};
  g.dash_pattern = {{3, 1}, 2};
  g.fill_spot_inks.push_back({"Gold", 0.5f});
  g.soft_mask = SoftMask{std::vector<float>{1}, PdfObject::name("Identity"), {5, 0}, 1, std::nullopt};
  g.ctm = Matrix{2, 0, 0, 2, 0, 0};
  EXPECT_NE(st.current(), before);
  restore_graphics_state(st);
  EXPECT_EQ(st.current(), before);
}

TEST(ContentColorComponents, InlineAndSpilled) {
  ColorComponents c;
  EXPECT_TRUE(c.empty());
  std::vector<float> want;
  // Across the inline limit by push_back, then back under it by assign.
  for (int i = 0; i < 12; ++i) {
    c.push_back(static_cast<float>(i) / 10);
    want.push_back(static_cast<float>(i) / 10);
    ASSERT_EQ(std::vector<float>(c.begin(), c.end()), want) << i;
  }
  // Copied while c holds 12 values, so the later assign to c must leave this copy's storage alone.
  ColorComponents copy = c;
  EXPECT_EQ(copy, c);
  const float three[] = {1, 2, 3};
  c.assign(three, 3);
  EXPECT_EQ(std::vector<float>(c.begin(), c.end()), (std::vector<float>{1, 2, 3}));
  EXPECT_EQ(c, (ColorComponents{1, 2, 3}));
  EXPECT_EQ(copy.size(), 12u);
  EXPECT_EQ(copy[11], 1.1f);
  std::vector<float> many(32, 0.5f);
  c.assign(many.data(), many.size());
  EXPECT_EQ(c.size(), 32u);
  EXPECT_FALSE(c == (ColorComponents{0.5f}));
  c.clear();
  EXPECT_EQ(c, ColorComponents{});
}

TEST(ContentGraphicsState, DeepNestingIsCappedAndBalanced) {
  GraphicsStateStack st;
  st.current().leading = 7;
  save_graphics_state(st);
  st.current().leading = 8;  // the level the unwinding must come back to
  for (int i = 0; i < 400000; ++i) save_graphics_state(st);
  EXPECT_EQ(st.held(), kMaxGraphicsStateDepth);
  // One state is held before any save, so kMaxGraphicsStateDepth - 1 of the 400001 saves make a
  // copy and the rest are only counted.
  EXPECT_EQ(st.uncopied_saves(), 400001u - (kMaxGraphicsStateDepth - 1));
  for (int i = 0; i < 400000; ++i) restore_graphics_state(st);
  EXPECT_EQ(st.held(), 2u);
  EXPECT_EQ(st.uncopied_saves(), 0u);
  EXPECT_EQ(st.current().leading, 8);
  restore_graphics_state(st);
  EXPECT_EQ(st.current().leading, 7);
  restore_graphics_state(st);
  EXPECT_EQ(st.held(), 1u);
}

}  // namespace
}  // namespace vostrel::pdf
