// The HWPX parse: the header's faces, character and paragraph properties and
// numbering, the manifest's metadata and items, and each section part read
// as a stream of XML events into the model, one frame per open element.

#include <algorithm>
#include <charconv>
#include <memory>
#include <unordered_map>

#include "container/xml/reader.h"
#include "container/zip/archive.h"
#include "extractor/hwp/hwpx_package.h"
#include "extractor/hwp/reader.h"
#include "extractor/hwp/reader_common.h"
#include "util/utf8.h"

namespace vostrel::hwp {

namespace {

constexpr std::string_view kHeaderName = "Contents/header.xml";
constexpr std::string_view kManifestName = "Contents/content.hpf";
constexpr std::string_view kBinDataPrefix = "BinData/";
// Elements nested deeper than this make a section unreadable; the document
// probe refuses such parts already, so this only guards direct callers.
constexpr size_t kMaxElementDepth = 128;

using Attributes = std::vector<std::pair<std::string_view, std::string>>;

// Every attribute of a start tag, by local name, unescaped. False when one
// is malformed or holds an unknown reference.
bool read_attributes(const xml::Event& event, Attributes& out) {
  // The list is reused from tag to tag, so it must be emptied before each fill.
  out.clear();
  auto it = event.attributes(true);
  while (auto attr = it.next()) {
    if (!attr->ok()) return false;
    const std::string_view raw = (*attr)->value;
    std::string value;
    // Most work is avoided for plain values: unescaping runs just when an ampersand is present.
    if (raw.find('&') != std::string_view::npos) {
      auto unescaped = xml::unescape(raw);
      if (!unescaped.ok()) return false;
      value = std::move(*unescaped);
    } else {
      value.assign(raw);
    }
    // Keys are views while values are copies, so use the list before the reader moves on to
    // another event.
    out.emplace_back(xml::local_name((*attr)->key), std::move(value));
  }
  return true;
}

// The first match wins when two attributes share a local name. The pointer reaches into the list
// and is good until the list is filled again.
const std::string* find_attribute(const Attributes& attrs, std::string_view name) {
  for (const auto& [key, value] : attrs)
    if (key == name) return &value;
  return nullptr;
}

// Accepts a value just when the whole of it is a decimal number that fits 32 bits. "12" gives 12,
// while "", "12px", "-1" and "4294967296" all give nothing, which leaves the caller to pick its
// default.
std::optional<uint32_t> u32_attribute(const Attributes& attrs, std::string_view name) {
  const std::string* v = find_attribute(attrs, name);
  if (v == nullptr || v->empty()) return std::nullopt;
  uint32_t n = 0;
  auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
  if (ec != std::errc() || end != v->data() + v->size()) return std::nullopt;
  return n;
}

NumberKind number_kind(std::string_view name) {
  static constexpr std::pair<std::string_view, NumberKind> kKinds[] = {
      {"DIGIT", NumberKind::kDigit},
      {"CIRCLED_DIGIT", NumberKind::kCircledDigit},
      {"ROMAN_CAPITAL", NumberKind::kRomanCapital},
      {"ROMAN_SMALL", NumberKind::kRomanSmall},
      {"LATIN_CAPITAL", NumberKind::kLatinCapital},
      {"LATIN_SMALL", NumberKind::kLatinSmall},
      {"CIRCLED_LATIN_CAPITAL", NumberKind::kCircledLatinCapital},
      {"CIRCLED_LATIN_SMALL", NumberKind::kCircledLatinSmall},
      {"HANGUL_SYLLABLE", NumberKind::kHangulSyllable},
      {"CIRCLED_HANGUL_SYLLABLE", NumberKind::kCircledHangulSyllable},
      {"HANGUL_JAMO", NumberKind::kHangulJamo},
      {"CIRCLED_HANGUL_JAMO", NumberKind::kCircledHangulJamo},
      {"IDEOGRAPH", NumberKind::kIdeograph},
  };
  for (const auto& [text, kind] : kKinds)
    if (text == name) return kind;
  // An unknown or misspelled format still gets a number, written in plain digits.
  return NumberKind::kDigit;
}

// --- Header -----------------------------------------------------------------

struct CharProperty {
  // Indexed by the slots of font_slot; each entry is a font id to look up in Header::fonts under
  // the same slot. Empty means no usable reference was given.
  std::array<std::optional<uint32_t>, 7> fonts;
  std::optional<float> size;
};

enum class Heading : uint8_t { kNone, kOutline, kNumber, kBullet };

// What a paragraph property says about headings and lists. id_ref is looked up in Header::bullets
// or Header::numberings according to the heading kind, and an outline does not use it. level
// counts from 0 and is held to 6 at most.
struct ParaProperty {
  Heading heading = Heading::kNone;
  uint32_t id_ref = 0;
  uint8_t level = 0;
};

// Lookup tables filled once from the header part and read by the section readers. Character and
// paragraph properties are keyed by the id text exactly as written, whereas fonts, numberings and
// bullets are keyed by number, so "01" and "1" are different character ids but the same font id.
struct Header {
  std::array<std::unordered_map<uint32_t, std::string>, 7> fonts;
  std::unordered_map<std::string, CharProperty> chars;
  std::unordered_map<std::string, ParaProperty> paras;
  std::unordered_map<uint32_t, NumberingDef> numberings;
  std::unordered_map<uint32_t, std::string> bullets;
};

// The slot order must match kSlotAttributes in parse_header, because a fontRef attribute at
// position i is looked up in the font table of slot i. An unknown language gives -1, and the fonts
// listed under it are ignored.
int font_slot(std::string_view lang) {
  static constexpr std::string_view kLangs[] = {"HANGUL", "LATIN", "HANJA", "JAPANESE", "OTHER", "SYMBOL", "USER"};
  for (size_t i = 0; i < 7; ++i)
    if (kLangs[i] == lang) return static_cast<int>(i);
  return -1;
}

// Reads what it can; malformed XML ends the reading with what came before.
Header parse_header(std::string_view text) {
  static constexpr std::string_view kSlotAttributes[] = {"hangul", "latin", "hanja", "japanese",
                                                         "other",  "symbol", "user"};
  Header header;
  xml::ReaderOptions options;
  options.skip_bom = true;
  xml::Reader reader(text, options);
  Attributes attrs;
  // Slot of the open fontface, or -1 when there is none to file fonts under.
  int slot = -1;
  // These pointers aim at values inside the header's unordered maps, which stay in place when more
  // keys are inserted.
  CharProperty* current_char = nullptr;
  ParaProperty* current_para = nullptr;
  bool para_heading_seen = false;
  NumberingDef* current_numbering = nullptr;
  // The paragraph head level whose text is being read, or -1.
  int head_level = -1;
  for (;;) {
    auto event = reader.next();
    if (!event.ok() || event->kind == xml::EventKind::kEof) break;
    const xml::EventKind kind = event->kind;
    // A head's format text can arrive as several text and reference events, so each piece is
    // appended to the level's format.
    if (kind == xml::EventKind::kText && current_numbering && head_level >= 0) {
      current_numbering->formats[static_cast<size_t>(head_level)] += event->raw;
      continue;
    }
    if (kind == xml::EventKind::kGeneralRef && current_numbering && head_level >= 0) {
      // A reference that cannot be resolved is dropped, and the rest of the format is kept.
      if (auto ch = xml::resolve_reference(event->raw)) current_numbering->formats[static_cast<size_t>(head_level)] += *ch;
      continue;
    }
    if (kind == xml::EventKind::kEnd) {
      const std::string_view local = xml::local_name(event->name());
      // Each closing tag ends the state its start tag opened, so later elements cannot write into
      // a finished property.
      if (local == "paraHead") head_level = -1;
      if (local == "numbering") current_numbering = nullptr;
      if (local == "charPr") current_char = nullptr;
      if (local == "paraPr") current_para = nullptr;
      if (local == "fontface") slot = -1;
      continue;
    }
    if (kind != xml::EventKind::kStart && kind != xml::EventKind::kEmpty) continue;
    const std::string_view local = xml::local_name(event->name());
    // A malformed attribute costs the header this one element; reading goes on with the next
    // event.
    if (!read_attributes(*event, attrs)) continue;
    const bool empty = kind == xml::EventKind::kEmpty;
    if (local == "fontface") {
      const std::string* lang = find_attribute(attrs, "lang");
      slot = lang ? font_slot(*lang) : -1;
      // A self-closed element has no end tag to reset the slot, so that happens here.
      if (empty) slot = -1;
    } else if (local == "font" && slot >= 0) {
      const auto id = u32_attribute(attrs, "id");
      const std::string* face = find_attribute(attrs, "face");
      // The first face wins when an id repeats within one slot.
      if (id && face) header.fonts[static_cast<size_t>(slot)].emplace(*id, *face);
    } else if (local == "charPr") {
      const std::string* id = find_attribute(attrs, "id");
      if (!id) continue;
      // A repeated id continues the existing entry, so a later height replaces the earlier one.
      CharProperty& cp = header.chars[*id];
      // Heights count hundredths: 1000 becomes 10.0. Zero, absent or unparsable heights leave the
      // size unset.
      if (const auto height = u32_attribute(attrs, "height"); height && *height > 0)
        cp.size = static_cast<float>(*height) / 100.0f;
      current_char = empty ? nullptr : &cp;
    } else if (local == "fontRef" && current_char) {
      // Overwrites all seven slots, so an attribute missing from this element clears what an
      // earlier fontRef of the same property had set.
      for (size_t i = 0; i < 7; ++i) current_char->fonts[i] = u32_attribute(attrs, kSlotAttributes[i]);
    } else if (local == "paraPr") {
      const std::string* id = find_attribute(attrs, "id");
      if (!id) continue;
      current_para = empty ? nullptr : &header.paras[*id];
      para_heading_seen = false;
    } else if (local == "heading" && current_para && !para_heading_seen) {
      para_heading_seen = true;
      const std::string* type = find_attribute(attrs, "type");
      if (type) {
        if (*type == "OUTLINE") current_para->heading = Heading::kOutline;
        if (*type == "NUMBER") current_para->heading = Heading::kNumber;
        if (*type == "BULLET") current_para->heading = Heading::kBullet;
      }
      current_para->id_ref = u32_attribute(attrs, "idRef").value_or(0);
      // Clamped to 6 because numbering tables have seven levels, 0 to 6. A level of 9 becomes 6,
      // and a missing one becomes 0.
      current_para->level = static_cast<uint8_t>(std::min<uint32_t>(u32_attribute(attrs, "level").value_or(0), 6));
    } else if (local == "numbering") {
      const auto id = u32_attribute(attrs, "id");
      if (!id) continue;
      current_numbering = empty ? nullptr : &header.numberings[*id];
    } else if (local == "paraHead" && current_numbering) {
      // Levels count from 1 here but from 0 in paragraph headings, so level 1 fills index 0 and
      // level 7 index 6. Others are skipped before they can index outside the arrays, and their
      // text is ignored because head_level stays at -1.
      const uint32_t level = u32_attribute(attrs, "level").value_or(1);
      if (level < 1 || level > 7) continue;
      const size_t at = level - 1;
      current_numbering->starts[at] = u32_attribute(attrs, "start").value_or(1);
      if (const std::string* format = find_attribute(attrs, "numFormat"))
        current_numbering->kinds[at] = number_kind(*format);
      // Text is appended piece by piece, so a repeated level must start from an empty format or
      // the two would run together.
      current_numbering->formats[at].clear();
      // A self-closed head brings no text and no end tag, so it must not start collecting.
      if (!empty) head_level = static_cast<int>(at);
    } else if (local == "bullet") {
      const auto id = u32_attribute(attrs, "id");
      const std::string* ch = find_attribute(attrs, "char");
      // A bullet without a character is stored as an empty marker, and a repeated id takes the
      // later one.
      if (id) header.bullets[*id] = ch ? *ch : std::string();
    }
  }
  return header;
}

// --- Manifest ---------------------------------------------------------------

struct Manifest {
  std::optional<std::string> title, author, created;
  std::unordered_map<std::string, std::string> hrefs;  // item id -> href
};

// Reads metadata and the item table in one pass. Text goes to whichever buffer is being collected
// and is stored when the closing tag arrives. XML errors end the pass and keep what was complete
// by then.
Manifest parse_manifest(std::string_view text) {
  Manifest manifest;
  xml::ReaderOptions options;
  options.skip_bom = true;
  xml::Reader reader(text, options);
  Attributes attrs;
  // Points at title_text or meta_text while one of them is open, otherwise null, which drops
  // character data between elements.
  std::string* collecting = nullptr;
  std::string meta_text;
  std::optional<std::string> meta_name;
  std::string title_text;
  bool in_title = false;
  for (;;) {
    auto event = reader.next();
    if (!event.ok() || event->kind == xml::EventKind::kEof) break;
    const xml::EventKind kind = event->kind;
    if (kind == xml::EventKind::kText || kind == xml::EventKind::kCData) {
      if (collecting) *collecting += event->raw;
      continue;
    }
    if (kind == xml::EventKind::kGeneralRef) {
      if (collecting)
        if (auto ch = xml::resolve_reference(event->raw)) *collecting += *ch;
      continue;
    }
    const std::string_view local =
        (kind == xml::EventKind::kStart || kind == xml::EventKind::kEmpty || kind == xml::EventKind::kEnd)
            ? xml::local_name(event->name())
            : std::string_view();
    if (kind == xml::EventKind::kEnd) {
      if (local == "title" && in_title) {
        // The first title stays; later ones are read and discarded. Author and creation date
        // follow the same rule.
        if (!manifest.title) manifest.title = title_text;
        in_title = false;
        collecting = nullptr;
      } else if (local == "meta" && meta_name) {
        // The names are compared exactly, including case, and an unrecognised name is collected
        // and then dropped.
        if (*meta_name == "creator" && !manifest.author) manifest.author = meta_text;
        if (*meta_name == "CreatedDate" && !manifest.created) manifest.created = meta_text;
        meta_name.reset();
        collecting = nullptr;
      }
      continue;
    }
    if (kind != xml::EventKind::kStart && kind != xml::EventKind::kEmpty) continue;
    if (!read_attributes(*event, attrs)) continue;
    // A self-closed title is passed over: without an end tag it would leave the collector pointing
    // at its buffer.
    if (local == "title" && kind == xml::EventKind::kStart) {
      in_title = true;
      title_text.clear();
      collecting = &title_text;
    } else if (local == "meta" && kind == xml::EventKind::kStart) {
      if (const std::string* name = find_attribute(attrs, "name")) {
        meta_name = *name;
        meta_text.clear();
        collecting = &meta_text;
      }
    } else if (local == "item") {
      const std::string* id = find_attribute(attrs, "id");
      const std::string* href = find_attribute(attrs, "href");
      // When an item id repeats, the last href wins.
      if (id && href) manifest.hrefs[*id] = *href;
    }
  }
  return manifest;
}

// --- Sections ---------------------------------------------------------------

enum class FrameKind : uint8_t {
  kOther,
  kSkip,       // a subtree whose content is not text (section properties, line layout)
  kContainer,  // a paragraph list's owner: cell, note, text box, caption
  kParagraph,
  kRun,
  kText,
  kCollector,  // gathers character data (see Collects)
  kTable,
  kRow,
  kPicture,
  kEquation,
  kField,
  kSwitch,
};

// Decides where a container's blocks go when it closes: into the table row, the section's header
// or footer, a footnote reference, or the paragraph's deferred blocks. kSection marks the root
// frame.
enum class ContainerKind : uint8_t { kSection, kCell, kHeader, kFooter, kNote, kDeferred };

// Says which part of an enclosing frame receives the gathered text: the picture's description, the
// equation's script or a field parameter.
enum class Collects : uint8_t { kDescription, kScript, kParameter };

// State of one open element. All kinds share this struct and each uses just its own fields.
// param_name has two uses: on a field frame it holds "HYPERLINK" to mark a link, and on a
// parameter collector it holds the parameter's name.
struct Frame {
  FrameKind kind = FrameKind::kOther;
  ContainerKind container = ContainerKind::kSection;
  Collects collects = Collects::kDescription;
  std::vector<ContentBlock> blocks;
  std::unique_ptr<ParagraphBuilder> builder;
  RunStyle style;
  Table table;
  Cell cell;
  ImageRef image;
  bool has_image = false;
  Equation equation;
  std::string text;
  std::string param_name;
  std::optional<std::string> link_target;
  std::string field_id;
  bool switch_case_seen = false;
};

// Turns one section's XML into blocks with a stack of frames. A start tag pushes one frame and an
// end tag pops it, handing its result to a frame further out. Use one instance per section,
// because read moves the root's blocks away. The budget and numbering belong to the caller and
// carry over from section to section.
class SectionReader {
 public:
  SectionReader(const Header& header, const Manifest& manifest, ItemBudget& budget, NumberingState& numbering,
                Section& section)
      : header_(header), manifest_(manifest), budget_(budget), numbering_(numbering), section_(section) {
    // The root frame stands for the section itself. It stays at the bottom of the stack for the
    // whole read, so a search for a container has somewhere to end.
    auto root = std::make_unique<Frame>();
    root->kind = FrameKind::kContainer;
    root->container = ContainerKind::kSection;
    frames_.push_back(std::move(root));
  }

