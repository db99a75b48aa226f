/*
 * Builds PPTX files in memory from short descriptions, by joining XML strings. Shape helpers such
 * as sp, picture and table_frame return fragments; these go into the shapes of a SlideSpec or
 * LayoutSpec, shape_tree wraps them, pml_part adds the root element, and build_deck names the
 * parts, links them and zips them. Slides and layouts are numbered from 1 by their position, and
 * part names and relationship ids come from that number. Nothing is escaped or checked, so callers
 * pass ready XML and can build damaged decks on purpose.
 */
#pragma once
// Small presentation packages for tests: a presentation part with its slide
// and master lists, one master with its layouts and theme, slides with their
// layouts, notes and images, zipped with the container tests' ZIP writer.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "extractor/ooxml/office_package_builder.h"

namespace vostrel::testing {

// pml_part puts these on the root element, so fragments can use the a:, r: and p: prefixes without
// declaring them.
inline constexpr std::string_view kPresentationNamespaces =
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
    "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"";

// A part whose root element is `root` holding `content`, with a:, r: and p: bound.
inline std::string pml_part(std::string_view root, std::string_view content, std::string_view root_attributes = "") {
  // The root name is written as given into both tags and must carry its prefix: "p:sld" gives
  // "<p:sld ...>" and "</p:sld>".
  std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<";
  s.append(root).append(" ").append(kPresentationNamespaces);
  if (!root_attributes.empty()) s.append(" ").append(root_attributes);
  s.append(">").append(content).append("</").append(root).append(">");
  return s;
}

// A cSld with a shape tree holding `shapes`.
inline std::string shape_tree(std::string_view shapes, std::string_view csld_name = "") {
  std::string s = "<p:cSld";
  if (!csld_name.empty()) s.append(" name=\"").append(csld_name).append("\"");
  // The group properties of the tree itself must stand ahead of the shapes, as the format orders
  // them.
  s.append("><p:spTree><p:nvGrpSpPr><p:cNvPr id=\"1\" name=\"\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>"
           "<p:grpSpPr/>");
  s.append(shapes).append("</p:spTree></p:cSld>");
  return s;
}

// Position and size in the units of the file, EMU for shapes on a slide. The defaults give a shape
// a nonzero size when a test sets just its position.
struct Box {
  int64_t x = 0, y = 0, cx = 100, cy = 100;
};

inline std::string xfrm(const Box& b) {
  return "<a:xfrm><a:off x=\"" + std::to_string(b.x) + "\" y=\"" + std::to_string(b.y) + "\"/><a:ext cx=\"" +
         std::to_string(b.cx) + "\" cy=\"" + std::to_string(b.cy) + "\"/></a:xfrm>";
}

// A text body of one paragraph per entry; a run size in hundredths of a point when `size` > 0.
inline std::string text_body(const std::vector<std::string>& paragraphs, int size = 0) {
  // Each entry becomes one paragraph with a single run, and an empty list gives a body without
  // paragraphs. The text is inserted as XML, so "&" has to be passed as "&amp;". A size of 1800
  // means 18 points.
  std::string s = "<p:txBody><a:bodyPr/><a:lstStyle/>";
  for (const std::string& p : paragraphs) {
    s += "<a:p><a:r>";
    s += size > 0 ? "<a:rPr lang=\"en-US\" sz=\"" + std::to_string(size) + "\"/>" : "<a:rPr lang=\"en-US\"/>";
    s += "<a:t>" + p + "</a:t></a:r></a:p>";
  }
  s += "</p:txBody>";
  return s;
}

// An sp; `ph` is the attribute text of its placeholder ("type=\"title\""), none without one.
inline std::string sp(const std::optional<Box>& box, std::string_view body, std::optional<std::string_view> ph = {},
                      std::string_view c_nv_sp_pr = "<p:cNvSpPr/>", std::string_view geometry = "") {
  std::string s = "<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"s\"/>";
  s.append(c_nv_sp_pr).append("<p:nvPr>");
  // An empty string still writes a p:ph element, one without attributes, whereas no value leaves
  // the element out. The two make different shapes.
  if (ph) s.append("<p:ph ").append(*ph).append("/>");
  s.append("</p:nvPr></p:nvSpPr><p:spPr>");
  // Without a box the shape has no a:xfrm. For a placeholder that means its position comes from
  // the layout or master.
  if (box) s.append(xfrm(*box));
  s.append(geometry).append("</p:spPr>").append(body).append("</p:sp>");
  return s;
}

inline std::string text_box(const Box& box, std::string_view text, int size = 0) {
  // The txBox attribute is what marks a text box; the same sp without it is an ordinary shape.
  return sp(box, text_body({std::string(text)}, size), std::nullopt, "<p:cNvSpPr txBox=\"1\"/>",
            "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom>");
}

// For the image to resolve, rel_id must be the id of an entry in the slide's rels, and the image
// bytes must be added as one of the deck's extra_parts.
inline std::string picture(const Box& box, std::string_view rel_id) {
  return "<p:pic><p:nvPicPr><p:cNvPr id=\"3\" name=\"p\"/><p:cNvPicPr/><p:nvPr/></p:nvPicPr><p:blipFill><a:blip "
         "r:embed=\"" +
         std::string(rel_id) + "\"/></p:blipFill><p:spPr>" + xfrm(box) + "</p:spPr></p:pic>";
}

// A group whose child space is `child` mapped onto `box`.
inline std::string group(const Box& box, const Box& child, std::string_view members) {
  // Members are written in the coordinates of child and scaled onto box. With a box at x 1000 and
  // 200 wide, and a child space from 0 and 100 wide, a member at x 50 lands at 1000 + 50 x 200 /
  // 100 = 1100.
  return "<p:grpSp><p:nvGrpSpPr><p:cNvPr id=\"4\" name=\"g\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr>"
         "<a:xfrm><a:off x=\"" +
         std::to_string(box.x) + "\" y=\"" + std::to_string(box.y) + "\"/><a:ext cx=\"" + std::to_string(box.cx) +
         "\" cy=\"" + std::to_string(box.cy) + "\"/><a:chOff x=\"" + std::to_string(child.x) + "\" y=\"" +
         std::to_string(child.y) + "\"/><a:chExt cx=\"" + std::to_string(child.cx) + "\" cy=\"" +
         std::to_string(child.cy) + "\"/></a:xfrm></p:grpSpPr>" + std::string(members) + "</p:grpSp>";
}

// A table graphic frame; `cells` holds the a:tc elements of each row.
inline std::string table_frame(const Box& box, const std::vector<std::string>& rows, std::string_view tbl_pr = "") {
  // A graphic frame carries its transform as p:xfrm directly, not as a:xfrm inside shape
  // properties, so xfrm() does not fit here.
  std::string s = "<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id=\"5\" name=\"t\"/><p:cNvGraphicFramePr/><p:nvPr/>"
                  "</p:nvGraphicFramePr><p:xfrm><a:off x=\"" +
                  std::to_string(box.x) + "\" y=\"" + std::to_string(box.y) + "\"/><a:ext cx=\"" +
                  std::to_string(box.cx) + "\" cy=\"" + std::to_string(box.cy) +
                  "\"/></p:xfrm><a:graphic><a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/table\">"
                  "<a:tbl>";
  // tbl_pr goes ahead of the grid, where the format expects the table properties. The grid
  // declares one column whatever number of cells the rows hold.
  s.append(tbl_pr).append("<a:tblGrid><a:gridCol w=\"100\"/></a:tblGrid>");
  for (const std::string& r : rows) s += "<a:tr h=\"10\">" + r + "</a:tr>";
  s += "</a:tbl></a:graphicData></a:graphic></p:graphicFrame>";
  return s;
}

// An a:tc with one paragraph of `text` and the given attributes.
inline std::string cell(std::string_view text, std::string_view attributes = "", std::string_view tc_pr = "") {
  // The attributes, such as gridSpan=\"2\", go on the a:tc element itself, while tc_pr becomes the
  // content of its properties. Empty text still writes a paragraph, but one without a run. Table
  // cells use a:txBody, so text_body(), which writes p:txBody, cannot serve here.
  std::string s = "<a:tc";
  if (!attributes.empty()) s.append(" ").append(attributes);
  s.append("><a:txBody><a:bodyPr/><a:p>");
  if (!text.empty()) s.append("<a:r><a:t>").append(text).append("</a:t></a:r>");
  s.append("</a:p></a:txBody><a:tcPr>").append(tc_pr).append("</a:tcPr></a:tc>");
  return s;
}

struct SlideSpec {
  std::string shapes;             // inside p:spTree
  // When set, shapes is ignored, but the layout, notes and rels below still produce their
  // relationships.
  std::optional<std::string> xml;  // the whole slide part instead
  // The number counts from 1 into DeckSpec::layouts. It is not checked, so a larger one gives a
  // relationship to a part that does not exist.
  int layout = 1;                  // slideLayout{n}.xml; 0 for none
  // An empty string still creates a notes slide, with no shapes in its tree; no value creates
  // none.
  std::optional<std::string> notes;  // the notes slide's spTree shapes
  // build_deck itself uses the ids rId1 for the layout and rIdN for the notes, so entries here
  // need other ids.
  std::vector<RelEntry> rels;         // more relationships of the slide
};

struct LayoutSpec {
  std::string name;  // the cSld name; empty writes none
  std::string shapes;
  // When false, the layout part is written without its relationships part; the master still lists
  // the layout.
  bool has_master = true;
};

struct DeckSpec {
  std::vector<SlideSpec> slides;
  // The size is 13.333 by 7.5 inches at 914400 EMU to the inch, a 16:9 slide. The element is
  // inserted as it stands, so an empty string leaves the slide size out.
  std::string slide_size = "<p:sldSz cx=\"12192000\" cy=\"6858000\"/>";
  std::vector<LayoutSpec> layouts = {LayoutSpec{"Title Slide", ""}};
  std::string master_shapes;
  std::optional<std::string> theme;  // theme1.xml; none writes no theme
  // Pairs of package path and content, added after the generated parts. They get no content type
  // entry of their own and fall back on the defaults for rels, xml and png.
  std::vector<std::pair<std::string, std::string>> extra_parts;
  // The relationships are still generated, so a replacement reaches the slides through rIdS1,
  // rIdS2 and so on, and the master through rIdM.
  std::optional<std::string> presentation;  // the whole presentation part instead
  std::optional<std::string> core;          // docProps/core.xml
};

// A small theme with uneven entries: a system colour whose concrete value is in lastClr, a hex
// colour in lower case, a dk2 without a colour, an empty East Asian typeface and two fonts chosen
// by script.
inline std::string default_theme() {
  return "<?xml version=\"1.0\"?><a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
         "name=\"T1\"><a:themeElements><a:clrScheme name=\"C1\"><a:dk1><a:sysClr val=\"windowText\" "
         "lastClr=\"000000\"/></a:dk1><a:accent1><a:srgbClr val=\"4f81bd\"/></a:accent1><a:dk2/></a:clrScheme>"
         "<a:fontScheme name=\"F\"><a:majorFont><a:latin typeface=\"F1\"/><a:ea typeface=\"\"/><a:font "
         "script=\"Jpan\" typeface=\"F2\"/><a:font script=\"Hang\" typeface=\"F3\"/></a:majorFont></a:fontScheme>"
         "</a:themeElements></a:theme>";
}

inline std::string slide_part(const SlideSpec& s) {
  return s.xml ? *s.xml : pml_part("p:sld", shape_tree(s.shapes));
}

// Content types that let other readers (LibreOffice) open the deck too.
inline std::string content_types(const DeckSpec& deck) {
  const std::string base = "application/vnd.openxmlformats-officedocument.";
  std::string s =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/><Default Extension=\"png\" "
      "ContentType=\"image/png\"/>";
  // PartName starts with a slash, while the paths passed here and the ZIP entry names do not.
  auto part = [&](const std::string& name, const std::string& type) {
    s += "<Override PartName=\"/" + name + "\" ContentType=\"" + base + type + "\"/>";
  };
  part("ppt/presentation.xml", "presentationml.presentation.main+xml");
  part("ppt/slideMasters/slideMaster1.xml", "presentationml.slideMaster+xml");
  if (deck.theme) part("ppt/theme/theme1.xml", "theme+xml");
  for (size_t i = 1; i <= deck.layouts.size(); ++i) {
    part("ppt/slideLayouts/slideLayout" + std::to_string(i) + ".xml", "presentationml.slideLayout+xml");
  }
  for (size_t i = 1; i <= deck.slides.size(); ++i) {
    part("ppt/slides/slide" + std::to_string(i) + ".xml", "presentationml.slide+xml");
    // A notes part takes the number of its slide, so if just the second slide has notes the part
    // is notesSlide2.xml. build_deck numbers them the same way, and the two must stay in step.
    if (deck.slides[i - 1].notes) {
      part("ppt/notesSlides/notesSlide" + std::to_string(i) + ".xml", "presentationml.notesSlide+xml");
    }
  }
  return s + "</Types>";
}

inline std::string build_deck(const DeckSpec& deck) {
  std::vector<std::pair<std::string, std::string>> parts;
  parts.emplace_back("[Content_Types].xml", content_types(deck));
  parts.emplace_back("_rels/.rels", relationships_part({{"rId1", "officeDocument", "ppt/presentation.xml"}}));
  if (deck.core) parts.emplace_back("docProps/core.xml", *deck.core);
  // Targets are relative to the folder of the part that owns them, here ppt/, which is why the
  // lists for the master, layouts and slides further down begin with "../".
  std::vector<RelEntry> pres_rels = {{"rIdM", "slideMaster", "slideMasters/slideMaster1.xml"}};
  std::string slide_list = "<p:sldIdLst>";
  for (size_t i = 0; i < deck.slides.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    pres_rels.push_back({"rIdS" + n, "slide", "slides/slide" + n + ".xml"});
    // The order of this list is the order of the slides. Slide ids start at 256, the lowest value
    // the format allows; the r:id must match the relationship added just above.
    slide_list += "<p:sldId id=\"" + std::to_string(256 + i) + "\" r:id=\"rIdS" + n + "\"/>";
  }
  slide_list += "</p:sldIdLst>";
  // In the generated part the master list, the slide list and the slide size follow each other in
  // the order the format prescribes.
  parts.emplace_back("ppt/presentation.xml",
                     deck.presentation ? *deck.presentation
                                       : pml_part("p:presentation",
                                                  "<p:sldMasterIdLst><p:sldMasterId id=\"2147483648\" r:id=\"rIdM\"/>"
                                                  "</p:sldMasterIdLst>" +
                                                      slide_list + deck.slide_size));
  parts.emplace_back("ppt/_rels/presentation.xml.rels", relationships_part(pres_rels));

  std::vector<RelEntry> master_rels;
  std::string layout_list = "<p:sldLayoutIdLst>";
  for (size_t i = 0; i < deck.layouts.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    master_rels.push_back({"rIdL" + n, "slideLayout", "../slideLayouts/slideLayout" + n + ".xml"});
    // Layout ids start one above the master's 2147483648, because masters and layouts share one
    // range of ids. The literal is unsigned since the value does not fit a 32-bit int.
    layout_list += "<p:sldLayoutId id=\"" + std::to_string(2147483649u + i) + "\" r:id=\"rIdL" + n + "\"/>";
  }
  layout_list += "</p:sldLayoutIdLst>";
  // Without a theme both the part and the master's link to it are left out, matching the content
  // types.
  if (deck.theme) {
    master_rels.push_back({"rIdT", "theme", "../theme/theme1.xml"});
    parts.emplace_back("ppt/theme/theme1.xml", *deck.theme);
  }
  parts.emplace_back("ppt/slideMasters/slideMaster1.xml",
                     pml_part("p:sldMaster", shape_tree(deck.master_shapes) + layout_list));
  parts.emplace_back("ppt/slideMasters/_rels/slideMaster1.xml.rels", relationships_part(master_rels));
  for (size_t i = 0; i < deck.layouts.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    parts.emplace_back("ppt/slideLayouts/slideLayout" + n + ".xml",
                       pml_part("p:sldLayout", shape_tree(deck.layouts[i].shapes, deck.layouts[i].name)));
    if (deck.layouts[i].has_master) {
      parts.emplace_back("ppt/slideLayouts/_rels/slideLayout" + n + ".xml.rels",
                         relationships_part({{"rId1", "slideMaster", "../slideMasters/slideMaster1.xml"}}));
    }
  }
  for (size_t i = 0; i < deck.slides.size(); ++i) {
    const SlideSpec& s = deck.slides[i];
    const std::string n = std::to_string(i + 1);
    std::vector<RelEntry> rels;
    // A layout of 0 or less adds no link, which gives a slide without a layout.
    if (s.layout > 0) rels.push_back({"rId1", "slideLayout", "../slideLayouts/slideLayout" + std::to_string(s.layout) + ".xml"});
    if (s.notes) {
      rels.push_back({"rIdN", "notesSlide", "../notesSlides/notesSlide" + n + ".xml"});
      parts.emplace_back("ppt/notesSlides/notesSlide" + n + ".xml", pml_part("p:notes", shape_tree(*s.notes)));
    }
    // The slide's own entries come after the generated ones, so a test can rely on the layout and
    // notes links standing first.
    rels.insert(rels.end(), s.rels.begin(), s.rels.end());
    parts.emplace_back("ppt/slides/slide" + n + ".xml", slide_part(s));
    // A slide with no relationships gets no .rels part at all, not an empty one.
    if (!rels.empty()) parts.emplace_back("ppt/slides/_rels/slide" + n + ".xml.rels", relationships_part(rels));
  }
  for (const auto& p : deck.extra_parts) parts.push_back(p);
  return office_zip(parts);
}

}  // namespace vostrel::testing
