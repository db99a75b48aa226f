#pragma once
// Small documents for the font tests: a catalog as object 1 and the given
// objects numbered from 2.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pdf_builder.h"
#include "pdf_engine/document.h"

namespace vostrel::pdf::testing {

// `trailer_extra` joins the trailer after /Root.
inline std::unique_ptr<PdfDocument> doc_with(const std::vector<std::string>& objects,
                                             const std::string& trailer_extra = "") {
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog >>");
  for (std::size_t i = 0; i < objects.size(); ++i) b.obj(static_cast<std::uint32_t>(i + 2), objects[i]);
  auto d = from_bytes(b.finish("/Root 1 0 R" + trailer_extra));
  EXPECT_TRUE(d.ok());
  return d.ok() ? std::move(d).value() : nullptr;
}

// A stream object with the given dictionary entries and data.
inline std::string stream(const std::string& dict_body, const std::string& data) {
  return "<< " + dict_body + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

}  // namespace vostrel::pdf::testing
