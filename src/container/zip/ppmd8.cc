// PPMd variant I revision 1 decoding (ZIP method 98): Dmitry Shkarin's
// context model with its own sub-allocator and a carry-less range decoder.
// The decoder must rebuild exactly the model the encoder built, so every
// update rule below follows the published algorithm step for step.
//
// The model lives in one block of the size the entry's header asks for; all
// links inside it are 32-bit offsets from the block's start. Nothing read
// from the input is used as an offset: the input only chooses symbols, and
// the model's own invariants keep every link inside the block.

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "container/zip/codec_internal.h"

namespace vostrel::zip::detail {
namespace {

constexpr unsigned kMaxOrder = 64;
constexpr unsigned kMinOrder = 2;
// A count above this makes rescale() halve the context. The updates that test it add 4 at a time,
// so a count can reach 128 first and still fits the 8-bit freq field.
constexpr unsigned kMaxFreq = 124;
constexpr unsigned kUnitSize = 12;
// Block size classes: four in steps of 1 unit, four of 2, four of 3 and 26 of 4. They end at 4 + 8
// + 12 + 104 = 128 units, room for the 256 states of a full context at two states a unit.
constexpr unsigned kNumIndexes = 4 + 4 + 4 + 26;
constexpr unsigned kIntBits = 7;
constexpr unsigned kPeriodBits = 7;
constexpr unsigned kBinScale = 1u << (kIntBits + kPeriodBits);
constexpr uint32_t kTop = 1u << 24;
constexpr uint32_t kBot = 1u << 15;
// Stamp of a free block. The second byte of a live block is a flags or freq byte, and neither
// reaches 0xFF, so the first four bytes tell free from live when neighbours are merged.
constexpr uint32_t kEmptyNode = 0xFFFFFFFF;
// The format's largest model: the header stores (size in MiB - 1) in 8 bits.
constexpr uint64_t kMaxModelBytes = 256ull << 20;

// What restore_model() does once the block is full: kRestart throws the whole model away, while
// kCutOff prunes it and keeps the rest.
enum RestoreMethod : unsigned { kRestart = 0, kCutOff = 1 };

constexpr uint16_t kInitBinEsc[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};
// Indexed by a binary probability >> 10, after an escape has lowered it. The surer the context was
// of its one symbol, the smaller the escape count it starts with when update_model() gives it a
// second symbol.
constexpr uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

#pragma pack(push, 1)
// Six bytes, so that two states fill a unit and one state fits inside a Context. The successor is
// 0 for none, an offset below units_start_ for raw text not yet turned into a context, or the
// offset of a real context.
struct State {
  uint8_t symbol;
  uint8_t freq;
  uint16_t successor_low;
  uint16_t successor_high;
};
#pragma pack(pop)
static_assert(sizeof(State) == 6);

// With num_stats == 0 the single state is stored inline over summ_freq and stats, so those two
// fields mean nothing then. In flags, 0x10 says that the symbol leading here was >= 0x40, 0x08
// that a state's symbol is, and 0x04 that rescale() has run. A suffix of 0 marks the root.
struct Context {
  uint8_t num_stats;  // number of states minus one
  uint8_t flags;
  uint16_t summ_freq;
  uint32_t stats;
  uint32_t suffix;
};
static_assert(sizeof(Context) == kUnitSize);

// Overlay on the first unit of a free block; nu is the block's length in units, and 0 there marks
// a block already merged into the one before it.
struct Node {
  uint32_t stamp;
  uint32_t next;
  uint32_t nu;
};
static_assert(sizeof(Node) == kUnitSize);

// Adaptive escape estimate: summ >> shift is the mean escape count, and count is the number of
// successes left before shift grows.
struct See {
  uint16_t summ;
  uint8_t shift;
  uint8_t count;
};

inline uint32_t successor(const State* s) { return s->successor_low | (uint32_t{s->successor_high} << 16); }
inline void set_successor(State* s, uint32_t v) {
  s->successor_low = static_cast<uint16_t>(v);
  s->successor_high = static_cast<uint16_t>(v >> 16);
}
inline State* one_state(Context* c) { return reinterpret_cast<State*>(&c->summ_freq); }
inline void swap_states(State* a, State* b) {
  State t = *a;
  *a = *b;
  *b = t;
}
// Doubling summ while raising shift keeps the mean but makes later changes weigh less. An estimate
// starting at shift 3 and count 7 moves after 7 hits to shift 4 and count 3 << 3 = 24. At shift 7
// it stops, which leaves dummy_see_ untouched here.
inline void see_update(See* see) {
  if (see->shift < kPeriodBits && --see->count == 0) {
    see->summ = static_cast<uint16_t>(see->summ << 1);
    see->count = static_cast<uint8_t>(3 << see->shift++);
  }
}
// Rounded 1/128 of a binary probability, the step by which it adapts. For 8594 this is (8594 + 32)
// >> 7 = 67, so a hit gives 8594 + 128 - 67 = 8655 and an escape 8594 - 67 = 8527.
inline unsigned get_mean(unsigned prob) { return (prob + (1u << (kPeriodBits - 2))) >> kPeriodBits; }

// Context tree, its allocator and the range decoder in one. allocate() must succeed before init(),
// which writes the root context into the block, and both init() and start_decoder() must run
// before decode_symbol().
class Model {
 public:
  // False when the model block cannot be allocated.
  bool allocate(uint32_t size) {
    // Between 1 and 4 bytes, which makes the end of the block a multiple of 4 from its start, so
    // units counted down from there are aligned. It also keeps offset 0 out of use, so 0 can stand
    // for no link.
    align_offset_ = 4 - (size & 3);
    // calloc maps zeroed pages lazily: memory is touched only as the model grows.
    block_.reset(static_cast<uint8_t*>(std::calloc(align_offset_ + size, 1)));
    size_ = size;
    return block_ != nullptr;
  }

  void init(unsigned max_order, unsigned restore_method) {
    max_order_ = max_order;
    restore_method_ = restore_method;
    construct_tables();
    restart_model();
    dummy_see_.shift = kPeriodBits;
    dummy_see_.summ = 0;
    dummy_see_.count = 64;
  }

  // The range decoder reads through this callback; past the end it gets 0.
  void start_decoder(uint8_t (*read)(void*), void* ctx) {
    read_ = read;
    read_ctx_ = ctx;
    low_ = 0;
    range_ = 0xFFFFFFFF;
    code_ = 0;
    for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | read_(read_ctx_);
  }
  // The code must lie below the initial range of 0xFFFFFFFF; four 0xFF bytes can't start a stream.
  bool decoder_ok() const { return code_ < 0xFFFFFFFF; }

