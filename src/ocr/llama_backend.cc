// The model runtime adapter: the one file that sees the runtime's headers.
// Every call is made by OCR code inside a quiet-logging region; the log
// callbacks drop everything while the calling thread's flag is on.
#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "llama.h"
#include "mtmd-helper.h"
#include "mtmd.h"
#include "ocr/backend.h"
#include "ocr/quiet_log.h"

namespace vostrel::ocr {

namespace {

constexpr uint32_t kContextPositions = 8192;
// Passed to the decoder as n_batch and to the prompt helper in evaluate(). The two must agree,
// since llama_decode does not take more tokens at once than n_batch.
constexpr uint32_t kLogicalBatch = 512;
constexpr int32_t kPieceBuffer = 4096;
constexpr size_t kFirstMetadataBuffer = 256;

void runtime_log(enum lm_ggml_log_level, const char* text, void*) {
  if (get_thread_log_quiet() || text == nullptr) return;
  std::fputs(text, stderr);
}

llama_context_params decoder_params(int32_t threads) {
  llama_context_params p = llama_context_default_params();
  p.n_ctx = kContextPositions;
  p.n_batch = kLogicalBatch;
  p.n_threads = threads;
  p.n_threads_batch = threads;
  p.flash_attn_type = LLAMA_FLASH_ATTN_TYPE_DISABLED;
  p.offload_kqv = false;
  return p;
}

class LlamaBitmap final : public OcrBitmap {
 public:
  explicit LlamaBitmap(mtmd_bitmap* b) : bitmap(b) {}
  ~LlamaBitmap() override { mtmd_bitmap_free(bitmap); }
  mtmd_bitmap* bitmap;
};

class LlamaChunks final : public OcrPromptChunks {
 public:
  explicit LlamaChunks(mtmd_input_chunks* c) : chunks(c) {}
  ~LlamaChunks() override { mtmd_input_chunks_free(chunks); }
  // Tokens and positions can differ: with multi-dimensional rotary positions an image may take
  // fewer positions than tokens. The caller reports the first and checks its limit against the
  // second.
  std::uint64_t token_count() const override { return mtmd_helper_get_n_tokens(chunks); }
  std::int64_t position_count() const override { return mtmd_helper_get_n_pos(chunks); }
  mtmd_input_chunks* chunks;
};

// Owns the context, the sampler and a one-token batch, but only borrows the vocabulary, so the
// model must outlive it. LlamaProjector::evaluate() puts the prompt in, after which sample() and
// decode() alternate.
class LlamaDecoder final : public OcrDecoder {
 public:
  LlamaDecoder(llama_context* ctx, const llama_vocab* vocab)
      : ctx_(ctx),
        vocab_(vocab),
        sampler_(llama_sampler_init_greedy()),
        batch_(llama_batch_init(1, 0, 1)) {}
  // The batch, the sampler, then the context.
  ~LlamaDecoder() override {
    llama_batch_free(batch_);
    if (sampler_) llama_sampler_free(sampler_);
    llama_free(ctx_);
  }
  bool usable() const { return sampler_ != nullptr; }
  llama_context* context() const { return ctx_; }

  // Index -1 reads the logits of the last output, so the preceding evaluate() or decode() must
  // have asked for them. Greedy sampling takes the highest-scoring token.
  std::int32_t sample() override { return llama_sampler_sample(sampler_, ctx_, -1); }
  bool is_end_of_generation(std::int32_t token) override {
    return llama_vocab_is_eog(vocab_, token);
  }
  std::optional<std::string> token_piece(std::int32_t token) override {
    char buffer[kPieceBuffer];
    // The last argument keeps control tokens from being rendered as text. A negative result means
    // the buffer was too small. A piece may end inside a UTF-8 character, so validation is left to
    // the caller.
    const int32_t n = llama_token_to_piece(vocab_, token, buffer, kPieceBuffer, 0, false);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<size_t>(n));
  }
  bool decode(std::int32_t token, std::int64_t position) override {
    batch_.n_tokens = 1;
    batch_.token[0] = token;
    batch_.pos[0] = static_cast<llama_pos>(position);
    // Sequence 0 is the one evaluate() filled, so the token continues the prompt.
    batch_.n_seq_id[0] = 1;
    batch_.seq_id[0][0] = 0;
    // Without this flag the next sample() would have no logits to read.
    batch_.logits[0] = 1;
    return llama_decode(ctx_, batch_) == 0;
  }

 private:
  llama_context* ctx_;
  const llama_vocab* vocab_;
  llama_sampler* sampler_;
  llama_batch batch_;
};

class LlamaTextModel final : public OcrTextModel {
 public:
  explicit LlamaTextModel(llama_model* m) : model(m) {}
  ~LlamaTextModel() override { llama_model_free(model); }

