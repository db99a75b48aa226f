#pragma once
// Prefix-to-namespace bindings for readers that must resolve prefixes
// (Markup Compatibility processing). Unbound prefixes are not errors: callers
// feed fragments that carry no declarations.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "container/xml/reader.h"

namespace vostrel::xml {

inline constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
inline constexpr std::string_view kXmlnsNamespace = "http://www.w3.org/2000/xmlns/";

class NamespaceResolver {
 public:
  // Opens the scope of a start or empty tag and takes in its xmlns and
  // xmlns:p declarations. Call pop() at the matching end tag, and right
  // after an empty tag once its attributes have been examined. Fails (the
  // scope is still opened) for a declaration that breaks the rules for the
  // reserved prefixes xml and xmlns, or whose value does not unescape.
  XmlResult<void> push(const Event& tag);
  // Closes the innermost scope; does nothing when none is open.
  void pop();

  // The namespace bound to `prefix` ("" for the default namespace) in the
  // innermost scope that binds it; none when unbound or bound to "".
  std::optional<std::string_view> resolve(std::string_view prefix) const;

  // The prefix of a qualified name (before the first colon), "" when none.
  static std::string_view prefix_of(std::string_view qname);

 private:
  struct Binding {
    std::string prefix;
    std::string uri;
  };
  std::vector<Binding> bindings_;
  std::vector<size_t> scopes_;  // bindings_.size() when each scope opened
};

}  // namespace vostrel::xml