  // The next symbol, -1 at the end marker, -2 for damaged data.
  int decode_symbol();

 private:
  uint8_t* base() const { return block_.get(); }
  uint32_t ref(const void* ptr) const { return static_cast<uint32_t>(static_cast<const uint8_t*>(ptr) - base()); }
  template <class T>
  T* at(uint32_t offset) const {
    return reinterpret_cast<T*>(base() + offset);
  }
  Context* ctx(uint32_t offset) const { return at<Context>(offset); }
  State* stats(const Context* c) const { return at<State>(c->stats); }
  Context* suffix(const Context* c) const { return ctx(c->suffix); }
  Node* node(uint32_t offset) const { return at<Node>(offset); }
  unsigned i2u(unsigned index) const { return indx2units_[index]; }
  // Rounds up to the smallest class that holds nu units, with nu from 1 to 128: a request for 5
  // units yields class 4, whose blocks have 6.
  unsigned u2i(unsigned nu) const { return units2indx_[nu - 1]; }
  static uint32_t u2b(unsigned nu) { return nu * kUnitSize; }

  void construct_tables();
  void restart_model();
  void insert_node(void* p, unsigned index);
  void* remove_node(unsigned index);
  void split_block(void* ptr, unsigned old_index, unsigned new_index);
  void glue_free_blocks();
  void* alloc_units_rare(unsigned index);
  void* alloc_units(unsigned index);
  void* shrink_units(void* old_ptr, unsigned old_nu, unsigned new_nu);
  void free_units(void* ptr, unsigned nu) { insert_node(ptr, u2i(nu)); }
  void special_free_unit(void* ptr);
  void* move_units_up(void* old_ptr, unsigned nu);
  void expand_text_area();
  void refresh(Context* c, unsigned old_nu, unsigned scale);
  uint32_t cut_off(Context* c, unsigned order);
  uint32_t used_memory() const;
  void restore_model(Context* c1);
  Context* create_successors(bool skip, State* s1, Context* c);
  Context* reduce_order(State* s1, Context* c);
  void update_model();
  void rescale();
  See* make_esc_freq(unsigned num_masked, uint32_t* esc_freq);
  void next_context();
  void update1();
  void update1_0();
  void update_bin();
  void update2();

  // Leaves range_ divided by total as a side effect. decode() multiplies by that reduced range, so
  // call this exactly once before it.
  uint32_t threshold(uint32_t total) { return code_ / (range_ /= total); }
  // Narrows the interval to the chosen slice, then shifts in bytes while the top byte of the
  // interval is settled.
  void decode(uint32_t start, uint32_t size) {
    start *= range_;
    low_ += start;
    code_ -= start;
    range_ *= size;
    for (;;) {
      if ((low_ ^ (low_ + range_)) >= kTop) {
        if (range_ >= kBot) break;
        // The interval straddles a top-byte boundary but is too narrow to go on, so it is cut at
        // the next multiple of kBot. With low 0x00FFFFF0 and range 0x20 the range becomes 0x10,
        // ending at 0x01000000, and a byte can be shifted out with no carry.
        range_ = (0 - low_) & (kBot - 1);
      }
      code_ = (code_ << 8) | read_(read_ctx_);
      range_ <<= 8;
      low_ <<= 8;
    }
  }

  struct FreeBlock {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t, FreeBlock> block_;
  uint32_t size_ = 0;
  uint32_t align_offset_ = 0;

  // max_context_ is the longest context known for the current position. min_context_ starts there
  // and moves along the suffix links with each escape, to the context in which the symbol is
  // found.
  Context* min_context_ = nullptr;
  Context* max_context_ = nullptr;
  State* found_state_ = nullptr;
  // order_fall_ tells how far the current context is below full order; at 0 a real successor can
  // be followed without changing the model. It rises with escapes and in reduce_order(), and falls
  // by one in update_model().
  unsigned order_fall_ = 0, init_esc_ = 0, prev_success_ = 0, max_order_ = 0, restore_method_ = 0;
  int32_t run_length_ = 0, init_rl_ = 0;
  uint32_t glue_count_ = 0;
  // From low to high addresses: text up to text_, a gap, then units from units_start_. Inside the
  // units, state arrays grow up from lo_unit_ and contexts grow down from hi_unit_ until the two
  // meet.
  uint8_t* lo_unit_ = nullptr;
  uint8_t* hi_unit_ = nullptr;
  uint8_t* text_ = nullptr;
  uint8_t* units_start_ = nullptr;

  uint32_t range_ = 0, code_ = 0, low_ = 0;
  uint8_t (*read_)(void*) = nullptr;
  void* read_ctx_ = nullptr;

