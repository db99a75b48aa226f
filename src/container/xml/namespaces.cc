/*
 * Tracks which namespace a prefix stands for while a caller walks nested tags. Bindings lie in one
 * flat stack and a second stack records where each open scope begins, so leaving a scope is a
 * truncation and a lookup walks backwards from the innermost binding. push() and pop() must stay
 * paired, even when push() reports an error.
 */
#include "container/xml/namespaces.h"

namespace vostrel::xml {

XmlResult<void> NamespaceResolver::push(const Event& tag) {
  // Opened before anything can fail, so the caller's matching pop() removes this scope and not its
  // parent's.
  scopes_.push_back(bindings_.size());
  std::optional<XmlError> first_error;
  auto it = tag.attributes();
  while (auto item = it.next()) {
    if (!item->ok()) continue;  // malformed attributes are the caller's concern
    std::string_view key = (*item)->key;
    std::string_view prefix;
    if (key == "xmlns") {
      prefix = "";
    } else if (key.starts_with("xmlns:")) {
      prefix = key.substr(6);
    } else {
      continue;
    }
    // Unescaped before the checks below, so a reserved namespace spelled with character references
    // is still recognised.
    auto uri = unescape((*item)->value);
    if (!uri.ok()) {
      if (!first_error) first_error = uri.error();
      continue;
    }
    // Namespaces in XML: xml is bound to its namespace only, and nothing else
    // to it; xmlns is never declared, and its namespace is never bound.
    bool bad = (prefix == "xml" && *uri != kXmlNamespace) || (prefix != "xml" && *uri == kXmlNamespace) ||
               prefix == "xmlns" || *uri == kXmlnsNamespace;
    if (bad) {
      if (!first_error) first_error = XmlError{tag.start, "reserved namespace misbound by " + std::string(key)};
      continue;
    }
    bindings_.push_back({std::string(prefix), std::move(*uri)});
  }
  if (first_error) return unexpected(std::move(*first_error));
  return {};
}

void NamespaceResolver::pop() {
  if (scopes_.empty()) return;
  bindings_.resize(scopes_.back());
  scopes_.pop_back();
}

std::optional<std::string_view> NamespaceResolver::resolve(std::string_view prefix) const {
  if (prefix == "xml") return kXmlNamespace;
  for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it) {
    if (it->prefix == prefix) {
      // xmlns="" hides an outer default, so the search stops here instead of going on to outer
      // scopes.
      if (it->uri.empty()) return std::nullopt;
      return std::string_view(it->uri);
    }
  }
  return std::nullopt;
}

std::string_view NamespaceResolver::prefix_of(std::string_view qname) {
  size_t colon = qname.find(':');
  return colon == std::string_view::npos ? std::string_view() : qname.substr(0, colon);
}

}  // namespace vostrel::xml