  ReaderResult<void> read(std::string_view text) {
    xml::ReaderOptions options;
    options.skip_bom = true;
    xml::Reader reader(text, options);
    for (;;) {
      auto event = reader.next();
      if (!event.ok())
        return reader_error(ReaderErrorKind::kXml,
                            event.error().message + " at byte " + std::to_string(event.error().position));
      switch (event->kind) {
        case xml::EventKind::kEof:
          // Just the root may remain at the end of the input; more frames mean that some element
          // was left open, and the section is refused.
          if (frames_.size() != 1) return reader_error(ReaderErrorKind::kXml, "unclosed element at the end");
          section_.blocks = std::move(frames_[0]->blocks);
          return {};
        case xml::EventKind::kStart:
        case xml::EventKind::kEmpty: {
          if (!read_attributes(*event, attrs_)) return reader_error(ReaderErrorKind::kXml, "malformed attribute");
          VOSTREL_TRY(start(xml::local_name(event->name())));
          // A self-closed element brings no end event, so it is closed at once and takes the same
          // path as an element with an end tag.
          if (event->kind == xml::EventKind::kEmpty) VOSTREL_TRY(end());
          break;
        }
        case xml::EventKind::kEnd:
          // Keeps the root from being popped by a stray end tag.
          if (frames_.size() <= 1) return reader_error(ReaderErrorKind::kXml, "end tag without an open element");
          VOSTREL_TRY(end());
          break;
        case xml::EventKind::kText:
        case xml::EventKind::kCData:
          character_data(event->raw);
          break;
        case xml::EventKind::kGeneralRef: {
          auto ch = xml::resolve_reference(event->raw);
          // An unknown reference fails the whole section, whereas the header and manifest readers
          // skip it.
          if (!ch) return reader_error(ReaderErrorKind::kXml, "unknown reference &" + std::string(event->raw) + ";");
          character_data(*ch);
          break;
        }
        default:
          break;
      }
    }
  }

