#pragma once
// The gate between the driver's size check and the format back-ends: looks
// into the containers a back-end would expand (HWP 5 and Word compound
// files, PDFs, ZIP packages) and refuses inputs whose expansion would pass
// the limits. It extracts nothing; most damaged inputs pass and are left for
// the back-ends to fail on.

#include <string_view>

#include "document/document.h"
#include "document/options.h"
#include "engine/extractor.h"
#include "engine/zip_directory.h"

namespace vostrel::engine {

// Each stage runs guarded: a crash gives NativeParserError "parser panic".
// Otherwise the verdict is SizeLimitExceeded, NativeParserError
// "hwp5_truncated_record", an error of the PDF preflight or the ZIP package
// probe (other than SizeLimitExceeded only for inputs that begin with a ZIP
// local header), or a pass. `extension` is the lower-case extension.
DocResult<void> probe_document(std::string_view bytes, std::string_view extension,
                               const ExtractOptions& options, const ExtractorRegistry& registry);
// The same, taking the ZIP directory from `zip` (over `bytes`).
DocResult<void> probe_document(std::string_view bytes, std::string_view extension,
                               const ExtractOptions& options, const ExtractorRegistry& registry,
                               ZipDirectoryMemo& zip);

// The HWP 5 distribution record is this long.
inline constexpr size_t kHwp5DistributionRecordBytes = 260;
// The PDF marker is looked for this far into inputs not named ".pdf".
inline constexpr size_t kPdfMarkerWindow = 1024;

}  // namespace vostrel::engine
