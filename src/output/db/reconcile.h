#pragma once
// Reconciling a resumed database run with its state file: a document that
// the state records as done but that the table no longer holds (or, in
// upsert mode, holds with another output hash) is processed again.

#include <cstdint>
#include <string>
#include <vector>

#include "output/db/dialect.h"
#include "run_interfaces/state_store.h"
#include "util/result.h"

namespace vostrel::output {

// At most this many paths go into one load_existing call.
inline constexpr size_t kReconcileLookupPaths = 1000;

// For one page of (source path, recorded hash): the paths, in page order,
// that have no row, and in `upsert` mode also those whose row's output_hash
// differs from the recorded hash. A lookup error is returned as it is.
Result<std::vector<std::string>> stale_done_paths(Dialect& dialect, const TableNames& tables, DbWriteMode mode,
                                                  const StateStore::DonePage& page);

}  // namespace vostrel::output
