// The only file that talks to FreeType: faces from memory, unhinted
// outlines at their unscaled size, the character map and hmtx advances.

#include "font_instance.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include <initializer_list>

#include "pdf_engine/glyph_pen.h"
#include "pdf_engine/limits.h"

namespace vostrel::pdf::rendering_detail {
namespace {

// FreeType libraries are not shared between threads; faces of one thread
// share that thread's library.
struct ThreadLibrary {
  FT_Library lib = nullptr;
  ThreadLibrary() {
    // A failed init leaves the handle null; load() tests for that before opening a face, and the
    // destructor before freeing.
    if (FT_Init_FreeType(&lib) != 0) lib = nullptr;
  }
  ~ThreadLibrary() {
    if (lib) FT_Done_FreeType(lib);
  }
};
// The library is built on a thread's first call and torn down as the thread exits.
// FT_Done_FreeType also frees the faces still open in it, so a FontInstance must not outlive the
// thread that loaded it.
FT_Library thread_library() {
  thread_local ThreadLibrary l;
  return l.lib;
}

// Maps font units into text space and hands the steps to the outline pen.
struct MappingPen {
  GlyphPathPen* pen;
  float s, tx, ty;
  // True while a contour has been started and not yet closed.
  bool open = false;
  // With s = 0.012 (size 12 over 1000 units) and tx = 5, font unit 500 lands at 11.
  float x(FT_Pos v) const { return s * static_cast<float>(v) + tx; }
  float y(FT_Pos v) const { return s * static_cast<float>(v) + ty; }
};

// FreeType's outlines have no closing step, so each move closes the contour before it. The first
// move finds nothing open, and draw() closes the last contour.
int on_move(const FT_Vector* to, void* user) {
  auto* m = static_cast<MappingPen*>(user);
  if (m->open) m->pen->close();
  m->pen->move_to(m->x(to->x), m->y(to->y));
  m->open = true;
  return 0;
}
int on_line(const FT_Vector* to, void* user) {
  auto* m = static_cast<MappingPen*>(user);
  m->pen->line_to(m->x(to->x), m->y(to->y));
  return 0;
}
int on_conic(const FT_Vector* c, const FT_Vector* to, void* user) {
  auto* m = static_cast<MappingPen*>(user);
  m->pen->quad_to(m->x(c->x), m->y(c->y), m->x(to->x), m->y(to->y));
  return 0;
}
int on_cubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  auto* m = static_cast<MappingPen*>(user);
  m->pen->curve_to(m->x(c1->x), m->y(c1->y), m->x(c2->x), m->y(c2->y), m->x(to->x), m->y(to->y));
  return 0;
}

}  // namespace

// Owns the FreeType handle, which stays null when no face was opened.
struct FontInstance::Face {
  FT_Face face = nullptr;
  ~Face() {
    if (face) FT_Done_Face(face);
  }
};

std::unique_ptr<FontInstance> FontInstance::load(std::span<const std::uint8_t> bytes, std::uint32_t face_index,
                                                 SharedFontBytes keep) {
  FT_Library lib = thread_library();
  // FreeType reads the bits of a face index above the low 16 as a variation instance, so larger
  // values are refused rather than passed on.
  if (lib == nullptr || bytes.empty() || face_index > 0xFFFF) return nullptr;
  std::unique_ptr<FontInstance> out(new FontInstance());
  out->face_ = std::make_unique<Face>();
  out->bytes_ = bytes;
  out->keep_ = std::move(keep);
  // FreeType reads this memory in place instead of copying it, so the bytes must stay where they
  // are for as long as the face exists.
  if (FT_New_Memory_Face(lib, bytes.data(), static_cast<FT_Long>(bytes.size()), static_cast<FT_Long>(face_index),
                         &out->face_->face) != 0) {
    // With the handle null, ~Face frees nothing when out is dropped by the return.
    out->face_->face = nullptr;
    return nullptr;
  }
  FT_Face f = out->face_->face;
  if (FT_IS_SFNT(f)) {
    FT_ULong len = 0;
    std::uint8_t head[54];
    out->units_per_em_ = 1000;
    // Given a null buffer, FT_Load_Sfnt_Table only reports the table's length, so the second call
    // asks for 54 bytes that are known to be there.
    if (FT_Load_Sfnt_Table(f, TTAG_head, 0, nullptr, &len) == 0 && len > 53) {
      FT_ULong want = sizeof head;
      if (FT_Load_Sfnt_Table(f, TTAG_head, 0, head, &want) == 0) {
        // The value is big-endian at offset 18: bytes 08 00 give 2048.
        const unsigned upem = (unsigned{head[18]} << 8) | head[19];
        out->units_per_em_ = static_cast<float>(upem);
      }
    }
  } else if (f->units_per_EM != 0) {
    // Type 1 and bare CFF faces carry their em in the font matrix.
    out->units_per_em_ = static_cast<float>(f->units_per_EM);
  }
  out->is_sfnt_ = FT_IS_SFNT(f);
  // Remembers the first Adobe map without selecting it; builtin_code_glyph() switches to it for a
  // single lookup.
  for (int i = 0; i < f->num_charmaps; ++i)
    if (out->builtin_char_map_ < 0 && (f->charmaps[i]->encoding == FT_ENCODING_ADOBE_CUSTOM ||
                                       f->charmaps[i]->encoding == FT_ENCODING_ADOBE_STANDARD ||
                                       f->charmaps[i]->encoding == FT_ENCODING_ADOBE_EXPERT ||
                                       f->charmaps[i]->encoding == FT_ENCODING_ADOBE_LATIN_1))
      out->builtin_char_map_ = i;
  // FreeType selects a Unicode map by itself when the face has one. Otherwise the first map is
  // taken, and this must happen before the two flags below are read from the selection.
  if (f->charmap == nullptr && f->num_charmaps > 0) FT_Set_Charmap(f, f->charmaps[0]);
  out->has_char_map_ = f->charmap != nullptr;
  out->symbol_char_map_ = f->charmap != nullptr && f->charmap->encoding == FT_ENCODING_MS_SYMBOL;
  return out;
}

