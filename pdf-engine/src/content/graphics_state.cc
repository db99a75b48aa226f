/*
 * Saves and restores copies of the graphics state; past the depth limit a save is only counted,
 * and restores use up that count before popping a copy.
 */
#include "pdf_engine/graphics_state.h"

namespace vostrel::pdf {

void save_graphics_state(GraphicsStateStack& stack) {
  if (stack.states_.size() >= kMaxGraphicsStateDepth) {
    ++stack.uncopied_;
    return;
  }
  // Copy first: push_back may reallocate under the reference.
  GraphicsState top = stack.states_.back();
  stack.states_.push_back(std::move(top));
}

void restore_graphics_state(GraphicsStateStack& stack) {
  if (stack.uncopied_ > 0) {
    --stack.uncopied_;
    return;
  }
  if (stack.states_.size() >= 2) stack.states_.pop_back();
}

}  // namespace vostrel::pdf