 private:
  Frame& top() { return *frames_.back(); }

  Frame* nearest(FrameKind kind) {
    for (size_t i = frames_.size(); i-- > 0;)
      if (frames_[i]->kind == kind) return frames_[i].get();
    return nullptr;
  }

  // The innermost open paragraph list, which receives blocks that have no paragraph to go to.
  Frame& container() {
    for (size_t i = frames_.size(); i-- > 0;)
      if (frames_[i]->kind == FrameKind::kContainer) return *frames_[i];
    return *frames_[0];
  }

  // The paragraph an object belongs to: the innermost open one, unless a
  // paragraph list was opened inside it since.
  ParagraphBuilder* paragraph() {
    for (size_t i = frames_.size(); i-- > 0;) {
      if (frames_[i]->kind == FrameKind::kParagraph) return frames_[i]->builder.get();
      // Stopping here keeps an object that sits directly in a cell or text box from landing in the
      // paragraph around the table or shape.
      if (frames_[i]->kind == FrameKind::kContainer) return nullptr;
    }
    return nullptr;
  }

  // Gives character data to the nearest text or collector frame, looking through plain frames:
  // text in an unknown element inside "t" still counts. Any other frame met first, such as a run,
  // row or skipped subtree, discards the data, which also keeps the white space between tags out
  // of the result.
  void character_data(std::string_view data) {
    for (size_t i = frames_.size(); i-- > 0;) {
      Frame& f = *frames_[i];
      if (f.kind == FrameKind::kText) {
        // Text within a tracked deletion is dropped even though its run and paragraph are read
        // normally.
        if (open_deletions_ > 0) return;
        if (ParagraphBuilder* p = paragraph()) p->text(data, run_style());
        return;
      }
      if (f.kind == FrameKind::kCollector) {
        f.text += data;
        return;
      }
      if (f.kind != FrameKind::kOther) return;
    }
  }

