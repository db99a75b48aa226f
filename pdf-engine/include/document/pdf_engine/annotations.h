#pragma once
// Annotation records, link actions and destinations, form-field widgets.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "pdf_engine/document.h"

namespace vostrel::pdf {

enum class AnnotationSubtype : std::uint8_t {
  kText, kLink, kFreeText, kLine, kSquare, kCircle, kPolygon, kPolyLine, kHighlight, kUnderline, kSquiggly, kStrikeOut,
  kStamp, kCaret, kInk, kPopup, kFileAttachment, kSound, kMovie, kWidget, kScreen, kPrinterMark, kTrapNet, kWatermark,
  kThreeD, kRedact, kRichMedia, kUnrecognized
};
const char* annotation_subtype_name(AnnotationSubtype s);

struct NamedDestination {
  std::string name;
};
struct ExplicitDestination {
  std::uint32_t page_index = 0;
  std::string fit = "Fit";
  std::vector<float> params;
};
using Destination = std::variant<NamedDestination, ExplicitDestination>;

struct UriAction {
  std::string uri;
};
struct GoToAction {
  Destination destination;
};
struct GoToRAction {
  std::string file;
  std::optional<Destination> destination;
};
struct OtherAction {
  std::string name;
};
using LinkAction = std::variant<UriAction, GoToAction, GoToRAction, OtherAction>;

struct TextField {};
struct CheckboxField {
  bool is_on = false;
};
struct PushButtonField {
  std::optional<std::string> appearance_state;
};
struct RadioButtonField {};
struct ChoiceField {
  std::vector<std::string> options;
  std::optional<std::string> selected;
};
struct SignatureField {};
using FieldKind = std::variant<TextField, CheckboxField, PushButtonField, RadioButtonField, ChoiceField, SignatureField>;

struct Annotation {
  std::string annotation_type = "Unknown";
  AnnotationSubtype subtype = AnnotationSubtype::kUnrecognized;
  std::optional<std::string> subtype_name;
  std::optional<std::string> contents;
  std::optional<std::array<double, 4>> rect;
  std::optional<std::string> title;
  std::optional<std::string> creation_date;
  std::optional<std::string> modification_date;
  std::optional<std::string> subject;
  std::uint32_t flags = 0;
  std::optional<std::vector<double>> color;
  std::optional<double> opacity;
  std::optional<std::array<double, 3>> border;
  std::optional<std::vector<double>> interior_color;
  std::optional<std::vector<std::array<double, 8>>> quad_points;
  std::optional<Destination> destination;
  std::optional<LinkAction> action;
  std::optional<std::string> field_type;
  std::optional<std::uint32_t> field_flags;
  std::optional<std::string> field_name;
  std::optional<std::string> field_value;
  std::optional<std::string> default_value;
  std::optional<std::vector<std::string>> options;
  std::optional<std::string> appearance_state;
  std::optional<FieldKind> field_kind;
  PdfDictionary dictionary;
};

// A text entry of an annotation, decoded with kTextValueReading.
struct AnnotationText {
  enum class State : std::uint8_t { kAbsent, kText, kUndecodable };
  State state = State::kAbsent;  // absent: missing, no string, or unloadable
  std::string text;              // kText only; not trimmed
  friend bool operator==(const AnnotationText&, const AnnotationText&) = default;
};

// /F bit 2: the annotation is never shown nor printed.
inline constexpr std::uint32_t kAnnotationHiddenFlag = 2;

// One entry of a page's /Annots array as plain values.
struct PageAnnotation {
  std::uint64_t page = 0;
  std::size_t position = 0;  // in the /Annots array
  // False for a reference met before on the page, an entry that cannot be
  // loaded, or one that is no dictionary or an empty one; nothing else is set.
  bool usable = false;
  AnnotationSubtype kind = AnnotationSubtype::kUnrecognized;
  std::optional<std::array<double, 4>> rect;
  std::uint32_t flags = 0;  // /F, its low 32 bits
  // Hidden annotations (kAnnotationHiddenFlag), links and pop-ups carry no
  // texts. Others: /Contents; widgets instead their field's /V and /T, each
  // from the nearest field ancestor having it (at most kMaxWidgetParents up
  // /Parent, absent at a loop or an unloadable parent), and whether the
  // field is a text field (/FT /Tx) whose /Ff has the password bit.
  AnnotationText contents;
  AnnotationText field_value;
  AnnotationText field_name;
  bool password_field = false;
};

struct PageAnnotations {
  std::vector<PageAnnotation> entries;
  bool more = false;  // entries past `max_entries` were left unread
};

// The first `max_entries` entries of the page's /Annots (resolved; no array
// gives no entries), in array order. None when the page cannot be loaded or
// has no /Annots entry. Never fails.
std::optional<PageAnnotations> read_page_annotations(PdfDocument& doc, std::uint64_t page_index,
                                                     std::uint64_t max_entries);

// The dictionary of the entry at `position` of the page's /Annots, for
// readers above this layer (appearance streams).
PdfResult<PdfObject> page_annotation_object(PdfDocument& doc, std::uint64_t page_index, std::size_t position);

// Fails only when the object cannot be loaded or is not a dictionary; every
// other defect leaves its field empty. Texts decode as PDF text strings.
PdfResult<Annotation> read_annotation(PdfDocument& doc, std::uint32_t n, std::uint16_t g);
PdfResult<LinkAction> parse_link_action(PdfDocument& doc, const PdfObject& value);
// Reference chains are bounded: a ring fails with CircularReference.
PdfResult<Destination> resolve_goto_destination(PdfDocument& doc, const PdfObject& value);

}  // namespace vostrel::pdf
