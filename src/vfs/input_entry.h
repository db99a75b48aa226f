#pragma once
// What input discovery hands to the batch pipeline: one entry per input it
// found, either a document with its bytes or an outcome (a decision already
// made, such as a file that could not be read).

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "budget/memory_budget.h"
#include "document/document.h"

namespace vostrel {

struct InputEntry {
  enum class Kind { kDocument, kOutcome };

  Kind kind = Kind::kOutcome;
  // Inside archives a virtual path with suffixes such as ".zip/".
  std::string source_path;
  std::string bytes;       // documents only
  uint64_t file_size = 0;  // documents only: the size the walk found
  DocumentError error;     // outcomes only

  static InputEntry document(std::string path, std::string bytes, uint64_t file_size) {
    InputEntry e;
    e.kind = Kind::kDocument;
    e.source_path = std::move(path);
    e.bytes = std::move(bytes);
    e.file_size = file_size;
    return e;
  }
  static InputEntry outcome(std::string path, DocumentError error) {
    InputEntry e;
    e.source_path = std::move(path);
    e.error = std::move(error);
    return e;
  }
};

// Takes one entry, the input-budget reservation that pays for its bytes (an
// outcome has none) and the lengths of the virtual paths of the containers
// enclosing it, outermost first. True when the entry was sent; false when
// nobody takes entries any more (the entry and its reservation are dropped).
using JobSink = std::function<bool(InputEntry entry, std::optional<ByteReservation> reservation,
                                   std::span<const uint64_t> layer_ends)>;

}  // namespace vostrel