  RunStyle run_style() {
    for (size_t i = frames_.size(); i-- > 0;) {
      if (frames_[i]->kind == FrameKind::kRun) return frames_[i]->style;
      // The search ends at the paragraph, so text outside a run in a table cell does not take the
      // style of the run that holds the table.
      if (frames_[i]->kind == FrameKind::kParagraph) break;
    }
    return RunStyle{};
  }

  RunStyle style_of(const std::string* id) {
    RunStyle style;
    if (id == nullptr) return style;
    auto it = header_.chars.find(*id);
    if (it == header_.chars.end()) return style;
    // The textual id is hashed into a number; the mask clears the top bit, so the result is never
    // negative.
    style.id = static_cast<int64_t>(std::hash<std::string>{}(*id) & 0x7FFFFFFFFFFFFFFF);
    for (size_t slot = 0; slot < 7; ++slot) {
      if (!it->second.fonts[slot]) continue;
      auto face = header_.fonts[slot].find(*it->second.fonts[slot]);
      // Points at the header's own string, so the header must outlive the use of this style. A
      // font id with no entry leaves the slot as it was.
      if (face != header_.fonts[slot].end()) style.faces[slot] = &face->second;
    }
    style.size = it->second.size;
    return style;
  }

  ReaderResult<void> push(std::unique_ptr<Frame> frame) {
    // The root counts in the size, so 128 open elements fit and the next one fails: at that push
    // the stack already holds 129 frames.
    if (frames_.size() > kMaxElementDepth)
      return reader_error(ReaderErrorKind::kXml, "elements nested deeper than " + std::to_string(kMaxElementDepth));
    // Counts the skip frames on the stack; end takes one off for each that closes, and the two
    // must stay paired.
    if (frame->kind == FrameKind::kSkip) ++skipping_;
    frames_.push_back(std::move(frame));
    return {};
  }

