/*
 * Turns the bytes of source and configuration files into text and Markdown. decode_text_bytes runs
 * first; code_reading then keeps the decoded text unchanged and looks up the file name's extension
 * in kTags, which decides between a tagged fence and a plain copy. The two tables have separate
 * roles: kCodeNames decides which formats are accepted, kTags only how the Markdown is labelled,
 * so a format such as "log" is accepted and still gets no fence. Nothing is kept between calls.
 */
#include "extractor/code_extractor.h"

#include <algorithm>
#include <array>
#include <utility>

#include "extractor/text_decode.h"
#include "extractor/txt_extractor.h"
#include "util/path_names.h"

namespace vostrel::extractor {
namespace {

// The array size has to follow the list: one name too many does not compile, while one too few
// leaves an empty view at the end, which would make supports() accept an empty format.
constexpr std::array<std::string_view, 131> kCodeNames = {
    "c", "h", "cc", "cpp", "cxx", "hh", "hpp", "hxx", "inl", "ipp", "java", "kt", "kts",
    "scala", "groovy", "gradle", "py", "pyi", "pyx", "rb", "pl", "pm", "php", "lua", "r", "jl",
    "js", "mjs", "cjs", "jsx", "ts", "tsx", "vue", "svelte", "css", "scss", "sass", "less", "rs",
    "go", "swift", "m", "mm", "cs", "fs", "fsx", "vb", "dart", "ex", "exs", "erl", "hs", "clj",
    "cljs", "nim", "zig", "d", "sh", "bash", "zsh", "fish", "ps1", "bat", "cmd", "json", "jsonc",
    "ndjson", "jsonl", "yaml", "yml", "toml", "ini", "cfg", "conf", "config", "env",
    "properties", "plist", "xml", "xsd", "xsl", "xslt", "svg", "rst", "adoc", "asciidoc", "tex",
    "bib", "org", "nfo", "readme", "changelog", "license", "authors", "copying", "notice",
    "make", "mk", "cmake", "ninja", "bazel", "bzl", "build", "workspace", "dockerfile",
    "containerfile", "diff", "patch", "sql", "psql", "pgsql", "log", "csv", "tsv", "psv",
    "gitignore", "gitattributes", "gitmodules", "editorconfig", "prettierrc", "eslintrc", "ijg",
    "gpl", "bsd", "pro", "supp", "openexr", "ilmbase", "ninja_log", "ninja_deps", "check_cache"};

// (extension, tag) pairs; extensions absent here have no tag.
constexpr std::pair<std::string_view, std::string_view> kTags[] = {
    {"c", "c"}, {"h", "c"},
    {"cc", "cpp"}, {"cpp", "cpp"}, {"cxx", "cpp"}, {"hh", "cpp"}, {"hpp", "cpp"}, {"hxx", "cpp"},
    {"inl", "cpp"}, {"ipp", "cpp"},
    {"java", "java"}, {"kt", "kotlin"}, {"kts", "kotlin"}, {"scala", "scala"},
    {"groovy", "groovy"}, {"gradle", "groovy"},
    {"py", "python"}, {"pyi", "python"}, {"pyx", "python"},
    {"rb", "ruby"}, {"pl", "perl"}, {"pm", "perl"}, {"php", "php"}, {"lua", "lua"}, {"r", "r"},
    {"jl", "julia"}, {"js", "javascript"}, {"mjs", "javascript"}, {"cjs", "javascript"},
    {"jsx", "jsx"}, {"ts", "typescript"}, {"tsx", "tsx"}, {"vue", "vue"}, {"svelte", "svelte"},
    {"css", "css"}, {"scss", "scss"}, {"sass", "scss"}, {"less", "less"}, {"rs", "rust"},
    {"go", "go"}, {"swift", "swift"}, {"m", "objc"}, {"mm", "objc"}, {"cs", "csharp"},
    {"fs", "fsharp"}, {"fsx", "fsharp"}, {"vb", "vbnet"}, {"dart", "dart"},
    {"ex", "elixir"}, {"exs", "elixir"}, {"erl", "erlang"}, {"hs", "haskell"},
    {"clj", "clojure"}, {"cljs", "clojure"}, {"nim", "nim"}, {"zig", "zig"}, {"d", "d"},
    {"sh", "bash"}, {"bash", "bash"}, {"zsh", "bash"}, {"fish", "bash"},
    {"ps1", "powershell"}, {"bat", "batch"}, {"cmd", "batch"},
    {"json", "json"}, {"jsonc", "json"}, {"ndjson", "json"}, {"jsonl", "json"},
    {"yaml", "yaml"}, {"yml", "yaml"}, {"toml", "toml"},
    {"ini", "ini"}, {"cfg", "ini"}, {"conf", "ini"}, {"config", "ini"}, {"env", "ini"},
    {"properties", "ini"},
    {"plist", "xml"}, {"xml", "xml"}, {"xsd", "xml"}, {"xsl", "xml"}, {"xslt", "xml"},
    {"svg", "xml"},
    {"rst", "rst"}, {"adoc", "asciidoc"}, {"asciidoc", "asciidoc"}, {"tex", "latex"},
    {"make", "makefile"}, {"mk", "makefile"}, {"cmake", "cmake"}, {"ninja", "ninja"},
    {"dockerfile", "dockerfile"}, {"containerfile", "dockerfile"},
    {"diff", "diff"}, {"patch", "diff"}, {"sql", "sql"}, {"psql", "sql"}, {"pgsql", "sql"},
    {"csv", "csv"}, {"tsv", "tsv"}, {"psv", "tsv"},
};

// No tagged extension is longer than this.
constexpr size_t kMaxTaggedExtension = 13;

}  // namespace

// Compares whole names, case included: "cpp" matches, "CPP" and ".cpp" do not.
bool CodeExtractor::supports(std::string_view format) const {
  return std::find(kCodeNames.begin(), kCodeNames.end(), format) != kCodeNames.end();
}

std::optional<std::string_view> code_language_tag(std::string_view extension) {
  // Skips the scan for long names. The bound is the length of "containerfile", so a longer entry
  // in kTags would never be found unless the bound grows with it.
  if (extension.size() > kMaxTaggedExtension) return std::nullopt;
  for (const auto& [ext, tag] : kTags)
    if (ext == extension) return tag;
  return std::nullopt;
}

std::string fence_code(std::string_view text, std::string_view tag) {
  uint64_t longest = 0;
  size_t pos = 0;
  // The bound includes text.size() so that an empty text still gets one pass; the break below ends
  // the loop once the last line is measured.
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    size_t i = 0;
    while (i < line.size() && i < 4 && line[i] == ' ') ++i;
    // Markdown lets a fence be indented by at most three spaces, so backticks after four or more
    // cannot close the block and are not counted.
    if (i <= 3) {
      size_t run = 0;
      while (i + run < line.size() && line[i + run] == '`') ++run;
      longest = std::max<uint64_t>(longest, run);
    }
    if (end == text.size()) break;
    pos = end + 1;
  }
  // A closing fence must be at least as long as the opening one, so one backtick more than the
  // longest run keeps the text from ending the block: a run of 3 gives 4, a run of 5 gives 6, and
  // 0 to 2 give the minimum of 3.
  const std::string fence(longest >= 3 ? longest + 1 : 3, '`');
  std::string out;
  out.reserve(text.size() + 2 * fence.size() + tag.size() + 3);
  out += fence;
  out += tag;
  out += '\n';
  out += text;
  // The closing fence needs a line of its own; "x" and "x\n" therefore give the same block.
  if (!text.ends_with('\n')) out += '\n';
  out += fence;
  out += '\n';
  return out;
}

