#include "output/db/url_label.h"

#include <array>

#include "util/ascii.h"

namespace vostrel {
namespace {

constexpr std::string_view kMask = "****";

bool is_secret_parameter(std::string_view name) {
  static constexpr std::array<std::string_view, 5> kNames = {"password", "pass", "passwd", "pwd",
                                                             "sslpassword"};
  for (std::string_view n : kNames) {
    if (ascii_iequals(name, n)) return true;
  }
  return false;
}

// "a=1&password=x" → "a=1&password=****".
std::string mask_query(std::string_view query) {
  std::string out;
  size_t start = 0;
  while (start <= query.size()) {
    const size_t amp = std::min(query.find('&', start), query.size());
    const std::string_view item = query.substr(start, amp - start);
    const size_t eq = item.find('=');
    if (eq != std::string_view::npos && is_secret_parameter(item.substr(0, eq))) {
      out += item.substr(0, eq + 1);
      out += kMask;
    } else {
      out += item;
    }
    if (amp < query.size()) out += '&';
    start = amp + 1;
  }
  return out;
}

std::string mask_userinfo(std::string_view authority) {
  const size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(authority);
  const std::string_view userinfo = authority.substr(0, at);
  const size_t colon = userinfo.find(':');
  if (colon == std::string_view::npos) return std::string(authority);
  std::string out(userinfo.substr(0, colon + 1));
  out += kMask;
  out += authority.substr(at);
  return out;
}

}  // namespace

std::string mask_url_password(std::string_view url) {
  for (std::string_view prefix : {"sqlite://", "sqlite:", "file://", "file:"}) {
    if (ascii_istarts_with(url, prefix)) return "sqlite:" + std::string(url.substr(prefix.size()));
  }
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return mask_userinfo(url);
  const size_t authority_start = scheme_end + 3;
  const size_t authority_end = std::min(url.find_first_of("/?#", authority_start), url.size());
  std::string out(url.substr(0, authority_start));
  out += mask_userinfo(url.substr(authority_start, authority_end - authority_start));
  std::string_view rest = url.substr(authority_end);
  const size_t question = rest.find('?');
  if (question == std::string_view::npos) {
    out += rest;
    return out;
  }
  out += rest.substr(0, question + 1);
  rest.remove_prefix(question + 1);
  const size_t hash = std::min(rest.find('#'), rest.size());
  out += mask_query(rest.substr(0, hash));
  out += rest.substr(hash);
  return out;
}

std::string db_target_label(std::string_view url, std::string_view table, DbWriteMode mode) {
  std::string out = mask_url_password(url);
  out += " \xC2\xB7 table=";
  out += table;
  out += " \xC2\xB7 mode=";
  out += db_write_mode_name(mode);
  return out;
}

}  // namespace vostrel
