/*
 * Adds recognised text to an extracted document by one of two paths. After the units are selected,
 * either their PDF pages are rendered, stored as image assets and recognised, or the images the
 * document already holds are recognised and their text is placed after the blocks that name them.
 * Both paths keep the result on the asset and insert text through make_ocr_block; the Markdown is
 * rendered again once the blocks are in place. Problems on the way are recorded with mark_partial
 * while the work goes on where it can.
 */
#include "ocr/document_ocr.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

#include "document/block_walk.h"
#include "document/markdown.h"
#include "engine/guard.h"
#include "engine/image.h"
#include "pdf_engine/document.h"
#include "pdf_engine/log.h"
#include "pdf_engine/page_geometry.h"
#include "pdf_engine/page_renderer.h"
#include "pdf_engine/xref.h"

namespace vostrel::ocr {

namespace {

// A render of 1280 × 1280 pixels must fit these, else no page is rendered.
constexpr uint64_t kRenderMinExpandedBytes = 1280ull * 1280 * 8;
constexpr uint64_t kRenderMinPixels = 1280ull * 1280;

// An empty string is blank too. Only ASCII white space counts, so a no-break space makes a text
// non-blank.
bool blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

// The asset ids the inlines of `blocks` name, nested cells included.
struct AssetRefs : BlockVisitor {
  std::unordered_set<std::string>* out = nullptr;
  template <class B>
  void enter_block(B& b, size_t) {
    for (const Inline& in : b.inlines)
      if (in.asset_id) out->insert(*in.asset_id);
  }
};

// Adds to `out` without clearing it, so callers can gather the ids of several lists in one set.
void collect_refs(const std::vector<Block>& blocks, std::unordered_set<std::string>& out) {
  AssetRefs v;
  v.out = &out;
  walk_blocks(blocks, v);
}

// Every cell under `blocks`, parents before the cells nested in them.
struct CellList : BlockVisitor {
  // The pointers reach into the walked tree, so the walk has to be complete before any list is
  // rebuilt.
  std::vector<BlockCell*> cells;
  template <class C>
  void enter_cell(C& c, size_t, size_t) {
    cells.push_back(&c);
  }
};

// One list's own insertions: after each block, the OCR blocks of the assets
// its inlines name for the first time within that block.
std::vector<std::string> insert_into_list(std::vector<Block>& blocks,
                                          const std::unordered_map<std::string, std::string>& texts,
                                          std::unordered_set<std::string>& used) {
  std::vector<std::string> inserted;
  std::vector<Block> rebuilt;
  rebuilt.reserve(blocks.size());
  for (Block& block : blocks) {
    // Gathered before the block is moved away, since its inlines go with it. The ids are copies
    // and the text pointers lead into `texts`, which stays unchanged here.
    std::vector<std::pair<std::string, const std::string*>> adds;
    std::unordered_set<std::string> seen;
    for (const Inline& in : block.inlines) {
      // Inlines naming a, b, a give the texts of a and b once each; a later block naming a gets
      // its text again.
      if (!in.asset_id || !seen.insert(*in.asset_id).second) continue;
      auto it = texts.find(*in.asset_id);
      if (it != texts.end()) adds.emplace_back(*in.asset_id, &it->second);
    }
    rebuilt.push_back(std::move(block));
    for (auto& [id, text] : adds) {
      // `used` only records the insertion and does not hold back a repeat. As the new block names
      // the asset itself, a second call on the same list would insert the texts again.
      used.insert(id);
      rebuilt.push_back(make_ocr_block(id, *text));
      inserted.push_back(*text);
    }
  }
  blocks = std::move(rebuilt);
  return inserted;
}

// Has to run after the last insertion, because the Markdown is rendered from the blocks as they
// stand at that moment. The capability is listed once however often this is called.
void add_ocr_capability(Document& doc) {
  if (std::find(doc.capabilities.begin(), doc.capabilities.end(), "ocr") == doc.capabilities.end())
    doc.capabilities.emplace_back("ocr");
  render_markdown(doc);
}

// The PNG of one page with the media box's long side at 1280 pixels, or none
// (reported) when the page cannot be rendered.
std::optional<std::string> render_ocr_page(pdf::PdfDocument& pdf_doc, uint64_t page_index,
                                           bool* content_not_decoded = nullptr) {
  auto page = pdf::load_page(pdf_doc, page_index);
  if (!page.ok() || (*page)->object.dict_view() == nullptr) return std::nullopt;
  const pdf::RenderGeometry geometry = pdf::render_geometry(**page);
  // The box is normalised, so a legal corner order such as [612 792 0 0]
  // still gives a 1280-pixel page rather than a scale of 1280.
  const double w = std::max(geometry.media_box.width(), 1.0);
  // The floor of 1 keeps an empty box from causing a division by zero in the scale.
  const double h = std::max(geometry.media_box.height(), 1.0);
  pdf::RenderOptions options;
  // The smaller ratio brings the longer side to 1280 and keeps the shape: a 612 × 792 box gives
  // min(2.09, 1.62), a page of about 989 × 1280 pixels.
  options.fixed_scale = static_cast<float>(std::min(1280.0 / w, 1280.0 / h));
  options.dpi = 150;
  options.format = pdf::RenderFormat::kPng;
  options.jpeg_quality = 85;
  options.background = std::array<float, 4>{1, 1, 1, 1};
  auto renderer = std::make_unique<pdf::PageRenderer>(options);
  auto rendered = pdf::render_page(*renderer, page_index, pdf_doc);
  if (!rendered.ok()) {
    pdf::report_failure("render_page", rendered.error());
    return std::nullopt;
  }
  if (content_not_decoded != nullptr) *content_not_decoded = rendered->content_not_decoded;
  return std::string(rendered->bytes.begin(), rendered->bytes.end());
}

// Each selected unit is handled on its own: a failure leaves a diagnostic on that unit and the
// loop goes on. Only a PDF that does not open ends the work early, with one diagnostic for the
// document.
void render_mode(const OcrRuntime& runtime, Document& doc, std::string_view bytes,
                 const ExtractOptions& options, const std::vector<size_t>& selected,
                 const OcrClock& now) {
  // Declared outside the inner scope so that the document outlives the guard around its opening;
  // each page later takes a guard of its own.
  std::unique_ptr<pdf::PdfDocument> pdf_doc;
  {
    engine::ParserDepthGuard depth;
    auto opened = pdf::from_bytes(std::string(bytes));
    if (!opened.ok()) {
      mark_partial(doc, "ocr_page_render_failed");
      return;
    }
    pdf_doc = std::move(opened).value();
  }
  // The limits are the same for each page, so they are compared once, but the diagnostic is still
  // given per unit. Limits of exactly 13,107,200 bytes and 1,638,400 pixels are enough.
  const bool over_budget = options.limits.max_expanded_bytes < kRenderMinExpandedBytes ||
                           options.limits.max_image_pixels < kRenderMinPixels;
  // Ids recognised in this run. When two pages end up with the same asset id, the second reuses
  // the stored result instead of being recognised again.
  std::unordered_set<std::string> recognised;
  for (size_t k = 0; k < selected.size(); ++k) {
    Unit& unit = doc.units[selected[k]];
    if (unit.kind != "page") {
      mark_partial(doc, "ocr_page_structure_unavailable", unit.id);
      continue;
    }
    // The limit counts positions in the selection, including units skipped above; 0 means no
    // limit. With a limit of 2, the third and later pages are only marked.
    if (runtime.ocr_max_assets() != 0 && k >= runtime.ocr_max_assets()) {
      mark_partial(doc, "ocr_asset_limit_exceeded", unit.id);
      continue;
    }
    // Taken before rendering, so that the elapsed time stored with the result covers rendering as
    // well as recognition.
    const auto start = now();
    engine::ParserDepthGuard depth;
    if (over_budget) {
      mark_partial(doc, "ocr_render_limit_exceeded", unit.id);
      continue;
    }
    std::optional<std::string> png;
    bool content_not_decoded = false;
    // Unit numbers start at 1 and page indexes at 0. An index of 0 would wrap round in the
    // subtraction, so it is left without an image and reported as a failed render.
    if (unit.index >= 1) {
      try {
        png = render_ocr_page(*pdf_doc, unit.index - 1, &content_not_decoded);
      } catch (...) {
        png.reset();  // a crash of the renderer costs this page only
      }
    }
    if (!png) {
      mark_partial(doc, "ocr_page_render_failed", unit.id);
      continue;
    }
    // The page was drawn without (some of) its marks: its text is lost.
    if (content_not_decoded) mark_partial(doc, "ocr_page_content_not_decoded", unit.id);
    std::optional<std::string> id = engine::add_image_asset(doc, std::move(*png), true, options);
    if (!id) {
      mark_partial(doc, "ocr_render_asset_budget_exceeded", unit.id);
      continue;
    }
    // Looked up afresh for each page, as adding an asset may invalidate iterators into the list.
    auto asset = std::find_if(doc.assets.begin(), doc.assets.end(),
                              [&](const Asset& a) { return a.id == *id; });
    if (asset == doc.assets.end()) continue;
    if (recognised.insert(*id).second) {
      // The set has just grown, so its size less one is the zero-based number of this distinct
      // image.
      OcrResult result = ocr_image(runtime, asset->bytes, recognised.size() - 1, options, now);
      result.elapsed_ms = whole_ms(now() - start);
      if (result.error) mark_partial(doc, *result.error, unit.id);
      asset->ocr = std::move(result);
    }
    const std::string text = asset->ocr ? asset->ocr->text : std::string();
    // Added even when the text is empty, so that the page still names its image; asset_mode leaves
    // empty texts out.
    unit.blocks.push_back(make_ocr_block(*id, text));
  }
  add_ocr_capability(doc);
}

// The order matters: recognise the chosen assets, note which ids the units already name, insert
// the texts, and last place the texts of images that no unit names.
void asset_mode(const OcrRuntime& runtime, Document& doc, const ExtractOptions& options,
                const std::vector<size_t>& selected, const OcrClock& now) {
  const OcrOptions& o = options.ocr;
  // True only when no option narrows the choice. Images that no unit names can be reached in this
  // case alone, as otherwise an asset must be named by a selected unit.
  const bool all_assets = !o.ocr_unit_indices && o.ocr_include_notes && !o.ocr_empty_units;
  std::unordered_set<std::string> candidates;
  if (!all_assets) {
    for (size_t i : selected) {
      collect_refs(doc.units[i].blocks, candidates);
      if (o.ocr_include_notes) collect_refs(doc.units[i].notes, candidates);
    }
  }
  // Kept in the order of the asset list, not of mention. The loop below numbers the chosen ones
  // from 0, so assets 1 and 4 are passed on as 0 and 1.
  std::vector<size_t> chosen;
  for (size_t i = 0; i < doc.assets.size(); ++i)
    if (all_assets || candidates.count(doc.assets[i].id)) chosen.push_back(i);
  if (chosen.empty()) return;

  for (size_t k = 0; k < chosen.size(); ++k) {
    Asset& asset = doc.assets[chosen[k]];
    OcrResult result = ocr_image(runtime, asset.bytes, k, options, now);
    if (result.error) mark_partial(doc, *result.error, asset.id);
    asset.ocr = std::move(result);
  }
  // Assets without text are left out here, which is why they get no block later.
  std::unordered_map<std::string, std::string> texts;
  for (const Asset& a : doc.assets)
    if (a.ocr && !a.ocr->text.empty()) texts.emplace(a.id, a.ocr->text);
  std::unordered_set<std::string> used;
  for (const Unit& u : doc.units) {
    collect_refs(u.blocks, used);
    collect_refs(u.notes, used);
  }
  for (size_t i : selected) {
    insert_ocr_blocks(doc.units[i].blocks, texts, used);
    if (o.ocr_include_notes) insert_ocr_blocks(doc.units[i].notes, texts, used);
  }
  // A text whose image no block or note names would otherwise be lost, so it goes to the end of
  // the first unit. A document with no units gets one to hold it.
  if (all_assets) {
    for (const Asset& a : doc.assets) {
      auto it = texts.find(a.id);
      if (it == texts.end() || used.count(a.id)) continue;
      if (doc.units.empty()) {
        Unit unit;
        unit.id = "document-1";
        unit.kind = "document";
        unit.index = 1;
        doc.units.push_back(std::move(unit));
      }
      doc.units.front().blocks.push_back(make_ocr_block(a.id, it->second));
    }
  }
  add_ocr_capability(doc);
}

}  // namespace

// Both filters must agree: with indices 2 and 5 and empty units only, unit 2 is dropped if it has
// text. The list is matched against Unit::index, while the result holds vector positions.
std::vector<size_t> select_ocr_units(const std::vector<Unit>& units, const OcrOptions& options) {
  std::vector<size_t> out;
  for (size_t i = 0; i < units.size(); ++i) {
    const Unit& u = units[i];
    const bool listed =
        !options.ocr_unit_indices ||
        std::find(options.ocr_unit_indices->begin(), options.ocr_unit_indices->end(), u.index) !=
            options.ocr_unit_indices->end();
    if (listed && (!options.ocr_empty_units || blank(u.plain_text))) out.push_back(i);
  }
  return out;
}

// The text stands in both the block and its inline; the asset id on the inline is what lets
// collect_refs find the image again.
Block make_ocr_block(const std::string& asset_id, const std::string& text) {
  Block block("paragraph", text);
  Inline in;
  in.kind = "ocr";
  in.text = text;
  in.asset_id = asset_id;
  block.inlines.push_back(std::move(in));
  return block;
}

std::vector<std::string> insert_ocr_blocks(
    std::vector<Block>& blocks, const std::unordered_map<std::string, std::string>& texts,
    std::unordered_set<std::string>& used) {
  // Cells deepest first, so a cell's list is rebuilt before the block that
  // holds it moves; without recursion, as tables nest without a limit.
  CellList cells;
  walk_blocks(blocks, cells);
  for (auto it = cells.cells.rbegin(); it != cells.cells.rend(); ++it) {
    BlockCell& cell = **it;
    // The separator is added only to a cell that has text: "Total" and "42" become "Total\n42", an
    // empty cell just "42". Text put into a nested table is not repeated in the outer cell.
    for (const std::string& text : insert_into_list(cell.blocks, texts, used)) {
      if (!cell.text.empty()) cell.text += '\n';
      cell.text += text;
    }
  }
  return insert_into_list(blocks, texts, used);
}

void run_document_ocr(const OcrRuntime& runtime, Document& doc, std::string_view bytes,
                      const ExtractOptions& options, const OcrClock& clock) {
  const OcrClock now = clock ? clock : OcrClock([] { return std::chrono::steady_clock::now(); });
  const OcrOptions& o = options.ocr;
  const std::vector<size_t> selected = select_ocr_units(doc.units, o);
  // Numbers that match no unit are reported whichever path follows; one listed twice is reported
  // twice.
  if (o.ocr_unit_indices) {
    for (uint64_t n : *o.ocr_unit_indices) {
      const bool found = std::any_of(doc.units.begin(), doc.units.end(),
                                     [n](const Unit& u) { return u.index == n; });
      if (!found) mark_partial(doc, "ocr_unit_not_found", "unit:" + std::to_string(n));
    }
  }
  // Page rendering applies to PDF only; for another format the option has no effect and the images
  // are used. An empty selection ends here for a PDF, whereas asset_mode still runs, as it may
  // find images outside the units.
  if (o.ocr_pdf_render && doc.format == "pdf") {
    if (!selected.empty()) render_mode(runtime, doc, bytes, options, selected, now);
    return;
  }
  asset_mode(runtime, doc, options, selected, now);
}

void OcrRuntime::run_document_ocr(Document& doc, std::string_view bytes,
                                  const ExtractOptions& options) {
  // Nothing may leave the stage: a crash the steps did not contain costs
  // the rest of this document's OCR, not the document.
  engine::ParserDepthGuard depth;
  // What was inserted before the exception stays in the document; only the remaining steps are
  // lost.
  try {
    ocr::run_document_ocr(*this, doc, bytes, options);
  } catch (...) {
    mark_partial(doc, "ocr_processing_failed");
  }
}

}  // namespace vostrel::ocr