  std::unique_ptr<Frame> collector(Collects what) {
    auto f = frame(FrameKind::kCollector);
    f->collects = what;
    return f;
  }

  std::unique_ptr<Frame> frame(FrameKind kind) {
    auto f = std::make_unique<Frame>();
    f->kind = kind;
    return f;
  }

  ReaderResult<void> start(std::string_view name) {
    // Everything below a skipped element is skipped as well, before its name is looked at.
    // Paragraphs there cost no budget and advance no list number.
    if (skipping_ > 0) return push(frame(FrameKind::kSkip));
    if (name == "p") {
      // Each paragraph takes one unit of the shared item budget, and each cell does too. An
      // exhausted budget stops the read.
      VOSTREL_TRY(budget_.take());
      auto f = frame(FrameKind::kParagraph);
      uint8_t heading = 0;
      std::optional<ListMarker> marker;
      if (const std::string* id = find_attribute(attrs_, "paraPrIDRef")) {
        auto it = header_.paras.find(*id);
        if (it != header_.paras.end()) paragraph_head(it->second, heading, marker);
      }
      // The container is looked up before this frame is pushed, so the builder gets the block list
      // of the surrounding cell, note or section.
      f->builder = std::make_unique<ParagraphBuilder>(container().blocks, heading, std::move(marker));
      return push(std::move(f));
    }
    if (name == "run") {
      auto f = frame(FrameKind::kRun);
      f->style = style_of(find_attribute(attrs_, "charPrIDRef"));
      return push(std::move(f));
    }
    // The main text of a ruby annotation reads as ordinary text; its ruby does not.
    if (name == "t" || name == "mainText") return push(frame(FrameKind::kText));
    if (name == "deleteBegin") {
      // A counter and not a flag: with two deletions open, the first end mark still leaves the
      // text hidden.
      ++open_deletions_;
      return push(frame(FrameKind::kOther));
    }
    if (name == "deleteEnd") {
      // An end mark without a beginning is ignored, so the count cannot wrap below zero.
      if (open_deletions_ > 0) --open_deletions_;
      return push(frame(FrameKind::kOther));
    }
    if (name == "lineBreak" || name == "tab" || name == "nbSpace" || name == "fwSpace" || name == "hyphen") {
      // The mark has to be a direct child of the text element and outside any deletion; elsewhere
      // it adds nothing.
      if (open_deletions_ == 0 && nearest(FrameKind::kText) == &top()) {
        if (ParagraphBuilder* p = paragraph()) {
          if (name == "lineBreak") {
            p->line_break();
          } else {
            // The no-break and the fixed-width space both become an ordinary space, so "a",
            // nbSpace, "b" reads "a b".
            p->text(name == "tab" ? "\t" : name == "hyphen" ? "-" : " ", run_style());
          }
        }
      }
      return push(frame(FrameKind::kOther));
    }
    if (name == "secPr" || name == "linesegarray") return push(frame(FrameKind::kSkip));
    if (name == "tbl") return push(frame(FrameKind::kTable));
    if (name == "tr") {
      // The row is added when it opens, because closing cells go into the table's last row. The
      // nearest table is the innermost one, so a nested table's rows stay its own.
      if (Frame* t = nearest(FrameKind::kTable)) t->table.rows.emplace_back();
      return push(frame(FrameKind::kRow));
    }
    if (name == "tc") {
      VOSTREL_TRY(budget_.take());
      auto f = frame(FrameKind::kContainer);
      f->container = ContainerKind::kCell;
      return push(std::move(f));
    }
    if (name == "cellAddr" || name == "cellSpan") {
      // Looks for the owning cell through plain frames alone. Meeting a paragraph or table first
      // ends the search, so an element deeper in the cell's content cannot change its address or
      // span.
      for (size_t i = frames_.size(); i-- > 0;) {
        Frame& f = *frames_[i];
        if (f.kind == FrameKind::kContainer && f.container == ContainerKind::kCell) {
          if (name == "cellAddr") {
            f.cell.row = u32_attribute(attrs_, "rowAddr");
            f.cell.col = u32_attribute(attrs_, "colAddr");
          } else {
            // Spans are at least 1: a missing, malformed or zero value becomes 1.
            f.cell.row_span = std::max<uint32_t>(u32_attribute(attrs_, "rowSpan").value_or(1), 1);
            f.cell.col_span = std::max<uint32_t>(u32_attribute(attrs_, "colSpan").value_or(1), 1);
          }
          break;
        }
        if (f.kind != FrameKind::kOther) break;
      }
      return push(frame(FrameKind::kOther));
    }
    if (name == "header" || name == "footer" || name == "footNote" || name == "endNote") {
      auto f = frame(FrameKind::kContainer);
      f->container = name == "header"   ? ContainerKind::kHeader
                     : name == "footer" ? ContainerKind::kFooter
                                        : ContainerKind::kNote;
      return push(std::move(f));
    }
    if (name == "drawText" || name == "caption") {
      auto f = frame(FrameKind::kContainer);
      // Text boxes and captions can open in the middle of a paragraph, so their blocks are
      // gathered apart and handed over when the element closes.
      f->container = ContainerKind::kDeferred;
      return push(std::move(f));
    }
    if (name == "pic") return push(frame(FrameKind::kPicture));
    if (name == "img") {
      Frame* pic = nearest(FrameKind::kPicture);
      const std::string* ref = find_attribute(attrs_, "binaryItemIDRef");
      // The first image reference of a picture wins.
      if (pic && ref && !pic->has_image) {
        pic->has_image = true;
        pic->image.ref = *ref;
        // The item id serves as the file name until the manifest gives a better one: an href of
        // "BinData/image1.png" turns it into "image1.png". An href without a slash is taken whole.
        pic->image.file_name = *ref;
        auto href = manifest_.hrefs.find(*ref);
        if (href != manifest_.hrefs.end()) {
          const size_t slash = href->second.find_last_of('/');
          pic->image.file_name = slash == std::string::npos ? href->second : href->second.substr(slash + 1);
        }
      }
      return push(frame(FrameKind::kOther));
    }
    // Outside a picture the comment has no owner, so it falls through to a plain frame and its
    // text is not collected here.
    if (name == "shapeComment" && nearest(FrameKind::kPicture)) return push(collector(Collects::kDescription));
    if (name == "equation") {
      auto f = frame(FrameKind::kEquation);
      if (const std::string* version = find_attribute(attrs_, "version"); version && !version->empty())
        f->equation.version = *version;
      return push(std::move(f));
    }
    if (name == "script" && nearest(FrameKind::kEquation)) return push(collector(Collects::kScript));
    if (name == "fieldBegin") {
      auto f = frame(FrameKind::kField);
      const std::string* type = find_attribute(attrs_, "type");
      // Other field types keep an empty marker and add nothing when they close, though the text
      // between their marks is read as usual.
      if (type && *type == "HYPERLINK") f->param_name = "HYPERLINK";
      if (const std::string* id = find_attribute(attrs_, "id")) f->field_id = *id;
      return push(std::move(f));
    }
    if (name == "stringParam" && nearest(FrameKind::kField)) {
      auto f = collector(Collects::kParameter);
      if (const std::string* n = find_attribute(attrs_, "name")) f->param_name = *n;
      return push(std::move(f));
    }
    if (name == "fieldEnd") {
      const std::string* begin = find_attribute(attrs_, "beginIDRef");
      // An end mark that names no beginning closes whichever link is open; one that names a
      // different field, such as a bookmark inside the link, leaves it open.
      if (open_link_ && (begin == nullptr || *begin == *open_link_)) {
        if (ParagraphBuilder* p = paragraph()) p->end_link();
        // The link is forgotten even when no paragraph is open to receive its end.
        open_link_.reset();
      }
      return push(frame(FrameKind::kOther));
    }
    if (name == "switch") return push(frame(FrameKind::kSwitch));
    if (name == "case" || name == "default") {
      Frame& parent = top();
      if (parent.kind == FrameKind::kSwitch) {
        // Branches of a switch are alternatives for the same content, so the first is read and the
        // others are skipped; reading them all would repeat the content.
        if (parent.switch_case_seen) return push(frame(FrameKind::kSkip));
        parent.switch_case_seen = true;
      }
      return push(frame(FrameKind::kOther));
    }
    return push(frame(FrameKind::kOther));
  }

