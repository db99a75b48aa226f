#pragma once
// Carries the PDF engine's log events into the program's logging, so they
// reach whatever destination the command installed (standard error or a log
// file) under the engine's own targets and the program's filter. Fields
// follow the message as " name=value", the form of the program's own events.

namespace vostrel::extractor::pdf {

// Installs the process-wide bridge once; later calls do nothing.
void install_pdf_engine_log_sink();

}  // namespace vostrel::extractor::pdf
