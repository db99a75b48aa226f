/*
 * Gives builds without the runtime a null backend, which switches OCR off.
 */
#include "ocr/backend.h"

namespace vostrel::ocr {

OcrModelBackend* builtin_model_backend() { return nullptr; }

}  // namespace vostrel::ocr