  uint8_t indx2units_[kNumIndexes];
  uint8_t units2indx_[128];
  uint32_t free_list_[kNumIndexes];
  uint32_t stamps_[kNumIndexes];
  uint8_t ns2bs_indx_[256];
  uint8_t ns2indx_[260];
  See dummy_see_{};
  See see_[24][32];
  uint16_t bin_summ_[25][64];
};

// Fills both directions of the size class map: each class takes the next step unit counts, and its
// block size is the largest of them, giving 1, 2, 3, 4, 6, 8, 10, 12, 15 and so on to 128.
void Model::construct_tables() {
  unsigned i, k, m;
  for (i = 0, k = 0; i < kNumIndexes; i++) {
    unsigned step = (i >= 12 ? 4 : (i >> 2) + 1);
    do {
      units2indx_[k++] = static_cast<uint8_t>(i);
    } while (--step);
    indx2units_[i] = static_cast<uint8_t>(k);
  }
  // Groups the suffix context's num_stats as 0, 1, 2 to 10, and 11 or more. The values are even
  // because prev_success_ takes the lowest bit of the bin_summ_ column.
  ns2bs_indx_[0] = 0 << 1;
  ns2bs_indx_[1] = 1 << 1;
  std::memset(ns2bs_indx_ + 2, 2 << 1, 9);
  std::memset(ns2bs_indx_ + 11, 3 << 1, 256 - 11);
  // Values 0 to 4 map to themselves, then the groups widen by one each time: 5 alone, 6 and 7, 8
  // to 10. Small counts are told apart exactly while large ones share statistics.
  for (i = 0; i < 5; i++) ns2indx_[i] = static_cast<uint8_t>(i);
  for (m = i, k = 1; i < 260; i++) {
    ns2indx_[i] = static_cast<uint8_t>(m);
    if (--k == 0) k = (++m) - 4;
  }
}

void Model::restart_model() {
  std::memset(free_list_, 0, sizeof free_list_);
  std::memset(stamps_, 0, sizeof stamps_);
  text_ = base() + align_offset_;
  hi_unit_ = text_ + size_;
  // About 7/8 of the block goes to units and the rest to text. For 1 MiB: 1048576 / 8 / 12 =
  // 10922, times 7 * 12 is 917448 bytes of units, leaving 131128 for text.
  lo_unit_ = units_start_ = hi_unit_ - size_ / 8 / kUnitSize * 7 * kUnitSize;
  glue_count_ = 0;

  order_fall_ = max_order_;
  // Order 6 gives -7, and orders of 12 or more give -13. While the run length is negative,
  // decode_symbol() picks the upper half of the bin_summ_ columns.
  run_length_ = init_rl_ = -static_cast<int32_t>(max_order_ < 12 ? max_order_ : 12) - 1;
  prev_success_ = 0;

  hi_unit_ -= kUnitSize;
  min_context_ = max_context_ = reinterpret_cast<Context*>(hi_unit_);
  min_context_->suffix = 0;
  min_context_->num_stats = 255;
  min_context_->flags = 0;
  // One count for each of the 256 symbols plus one for the escape.
  min_context_->summ_freq = 256 + 1;
  found_state_ = reinterpret_cast<State*>(lo_unit_);
  lo_unit_ += u2b(256 / 2);
  min_context_->stats = ref(found_state_);
  for (unsigned i = 0; i < 256; i++) {
    State* s = &found_state_[i];
    s->symbol = static_cast<uint8_t>(i);
    s->freq = 1;
    set_successor(s, 0);
  }
  for (unsigned i = 0, m = 0; m < 25; m++) {
    while (ns2indx_[i] == m) i++;
    for (unsigned k = 0; k < 8; k++) {
      // For the first row i is 1, so the first column becomes 16384 - 15581 / 2 = 8594. Later rows
      // have a larger i and start nearer to certainty.
      uint16_t val = static_cast<uint16_t>(kBinScale - kInitBinEsc[k] / (i + 1));
      for (unsigned r = 0; r < 64; r += 8) bin_summ_[m][k + r] = val;
    }
  }
  for (unsigned i = 0, m = 0; m < 24; m++) {
    while (ns2indx_[i + 3] == m + 3) i++;
    for (unsigned k = 0; k < 32; k++) {
      See* s = &see_[m][k];
      s->shift = kPeriodBits - 4;
      s->summ = static_cast<uint16_t>((2 * i + 5) << s->shift);
      s->count = 7;
    }
  }
}

void Model::insert_node(void* p, unsigned index) {
  Node* n = static_cast<Node*>(p);
  n->stamp = kEmptyNode;
  n->next = free_list_[index];
  n->nu = i2u(index);
  free_list_[index] = ref(p);
  stamps_[index]++;
}

// The class list must not be empty. The free stamp stays in the block, so the caller has to
// overwrite its start, or a later merge would take it for free.
void* Model::remove_node(unsigned index) {
  Node* n = node(free_list_[index]);
  free_list_[index] = n->next;
  stamps_[index]--;
  return n;
}

// Keeps the first new_index block and frees the tail. A tail that matches no class becomes two
// blocks: cutting 15 units to 10 leaves 5, freed as 4 and 1. The second piece has at most 3 units,
// and for those the class is the size minus one.
void Model::split_block(void* ptr, unsigned old_index, unsigned new_index) {
  unsigned nu = i2u(old_index) - i2u(new_index);
  uint8_t* p = static_cast<uint8_t*>(ptr) + u2b(i2u(new_index));
  unsigned i = u2i(nu);
  if (i2u(i) != nu) {
    unsigned k = i2u(--i);
    insert_node(p + u2b(k), nu - k - 1);
  }
  insert_node(p, i);
}

// Gathers the free lists into one, merging each block with the free blocks right after it, then
// deals the results back into the classes. The counts in stamps_ are zeroed first because
// insert_node() builds them up again.
void Model::glue_free_blocks() {
  uint32_t head = 0;
  uint32_t* prev = &head;
  // Merging walks the whole free list, so it is put off until this many allocations have found no
  // larger block either.
  glue_count_ = 1 << 13;
  std::memset(stamps_, 0, sizeof stamps_);
  // The root context is always the top unit, so only LoUnit needs a guard.
  if (lo_unit_ != hi_unit_) reinterpret_cast<Node*>(lo_unit_)->stamp = 0;
  for (unsigned i = 0; i < kNumIndexes; i++) {
    uint32_t next = free_list_[i];
    free_list_[i] = 0;
    while (next != 0) {
      Node* n = node(next);
      if (n->nu != 0) {
        *prev = next;
        prev = &n->next;
        for (;;) {
          Node* n2 = n + n->nu;
          if (n2->stamp != kEmptyNode) break;
          n->nu += n2->nu;
          n2->nu = 0;
        }
      }
      next = n->next;
    }
  }
  *prev = 0;
  while (head != 0) {
    Node* n = node(head);
    head = n->next;
    unsigned nu = n->nu;
    if (nu == 0) continue;
    for (; nu > 128; nu -= 128, n += 128) insert_node(n, kNumIndexes - 1);
    unsigned i = u2i(nu);
    if (i2u(i) != nu) {
      unsigned k = i2u(--i);
      insert_node(n + k, nu - k - 1);
    }
    insert_node(n, i);
  }
}

// Called when the class list and the gap between lo_unit_ and hi_unit_ can't serve. It tries
// merging if due, then splits a larger block, and last takes space from the gap above the text.
// Null means that the model is full, and callers answer with restore_model().
void* Model::alloc_units_rare(unsigned index) {
  if (glue_count_ == 0) {
    glue_free_blocks();
    if (free_list_[index] != 0) return remove_node(index);
  }
  unsigned i = index;
  do {
    if (++i == kNumIndexes) {
      uint32_t num_bytes = u2b(i2u(index));
      glue_count_--;
      return static_cast<uint32_t>(units_start_ - text_) > num_bytes ? (units_start_ -= num_bytes) : nullptr;
    }
  } while (free_list_[i] == 0);
  void* r = remove_node(i);
  split_block(r, i, index);
  return r;
}

void* Model::alloc_units(unsigned index) {
  if (free_list_[index] != 0) return remove_node(index);
  uint32_t num_bytes = u2b(i2u(index));
  if (num_bytes <= static_cast<uint32_t>(hi_unit_ - lo_unit_)) {
    void* r = lo_unit_;
    lo_unit_ += num_bytes;
    return r;
  }
  return alloc_units_rare(index);
}

// Prefers to move into a free block of the exact class, which returns the old block whole;
// otherwise it splits in place. The array may move, so the caller must store the returned address.
void* Model::shrink_units(void* old_ptr, unsigned old_nu, unsigned new_nu) {
  unsigned i0 = u2i(old_nu);
  unsigned i1 = u2i(new_nu);
  if (i0 == i1) return old_ptr;
  if (free_list_[i1] != 0) {
    void* ptr = remove_node(i1);
    std::memmove(ptr, old_ptr, u2b(new_nu));
    insert_node(old_ptr, i0);
    return ptr;
  }
  split_block(old_ptr, i0, i1);
  return old_ptr;
}

// A unit at the very bottom of the unit area goes back to the text gap instead of a free list, so
// text gains room while the tree is pruned.
void Model::special_free_unit(void* ptr) {
  if (static_cast<uint8_t*>(ptr) != units_start_) {
    insert_node(ptr, 0);
  } else {
    units_start_ += kUnitSize;
  }
}

void* Model::move_units_up(void* old_ptr, unsigned nu) {
  unsigned index = u2i(nu);
  // Only blocks within 16 KiB of units_start_ are worth moving, and only to a higher address. An
  // empty class list has head 0, which is below any block, so that case also returns here.
  if (static_cast<uint8_t*>(old_ptr) > units_start_ + 16 * 1024 || ref(old_ptr) > free_list_[index]) return old_ptr;
  void* ptr = remove_node(index);
  std::memmove(ptr, old_ptr, u2b(nu));
  if (static_cast<uint8_t*>(old_ptr) != units_start_) {
    insert_node(old_ptr, index);
  } else {
    units_start_ += u2b(i2u(index));
  }
  return ptr;
}

// Gives the run of free blocks at units_start_ to the text gap. The first pass walks the run, sets
// the stamps to 0 and counts blocks by class; the second unlinks that many marked blocks from each
// list.
void Model::expand_text_area() {
  uint32_t count[kNumIndexes] = {};
  if (lo_unit_ != hi_unit_) reinterpret_cast<Node*>(lo_unit_)->stamp = 0;
  {
    Node* n = reinterpret_cast<Node*>(units_start_);
    for (; n->stamp == kEmptyNode; n += n->nu) {
      n->stamp = 0;
      count[u2i(n->nu)]++;
    }
    units_start_ = reinterpret_cast<uint8_t*>(n);
  }
  for (unsigned i = 0; i < kNumIndexes; i++) {
    uint32_t* next = &free_list_[i];
    while (count[i] != 0) {
      Node* n = node(*next);
      while (n->stamp == 0) {
        *next = n->next;
        n = node(*next);
        stamps_[i]--;
        if (--count[i] == 0) break;
      }
      next = &n->next;
    }
  }
}

// Shrinks the state array after states were dropped and rebuilds summ_freq and flags; num_stats
// must already be lowered and be at least 1. With scale 1 the counts are halved rounding up, so 5
// becomes 3 and 1 stays 1.
void Model::refresh(Context* c, unsigned old_nu, unsigned scale) {
  unsigned i = c->num_stats, esc_freq, sum_freq, flags;
  State* s = static_cast<State*>(shrink_units(stats(c), old_nu, (i + 2) >> 1));
  c->stats = ref(s);
  flags = (c->flags & (0x10 + 0x04 * scale)) + 0x08 * (s->symbol >= 0x40);
  // The part of summ_freq that the states don't account for is the escape count; it is what
  // remains once the loop has subtracted the old counts.
  esc_freq = c->summ_freq - s->freq;
  sum_freq = (s->freq = static_cast<uint8_t>((s->freq + scale) >> scale));
  do {
    esc_freq -= (++s)->freq;
    sum_freq += (s->freq = static_cast<uint8_t>((s->freq + scale) >> scale));
    flags |= 0x08 * (s->symbol >= 0x40);
  } while (--i);
  c->summ_freq = static_cast<uint16_t>(sum_freq + ((esc_freq + scale) >> scale));
  c->flags = static_cast<uint8_t>(flags);
}

// Prunes the subtree and returns the context's offset, or 0 when it was freed, which the caller
// stores as the successor. Links into the text are dropped because restore_model() has already
// rewound text_.
uint32_t Model::cut_off(Context* c, unsigned order) {
  // Recursion depth is bounded by the model order (at most 64).
  if (!c->num_stats) {
    State* s = one_state(c);
    if (base() + successor(s) >= units_start_) {
      if (order < max_order_) {
        set_successor(s, cut_off(ctx(successor(s)), order + 1));
      } else {
        set_successor(s, 0);
      }
      if (successor(s) || order <= 9) return ref(c);
    }
    special_free_unit(c);
    return 0;
  }
  unsigned tmp = (static_cast<unsigned>(c->num_stats) + 2) >> 1;
  c->stats = ref(move_units_up(stats(c), tmp));
  int i = c->num_stats;
  // Runs backwards so that states whose successor is text can be swapped behind the ones kept; i
  // ends as the last index to keep, or -1 for none.
  for (State* s = stats(c) + i; s >= stats(c); s--) {
    if (base() + successor(s) < units_start_) {
      State* s2 = stats(c) + (i--);
      set_successor(s, 0);
      swap_states(s, s2);
    } else if (order < max_order_) {
      set_successor(s, cut_off(ctx(successor(s)), order + 1));
    } else {
      set_successor(s, 0);
    }
  }
  // The root, at order 0, keeps its states even when their successors are gone, so symbols can
  // still be decoded there.
  if (i != c->num_stats && order) {
    c->num_stats = static_cast<uint8_t>(i);
    State* s = stats(c);
    if (i < 0) {
      free_units(s, tmp);
      special_free_unit(c);
      return 0;
    }
    if (i == 0) {
      c->flags = static_cast<uint8_t>((c->flags & 0x10) + 0x08 * (s->symbol >= 0x40));
      *one_state(c) = *s;
      free_units(s, tmp);
      one_state(c)->freq = static_cast<uint8_t>((static_cast<unsigned>(one_state(c)->freq) + 11) >> 3);
    } else {
      refresh(c, tmp, c->summ_freq > 16 * i);
    }
  }
  return ref(c);
}

// Block size less the two gaps and the free lists; the text written so far counts as used.
uint32_t Model::used_memory() const {
  uint32_t v = 0;
  for (unsigned i = 0; i < kNumIndexes; i++) v += stamps_[i] * indx2units_[i];
  return size_ - static_cast<uint32_t>(hi_unit_ - lo_unit_) - static_cast<uint32_t>(units_start_ - text_) - u2b(v);
}

// Brings the model back to a consistent state when memory ran out in the middle of update_model().
// Contexts from max_context_ down to c1 already received the new symbol as their last state, so
// that state is removed; c1 itself was not extended yet.
void Model::restore_model(Context* c1) {
  text_ = base() + align_offset_;
  Context* c;
  for (c = max_context_; c != c1; c = suffix(c)) {
    if (--(c->num_stats) == 0) {
      State* s = stats(c);
      c->flags = static_cast<uint8_t>((c->flags & 0x10) + 0x08 * (s->symbol >= 0x40));
      *one_state(c) = *s;
      special_free_unit(s);
      one_state(c)->freq = static_cast<uint8_t>((static_cast<unsigned>(one_state(c)->freq) + 11) >> 3);
    } else {
      refresh(c, (c->num_stats + 3) >> 1, 0);
    }
  }
  for (; c != min_context_; c = suffix(c)) {
    if (!c->num_stats) {
      one_state(c)->freq = static_cast<uint8_t>(one_state(c)->freq - (one_state(c)->freq >> 1));
    } else if ((c->summ_freq = static_cast<uint16_t>(c->summ_freq + 4)) > 128 + 4 * c->num_stats) {
      refresh(c, (c->num_stats + 2) >> 1, 1);
    }
  }
  // With less than half the block in use pruning would gain little, so even kCutOff restarts.
  // Otherwise pruning from the root repeats until at most 3/4 is used.
  if (restore_method_ == kRestart || used_memory() < (size_ >> 1)) {
    restart_model();
  } else {
    while (max_context_->suffix) max_context_ = suffix(max_context_);
    do {
      cut_off(max_context_, 0);
      expand_text_area();
    } while (used_memory() > 3 * (size_ >> 2));
    // Makes the next rare allocation merge the blocks that pruning has just freed.
    glue_count_ = 0;
    order_fall_ = max_order_;
  }
  min_context_ = max_context_;
}

// Turns a successor that is still text into real contexts. It follows the suffix links, collecting
// the states that share this text position, then builds one single-state context for each,
// shortest first, so every new one has its suffix ready. Returns the longest, or null when memory
// runs out.
Context* Model::create_successors(bool skip, State* s1, Context* c) {
  uint32_t up_branch = successor(found_state_);
  State* ps[kMaxOrder + 1];
  unsigned num_ps = 0;
  if (!skip) ps[num_ps++] = found_state_;
  while (c->suffix) {
    State* s;
    c = suffix(c);
    if (s1) {
      s = s1;
      s1 = nullptr;
    } else if (c->num_stats != 0) {
      for (s = stats(c); s->symbol != found_state_->symbol; s++) {
      }
      if (s->freq < kMaxFreq - 9) {
        s->freq++;
        c->summ_freq++;
      }
    } else {
      s = one_state(c);
      s->freq = static_cast<uint8_t>(s->freq + (!suffix(c)->num_stats & (s->freq < 24)));
    }
    uint32_t succ = successor(s);
    // This suffix already has a real context for the symbol, so the chain is hooked onto it.
    if (succ != up_branch) {
      c = ctx(succ);
      if (num_ps == 0) return c;
      break;
    }
    ps[num_ps++] = s;
  }
  State up_state;
  up_state.symbol = *(base() + up_branch);
  set_successor(&up_state, up_branch + 1);
  uint8_t flags = static_cast<uint8_t>(0x10 * (found_state_->symbol >= 0x40) + 0x08 * (up_state.symbol >= 0x40));
  if (c->num_stats == 0) {
    up_state.freq = one_state(c)->freq;
  } else {
    State* s;
    for (s = stats(c); s->symbol != up_state.symbol; s++) {
    }
    // Estimates the first count from how often the symbol occurs in the parent. With cf = 4 and s0
    // = 10, 8 <= 10 and 20 > 10 give 2; with cf = 10 and s0 = 4, 1 + (10 + 8 - 3) / 4 gives 4.
    uint32_t cf = s->freq - 1u;
    uint32_t s0 = c->summ_freq - c->num_stats - cf;
    up_state.freq = static_cast<uint8_t>(1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((cf + 2 * s0 - 3) / s0)));
  }
  do {
    Context* c1;
    if (hi_unit_ != lo_unit_) {
      c1 = reinterpret_cast<Context*>(hi_unit_ -= kUnitSize);
    } else if (free_list_[0] != 0) {
      c1 = static_cast<Context*>(remove_node(0));
    } else {
      c1 = static_cast<Context*>(alloc_units_rare(0));
      if (!c1) return nullptr;
    }
    c1->num_stats = 0;
    c1->flags = flags;
    *one_state(c1) = up_state;
    c1->suffix = ref(c);
    set_successor(ps[--num_ps], ref(c1));
    c = c1;
  } while (num_ps != 0);
  return c;
}

// Handles a found state without a successor: it points that state and its suffix states at the
// current text position until one already has a successor, adding to order_fall_ at each level.
// Returns that context, the root if none has one, or null when memory runs out.
Context* Model::reduce_order(State* s1, Context* c) {
  State* s = nullptr;
  Context* c1 = c;
  uint32_t up_branch = ref(text_);
  set_successor(found_state_, up_branch);
  order_fall_++;
  for (;;) {
    if (s1) {
      c = suffix(c);
      s = s1;
      s1 = nullptr;
    } else {
      if (!c->suffix) return c;
      c = suffix(c);
      if (c->num_stats) {
        if ((s = stats(c))->symbol != found_state_->symbol) {
          do {
            s++;
          } while (s->symbol != found_state_->symbol);
        }
        if (s->freq < kMaxFreq - 9) {
          s->freq += 2;
          c->summ_freq += 2;
        }
      } else {
        s = one_state(c);
        s->freq = static_cast<uint8_t>(s->freq + (s->freq < 32));
      }
    }
    if (successor(s)) break;
    set_successor(s, up_branch);
    order_fall_++;
  }
  // The successor is text, not a context, so it is built now. found_state_ is swapped for the call
  // because create_successors() reads the symbol and text position from it.
  if (successor(s) <= up_branch) {
    State* s2 = found_state_;
    found_state_ = s;
    Context* succ = create_successors(false, nullptr, c);
    set_successor(s, succ ? ref(succ) : 0);
    found_state_ = s2;
  }
  if (order_fall_ == 1 && c1 == max_context_) {
    set_successor(found_state_, successor(s));
    text_--;
  }
  if (successor(s) == 0) return nullptr;
  return ctx(successor(s));
}

// Learns the symbol in found_state_: raises its count in the suffix context, settles the next
// context, then adds the symbol to the contexts from max_context_ down to min_context_, where it
// was missing. A failed allocation ends in restore_model(), which also sets both contexts.
void Model::update_model() {
  uint32_t f_successor = successor(found_state_);
  unsigned f_freq = found_state_->freq;
  uint8_t f_symbol = found_state_->symbol;
  State* s = nullptr;
  Context* c;
  if (found_state_->freq < kMaxFreq / 4 && min_context_->suffix != 0) {
    c = suffix(min_context_);
    if (c->num_stats == 0) {
      s = one_state(c);
      if (s->freq < 32) s->freq++;
    } else {
      s = stats(c);
      if (s->symbol != found_state_->symbol) {
        do {
          s++;
        } while (s->symbol != found_state_->symbol);
        if (s[0].freq >= s[-1].freq) {
          swap_states(&s[0], &s[-1]);
          s--;
        }
      }
      if (s->freq < kMaxFreq - 9) {
        s->freq += 2;
        c->summ_freq += 2;
      }
    }
  }
  c = max_context_;
  if (order_fall_ == 0 && f_successor) {
    Context* cs = create_successors(true, s, min_context_);
    if (!cs) {
      set_successor(found_state_, 0);
      restore_model(c);
    } else {
      set_successor(found_state_, ref(cs));
      max_context_ = cs;
    }
    return;
  }
  *text_++ = found_state_->symbol;
  // Until a real context is built, the new states point at the text just after this symbol.
  uint32_t succ = ref(text_);
  if (text_ >= units_start_) {
    restore_model(c);
    return;
  }
  if (!f_successor) {
    Context* cs = reduce_order(s, min_context_);
    if (!cs) {
      restore_model(c);
      return;
    }
    f_successor = ref(cs);
  } else if (base() + f_successor < units_start_) {
    Context* cs = create_successors(false, s, min_context_);
    if (!cs) {
      restore_model(c);
      return;
    }
    f_successor = ref(cs);
  }
  // Back at full order, the new states link to the real context, and the byte just stored is taken
  // back if there are states to add.
  if (--order_fall_ == 0) {
    succ = f_successor;
    text_ -= (max_context_ != min_context_);
  }
  unsigned ns = min_context_->num_stats;
  unsigned s0 = min_context_->summ_freq - ns - f_freq;
  uint8_t flag = static_cast<uint8_t>(0x08 * (f_symbol >= 0x40));
  for (; c != min_context_; c = suffix(c)) {
    unsigned ns1 = c->num_stats;
    if (ns1 != 0) {
      // An even number of states fills its units, so one more needs another unit. Ten states fill
      // 5 units, but their class has 6, so the array stays; four fill 2 and must move to a block
      // of 3.
      if ((ns1 & 1) != 0) {
        unsigned old_nu = (ns1 + 1) >> 1;
        unsigned i = u2i(old_nu);
        if (i != u2i(old_nu + 1)) {
          void* ptr = alloc_units(i + 1);
          if (!ptr) {
            restore_model(c);
            return;
          }
          void* old_ptr = stats(c);
          std::memcpy(ptr, old_ptr, u2b(old_nu));
          insert_node(old_ptr, i);
          c->stats = ref(ptr);
        }
      }
      c->summ_freq = static_cast<uint16_t>(c->summ_freq + (3 * ns1 + 1 < ns));
    } else {
      State* s2 = static_cast<State*>(alloc_units(0));
      if (!s2) {
        restore_model(c);
        return;
      }
      *s2 = *one_state(c);
      // The inline state lies over stats and summ_freq, so it has to be copied out before either
      // is written.
      c->stats = ref(s2);
      if (s2->freq < kMaxFreq / 4 - 1) {
        s2->freq = static_cast<uint8_t>(s2->freq << 1);
      } else {
        s2->freq = kMaxFreq - 4;
      }
      c->summ_freq = static_cast<uint16_t>(s2->freq + init_esc_ + (ns > 2));
    }
    // Weighs the symbol's share in min_context_ against this context's total. With f_freq 4, s0 20
    // and summ_freq 10, cf is 8 * 16 = 128 and sf is 30; 128 is below 180 and at least 120, so the
    // new count is 3.
    uint32_t cf = 2 * f_freq * (c->summ_freq + 6u);
    uint32_t sf = s0 + c->summ_freq;
    if (cf < 6 * sf) {
      cf = 1 + (cf > sf) + (cf >= 4 * sf);
      c->summ_freq += 4;
    } else {
      cf = 4 + (cf > 9 * sf) + (cf > 12 * sf) + (cf > 15 * sf);
      c->summ_freq = static_cast<uint16_t>(c->summ_freq + cf);
    }
    State* s2 = stats(c) + ns1 + 1;
    set_successor(s2, succ);
    s2->symbol = f_symbol;
    s2->freq = static_cast<uint8_t>(cf);
    c->flags |= flag;
    c->num_stats = static_cast<uint8_t>(ns1 + 1);
  }
  max_context_ = min_context_ = ctx(f_successor);
}

// Moves the found state to the front, halves the counts while keeping them in falling order, and
// drops states that reach 0. The array may move or become an inline state, so found_state_ is set
// anew.
void Model::rescale() {
  State* first = stats(min_context_);
  State* s = found_state_;
  if (s != first) {
    State tmp = *s;
    do {
      s[0] = s[-1];
    } while (--s != first);
    *s = tmp;
  }
  unsigned esc_freq = min_context_->summ_freq - s->freq;
  s->freq += 4;
  // Below full order halving rounds up, so no state is lost; at full order a count of 1 becomes 0
  // and is dropped.
  unsigned adder = order_fall_ != 0;
  s->freq = static_cast<uint8_t>((s->freq + adder) >> 1);
  unsigned sum_freq = s->freq;
  unsigned i = min_context_->num_stats;
  do {
    esc_freq -= (++s)->freq;
    s->freq = static_cast<uint8_t>((s->freq + adder) >> 1);
    sum_freq += s->freq;
    if (s[0].freq > s[-1].freq) {
      State* s1 = s;
      State tmp = *s1;
      do {
        s1[0] = s1[-1];
      } while (--s1 != first && tmp.freq > s1[-1].freq);
      *s1 = tmp;
    }
  } while (--i);
  if (s->freq == 0) {
    unsigned num_stats = min_context_->num_stats;
    do {
      i++;
    } while ((--s)->freq == 0);
    esc_freq += i;
    min_context_->num_stats = static_cast<uint8_t>(min_context_->num_stats - i);
    if (min_context_->num_stats == 0) {
      State tmp = *first;
      tmp.freq = static_cast<uint8_t>((2 * tmp.freq + esc_freq - 1) / esc_freq);
      if (tmp.freq > kMaxFreq / 3) tmp.freq = kMaxFreq / 3;
      insert_node(first, u2i((num_stats + 2) >> 1));
      min_context_->flags = static_cast<uint8_t>((min_context_->flags & 0x10) + 0x08 * (tmp.symbol >= 0x40));
      *(found_state_ = one_state(min_context_)) = tmp;
      return;
    }
    unsigned n0 = (num_stats + 2) >> 1;
    unsigned n1 = (min_context_->num_stats + 2) >> 1;
    if (n0 != n1) min_context_->stats = ref(shrink_units(first, n0, n1));
    min_context_->flags &= ~0x08;
    s = stats(min_context_);
    min_context_->flags |= 0x08 * (s->symbol >= 0x40);
    i = min_context_->num_stats;
    do {
      min_context_->flags |= 0x08 * ((++s)->symbol >= 0x40);
    } while (--i);
  }
  min_context_->summ_freq = static_cast<uint16_t>(sum_freq + esc_freq - (esc_freq >> 1));
  min_context_->flags |= 0x04;
  found_state_ = stats(min_context_);
}

// Picks the escape estimate by number of symbols, total count, suffix size and flags. The mean is
// taken out of summ here; after an escape decode_symbol() adds the whole total back, so escapes
// raise the estimate and hits lower it.
See* Model::make_esc_freq(unsigned num_masked, uint32_t* esc_freq) {
  if (min_context_->num_stats == 0xFF) {
    *esc_freq = 1;
    return &dummy_see_;
  }
  unsigned ns = min_context_->num_stats;
  See* see = see_[ns2indx_[ns + 2] - 3] + (min_context_->summ_freq > 11 * (ns + 1)) +
             2 * (2 * ns < static_cast<unsigned>(suffix(min_context_)->num_stats) + num_masked) + min_context_->flags;
  unsigned r = see->summ >> see->shift;
  see->summ = static_cast<uint16_t>(see->summ - r);
  *esc_freq = r + (r == 0);
  return see;
}

// The fast path: at full order with a real successor nothing has to be learned, so the model just
// steps on.
void Model::next_context() {
  Context* c = ctx(successor(found_state_));
  if (order_fall_ == 0 && reinterpret_cast<uint8_t*>(c) >= units_start_) {
    min_context_ = max_context_ = c;
  } else {
    update_model();
    min_context_ = max_context_;
  }
}

void Model::update1() {
  State* s = found_state_;
  s->freq += 4;
  min_context_->summ_freq += 4;
  // One swap keeps likely symbols near the front. The limit is tested only after a swap, since a
  // state that doesn't pass its neighbour is no larger than a count already within it.
  if (s[0].freq > s[-1].freq) {
    swap_states(&s[0], &s[-1]);
    found_state_ = --s;
    if (s->freq > kMaxFreq) rescale();
  }
  next_context();
}

void Model::update1_0() {
  prev_success_ = (2 * found_state_->freq >= min_context_->summ_freq);
  run_length_ += prev_success_;
  min_context_->summ_freq += 4;
  if ((found_state_->freq += 4) > kMaxFreq) rescale();
  next_context();
}

void Model::update_bin() {
  // Stops at 196 because ns2indx_[195] is 24, the last row of bin_summ_.
  found_state_->freq = static_cast<uint8_t>(found_state_->freq + (found_state_->freq < 196));
  prev_success_ = 1;
  run_length_++;
  next_context();
}

void Model::update2() {
  min_context_->summ_freq += 4;
  if ((found_state_->freq += 4) > kMaxFreq) rescale();
  run_length_ = init_rl_;
  update_model();
  min_context_ = max_context_;
}

// Tries the current context first, by counts or by binary probability. After an escape it moves to
// shorter contexts, leaving out symbols already ruled out: a mask entry of 0 means excluded. The
// update call must come last, since it can move or free states, so the symbol is copied before it.
int Model::decode_symbol() {
  bool mask[256];
  if (min_context_->num_stats != 0) {
    State* s = stats(min_context_);
    uint32_t count = threshold(min_context_->summ_freq);
    uint32_t hi_cnt = s->freq;
    if (count < hi_cnt) {
      decode(0, s->freq);
      found_state_ = s;
      uint8_t symbol = s->symbol;
      update1_0();
      return symbol;
    }
    prev_success_ = 0;
    unsigned i = min_context_->num_stats;
    do {
      if ((hi_cnt += (++s)->freq) > count) {
        decode(hi_cnt - s->freq, s->freq);
        found_state_ = s;
        uint8_t symbol = s->symbol;
        update1();
        return symbol;
      }
    } while (--i);
    // The division in threshold() can leave a remainder above the last slot, which no valid stream
    // reaches.
    if (count >= min_context_->summ_freq) return -2;
    decode(hi_cnt, min_context_->summ_freq - hi_cnt);
    std::memset(mask, 1, sizeof mask);
    mask[s->symbol] = 0;
    i = min_context_->num_stats;
    do {
      mask[(--s)->symbol] = 0;
    } while (--i);
  } else {
    State* one = one_state(min_context_);
    uint16_t* prob = &bin_summ_[ns2indx_[one->freq - 1u]]
                               [ns2bs_indx_[suffix(min_context_)->num_stats] + prev_success_ + min_context_->flags +
                                ((run_length_ >> 26) & 0x20)];
    if (code_ / (range_ >>= 14) < *prob) {
      decode(0, *prob);
      *prob = static_cast<uint16_t>(*prob + (1 << kIntBits) - get_mean(*prob));
      found_state_ = one;
      uint8_t symbol = one->symbol;
      update_bin();
      return symbol;
    }
    decode(*prob, kBinScale - *prob);
    *prob = static_cast<uint16_t>(*prob - get_mean(*prob));
    init_esc_ = kExpEscape[*prob >> 10];
    std::memset(mask, 1, sizeof mask);
    mask[one->symbol] = 0;
    prev_success_ = 0;
  }
  for (;;) {
    State* ps[256];
    unsigned num_masked = min_context_->num_stats;
    do {
      order_fall_++;
      if (!min_context_->suffix) return -1;
      // A suffix context holds at least the symbols of the longer one, so an equal count means
      // nothing new to choose from and it is skipped. An escape from the root is the end marker.
      min_context_ = suffix(min_context_);
    } while (min_context_->num_stats == num_masked);
    uint32_t hi_cnt = 0;
    State* s = stats(min_context_);
    unsigned i = 0;
    // Both counts are stored minus one, so the difference is the exact number of symbols left;
    // stopping there keeps the walk inside the array.
    unsigned num = min_context_->num_stats - num_masked;
    do {
      if (mask[s->symbol]) {
        hi_cnt += s->freq;
        ps[i++] = s;
      }
      s++;
    } while (i != num);
    uint32_t freq_sum;
    See* see = make_esc_freq(num_masked, &freq_sum);
    freq_sum += hi_cnt;
    uint32_t count = threshold(freq_sum);
    if (count < hi_cnt) {
      State** pps = ps;
      for (hi_cnt = 0; (hi_cnt += (*pps)->freq) <= count; pps++) {
      }
      s = *pps;
      decode(hi_cnt - s->freq, s->freq);
      see_update(see);
      found_state_ = s;
      uint8_t symbol = s->symbol;
      update2();
      return symbol;
    }
    if (count >= freq_sum) return -2;
    decode(hi_cnt, freq_sum - hi_cnt);
    see->summ = static_cast<uint16_t>(see->summ + freq_sum);
    do {
      mask[ps[--i]->symbol] = 0;
    } while (i != 0);
  }
}

// Reads the 2-byte ZIP header, then decodes symbols until the declared size
// (or the end marker).
class PpmdDecoder final : public Decoder {
 public:
  PpmdDecoder(CompressedInput& input, uint64_t uncompressed_size)
      : input_(input), remaining_(uncompressed_size) {}

