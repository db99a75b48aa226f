#include "engine/inflate.h"

#include <algorithm>
#include <cstdint>

#include "container/inflate/inflater.h"

namespace vostrel::engine {

// The decoder is fed this much input at a time, as a file-backed reader would be.
constexpr size_t kInflateInputPiece = 32 * 1024;

struct RawInflateReader::State {
  Inflater inflater{DeflateWrapper::kRaw};
  std::string_view input;
  std::string_view pending;  // the unread rest of the piece last fed
  size_t consumed = 0;       // bytes of `input` fed so far
  bool ended = false;
  bool failed = false;
};

RawInflateReader::RawInflateReader(std::string_view input) : state_(std::make_unique<State>()) {
  state_->input = input;
}

RawInflateReader::~RawInflateReader() = default;

Result<size_t> RawInflateReader::read(std::span<char> out) {
  State& s = *state_;
  if (!s.inflater.ready() || s.failed) return make_error("invalid deflate data");
  if (s.ended || out.empty()) return size_t{0};
  const size_t room = std::min<size_t>(out.size(), UINT32_MAX);
  size_t produced = 0;
  while (produced < room) {
    if (s.pending.empty() && s.consumed < s.input.size()) {
      const size_t n = std::min(kInflateInputPiece, s.input.size() - s.consumed);
      s.pending = s.input.substr(s.consumed, n);
      s.consumed += n;
    }
    const Inflater::Step step = s.inflater.step(s.pending, out.subspan(produced, room - produced));
    s.pending.remove_prefix(step.consumed);
    produced += step.produced;
    if (step.status == Inflater::Status::kEnd) {
      s.ended = true;
      break;
    }
    if (step.status == Inflater::Status::kError) {
      s.failed = true;
      break;
    }
    if (step.produced == 0 && step.consumed == 0 && s.consumed >= s.input.size()) {
      // No progress and no more input: the stream was cut before its end.
      s.failed = true;
      break;
    }
  }
  if (produced == 0 && s.failed) return make_error("invalid deflate data");
  return produced;
}

}  // namespace vostrel::engine
