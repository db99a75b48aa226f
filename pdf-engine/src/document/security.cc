// The standard security handler: reads the trailer's /Encrypt and /ID,
// chooses the cipher family, authenticates the empty password and stores
// the document's EncryptionState once.

#include <fmt/format.h>

#include "pdf_engine/narrow.h"
#include "document/internal.h"
#include "pdf_engine/crypto.h"
#include "pdf_engine/security.h"

namespace vostrel::pdf {

using internal::state;
namespace {

// Crypt filters of this name store data in the clear.
constexpr std::string_view kIdentity = "Identity";

// Integer entries are taken as their low 32 bits.
std::optional<std::int64_t> integer_entry(const PdfDictionary& d, std::string_view key) {
  const PdfObject* o = d.get(key);
  if (!o || !o->as_integer()) return std::nullopt;
  return *o->as_integer();
}

std::optional<std::string> string_entry(const PdfDictionary& d, std::string_view key) {
  const PdfObject* o = d.get(key);
  if (!o || !o->as_string()) return std::nullopt;
  return *o->as_string();
}

std::optional<std::string> name_entry(const PdfDictionary& d, std::string_view key) {
  const PdfObject* o = d.get(key);
  if (!o || !o->as_name()) return std::nullopt;
  return *o->as_name();
}

// The /CFM of the crypt filter called `filter` in /CF; nothing on any miss.
std::optional<std::string> crypt_filter_method(const PdfDictionary& d, const std::string& filter) {
  const PdfObject* cf = d.get("CF");
  const PdfDictionary* cfd = cf ? cf->dict_view() : nullptr;
  const PdfObject* entry = cfd ? cfd->get(filter) : nullptr;
  const PdfDictionary* ed = entry ? entry->dict_view() : nullptr;
  return ed ? name_entry(*ed, "CFM") : std::nullopt;
}

std::string read_file_id(const PdfDictionary& trailer) {
  const PdfObject* id = trailer.get("ID");
  const PdfArray* a = id ? id->as_array() : nullptr;
  const char* problem = nullptr;
  if (!a) problem = "Missing or invalid /ID entry in trailer, using empty file ID";
  else if (a->empty()) problem = "Empty /ID array, using empty file ID";
  else if (!(*a)[0].as_string()) problem = "Invalid /ID array entry (not a string), using empty file ID";
  if (problem) {
    NURVI_PDF_LOG(LogLevel::kWarn, target::kDocument, problem);
    return {};
  }
  return *(*a)[0].as_string();
}

// The Encrypt dictionary, loaded (without decryption) when indirect.
PdfResult<PdfDictionary> load_encrypt_dictionary(PdfDocument& doc, const PdfObject& value) {
  if (const PdfDictionary* d = value.as_dictionary()) return *d;
  const ObjectRef* r = value.as_reference();
  if (!r) return PdfError::invalid_pdf(fmt::format("Invalid /Encrypt entry type: {}", value.type_name()));
  NURVI_PDF_LOG(LogLevel::kDebug, target::kDocument, "loading /Encrypt object reference",
            {{"object_id", std::uint64_t{r->id}}, {"generation", std::uint64_t{r->generation}}});
  state(doc).security.note_encrypt_dictionary(*r);
  NURVI_PDF_ASSIGN_OR_RETURN(const PdfObject loaded, load_object(doc, *r));
  const PdfDictionary* d = loaded.dict_view();
  if (!d) return PdfError::invalid_pdf("Encrypt entry is not a dictionary");
  return *d;
}

// Replaces top-level references by the objects they name; references whose
// loading fails stay and are reported together.
void resolve_top_level(PdfDocument& doc, PdfDictionary& dict) {
  std::uint64_t unresolved = 0;
  for (auto& [key, value] : dict.mutable_entries()) {
    const ObjectRef* r = value.as_reference();
    if (!r) continue;
    const ObjectRef ref = *r;
    auto loaded = load_object(doc, ref);
    if (loaded.ok()) value = std::move(loaded).value();
    else ++unresolved;
  }
  if (unresolved > 0) report_recovery_skip("resolve_encrypt_reference", "unresolved_reference", unresolved);
}

PdfResult<EncryptionState> read_encrypt_values(const PdfDictionary& d) {
  EncryptionState st;
  auto filter = name_entry(d, "Filter");
  if (!filter) return PdfError::invalid_pdf("Encrypt dictionary missing /Filter");
  auto v = integer_entry(d, "V");
  if (!v) return PdfError::invalid_pdf("Encrypt dictionary missing /V");
  auto r = integer_entry(d, "R");
  if (!r) return PdfError::invalid_pdf("Encrypt dictionary missing /R");
  auto o = string_entry(d, "O");
  if (!o) return PdfError::invalid_pdf("Encrypt dictionary missing /O");
  auto u = string_entry(d, "U");
  if (!u) return PdfError::invalid_pdf("Encrypt dictionary missing /U");
  auto p = integer_entry(d, "P");
  if (!p) return PdfError::invalid_pdf("Encrypt dictionary missing /P");
  st.filter = std::move(*filter);
  // The integer entries keep their low 32 bits, unchecked as the reading
  // rules fix it: out-of-range values wrap and meet the handler's own checks.
  st.version = low_bits<std::uint32_t>(*v);
  st.revision = low_bits<std::uint32_t>(*r);
  st.owner_entry = std::move(*o);
  st.user_entry = std::move(*u);
  st.permissions = low_bits<std::int32_t>(*p);
  st.subfilter = name_entry(d, "SubFilter");
  if (auto len = integer_entry(d, "Length")) st.length = low_bits<std::uint32_t>(*len);
  if (const PdfObject* em = d.get("EncryptMetadata"); em && em->as_bool()) st.encrypt_metadata = *em->as_bool();
  st.owner_key_entry = string_entry(d, "OE");
  st.user_key_entry = string_entry(d, "UE");
  st.perms = string_entry(d, "Perms");
  return st;
}

// Crypt filters (/V 4 and 5). /Identity stores strings or streams in the
// clear. The method is the stream filter's, or the string filter's when
// streams are in the clear, since then it only serves strings.
void read_crypt_filters(const PdfDictionary& d, EncryptionState& st) {
  if (st.version != 4 && st.version != 5) return;
  const auto stm = name_entry(d, "StmF");
  const auto str = name_entry(d, "StrF");
  st.streams_in_clear = stm && *stm == kIdentity;
  st.strings_in_clear = str && *str == kIdentity;
  if (st.version != 4) return;
  std::string filter = stm.value_or(std::string(kIdentity));
  if (st.streams_in_clear && str && !st.strings_in_clear) filter = *str;
  st.cfm = crypt_filter_method(d, filter);
}

PdfResult<EncryptionAlgorithm> choose_algorithm(const EncryptionState& st) {
  const std::uint64_t revision = st.revision;
  switch (st.version) {
    case 1:
      if (st.revision != 2)
        NURVI_PDF_LOG(LogLevel::kWarn, target::kEncryption, "non-standard encryption V=1; using RC4-40",
                  {{"revision", revision}});
      return EncryptionAlgorithm::kRc4_40;
    case 2:
      if (st.revision != 3)
        NURVI_PDF_LOG(LogLevel::kWarn, target::kEncryption, "non-standard encryption V=2; using RC4-128",
                  {{"revision", revision}});
      return EncryptionAlgorithm::kRc4_128;
    case 4:
      if (!st.cfm || *st.cfm == "AESV2") return EncryptionAlgorithm::kAes128;
      if (*st.cfm == "V2") {
        NURVI_PDF_LOG(LogLevel::kDebug, target::kEncryption, "resolved crypt filter method: RC4-128",
                  {{"revision", revision}, {"cfm", *st.cfm}});
        return EncryptionAlgorithm::kRc4_128;
      }
      NURVI_PDF_LOG(LogLevel::kWarn, target::kEncryption, "unknown crypt filter method; falling back to AES-128",
                {{"revision", revision}, {"cfm", *st.cfm}});
      return EncryptionAlgorithm::kAes128;
    case 5:
      if (st.revision == 5 || st.revision == 6) return EncryptionAlgorithm::kAes256;
      break;
    default: break;
  }
  return PdfError::unsupported(fmt::format("Unsupported encryption version V={}, R={}", st.version, st.revision));
}

// Bytes of the file key to derive: /Length in bits when given, else the
// default of the version.
std::uint64_t file_key_length(const EncryptionState& st) {
  if (st.length) return *st.length / 8;
  if (st.version == 1) return 5;
  if (st.version == 5) return 32;
  return 16;
}

}  // namespace

std::shared_ptr<const EncryptionState> encryption_state(const PdfDocument& doc) {
  return state(doc).security.record();
}

bool trailer_has_encrypt(const PdfDocument& doc) {
  if (encryption_state(doc)) return true;
  const PdfDictionary* d = doc.trailer().dict_view();
  return d && d->contains("Encrypt");
}

PdfStatus initialize_encryption(PdfDocument& doc) {
  if (encryption_state(doc)) return {};
  // Everything below runs without the lock: loading the Encrypt dictionary
  // may re-enter the set-up through an object stream.
  const PdfDictionary* trailer = doc.trailer().dict_view();
  if (!trailer) return {};
  const PdfObject* encrypt = trailer->get("Encrypt");
  if (!encrypt) {
    NURVI_PDF_LOG(LogLevel::kDebug, target::kDocument, "PDF is not encrypted (no /Encrypt entry)");
    return {};
  }
  std::string file_id = read_file_id(*trailer);
  NURVI_PDF_ASSIGN_OR_RETURN(PdfDictionary dict, load_encrypt_dictionary(doc, *encrypt));
  resolve_top_level(doc, dict);
  NURVI_PDF_ASSIGN_OR_RETURN(EncryptionState st, read_encrypt_values(dict));
  st.file_id = std::move(file_id);
  read_crypt_filters(dict, st);
  NURVI_PDF_ASSIGN_OR_RETURN(st.algorithm, choose_algorithm(st));
  NURVI_PDF_LOG(LogLevel::kInfo, target::kEncryptionHandler, "PDF is encrypted",
            {{"algorithm", std::string(encryption_algorithm_name(st.algorithm))},
             {"version", std::uint64_t{st.version}},
             {"revision", std::uint64_t{st.revision}}});
  NURVI_PDF_TRY(check_legacy_allowed(st.revision));
  // Without the library every password check would fail as if the password
  // were wrong.
  if (auto lib = crypto_library_status(); !lib.ok())
    return PdfError::unsupported("encrypted PDF cannot be opened: " + lib.error().message());
  st.file_key = authenticate_standard(st, "", file_key_length(st));
  const bool authenticated = st.file_key.has_value();
  if (authenticated) {
    NURVI_PDF_LOG(LogLevel::kInfo, target::kDocument, "Successfully authenticated with empty password");
  } else {
    NURVI_PDF_LOG(LogLevel::kWarn, target::kDocument, "PDF is encrypted and requires a password");
  }
  state(doc).security.store(std::make_shared<const EncryptionState>(std::move(st)));
  return {};
}

bool needs_password(PdfDocument& doc) {
  (void)initialize_encryption(doc);
  const auto state = encryption_state(doc);
  return state && !state->has_file_key();
}

bool content_locked(PdfDocument& doc) {
  if (!needs_password(doc)) return false;
  const auto state = encryption_state(doc);
  return !(state->strings_in_clear && state->streams_in_clear);
}

}  // namespace vostrel::pdf