// Defined here because Face is incomplete in the header, where the unique_ptr could not destroy
// it.
FontInstance::~FontInstance() = default;

std::optional<std::uint16_t> FontInstance::map_char(std::uint32_t cp) const {
  if (!has_char_map_) return std::nullopt;
  const FT_UInt g = FT_Get_Char_Index(face_->face, cp);
  // FreeType answers 0 for a code the map lacks. An id past 16 bits would be cut to another
  // glyph's: 0x10003 would become 3.
  if (g == 0 || g > 0xFFFF) return std::nullopt;
  return static_cast<std::uint16_t>(g);
}

// An unknown name and the name of glyph 0 both come back as index 0, so both give none.
std::optional<std::uint16_t> FontInstance::glyph_named(const std::string& name) const {
  if (!FT_HAS_GLYPH_NAMES(face_->face)) return std::nullopt;
  const FT_UInt g = FT_Get_Name_Index(face_->face, name.c_str());
  if (g == 0 || g > 0xFFFF) return std::nullopt;
  return static_cast<std::uint16_t>(g);
}

std::optional<std::uint16_t> FontInstance::builtin_code_glyph(std::uint8_t code) const {
  if (builtin_char_map_ < 0) return std::nullopt;
  FT_Face f = face_->face;
  // The selected map is state of the face that map_char() depends on, so it is put back straight
  // after the lookup.
  FT_CharMap chosen = f->charmap;
  FT_Set_Charmap(f, f->charmaps[builtin_char_map_]);
  const FT_UInt g = FT_Get_Char_Index(f, code);
  FT_Set_Charmap(f, chosen);
  if (g == 0 || g > 0xFFFF) return std::nullopt;
  return static_cast<std::uint16_t>(g);
}

namespace {

// No point count is stored with a step, so draw() must read back exactly what the recorder wrote:
// one point for a move or line, two for a conic, three for a cubic, control points before the end
// point and x before y.
enum Step : std::uint8_t { kStepMove, kStepLine, kStepConic, kStepCubic };

// Records FreeType's steps with their points in font units.
struct OutlineRecorder {
  std::vector<std::uint8_t>* steps;
  std::vector<std::int64_t>* coords;
  void add(Step step, std::initializer_list<const FT_Vector*> points) {
    steps->push_back(step);
    for (const FT_Vector* v : points) {
      coords->push_back(v->x);
      coords->push_back(v->y);
    }
  }
};

// The recording callbacks return 0 because any other value makes FT_Outline_Decompose stop and
// report an error.
int record_move(const FT_Vector* to, void* user) {
  static_cast<OutlineRecorder*>(user)->add(kStepMove, {to});
  return 0;
}
int record_line(const FT_Vector* to, void* user) {
  static_cast<OutlineRecorder*>(user)->add(kStepLine, {to});
  return 0;
}
int record_conic(const FT_Vector* c, const FT_Vector* to, void* user) {
  static_cast<OutlineRecorder*>(user)->add(kStepConic, {c, to});
  return 0;
}
int record_cubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  static_cast<OutlineRecorder*>(user)->add(kStepCubic, {c1, c2, to});
  return 0;
}

}  // namespace