  Result<std::string> metadata(std::string_view key) override {
    const std::string k(key);
    std::vector<char> buffer(kFirstMetadataBuffer);
    for (;;) {
      // Returns the value's full length even when it was cut to fit. A 300-byte value gives 300
      // against the first 256 bytes, the buffer grows to 301 for the terminator, and the second
      // pass succeeds.
      const int32_t n = llama_model_meta_val_str(model, k.c_str(), buffer.data(), buffer.size());
      if (n < 0) return make_error("model metadata " + k + " unreadable");
      if (static_cast<size_t>(n) < buffer.size())
        return std::string(buffer.data(), static_cast<size_t>(n));
      buffer.resize(static_cast<size_t>(n) + 1);
    }
  }
  std::optional<std::string> chat_template() override {
    const char* t = llama_model_chat_template(model, nullptr);
    if (t == nullptr) return std::nullopt;
    return std::string(t);
  }
  std::unique_ptr<OcrDecoder> new_decoder(std::int32_t threads) override {
    llama_context* ctx = llama_init_from_model(model, decoder_params(threads));
    if (ctx == nullptr) return nullptr;
    auto decoder = std::make_unique<LlamaDecoder>(ctx, llama_model_get_vocab(model));
    if (!decoder->usable()) return nullptr;
    return decoder;
  }

  llama_model* model;
};

class LlamaProjector final : public OcrProjector {
 public:
  explicit LlamaProjector(mtmd_context* c) : ctx_(c) {}
  ~LlamaProjector() override { mtmd_free(ctx_); }

  bool supports_vision() override { return mtmd_support_vision(ctx_); }
  std::unique_ptr<OcrPromptChunks> tokenize(std::string_view prompt, OcrBitmap& bitmap) override {
    auto chunks = std::make_unique<LlamaChunks>(mtmd_input_chunks_init());
    if (chunks->chunks == nullptr) return nullptr;
    // The view need not end in a NUL, and input only points at the text, so this copy must outlive
    // the tokenize call.
    const std::string text(prompt);
    // The flags add the vocabulary's own start or end tokens and turn special markers in the
    // prompt into tokens. With one bitmap passed, the prompt must hold exactly one media marker,
    // or tokenizing fails.
    mtmd_input_text input{text.c_str(), text.size(), true, true};
    const mtmd_bitmap* bitmaps[] = {static_cast<LlamaBitmap&>(bitmap).bitmap};
    if (mtmd_tokenize(ctx_, chunks->chunks, &input, bitmaps, 1) != 0) return nullptr;
    return chunks;
  }
  // Runs prompt and image from position 0 of sequence 0, so the decoder must be fresh. Logits are
  // requested for the last token, ready for the first sample(), and the result is the first
  // generated token's position. The casts require objects made by this backend.
  std::optional<std::int64_t> evaluate(OcrDecoder& decoder, OcrPromptChunks& chunks) override {
    llama_pos next = 0;
    const int32_t rc = mtmd_helper_eval_chunks(ctx_, static_cast<LlamaDecoder&>(decoder).context(),
                                               static_cast<LlamaChunks&>(chunks).chunks, 0, 0,
                                               static_cast<int32_t>(kLogicalBatch), true, &next);
    if (rc != 0) return std::nullopt;
    return next;
  }

 private:
  mtmd_context* ctx_;
};

// The runtime's state is process-wide: initialised once whoever asks.
std::atomic<bool> g_backend_initialised{false};

class LlamaBackend final : public OcrModelBackend {
 public:
  std::optional<std::string> initialize() override {
    bool expected = false;
    // The exchange lets a single caller through, even when several threads arrive together; a
    // later call gets the error text and leaves the runtime alone.
    if (!g_backend_initialised.compare_exchange_strong(expected, true))
      return std::string("BackendAlreadyInitialized");
    // The callbacks are installed before llama_backend_init() so that its own messages already
    // obey the quiet flag.
    lm_ggml_log_set(runtime_log, nullptr);
    llama_log_set(runtime_log, nullptr);
    mtmd_helper_log_set(runtime_log, nullptr);
    llama_backend_init();
    return std::nullopt;
  }
  std::unique_ptr<OcrTextModel> load_text_model(const std::string& path) override {
    llama_model* m = llama_model_load_from_file(path.c_str(), llama_model_default_params());
    if (m == nullptr) return nullptr;
    return std::make_unique<LlamaTextModel>(m);
  }
  std::unique_ptr<OcrProjector> load_projector(const std::string& path, OcrTextModel& model,
                                               std::int32_t threads) override {
    mtmd_context_params p = mtmd_context_params_default();
    p.use_gpu = false;
    p.print_timings = false;
    p.n_threads = threads;
    mtmd_context* ctx =
        mtmd_init_from_file(path.c_str(), static_cast<LlamaTextModel&>(model).model, p);
    if (ctx == nullptr) return nullptr;
    return std::make_unique<LlamaProjector>(ctx);
  }
  std::unique_ptr<OcrBitmap> make_bitmap(const RgbImage& image) override {
    mtmd_bitmap* b = mtmd_bitmap_init(image.width, image.height, image.pixels.data());
    if (b == nullptr) return nullptr;
    return std::make_unique<LlamaBitmap>(b);
  }
};

}  // namespace

// One object for the life of the process; callers borrow the pointer and must not delete it.
OcrModelBackend* builtin_model_backend() {
  static LlamaBackend backend;
  return &backend;
}

}  // namespace vostrel::ocr
