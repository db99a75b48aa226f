// The public handle over the document's private state, and the slot table.

#include "document/internal.h"
#include "xref/keyword_index.h"

namespace vostrel::pdf {

PdfDocument::PdfDocument() : state_(std::make_unique<internal::DocumentState>()) {}
// Defaulted here because unique_ptr needs the complete DocumentState to delete it.
PdfDocument::~PdfDocument() = default;

std::unique_ptr<PdfDocument> internal::new_document() { return std::unique_ptr<PdfDocument>(new PdfDocument()); }

std::string_view PdfDocument::file_bytes() const { return state_->file_bytes; }
const PdfObject& PdfDocument::trailer() const { return state_->trailer; }
const XrefTable& PdfDocument::xref() const { return state_->xref; }
std::pair<std::uint8_t, std::uint8_t> PdfDocument::pdf_version() const { return state_->pdf_version; }
bool PdfDocument::xref_reconstructed() const { return state_->xref_reconstructed; }
DamageList& PdfDocument::damage() { return state_->damage; }
const DamageList& PdfDocument::damage() const { return state_->damage; }

const internal::KeywordIndex& internal::RepairIndex::keywords(std::string_view file) const {
  return *keywords_.get_or_init([file] { return std::make_shared<const KeywordIndex>(file); });
}

// Returns true the first time a number is reported and false on repeats. Once
// kMaxReportedObjectStreams numbers are held, the next new one empties the set and turns reporting
// off for good, which bounds the memory used.
bool internal::RepairIndex::first_report(std::uint32_t number) {
  PoisonGuard lock = lock_or_recover(reported_mu_);
  if (reported_full_ || reported_.count(number)) return false;
  if (reported_.size() >= kMaxReportedObjectStreams) {
    reported_.clear();
    reported_full_ = true;
    return false;
  }
  reported_.insert(number);
  return true;
}

const std::shared_ptr<MemoryMeter>& memory_meter(const PdfDocument& doc) { return internal::state(doc).meter; }

// Values are held as void*, so each must be freed by the destroy function stored beside it.
SlotTable::~SlotTable() {
  for (auto& [type, slot] : slots_) slot.destroy(slot.value);
}

// Keeps one value per type. When the type is already present, the passed create and destroy are
// ignored, and the destroy given with the first call stays in force.
void* SlotTable::find_or_create(std::type_index type, void* (*create)(), void (*destroy)(void*)) {
  auto g = lock_or_recover(mu_);
  auto it = slots_.find(type);
  if (it != slots_.end()) return it->second.value;
  // Made under the lock, so racing threads get the one value.
  void* value = create();
  slots_.emplace(type, Slot{value, destroy});
  return value;
}

// Slots belong to the document's state, so their values are destroyed along with it.
void* internal::document_slot(PdfDocument& doc, std::type_index type, void* (*create)(), void (*destroy)(void*)) {
  return state(doc).slots.find_or_create(type, create, destroy);
}

}  // namespace vostrel::pdf
