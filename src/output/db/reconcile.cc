/*
 * Checks a page of finished documents against the database, one slice at a time, and collects the
 * paths whose output must be made again; a failed lookup ends the scan and drops what was
 * collected so far.
 */
#include "output/db/reconcile.h"

#include <algorithm>
#include <unordered_map>

#include "output/db/schema.h"

namespace vostrel::output {

Result<std::vector<std::string>> stale_done_paths(Dialect& dialect, const TableNames& tables, DbWriteMode mode,
                                                  const StateStore::DonePage& page) {
  std::vector<std::string> stale;
  for (size_t start = 0; start < page.size(); start += kReconcileLookupPaths) {
    const size_t end = std::min(page.size(), start + kReconcileLookupPaths);
    std::vector<std::string> paths;
    paths.reserve(end - start);
    for (size_t i = start; i < end; ++i) paths.push_back(page[i].first);
    auto rows = dialect.load_existing(tables, paths);
    if (!rows.ok()) return make_error(std::move(rows).error().message);
    std::unordered_map<std::string, std::string> hashes;
    for (ExistingRow& r : *rows) hashes.emplace(std::move(r.source_path), std::move(r.output_hash));
    for (size_t i = start; i < end; ++i) {
      // load_existing finds rows by the hash of the raw path but returns source_path as stored, so
      // the path needs the same U+FFFD replacement before the search. Searching with the raw form
      // would report a path with ill-formed UTF-8 as stale although its row exists.
      const auto it = hashes.find(storable_text(page[i].first));
      if (it == hashes.end() || (mode == DbWriteMode::kUpsert && it->second != page[i].second)) {
        stale.push_back(page[i].first);
      }
    }
  }
  return stale;
}

}  // namespace vostrel::output
