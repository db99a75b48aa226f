/*
 * Builds two tiny GGUF model files in memory for the OCR tests, a text model and an image
 * projector, and the size and SHA-256 table that goes with them. The builders feed a GgufWriter,
 * which encodes metadata and tensors as they are added; bytes() then lays out header, metadata,
 * tensor descriptions and aligned data. Random weights are seeded by tensor name, which makes the
 * output repeatable. The two models share the embedding width, since the projector's output has to
 * fit the text model's input.
 */
#include "tiny_gguf.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "util/bytes.h"

namespace vostrel::ocr::testing {

namespace {

// Tags written as 32-bit numbers in front of metadata values. An array carries kArray, then the
// tag of its elements.
enum ValueType : std::uint32_t {
  kU32 = 4,
  kI32 = 5,
  kF32 = 6,
  kBool = 7,
  kString = 8,
  kArray = 9,
};
constexpr std::uint32_t kVersion = 3;
constexpr std::size_t kAlignment = 32;  // the format's default
// Weights that share one scale. An encoded block takes 34 bytes: a 2-byte half float and 32 signed
// bytes.
constexpr std::size_t kQ8Block = 32;

// Callers name T explicitly because it fixes the field's width in the file: a size_t length must
// still go out as 64 bits.
template <class T>
void put(std::string& out, T value) {
  char raw[sizeof(T)];
  std::memcpy(raw, &value, sizeof(T));  // the test hosts are little-endian
  out.append(raw, sizeof(T));
}

// Length first and no terminator: "clip" takes 8 + 4 = 12 bytes.
void put_string(std::string& out, std::string_view s) {
  put<std::uint64_t>(out, s.size());
  out.append(s);
}

// The outer remainder turns a full step into none. At 70 bytes and alignment 32 it adds 32 - 6 =
// 26; at 64 it adds 0 instead of 32.
void pad_to(std::string& out, std::size_t alignment) {
  out.append((alignment - out.size() % alignment) % alignment, '\0');
}

// IEEE half precision, round to nearest even; the Q8_0 block scales are
// small normal numbers.
std::uint16_t to_half(float f) {
  std::uint32_t x = 0;
  std::memcpy(&x, &f, 4);
  const std::uint32_t sign = (x >> 16) & 0x8000u;
  // Moves the exponent from the 32-bit bias of 127 to the half's bias of 15. For 1.0f the field
  // 127 becomes 15 and the result is 0x3C00.
  const int exponent = static_cast<int>((x >> 23) & 0xFF) - 127 + 15;
  std::uint32_t mantissa = x & 0x7FFFFFu;
  // Reached for magnitudes below 2^-14, which keep only their sign.
  if (exponent <= 0) return static_cast<std::uint16_t>(sign);  // flush tiny values
  if (exponent >= 31) return static_cast<std::uint16_t>(sign | 0x7C00u);
  std::uint32_t half = sign | (static_cast<std::uint32_t>(exponent) << 10) | (mantissa >> 13);
  const std::uint32_t rest = mantissa & 0x1FFFu;
  // The 13 dropped bits decide the rounding: above 0x1000 is more than half, and exactly 0x1000 is
  // a tie that goes to the even neighbour. A carry out of the mantissa runs into the exponent,
  // which correctly gives the next power of two.
  if (rest > 0x1000u || (rest == 0x1000u && (half & 1u))) ++half;
  return static_cast<std::uint16_t>(half);
}

// For Q8_0 the number of values must be a multiple of 32, or the inner loops would read past the
// end; add_tensor checks this before calling.
std::string encode(GgufWriter::Type type, const std::vector<float>& values) {
  std::string out;
  if (type == GgufWriter::Type::kF32) {
    for (float v : values) put<float>(out, v);
    return out;
  }
  for (std::size_t b = 0; b < values.size(); b += kQ8Block) {
    float amax = 0;
    for (std::size_t i = 0; i < kQ8Block; ++i) amax = std::max(amax, std::fabs(values[b + i]));
    // Maps the block's largest magnitude to 127. With amax 1.27 the scale is 0.01, and a weight of
    // -0.5 is stored as -50.
    const float d = amax / 127.0f;
    put<std::uint16_t>(out, to_half(d));
    for (std::size_t i = 0; i < kQ8Block; ++i) {
      // An all-zero block has scale 0, and dividing by it would give NaN. The output matrix of the
      // text model has many such blocks.
      const float q = d == 0 ? 0.0f : std::nearbyint(values[b + i] / d);
      put<std::int8_t>(out, static_cast<std::int8_t>(std::clamp(q, -127.0f, 127.0f)));
    }
  }
  return out;
}

// splitmix64 seeded by the tensor's name, so every tensor has its own fixed
// stream whatever else the file holds.
class Weights {
 public:
  // Mixes in one character at a time, xor before multiply, so the order of characters counts. The
  // unsigned cast stops a char above 0x7F from being sign-extended on hosts where char is signed.
  explicit Weights(std::string_view name) {
    state_ = 1469598103934665603ull;
    for (char c : name) state_ = (state_ ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  }
  // Uniform in [-scale, scale].
  float next(float scale) {
    // Only this addition changes the state; the steps below scramble a copy. Unsigned overflow
    // wraps, and the generator relies on it.
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // The top 53 bits fit a double exactly and give a value in [0, 1). The next line stretches it:
    // 0.75 becomes 0.5 times the scale.
    const double unit = static_cast<double>(z >> 11) / static_cast<double>(1ull << 53);
    return static_cast<float>((unit * 2 - 1) * scale);
  }

 private:
  std::uint64_t state_;
};

// An empty shape counts as one element, and a zero dimension makes the product zero.
std::uint64_t element_count(const std::vector<std::uint64_t>& dims) {
  std::uint64_t n = 1;
  for (std::uint64_t d : dims) n *= d;
  return n;
}

// A matrix (or vector) of pseudo-random weights scaled for `fan_in` inputs.
void add_random(GgufWriter& w, const std::string& name, const std::vector<std::uint64_t>& dims,
                GgufWriter::Type type, float scale) {
  Weights rng(name);
  std::vector<float> values(element_count(dims));
  for (float& v : values) v = rng.next(scale);
  w.add_tensor(name, dims, type, values);
}

// Used for normalisation tensors: weight 1 and bias 0 leave the normalised values as they are.
void add_constant(GgufWriter& w, const std::string& name, std::uint64_t n, float value) {
  w.add_tensor(name, {n}, GgufWriter::Type::kF32, std::vector<float>(n, value));
}

// Keeps a sum over many inputs from growing with their number: 64 inputs give a scale of 0.125.
float fan_in_scale(std::uint64_t fan_in) { return 1.0f / std::sqrt(static_cast<float>(fan_in)); }

// The text model's shape.
constexpr std::uint64_t kEmbd = 64;
constexpr std::uint64_t kLayers = 2;
constexpr std::uint64_t kHeads = 4;
// Fewer than kHeads, so pairs of query heads share keys and values. The key and value matrices are
// therefore 64 by 32, while the query matrix is 64 by 64.
constexpr std::uint64_t kKvHeads = 2;
constexpr std::uint64_t kHeadDim = kEmbd / kHeads;
// Must stay a multiple of 32, because it is the row length of the quantised ffn_down matrix.
constexpr std::uint64_t kFfn = 128;
// Leaves room for the prompt and image tokens besides the 4096 tokens that the longest runtime
// tests generate.
constexpr std::uint32_t kContext = 8192;
// Control tokens first, then the 256 byte tokens.
const std::vector<std::string>& control_tokens() {
  // A token's position is its id. tiny_text_model relies on this order for the unknown, begin and
  // end ids 0, 1 and 2, and for its list of token types.
  static const std::vector<std::string> tokens = {
      "<unk>", "<s>", "</s>", "<|begin_of_sentence|>", "<|IMAGE_START|>", "<|IMAGE_END|>"};
  return tokens;
}

// The projector's shape.
constexpr std::uint64_t kVisionEmbd = 32;
constexpr std::uint64_t kVisionLayers = 2;
constexpr std::uint64_t kVisionHeads = 2;
constexpr std::uint64_t kVisionFfn = 64;
constexpr std::uint64_t kPatch = 14;
constexpr std::uint64_t kPositionSide = 4;  // learned positions of a 56-pixel image
constexpr std::uint64_t kMerge = 2;
// Two by two neighbouring patches are joined into one vector: 32 * 2 * 2 = 128 values.
constexpr std::uint64_t kMergedEmbd = kVisionEmbd * kMerge * kMerge;

}  // namespace

// Each add method appends key, type tag and value straight to kv_ and raises the count that
// bytes() puts in the header. A value written without the count would make readers lose their
// place. Repeated keys are not merged.
void GgufWriter::add_string(std::string_view key, std::string_view value) {
  put_string(kv_, key);
  put<std::uint32_t>(kv_, kString);
  put_string(kv_, value);
  ++kv_count_;
}

void GgufWriter::add_u32(std::string_view key, std::uint32_t value) {
  put_string(kv_, key);
  put<std::uint32_t>(kv_, kU32);
  put<std::uint32_t>(kv_, value);
  ++kv_count_;
}

void GgufWriter::add_f32(std::string_view key, float value) {
  put_string(kv_, key);
  put<std::uint32_t>(kv_, kF32);
  put<float>(kv_, value);
  ++kv_count_;
}

// A boolean takes a single byte, unlike the 32-bit scalars.
void GgufWriter::add_bool(std::string_view key, bool value) {
  put_string(kv_, key);
  put<std::uint32_t>(kv_, kBool);
  put<std::uint8_t>(kv_, value ? 1 : 0);
  ++kv_count_;
}

// The element tag and the 64-bit count are written once; the elements follow bare, without tags of
// their own.
void GgufWriter::add_i32_array(std::string_view key, const std::vector<std::int32_t>& values) {
  put_string(kv_, key);
  put<std::uint32_t>(kv_, kArray);
  put<std::uint32_t>(kv_, kI32);
  put<std::uint64_t>(kv_, values.size());
  for (std::int32_t v : values) put<std::int32_t>(kv_, v);
  ++kv_count_;
}

void GgufWriter::add_f32_array(std::string_view key, const std::vector<float>& values) {
  put_string(kv_, key);
  put<std::uint32_t>(kv_, kArray);
  put<std::uint32_t>(kv_, kF32);
  put<std::uint64_t>(kv_, values.size());
  for (float v : values) put<float>(kv_, v);
  ++kv_count_;
}

// Elements differ in size, so each one carries its own length.
void GgufWriter::add_string_array(std::string_view key, const std::vector<std::string>& values) {
  put_string(kv_, key);
  put<std::uint32_t>(kv_, kArray);
  put<std::uint32_t>(kv_, kString);
  put<std::uint64_t>(kv_, values.size());
  for (const std::string& v : values) put_string(kv_, v);
  ++kv_count_;
}

void GgufWriter::add_tensor(std::string_view name, const std::vector<std::uint64_t>& dims,
                            Type type, const std::vector<float>& values) {
  // Quantised blocks may not cross rows, so the first dimension, the row length, must be a
  // multiple of 32. Quantised tensors need at least one dimension, as dims[0] is read.
  if (values.size() != element_count(dims) || (type == Type::kQ8_0 && dims[0] % kQ8Block != 0))
    throw std::invalid_argument("tensor shape does not fit its values");
  // Encoding here rather than in bytes() means the data sizes are known when the offsets are
  // computed.
  tensors_.push_back(Tensor{std::string(name), dims, type, encode(type, values)});
}

std::string GgufWriter::bytes() const {
  std::string out = "GGUF";
  put<std::uint32_t>(out, kVersion);
  put<std::uint64_t>(out, tensors_.size());
  put<std::uint64_t>(out, kv_count_);
  out += kv_;
  // Offsets count from the start of the data section, not of the file, so they don't depend on the
  // length of the metadata.
  std::uint64_t offset = 0;
  for (const Tensor& t : tensors_) {
    put_string(out, t.name);
    put<std::uint32_t>(out, static_cast<std::uint32_t>(t.dims.size()));
    for (std::uint64_t d : t.dims) put<std::uint64_t>(out, d);
    put<std::uint32_t>(out, static_cast<std::uint32_t>(t.type));
    put<std::uint64_t>(out, offset);
    offset += t.data.size();
    // Must mirror the padding in the data loop below. A tensor of one 34-byte block at offset 0
    // puts the next one at 64.
    offset += (kAlignment - offset % kAlignment) % kAlignment;
  }
  // Starts the data section on an aligned position. The later pad_to calls measure the whole file,
  // so they agree with the relative offsets only because of this.
  pad_to(out, kAlignment);
  for (const Tensor& t : tensors_) {
    out += t.data;
    pad_to(out, kAlignment);
  }
  return out;
}

// The architecture name also prefixes the shape keys, so a test can pass another name and get a
// file that is consistent in itself but refused for its architecture.
std::string tiny_text_model(std::string_view architecture) {
  using T = GgufWriter::Type;
  const std::string a(architecture);
  GgufWriter w;
  w.add_string("general.architecture", a);
  w.add_string("general.name", "tiny OCR test model");
  w.add_u32(a + ".context_length", kContext);
  w.add_u32(a + ".embedding_length", kEmbd);
  w.add_u32(a + ".block_count", kLayers);
  w.add_u32(a + ".feed_forward_length", kFfn);
  w.add_u32(a + ".attention.head_count", kHeads);
  w.add_u32(a + ".attention.head_count_kv", kKvHeads);
  w.add_f32(a + ".attention.layer_norm_rms_epsilon", 1e-5f);
  w.add_f32(a + ".rope.freq_base", 10000.0f);
  // The 16 dimensions of a head form 8 rotated pairs, and the sections below add up to that: 2 + 3
  // + 3 + 0.
  w.add_u32(a + ".rope.dimension_count", kHeadDim);
  // Multimodal rotary sections: time, height, width (a quarter of the
  // rotated pairs each, as the full model splits its own).
  w.add_i32_array(a + ".rope.dimension_sections", {2, 3, 3, 0});

  std::vector<std::string> tokens = control_tokens();
  // One entry for each control token, in the same order; a new control token needs a new entry
  // here.
  std::vector<std::int32_t> types = {2, 3, 3, 3, 3, 3};  // unknown, then control
  for (int b = 0; b < 256; ++b) {
    char name[8];
    std::snprintf(name, sizeof name, "<0x%02X>", b);
    // Byte b gets id 6 + b, so 'A' (0x41, 65) is token 71.
    tokens.emplace_back(name);
    types.push_back(6);  // byte
  }
  // Taken once all 6 + 256 = 262 tokens are in. Scores and both vocabulary-sized matrices use it,
  // so they stay in step with the token list.
  const std::uint64_t vocab = tokens.size();
  w.add_string("tokenizer.ggml.model", "llama");
  w.add_string_array("tokenizer.ggml.tokens", tokens);
  w.add_f32_array("tokenizer.ggml.scores", std::vector<float>(vocab, 0.0f));
  w.add_i32_array("tokenizer.ggml.token_type", types);
  w.add_u32("tokenizer.ggml.unknown_token_id", 0);
  w.add_u32("tokenizer.ggml.bos_token_id", 1);
  w.add_u32("tokenizer.ggml.eos_token_id", 2);
  w.add_string("tokenizer.chat_template",
               "<|begin_of_sentence|>{% for m in messages %}{% if m.role == 'user' %}User: "
               "{{ m.content }}\n{% else %}Assistant:\n{{ m.content }}{% endif %}{% endfor %}"
               "Assistant:\n");

  add_random(w, "token_embd.weight", {kEmbd, vocab}, T::kQ8_0, 1.0f);
  add_constant(w, "output_norm.weight", kEmbd, 1.0f);
  // Only printable ASCII byte tokens can win the greedy choice: every other
  // row is zero while the printable rows give the maximum a positive logit.
  {
    Weights rng("output.weight");
    std::vector<float> out(kEmbd * vocab, 0.0f);
    for (std::uint64_t t = control_tokens().size(); t < vocab; ++t) {
      const std::uint64_t byte = t - control_tokens().size();
      // The end token's row stays zero as well, so generation doesn't end by itself and runs into
      // a limit, which the runtime tests expect.
      if (byte < 0x20 || byte > 0x7E) continue;
      // The first dimension varies fastest, so a token's row is contiguous: token 71 fills
      // elements 4544 to 4607.
      for (std::uint64_t i = 0; i < kEmbd; ++i) out[t * kEmbd + i] = rng.next(1.0f);
    }
    w.add_tensor("output.weight", {kEmbd, vocab}, T::kQ8_0, out);
  }
  for (std::uint64_t l = 0; l < kLayers; ++l) {
    const std::string p = "blk." + std::to_string(l) + ".";
    const float s = fan_in_scale(kEmbd);
    add_constant(w, p + "attn_norm.weight", kEmbd, 1.0f);
    // Shapes are given as input width, then output width. The scale follows the input, which is
    // why ffn_down uses kFfn instead.
    add_random(w, p + "attn_q.weight", {kEmbd, kHeads * kHeadDim}, T::kQ8_0, s);
    add_random(w, p + "attn_k.weight", {kEmbd, kKvHeads * kHeadDim}, T::kQ8_0, s);
    add_random(w, p + "attn_v.weight", {kEmbd, kKvHeads * kHeadDim}, T::kQ8_0, s);
    add_random(w, p + "attn_output.weight", {kHeads * kHeadDim, kEmbd}, T::kQ8_0, s);
    add_constant(w, p + "ffn_norm.weight", kEmbd, 1.0f);
    add_random(w, p + "ffn_gate.weight", {kEmbd, kFfn}, T::kQ8_0, s);
    add_random(w, p + "ffn_up.weight", {kEmbd, kFfn}, T::kQ8_0, s);
    add_random(w, p + "ffn_down.weight", {kFfn, kEmbd}, T::kQ8_0, fan_in_scale(kFfn));
  }
  return w.bytes();
}

std::string tiny_projector() {
  using T = GgufWriter::Type;
  GgufWriter w;
  w.add_string("general.architecture", "clip");
  w.add_string("general.name", "tiny OCR test projector");
  w.add_string("clip.projector_type", "paddleocr");
  w.add_bool("clip.has_vision_encoder", true);
  w.add_bool("clip.use_gelu", true);
  w.add_u32("clip.vision.embedding_length", kVisionEmbd);
  w.add_u32("clip.vision.feed_forward_length", kVisionFfn);
  w.add_u32("clip.vision.block_count", kVisionLayers);
  // Has to equal the text model's embedding length, as does the output width of mm.2 below.
  w.add_u32("clip.vision.projection_dim", kEmbd);
  w.add_u32("clip.vision.attention.head_count", kVisionHeads);
  w.add_f32("clip.vision.attention.layer_norm_epsilon", 1e-6f);
  w.add_u32("clip.vision.image_size", kPatch * kPositionSide);
  w.add_u32("clip.vision.patch_size", kPatch);
  w.add_u32("clip.vision.image_min_pixels", 28 * 28);
  // With merged cells of 28 by 28 pixels, the limits allow from 1 cell to 16, which keeps image
  // input small.
  w.add_u32("clip.vision.image_max_pixels", 112 * 112);
  w.add_f32_array("clip.vision.image_mean", {0.5f, 0.5f, 0.5f});
  w.add_f32_array("clip.vision.image_std", {0.5f, 0.5f, 0.5f});

  const float s = fan_in_scale(kVisionEmbd);
  // Stored as plain floats because the row length of 14 is no multiple of 32; add_tensor would
  // throw for Q8_0.
  add_random(w, "v.patch_embd.weight", {kPatch, kPatch, 3, kVisionEmbd}, T::kF32,
             fan_in_scale(kPatch * kPatch * 3));
  add_random(w, "v.patch_embd.bias", {kVisionEmbd}, T::kF32, 0.1f);
  add_random(w, "v.position_embd.weight", {kVisionEmbd, kPositionSide * kPositionSide}, T::kF32,
             0.5f);
  for (std::uint64_t l = 0; l < kVisionLayers; ++l) {
    const std::string p = "v.blk." + std::to_string(l) + ".";
    for (const char* part : {"attn_q", "attn_k", "attn_v", "attn_out"}) {
      add_random(w, p + part + ".weight", {kVisionEmbd, kVisionEmbd}, T::kQ8_0, s);
      add_random(w, p + part + ".bias", {kVisionEmbd}, T::kF32, 0.1f);
    }
    for (const char* norm : {"ln1", "ln2"}) {
      add_constant(w, p + norm + ".weight", kVisionEmbd, 1.0f);
      add_constant(w, p + norm + ".bias", kVisionEmbd, 0.0f);
    }
    add_random(w, p + "ffn_up.weight", {kVisionEmbd, kVisionFfn}, T::kQ8_0, s);
    add_random(w, p + "ffn_up.bias", {kVisionFfn}, T::kF32, 0.1f);
    add_random(w, p + "ffn_down.weight", {kVisionFfn, kVisionEmbd}, T::kQ8_0,
               fan_in_scale(kVisionFfn));
    add_random(w, p + "ffn_down.bias", {kVisionEmbd}, T::kF32, 0.1f);
  }
  add_constant(w, "v.post_ln.weight", kVisionEmbd, 1.0f);
  add_constant(w, "v.post_ln.bias", kVisionEmbd, 0.0f);
  add_constant(w, "mm.input_norm.weight", kVisionEmbd, 1.0f);
  add_constant(w, "mm.input_norm.bias", kVisionEmbd, 0.0f);
  // The first projection keeps the merged width of 128, and the second narrows it to the text
  // model's 64.
  add_random(w, "mm.1.weight", {kMergedEmbd, kMergedEmbd}, T::kQ8_0, fan_in_scale(kMergedEmbd));
  add_random(w, "mm.1.bias", {kMergedEmbd}, T::kF32, 0.1f);
  add_random(w, "mm.2.weight", {kMergedEmbd, kEmbd}, T::kQ8_0, fan_in_scale(kMergedEmbd));
  add_random(w, "mm.2.bias", {kEmbd}, T::kF32, 0.1f);
  return w.bytes();
}

// Gives 64 lower-case hex digits, and throws if the digest fails, so that no table is built from
// an unset buffer.
std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 unavailable");
  return vostrel::lower_hex(digest, length);
}

// Row 0 is the text model and row 1 the projector. Names come from the built-in table, sizes and
// hashes from the given bytes, so a table made before a file is damaged no longer matches it.
ModelTable table_for(std::string_view text_model, std::string_view projector) {
  const ModelTable& names = builtin_model_table();
  return {ModelFile{names[0].name, text_model.size(), sha256_hex(text_model)},
          ModelFile{names[1].name, projector.size(), sha256_hex(projector)}};
}

}  // namespace vostrel::ocr::testing
