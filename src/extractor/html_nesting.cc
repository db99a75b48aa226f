/*
 * Scans the markup once from left to right without building a tree: each start tag updates a model
 * of the open elements and adds its charge to a running total. The scanner steps over comments,
 * declarations and raw text itself, so their contents never reach the stack. End tags and implied
 * closings pop names first, and the charge is taken after the push, so it counts the new element
 * too. Markup that ends inside a comment, a tag or a raw text element ends the scan with the total
 * so far.
 */
#include "extractor/html_nesting.h"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_map>
#include <vector>

#include "util/ascii.h"

namespace vostrel::extractor {
namespace {

constexpr std::array<std::string_view, 20> kVoid = {
    "area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "image",
    "img", "input", "keygen", "link", "meta", "param", "source", "track", "wbr", "menuitem"};
constexpr std::array<std::string_view, 35> kClosesP = {
    "address", "article", "aside", "blockquote", "center", "details", "dialog", "dir", "div",
    "dl", "fieldset", "figcaption", "figure", "footer", "form", "h1", "h2", "h3", "h4", "h5",
    "h6", "header", "hgroup", "listing", "main", "menu", "nav", "ol", "p", "pre", "section",
    "summary", "table", "ul", "li"};
// Start tags whose handling walks the open elements down to a scope boundary.
constexpr std::array<std::string_view, 4> kScopeChecked = {"button", "dd", "dt", "plaintext"};
// Formatting elements: each start tag looks back over the open ones.
constexpr std::array<std::string_view, 14> kFormatting = {"a", "b", "big", "code", "em", "font", "i",
                                                          "nobr", "s", "small", "strike", "strong",
                                                          "tt", "u"};
constexpr std::array<std::string_view, 8> kRawText = {"script", "style", "xmp", "iframe",
                                                      "noembed", "noframes", "textarea", "title"};

template <size_t N>
bool in(const std::array<std::string_view, N>& set, std::string_view name) {
  return std::find(set.begin(), set.end(), name) != set.end();
}

bool is_heading(std::string_view n) { return n.size() == 2 && n[0] == 'h' && n[1] >= '1' && n[1] <= '6'; }

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Holds the open names with a count for each name and one for formatting elements, which push and
// pop keep in step. The counts let has and formatting_open answer without walking the names, so
// the estimate does not cost what it measures.
class Stack {
 public:
  size_t size() const { return names_.size(); }
  void push(const std::string& name) {
    names_.push_back(name);
    ++count_[name];
    if (in(kFormatting, name)) ++formatting_;
  }
  uint64_t formatting_open() const { return formatting_; }
  bool has(const std::string& name) const {
    auto it = count_.find(name);
    return it != count_.end() && it->second > 0;
  }
  // An empty view stands for an empty stack. It equals no tag name, so the option and heading
  // checks reach pop only with something open.
  std::string_view top() const { return names_.empty() ? std::string_view() : names_.back(); }
  // Needs a non-empty stack. The counts are lowered before pop_back, because they are looked up
  // through the name it destroys.
  void pop() {
    if (in(kFormatting, names_.back())) --formatting_;
    --count_[names_.back()];
    names_.pop_back();
  }
  // Pops through the topmost element named by `match`, when one is open.
  template <class Match>
  void pop_through(Match match, bool present) {
    // Without this test, an end tag that matches nothing open would empty the whole stack.
    if (!present) return;
    while (!names_.empty()) {
      const bool hit = match(names_.back());
      pop();
      if (hit) return;
    }
  }
  void pop_through(const std::string& name) {
    pop_through([&](std::string_view n) { return n == name; }, has(name));
  }