  // May return fewer bytes than asked for, and returns 0 once the declared size or the end marker
  // is reached.
  ZipResult<size_t> decode(std::span<uint8_t> out) override {
    if (!started_) VOSTREL_TRY(start());
    size_t n = 0;
    while (n < out.size() && remaining_ > 0) {
      int symbol = model_->decode_symbol();
      // Checked before the symbol: after a read error the model was fed zeros, so whatever it
      // decoded means nothing.
      if (!error_.empty()) return unexpected(ZipError(ZipErrorKind::kIo, error_));
      if (symbol < 0) {
        if (symbol == -1) {
          remaining_ = 0;
          break;
        }
        return zip_error(ZipErrorKind::kCorrupt, "invalid ppmd data");
      }
      out[n++] = static_cast<uint8_t>(symbol);
      --remaining_;
    }
    // The range decoder reads a few bytes ahead; far more than that past the
    // end means the data was cut short.
    if (overrun_ > 4) return zip_error(ZipErrorKind::kCorrupt, "ppmd stream is truncated");
    return n;
  }

 private:
  static uint8_t read_byte(void* self) { return static_cast<PpmdDecoder*>(self)->next_byte(); }
  // The model's callback can't report failure, so a read error is kept in error_ and the input
  // treated as ended. An empty chunk also ends it; from then on zeros are returned and counted in
  // overrun_.
  uint8_t next_byte() {
    while (pending_.empty()) {
      if (ended_) {
        ++overrun_;
        return 0;
      }
      auto chunk = input_.next();
      if (!chunk.ok()) {
        error_ = chunk.error().message();
        ended_ = true;
        continue;
      }
      pending_ = *chunk;
      if (pending_.empty()) ended_ = true;
    }
    uint8_t b = pending_[0];
    pending_ = pending_.subspan(1);
    return b;
  }

