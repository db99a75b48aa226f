#pragma once
// Names of archive members as they stand in virtual paths: UTF-8 as stored,
// legacy Korean (EUC-KR) names decoded, and undecodable bytes escaped.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vostrel {

namespace zip {
class Archive;
}

// `bytes` with each run of valid UTF-8 copied and every byte of an invalid
// sequence written as "\xHH" (two upper-case hex digits).
std::string escape_non_utf8_name(std::string_view bytes);

// Strict EUC-KR (the Windows code page 949 superset, as browsers decode it):
// the UTF-8 text, or none when any byte sequence is malformed or unmapped.
std::optional<std::string> decode_euc_kr_strict(std::string_view bytes);

// Every NUL of `name` as the four characters "\x00".
std::string replace_nul_characters(std::string name);

struct MemberName {
  std::string text;
  // The entry is flagged UTF-8 but its name is not; `text` is then the
  // escaped form for the "invalid_path_encoding" outcome.
  bool invalid = false;
};

// The name of ZIP entry `index` for its virtual path: "<entry N>" for an
// index past the listed entries; an ASCII name as it is; raw bytes that are
// valid UTF-8 as they are (flag or not); a flagged name that is not UTF-8
// escaped with `invalid` set; otherwise the bytes decoded as EUC-KR when
// that succeeds, else the reader's code page 437 text. NULs outside an
// escaped name become "\x00".
MemberName decode_zip_member_name(const zip::Archive& archive, size_t index);

// The name of a TAR member from its raw bytes: UTF-8 as it is, else strict
// EUC-KR; none when neither decodes. Leading "./" are removed (repeatedly)
// and NULs become "\x00".
std::optional<std::string> decode_tar_member_name(std::string_view raw);

}  // namespace vostrel