  // Turns a paragraph property into either a heading level or a list marker. With no heading kind
  // both outputs stay untouched, which means ordinary text.
  void paragraph_head(const ParaProperty& pp, uint8_t& heading, std::optional<ListMarker>& marker) {
    if (pp.heading == Heading::kOutline) {
      // Levels 0 to 6 become headings 1 to 7, since 0 means no heading.
      heading = static_cast<uint8_t>(pp.level + 1);
    } else if (pp.heading == Heading::kBullet) {
      auto it = header_.bullets.find(pp.id_ref);
      marker = ListMarker{ListKind::kBullet, it == header_.bullets.end() ? std::string() : it->second, pp.level};
    } else if (pp.heading == Heading::kNumber) {
      // A numbering id with no definition still counts, using the default formats.
      static const NumberingDef kDefault;
      auto it = header_.numberings.find(pp.id_ref);
      const NumberingDef& def = it == header_.numberings.end() ? kDefault : it->second;
      // Asking for the next number advances the count, so this must run once per paragraph and in
      // reading order.
      marker = ListMarker{ListKind::kNumber, numbering_.next(pp.id_ref, pp.level, def), pp.level};
    }
  }

  ReaderResult<void> end() {
    // The frame leaves the stack before its result is placed, so the searches below find its
    // surroundings and not the frame itself.
    std::unique_ptr<Frame> f = std::move(frames_.back());
    frames_.pop_back();
    if (f->kind == FrameKind::kSkip) --skipping_;
    switch (f->kind) {
      case FrameKind::kParagraph:
        f->builder->finish();
        break;
      case FrameKind::kTable: {
        // The closing table is already off the stack, hence the start at 1. A table in a cell of
        // one outer table gets depth 2.
        size_t depth = 1;
        for (const auto& g : frames_)
          if (g->kind == FrameKind::kTable) ++depth;
        ParagraphBuilder* p = paragraph();
        // Beyond the nesting limit the table is broken into blocks, so its content is kept without
        // another table level.
        if (depth > kMaxTableNesting) {
          std::vector<ContentBlock> blocks = table_as_blocks(std::move(f->table));
          if (p) {
            p->defer(std::move(blocks));
          } else {
            for (ContentBlock& b : blocks) container().blocks.push_back(std::move(b));
          }
        } else if (p) {
          p->table(std::move(f->table));
        } else {
          container().blocks.emplace_back(std::move(f->table));
        }
        break;
      }
      case FrameKind::kContainer:
        close_container(*f);
        break;
      case FrameKind::kPicture:
        // A picture frame that never met an image reference leaves no item behind.
        if (f->has_image)
          if (ParagraphBuilder* p = paragraph()) p->item(std::move(f->image));
        break;
      case FrameKind::kCollector:
        if (f->collects == Collects::kDescription) {
          Frame* pic = nearest(FrameKind::kPicture);
          if (pic && !f->text.empty()) pic->image.description = std::move(f->text);
        } else if (f->collects == Collects::kScript) {
          // Appended, so an equation with several script elements keeps them all in order.
          if (Frame* eq = nearest(FrameKind::kEquation)) eq->equation.script += f->text;
        } else if (Frame* field = nearest(FrameKind::kField)) {
          // "Command" takes priority in either order: it replaces a target taken from "Path",
          // while "Path" is used just when nothing is set yet.
          if (f->param_name == "Command" || (f->param_name == "Path" && !field->link_target))
            field->link_target = std::move(f->text);
        }
        break;
      case FrameKind::kEquation:
        if (ParagraphBuilder* p = paragraph()) p->item(std::move(f->equation));
        break;
      case FrameKind::kField:
        // The link starts when fieldBegin closes, not when it opens, because the parameters
        // holding the target are its children. The linked text follows after that, up to fieldEnd.
        if (f->param_name == "HYPERLINK") {
          if (ParagraphBuilder* p = paragraph()) {
            std::optional<std::string> target;
            if (f->link_target) target = link_target(*f->link_target);
            p->begin_link(std::move(target));
            open_link_ = f->field_id;
          }
        }
        break;
      default:
        break;
    }
    return {};
  }