  ZipResult<void> start() {
    started_ = true;
    uint8_t header[2] = {next_byte(), next_byte()};
    if (overrun_ > 0) return zip_error(ZipErrorKind::kCorrupt, "ppmd header is truncated");
    // Low four bits: order minus one; next eight: MiB minus one; top four: restore method. For
    // example 0x0075 means order 6, 8 MiB and restart.
    unsigned props = header[0] | (header[1] << 8);
    unsigned order = (props & 0xF) + 1;
    uint64_t memory = (((props >> 4) & 0xFF) + 1ull) << 20;
    unsigned restore = props >> 12;
    if (order < kMinOrder || restore > kCutOff || memory > kMaxModelBytes) {
      return zip_error(ZipErrorKind::kUnsupported, "unsupported ppmd parameters");
    }
    model_ = std::make_unique<Model>();
    if (!model_->allocate(static_cast<uint32_t>(memory))) {
      return zip_error(ZipErrorKind::kIo, "cannot allocate the ppmd model");
    }
    // The model keeps this pointer, so the decoder must stay at its address from here on.
    model_->start_decoder(&PpmdDecoder::read_byte, this);
    if (!model_->decoder_ok()) return zip_error(ZipErrorKind::kCorrupt, "invalid ppmd data");
    model_->init(order, restore);
    return {};
  }

  CompressedInput& input_;
  uint64_t remaining_;
  std::unique_ptr<Model> model_;
  std::span<const uint8_t> pending_;
  bool started_ = false;
  bool ended_ = false;
  uint64_t overrun_ = 0;
  std::string error_;
};

}  // namespace

// Reads nothing yet: the header is parsed by the first decode() call, so unsupported parameters
// are reported there. The input is held by reference and must outlive the decoder.
std::unique_ptr<Decoder> make_ppmd_decoder(CompressedInput& input, uint64_t uncompressed_size) {
  return std::make_unique<PpmdDecoder>(input, uncompressed_size);
}

}  // namespace vostrel::zip::detail