namespace {

ExtractedText code_reading(std::string_view text, std::string_view file_name) {
  ExtractedText out{std::string(text), {}, std::nullopt};
  // The tag views a literal in kTags, not the extension, so it stays valid after the lookup's
  // argument is gone.
  if (std::optional<std::string_view> tag = code_language_tag(lowercase_extension(file_name))) {
    out.markdown = fence_code(text, *tag);
  } else {
    out.markdown = out.text;
  }
  return out;
}

}  // namespace

DocResult<ExtractedText> CodeExtractor::extract(std::string_view bytes,
                                                std::string_view file_name) const {
  VOSTREL_ASSIGN_OR_RETURN(const DecodedText decoded, decode_text_bytes(bytes));
  return code_reading(decoded.text, file_name);
}

// Goes through plain_text_reading rather than code_reading, so the file name has no influence
// here.
DocResult<ExtractedText> CodeExtractor::extract_plain(std::string_view bytes, std::string_view) const {
  return plain_text_reading(bytes);
}

DocResult<Document> CodeExtractor::extract_structured(std::string_view bytes, std::string_view file_name,
                                                      const ExtractOptions& options) const {
  VOSTREL_ASSIGN_OR_RETURN(const DecodedText decoded, decode_text_bytes(bytes));
  // code_reading copies the text, which leaves `decoded` whole for the second argument.
  return decoded_text_document(code_reading(decoded.text, file_name), decoded, options.limits.max_output_bytes);
}

}  // namespace vostrel::extractor