  // Command texts read "url;options" with backslash escapes, and sometimes
  // "url|bookmark"; the part before either is the target.
  static std::optional<std::string> link_target(std::string_view command) {
    std::string out;
    for (size_t i = 0; i < command.size(); ++i) {
      const char ch = command[i];
      // A backslash makes the next character literal: "a\;b;1" gives "a;b", and "page|mark" gives
      // "page". A backslash at the very end is kept as it is.
      if (ch == '\\' && i + 1 < command.size()) {
        out += command[++i];
        continue;
      }
      if (ch == ';' || ch == '|') break;
      out += ch;
    }
    // A command with nothing before its first separator yields no target at all, not an empty one.
    if (out.empty()) return std::nullopt;
    return out;
  }

  void close_container(Frame& f) {
    switch (f.container) {
      case ContainerKind::kCell: {
        // Tables nested in this cell have already closed, so the nearest open table is the one the
        // cell belongs to.
        Frame* table = nearest(FrameKind::kTable);
        if (!table) {
          // A cell outside any table: keep its text as ordinary blocks.
          for (ContentBlock& b : f.blocks) container().blocks.push_back(std::move(b));
          return;
        }
        // A cell that comes before any row gets one made for it, because back() on an empty list
        // is undefined.
        if (table->table.rows.empty()) table->table.rows.emplace_back();
        f.cell.blocks = std::move(f.blocks);
        table->table.rows.back().push_back(std::move(f.cell));
        return;
      }
      case ContainerKind::kHeader:
      case ContainerKind::kFooter: {
        // Several header elements in one section are joined in a single list, in the order they
        // close; footers work the same way.
        auto& list = f.container == ContainerKind::kHeader ? section_.header : section_.footer;
        if (!list) list.emplace();
        for (Paragraph& p : flatten_blocks(std::move(f.blocks))) list->push_back(std::move(p));
        return;
      }
      case ContainerKind::kNote:
        // A note is reduced to its plain text and attached where it stands in the paragraph.
        // Without an open paragraph it is dropped.
        if (ParagraphBuilder* p = paragraph()) p->item(FootnoteRef{paragraphs_text(flatten_blocks(std::move(f.blocks)))});
        return;
      case ContainerKind::kDeferred:
        if (ParagraphBuilder* p = paragraph()) {
          p->defer(std::move(f.blocks));
        } else {
          for (ContentBlock& b : f.blocks) container().blocks.push_back(std::move(b));
        }
        return;
      // The root frame is not closed through end, so there is nothing to place here.
      case ContainerKind::kSection:
        return;
    }
  }

