#pragma once
// Depth-first walk over a list of blocks and the blocks nested in their table
// cells, with an explicit stack: a crafted document can nest tables far deeper
// than the thread stack allows recursion.
//
// The visitor receives, in document order:
//   enter_block(block, position)   position counts from 1 within its list
//   enter_row(row)                 row counts from 1
//   enter_cell(cell, row, column)  both count from 1
//   leave_cell(cell) / leave_row(row) / leave_block(block)
// The visitor may change a block's fields but not the shape of its rows. A
// visitor with `bool stopped()` ends the walk early once it returns true.
// walk_block walks one block the same way, the block itself at position 1.

#include <cstddef>
#include <string_view>
#include <type_traits>
#include <vector>

#include "document/document.h"

namespace vostrel {

namespace block_walk_detail {

// Starts from the list `top`, or from the block `root` when `top` is null.
template <class B, class Visitor>
void walk(std::conditional_t<std::is_const_v<B>, const std::vector<Block>, std::vector<Block>>* top, B* root,
          Visitor& visitor) {
  using List = std::remove_pointer_t<decltype(top)>;
  using CellList = std::conditional_t<std::is_const_v<B>, const std::vector<BlockCell>,
                                      std::vector<BlockCell>>;
  struct Frame {
    List* list = nullptr;  // a list frame when set, else a block frame
    size_t next = 0;
    B* block = nullptr;
    size_t row = 0;
    size_t col = 0;
    bool in_row = false;
  };
  if (top == nullptr && root->rows.empty()) {
    // Most blocks hold no table: their walk needs no stack.
    if constexpr (requires { visitor.stopped(); }) {
      if (visitor.stopped()) return;
    }
    visitor.enter_block(*root, 1);
    if constexpr (requires { visitor.stopped(); }) {
      if (visitor.stopped()) return;
    }
    visitor.leave_block(*root);
    return;
  }
  std::vector<Frame> stack;
  if (top != nullptr) {
    stack.push_back(Frame{top});
  } else {
    if constexpr (requires { visitor.stopped(); }) {
      if (visitor.stopped()) return;
    }
    visitor.enter_block(*root, 1);
    Frame rf;
    rf.block = root;
    stack.push_back(rf);
  }
  while (!stack.empty()) {
    if constexpr (requires { visitor.stopped(); }) {
      if (visitor.stopped()) return;
    }
    Frame& f = stack.back();
    if (f.list != nullptr) {
      if (f.next == f.list->size()) {
        stack.pop_back();
        if (!stack.empty()) {
          Frame& owner = stack.back();
          CellList& row = owner.block->rows[owner.row];
          visitor.leave_cell(row[owner.col]);
          ++owner.col;
        }
        continue;
      }
      B& b = (*f.list)[f.next++];
      visitor.enter_block(b, f.next);
      Frame bf;
      bf.block = &b;
      stack.push_back(bf);
      continue;
    }
    auto& rows = f.block->rows;
    if (f.row == rows.size()) {
      B& b = *f.block;
      stack.pop_back();
      visitor.leave_block(b);
      continue;
    }
    if (!f.in_row) {
      f.in_row = true;
      f.col = 0;
      visitor.enter_row(f.row + 1);
    }
    CellList& row = rows[f.row];
    if (f.col == row.size()) {
      visitor.leave_row(f.row + 1);
      f.in_row = false;
      ++f.row;
      continue;
    }
    auto& cell = row[f.col];
    visitor.enter_cell(cell, f.row + 1, f.col + 1);
    Frame lf;
    lf.list = &cell.blocks;
    stack.push_back(lf);  // `f` is not used after this point
  }
}

}  // namespace block_walk_detail

template <class BlockList, class Visitor>
void walk_blocks(BlockList& top, Visitor& visitor) {
  using B = std::remove_reference_t<decltype(top[0])>;
  block_walk_detail::walk<B>(&top, static_cast<B*>(nullptr), visitor);
}

template <class B, class Visitor>
void walk_block(B& root, Visitor& visitor) {
  block_walk_detail::walk<B>(nullptr, &root, visitor);
}

// Flattens layout tables: `on_block(b)` sees `root` and then, in document
// order, every block in the cells of the tables it opened, and returns
// whether to open `b` (a table whose cells are read); `on_cell_text(table,
// text)` sees the text of each cell of an opened table that holds no
// blocks. `stopped()` true ends the walk (checked before each step).
template <class OnBlock, class OnCellText, class Stopped>
void flatten_layout_tables(const Block& root, OnBlock&& on_block, OnCellText&& on_cell_text, Stopped&& stopped) {
  struct Frame {
    const Block* table;
    size_t row = 0, col = 0, nested = 0;
  };
  std::vector<Frame> stack;
  if (stopped()) return;
  if (on_block(root)) stack.push_back(Frame{&root});
  while (!stack.empty() && !stopped()) {
    Frame& f = stack.back();
    const Block& table = *f.table;
    if (f.row == table.rows.size()) {
      stack.pop_back();
      continue;
    }
    const auto& row = table.rows[f.row];
    if (f.col == row.size()) {
      ++f.row;
      f.col = 0;
      f.nested = 0;
      continue;
    }
    const BlockCell& cell = row[f.col];
    if (cell.blocks.empty()) {
      ++f.col;
      on_cell_text(table, std::string_view(cell.text));
      continue;
    }
    if (f.nested == cell.blocks.size()) {
      ++f.col;
      f.nested = 0;
      continue;
    }
    const Block& nested = cell.blocks[f.nested++];
    // May reallocate the stack; `f` is not used after this.
    if (on_block(nested)) stack.push_back(Frame{&nested});
  }
}

// A visitor base with empty callbacks.
struct BlockVisitor {
  template <class B>
  void enter_block(B&, size_t) {}
  template <class B>
  void leave_block(B&) {}
  void enter_row(size_t) {}
  void leave_row(size_t) {}
  template <class C>
  void enter_cell(C&, size_t, size_t) {}
  template <class C>
  void leave_cell(C&) {}
};

}  // namespace vostrel
