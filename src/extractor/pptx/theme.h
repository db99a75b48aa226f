#pragma once
// The theme of a presentation, found through its first slide master, for the
// document design record: its name, the colour scheme and the major and
// minor font groups.

#include <cstdint>
#include <optional>
#include <string>

#include "container/zip/archive.h"
#include "document/document.h"
#include "util/json_value.h"

namespace vostrel::pptx {

// {color_scheme, colors, fonts: {major, minor}, name} of the theme related to
// `master`; null without a master or when it has no theme relationship.
// Part reads are charged to `budget`; the tree is held to `tree_budget`.
// Fails with the part and relationship readers' errors, those of
// parse_part_tree, attribute read errors, and NativeParserError
// "invalid_theme" for a colour name that is not text.
DocResult<json::Value> extract_theme(const zip::Archive& archive, const std::optional<std::string>& master,
                                     uint64_t& budget, uint64_t tree_budget);

}  // namespace vostrel::pptx
