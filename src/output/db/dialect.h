#pragma once
// The database side of the database output: one open connection to SQLite,
// PostgreSQL or MySQL/MariaDB, seen through the few operations that the sink
// and the reconciliation of a resumed run need. Identifiers are always quoted
// by the dialect and every value is a bound parameter.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "output/db/write_mode.h"
#include "util/result.h"

namespace vostrel::output {

// A bound value: NULL, an integer or a text.
using DbValue = std::variant<std::monostate, int64_t, std::string>;

// A database failure; `transient` when the same work may succeed if tried
// again (a lost connection, a busy or locked database, a deadlock).
struct DbError {
  std::string message;
  bool transient = false;

  friend bool operator==(const DbError&, const DbError&) = default;
};
template <class T>
using DbResult = Result<T, DbError>;

inline Unexpected<DbError> db_error(std::string message, bool transient = false) {
  return {DbError{std::move(message), transient}};
}

// The table pair: the documents table and "{documents}_chunks". The name has
// passed check_db_table_name.
struct TableNames {
  std::string documents;
  std::string chunks;
};
TableNames table_names(std::string_view documents);

// The rows of one document, in the column order of schema.h.
struct DocumentRows {
  std::string source_key;   // BLAKE3 hex of the source path: the table's key
  std::string source_path;
  std::string record_hash;  // with output_hash, decides whether upsert has anything to change
  std::string output_hash;  // the output_hash column, which a resumed run checks
  bool failed = false;      // the status is "failed": it never replaces a stored success
  std::vector<DbValue> document;
  std::vector<std::vector<DbValue>> chunks;
  uint64_t bytes = 0;              // the values' size, the measure of every limit
  uint64_t largest_row_bytes = 0;  // of the document row and each chunk row
};

// What a committed batch did with its documents, in batch order.
enum class RowOutcome : uint8_t { kInserted, kUpdated, kKept };

// A documents row as load_existing returns it.
struct ExistingRow {
  std::string source_path;
  std::string document_id;
  std::string status;
  std::string output_hash;

  friend bool operator==(const ExistingRow&, const ExistingRow&) = default;
};

class Dialect {
 public:
  virtual ~Dialect() = default;

  // "sqlite", "postgres", "mysql".
  virtual std::string_view name() const = 0;

  // `replace` drops both tables and creates them anew; `append` and `upsert`
  // check the tables that exist ("table '{}' exists without '{}'; drop it or
  // choose another --db-table") and create the missing ones. Runs that
  // prepare the same pair at once take turns, so each finds the pair whole.
  virtual DbResult<void> prepare_tables(const TableNames& tables, DbWriteMode mode) = 0;

  // Writes `docs` in one transaction, rolled back on any failure. A document
  // whose source path has a row already is kept (`append`, `replace`) or, in
  // `upsert`, replaced with its chunks when its record hash or output hash
  // differs, except that a failed document never replaces a row that is not
  // "failed"; a path that comes twice in one batch is kept the second time.
  // Chunk rows of a written document's key that have no documents row are
  // removed first.
  virtual DbResult<std::vector<RowOutcome>> write_batch(const TableNames& tables, DbWriteMode mode,
                                                        std::span<const DocumentRows> docs) = 0;

  // The rows of those of `paths` that the documents table holds, in no
  // particular order.
  virtual DbResult<std::vector<ExistingRow>> load_existing(const TableNames& tables,
                                                           std::span<const std::string> paths) = 0;

  // The largest single row (values' bytes) that this database takes.
  virtual uint64_t max_row_bytes() const = 0;

  // Drops the connection, if any, and opens it again.
  virtual DbResult<void> reconnect() = 0;
};

// Opens the connection that `url` names: "sqlite:PATH", "sqlite://PATH" or
// "file:PATH" (a SQLite URI); "postgres://" or "postgresql://" (libpq
// options, TLS ones included, in the query); "mysql://" or "mariadb://"
// (see db_url.h). Errors never show the URL's password.
DbResult<std::unique_ptr<Dialect>> connect_dialect(std::string_view url);

}  // namespace vostrel::output