// Looks in the kept outlines first, then loads and records the glyph. A kept outline keeps its
// address while others are added, but a pointer to scratch holds only until this thread's next
// call. Failures are kept too, so a glyph without an outline is not tried again while there is
// room.
const FontInstance::Outline* FontInstance::outline(std::uint16_t glyph) const {
  if (auto it = outlines_.find(glyph); it != outlines_.end()) return &it->second;
  thread_local Outline scratch;
  scratch = Outline{};
  FT_Face f = face_->face;
  if (glyph < f->num_glyphs &&
      FT_Load_Glyph(f, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0 &&
      f->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
    OutlineRecorder rec{&scratch.steps, &scratch.coords};
    FT_Outline_Funcs funcs{};
    funcs.move_to = record_move;
    funcs.line_to = record_line;
    funcs.conic_to = record_conic;
    funcs.cubic_to = record_cubic;
    // A blank glyph such as a space decomposes without any step and still counts as drawable,
    // which lets draw() tell it from a glyph that failed.
    scratch.drawable = FT_Outline_Decompose(&f->glyph->outline, &funcs, &rec) == 0;
  }
  // A decomposition that fails midway may have left steps behind; they are dropped so that a
  // partial shape is not kept.
  if (!scratch.drawable) {
    scratch.steps.clear();
    scratch.coords.clear();
  }
  // A face whose outlines outgrow the bound is read afresh for the glyphs
  // past it, as every glyph was before outlines were kept.
  if (outline_coords_ + scratch.coords.size() > kMaxKeptGlyphOutlineCoords) return &scratch;
  // Counted before the move below empties scratch. Each point counts twice, so a move and two
  // lines add 6.
  outline_coords_ += scratch.coords.size();
  return &outlines_.emplace(glyph, std::move(scratch)).first->second;
}

// Replays the recorded steps through the mapping pen into a builder, then appends the result to
// out. A blank glyph returns true and appends nothing.
bool FontInstance::draw(std::uint16_t glyph, float s, float tx, float ty, Path& out) const {
  const Outline* o = outline(glyph);
  if (!o->drawable) return false;
  PathBuilder builder;
  GlyphPathPen pen(builder);
  MappingPen m{&pen, s, tx, ty};
  const std::int64_t* c = o->coords.data();
  auto vec = [&c]() {
    FT_Vector v{static_cast<FT_Pos>(c[0]), static_cast<FT_Pos>(c[1])};
    c += 2;
    return v;
  };
  for (std::uint8_t step : o->steps) {
    switch (step) {
      case kStepMove: {
        const FT_Vector to = vec();
        on_move(&to, &m);
        break;
      }
      case kStepLine: {
        const FT_Vector to = vec();
        on_line(&to, &m);
        break;
      }
      case kStepConic: {
        // Separate initialisers run from left to right, which keeps the points in recorded order;
        // as arguments of one call their order would be unspecified.
        const FT_Vector ctl = vec(), to = vec();
        on_conic(&ctl, &to, &m);
        break;
      }
      default: {
        const FT_Vector c1 = vec(), c2 = vec(), to = vec();
        on_cubic(&c1, &c2, &to, &m);
        break;
      }
    }
  }
  if (m.open) pen.close();
  // Points lie apart from the verbs, so p must move by what each verb owns: a move, a quad and a
  // cubic use 1 + 2 + 3 = 6 points, and a close uses none.
  std::size_t p = 0;
  const auto& pts = builder.points;
  for (PathVerb v : builder.verbs) {
    switch (v) {
      case PathVerb::kMove: out.move_to(pts[p].x, pts[p].y); p += 1; break;
      case PathVerb::kLine: out.line_to(pts[p].x, pts[p].y); p += 1; break;
      case PathVerb::kQuad: out.quad_to(pts[p].x, pts[p].y, pts[p + 1].x, pts[p + 1].y); p += 2; break;
      case PathVerb::kCubic:
        out.cubic_to(pts[p].x, pts[p].y, pts[p + 1].x, pts[p + 1].y, pts[p + 2].x, pts[p + 2].y);
        p += 3;
        break;
      case PathVerb::kClose: out.close(); break;
    }
  }
  return true;
}

std::optional<float> FontInstance::advance(std::uint16_t glyph) const {
  FT_Face f = face_->face;
  if (!FT_IS_SFNT(f) || FT_Get_Sfnt_Table(f, FT_SFNT_HHEA) == nullptr) return std::nullopt;
  FT_Fixed adv = 0;
  // Without scaling the advance comes in plain font units, so the caller multiplies it by size
  // over units per em.
  if (FT_Get_Advance(f, glyph, FT_LOAD_NO_SCALE, &adv) != 0) return std::nullopt;
  return static_cast<float>(adv);
}

}  // namespace vostrel::pdf::rendering_detail
