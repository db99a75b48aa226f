#include "engine/hwp5_probe.h"

#include <openssl/evp.h>

#include <memory>

#include "util/bytes.h"
#include "util/checked_math.h"

namespace vostrel::engine {

DocResult<void> walk_hwp5_records(std::string_view section, uint64_t& tally, uint64_t budget) {
  uint64_t pos = 0;
  uint64_t remainder = section.size();
  while (remainder >= 4) {
    const uint32_t word = *le32(section, pos);
    uint64_t size = word >> 20;
    uint64_t header = 4;
    if (size == 0xFFF) {
      if (remainder < 8) return unexpected(DocumentError::native_parser_error("hwp5_truncated_record"));
      size = *le32(section, pos + 4);
      header = 8;
    }
    const uint64_t rest = remainder - header;
    if (size > rest) {
      // The data runs past the end: walk on into it as if it were headers.
      pos += header;
      remainder = rest;
      continue;
    }
    const uint32_t tag = word & 0x3FF;
    if (tag == kHwp5TableTag && size > 13) {
      const uint64_t data = pos + header;
      const uint64_t rows = *le16(section, data + 4), cols = *le16(section, data + 6);
      tally = saturating_add(tally, rows * cols * kHwp5TableCellEstimate);
      if (tally > budget) return doc_error(DocumentError::Kind::kSizeLimitExceeded);
    }
    pos += header + size;
    remainder = rest - size;
  }
  return {};
}

uint64_t probe_allowance(uint64_t tally, uint64_t budget) {
  if (tally > budget) return 1;
  const uint64_t left = budget - tally;
  return left == UINT64_MAX ? UINT64_MAX : left + 1;
}

namespace {

template <class Sink>
DocResult<void> drain(ByteStream& reader, uint64_t& tally, uint64_t budget, Sink sink) {
  uint64_t allowance = probe_allowance(tally, budget);
  char buf[kProbeReadPiece];
  while (allowance > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof buf, allowance));
    Result<size_t> got = reader.read({buf, want});
    if (!got.ok() || *got == 0) return {};
    allowance -= *got;
    tally = saturating_add(tally, *got);
    sink(std::string_view(buf, *got));
    if (tally > budget) return doc_error(DocumentError::Kind::kSizeLimitExceeded);
  }
  return {};
}

}  // namespace

DocResult<void> read_bounded(ByteStream& reader, uint64_t& tally, uint64_t budget) {
  return drain(reader, tally, budget, [](std::string_view) {});
}

DocResult<void> read_bounded_into(ByteStream& reader, uint64_t& tally, uint64_t budget,
                                  std::string& out) {
  return drain(reader, tally, budget, [&](std::string_view piece) { out.append(piece); });
}

Result<std::string> hwp5_decrypt_distribution(std::string_view record, std::string_view data) {
  constexpr size_t kRecordLen = 260, kHeaderLen = 4, kDataLen = 256, kKeyLen = 16;
  if (record.size() < kRecordLen) return make_error("distribution record too short");
  if (data.size() % kKeyLen != 0) return make_error("distribution data is not whole AES blocks");
  const std::string_view payload = record.substr(kHeaderLen, kDataLen);
  // The payload is XORed with bytes from the C runtime's rand() seeded by its
  // first four bytes: a value byte, then a run length of 1 to 16.
  uint32_t seed = *le32(payload, 0);
  auto next_rand = [&seed] {
    seed = seed * 214013u + 2531011u;
    return (seed >> 16) & 0x7FFF;
  };
  unsigned char mask[kDataLen];
  for (size_t i = 0; i < kDataLen;) {
    const auto value = static_cast<unsigned char>(next_rand() & 0xFF);
    const size_t run = (next_rand() & 0x0F) + 1;
    for (size_t j = 0; j < run && i < kDataLen; ++j) mask[i++] = value;
  }
  unsigned char decoded[kDataLen];
  for (size_t i = 0; i < kDataLen; ++i) decoded[i] = static_cast<unsigned char>(payload[i]) ^ mask[i];
  const size_t key_at = 4 + (*le32(payload, 0) & 0x0F);
  const unsigned char* key = decoded + key_at;

  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, key, nullptr) != 1)
    return make_error("cannot set up AES");
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  std::string out(data.size(), '\0');
  if (data.size() > static_cast<size_t>(INT32_MAX)) return make_error("distribution data too large");
  int n = 0, tail = 0;
  if (EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n,
                        reinterpret_cast<const unsigned char*>(data.data()),
                        static_cast<int>(data.size())) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + n, &tail) != 1)
    return make_error("AES decryption failed");
  out.resize(static_cast<size_t>(n + tail));
  return out;
}

}  // namespace vostrel::engine