  const Header& header_;
  const Manifest& manifest_;
  ItemBudget& budget_;
  NumberingState& numbering_;
  Section& section_;
  // Frames are held by pointer so that a reference to one, or to its block list, stays good when
  // the vector grows.
  std::vector<std::unique_ptr<Frame>> frames_;
  Attributes attrs_;
  // Id of the fieldBegin whose link is open, and empty when there is none. It can outlast a
  // paragraph, as the closing mark may come later.
  std::optional<std::string> open_link_;
  size_t skipping_ = 0;
  // Tracked deletions open at this point of the section: their text was
  // removed by the author and is left out (inserted text stays). The marks
  // are milestones that may cross runs and paragraphs.
  uint64_t open_deletions_ = 0;
};

}  // namespace

ReaderResult<Section> parse_hwpx_section(std::string_view xml, uint32_t index, const ParseLimits& limits) {
  // With an empty header and manifest, style and paragraph references find nothing: text has no
  // faces or sizes, there are no headings or list markers, and images are named by their item id.
  const Header header;
  const Manifest manifest;
  ItemBudget budget(limits.max_items);
  NumberingState numbering;
  Section section;
  section.index = index;
  SectionReader reader(header, manifest, budget, numbering, section);
  VOSTREL_TRY(reader.read(xml));
  return section;
}

ReaderResult<ReaderDocument> parse_hwpx(std::string_view bytes, bool load_resources, const ParseLimits& limits) {
  auto archive = open_package(bytes);
  if (!archive.ok()) return reader_error(ReaderErrorKind::kZip, archive.error().message());
  auto names = hwpx_section_names(*archive);
  if (!names.ok()) return reader_error(ReaderErrorKind::kLimit, "package manifest too large");

  ReaderDocument doc;
  Manifest manifest;
  // Metadata is optional. A manifest that cannot be used leaves title, author and date unset and
  // image names at their ids, and the sections are still read.
  if (auto text = read_member(*archive, kManifestName, kHwpxManifestLimit); text.ok() && utf8::is_valid(*text)) {
    manifest = parse_manifest(*text);
    doc.title = manifest.title;
    doc.author = manifest.author;
    doc.created = manifest.created;
  }
  Header header;
  {
    auto text = read_member(*archive, kHeaderName, limits.max_stream_bytes);
    // An oversized header ends the parse, while a missing or unreadable one just leaves the lookup
    // tables empty.
    if (!text.ok() && text.error() == MemberReadError::kTooLarge)
      return reader_error(ReaderErrorKind::kLimit, "header part too large");
    if (text.ok()) header = parse_header(*text);
  }

  // Created once for the whole document: the item limit covers all sections together, and a list
  // that runs into the next section keeps counting.
  ItemBudget budget(limits.max_items);
  NumberingState numbering;
  for (size_t i = 0; i < names->size(); ++i) {
    const std::string& name = (*names)[i];
    auto text = read_member(*archive, name, limits.max_stream_bytes);
    if (!text.ok()) {
      if (text.error() == MemberReadError::kTooLarge)
        return reader_error(ReaderErrorKind::kLimit, name + " expands past " + std::to_string(limits.max_stream_bytes));
      // A section that cannot be read is noted by name and left out, so one damaged member does
      // not lose the others.
      doc.section_errors.push_back(name + ": " + (text.error() == MemberReadError::kMissing ? "missing" : "unreadable"));
      continue;
    }
    if (!utf8::is_valid(*text)) {
      doc.section_errors.push_back(name + ": " + ReaderError{ReaderErrorKind::kEncoding, "not UTF-8", 0}.display());
      continue;
    }
    Section section;
    // The index is the place in the name list, not among the sections that succeed. If the second
    // of three fails, the results carry 0 and 2.
    section.index = static_cast<uint32_t>(i);
    SectionReader reader(header, manifest, budget, numbering, section);
    auto parsed = reader.read(*text);
    if (!parsed.ok()) {
      // Limit errors end the whole parse, because the budget is shared and the next section would
      // run into it too. Other errors cost just this section.
      if (parsed.error().kind == ReaderErrorKind::kLimit) return unexpected(std::move(parsed).error());
      doc.section_errors.push_back(name + ": " + parsed.error().display());
      continue;
    }
    doc.sections.push_back(std::move(section));
  }

  if (load_resources) {
    uint64_t total = 0;
    for (const zip::Entry& entry : archive->entries()) {
      if (!entry.raw_name.starts_with(kBinDataPrefix) || entry.is_dir()) continue;
      // The bytes still allowed for resources: with a limit of 100 and 30 loaded, 70 are left.
      // Taking the smaller value first keeps the unsigned subtraction from wrapping.
      const uint64_t left = limits.max_resource_bytes - std::min(total, limits.max_resource_bytes);
      auto data = read_member(*archive, entry.raw_name, left);
      if (!data.ok()) {
        // An entry that does not fit sets the flag and is skipped, but a smaller one after it may
        // still be loaded. Unreadable entries are passed over without a note.
        if (data.error() == MemberReadError::kTooLarge) doc.resources_truncated = true;
        continue;
      }
      // The size is added before the data is moved into the map, as the moved-from string no
      // longer has a dependable size.
      total += data->size();
      doc.resources.emplace(entry.raw_name, std::move(*data));
    }
  }
  return doc;
}

}  // namespace vostrel::hwp
