#pragma once
// Whether a document's content can be read without its password.

#include "pdf_engine/document.h"

namespace vostrel::pdf {

// True when page content cannot be read: the document needs a password and
// keeps its strings or its streams encrypted. One that encrypts only its
// attachments (/StrF and /StmF /Identity) reads without a key.
bool content_locked(PdfDocument& doc);

}  // namespace vostrel::pdf