 private:
  std::vector<std::string> names_;
  std::unordered_map<std::string, uint64_t> count_;
  uint64_t formatting_ = 0;
};

// The needle must start with '<' and be in lower case, since only '<' positions are tried and only
// the text is lowered.
size_t find_ci(std::string_view s, size_t from, std::string_view needle) {
  for (size_t i = s.find('<', from); i != std::string_view::npos; i = s.find('<', i + 1)) {
    if (i + needle.size() > s.size()) return std::string_view::npos;
    bool ok = true;
    for (size_t k = 0; k < needle.size() && ok; ++k) ok = ascii_lower(s[i + k]) == needle[k];
    if (ok) return i;
  }
  return std::string_view::npos;
}

}  // namespace

uint64_t estimate_html_nesting_work(std::string_view s) {
  Stack stack;
  uint64_t work = 0;
  size_t pos = 0;
  std::string name;
  while ((pos = s.find('<', pos)) != std::string_view::npos) {
    if (s.substr(pos, 4) == "<!--") {
      const size_t end = s.find("-->", pos + 4);
      if (end == std::string_view::npos) break;
      pos = end + 3;
      continue;
    }
    const bool end_tag = pos + 1 < s.size() && s[pos + 1] == '/';
    const size_t name_at = pos + (end_tag ? 2 : 1);
    if (name_at >= s.size() || !is_alpha(s[name_at])) {
      // A '<' that starts neither a tag nor one of these forms is text, and only that one
      // character is skipped, so a tag right behind it is still found.
      const bool bogus = pos + 1 < s.size() && (s[pos + 1] == '!' || s[pos + 1] == '?' || end_tag);
      if (bogus) {
        const size_t end = s.find('>', pos + 1);
        if (end == std::string_view::npos) break;
        pos = end + 1;
      } else {
        ++pos;
      }
      continue;
    }
    size_t i = name_at;
    name.clear();
    while (i < s.size() && s[i] != '>' && s[i] != '/' && s[i] != ' ' && s[i] != '\t' &&
           s[i] != '\n' && s[i] != '\r' && s[i] != '\f') {
      name.push_back(ascii_lower(s[i]));
      ++i;
    }
    // The tag ends at the first '>' outside a quoted attribute value.
    char quote = 0;
    while (i < s.size() && (quote || s[i] != '>')) {
      if (quote) {
        if (s[i] == quote) quote = 0;
      } else if (s[i] == '"' || s[i] == '\'') {
        // In href="x>y" the '>' belongs to the value, because the quote directly after '=' opened
        // it.
        if (i > 0 && s[i - 1] == '=') quote = s[i];
      }
      ++i;
    }
    if (i >= s.size()) break;
    const bool self_closing = s[i - 1] == '/';
    pos = i + 1;
    if (end_tag) {
      stack.pop_through(name);
      continue;
    }
    if (name == "html" || name == "head" || name == "body" || in(kVoid, name)) continue;
    // The slash closes an element only in or on svg and math. Elsewhere it is ignored, so a div
    // written that way stays open and deepens the stack.
    if (self_closing && (stack.has("svg") || stack.has("math") || name == "svg" || name == "math")) continue;
    // Implied closings run before the push. Of two p tags in a row the second replaces the first,
    // and at the top level each is charged 1.
    if (in(kClosesP, name)) stack.pop_through(std::string("p"));
    if (name == "li") stack.pop_through(name);
    if (name == "dd" || name == "dt")
      stack.pop_through([](std::string_view n) { return n == "dd" || n == "dt"; },
                        stack.has("dd") || stack.has("dt"));
    if (name == "tr") stack.pop_through(name);
    if (name == "td" || name == "th")
      stack.pop_through([](std::string_view n) { return n == "td" || n == "th"; },
                        stack.has("td") || stack.has("th"));
    // Only the top is looked at here and for headings, so an option beneath another open element
    // stays open.
    if ((name == "option" || name == "optgroup") && stack.top() == "option") stack.pop();
    if (is_heading(name) && is_heading(stack.top())) stack.pop();
    if (name == "a" || name == "nobr" || name == "button") stack.pop_through(name);
    stack.push(name);
    // Three nested div tags cost 1 + 2 + 3 = 6. Nested b, i and u tags cost 2 + 3 + 4 = 9,
    // whatever else is open.
    if (in(kClosesP, name) || in(kScopeChecked, name)) {
      work += stack.size();
    } else if (in(kFormatting, name)) {
      work += 1 + stack.formatting_open();
    } else {
      work += 1;
    }
    if (name == "plaintext") break;
    if (in(kRawText, name)) {
      const size_t close = find_ci(s, pos, "</" + name);
      if (close == std::string_view::npos) break;
      // The element is popped here and the scan resumes at its end tag, which then finds nothing
      // of that name to pop.
      stack.pop();
      pos = close;
    }
  }
  return work;
}

}  // namespace vostrel::extractor
