/*
 * Prepares the two output tables, writes batches of documents and reads rows back, building SQL
 * text from the syntax settings and running it over the one connection. prepare_tables comes
 * first, since the other operations expect the tables to exist. write_batch wraps its work in a
 * transaction: it reads the stored hashes, decides an outcome for each document, then deletes old
 * rows and inserts new ones. Statements are split to respect the limits on parameters and bytes,
 * so one logical insert or delete may take several statements and relies on the surrounding
 * transaction to be atomic. Values travel as pointers to the caller's data, which must outlive the
 * call.
 */
#include "output/db/sql_dialect.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "output/db/db_url.h"
#include "output/db/schema.h"
#include "util/gcc_diagnostics.h"

namespace vostrel::output {
namespace {

// An estimate of what a bound value adds to a statement, with an allowance for overhead: a text of
// 100 bytes counts as 108, a number or null as 16.
uint64_t param_bytes(const DbValue& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return s->size() + 8;
  return 16;
}

std::string missing_column_message(std::string_view table, std::string_view column) {
  return "table '" + std::string(table) + "' exists without '" + std::string(column) +
         "'; drop it or choose another --db-table";
}

}  // namespace

// Takes ownership of the connection. The name is copied, but the texts in `syntax` are views, so
// what they point to must outlive the dialect.
SqlDialect::SqlDialect(std::string_view name, SqlSyntax syntax, std::unique_ptr<SqlConnection> connection,
                       uint64_t max_row_bytes)
    : name_(name), syntax_(syntax), connection_(std::move(connection)), max_row_bytes_(max_row_bytes) {}

// With '"' as the quote character, a"b becomes "a""b", so a table name chosen by the user cannot
// end the identifier early.
std::string SqlDialect::quote(std::string_view identifier) const {
  std::string out(1, syntax_.quote);
  for (char c : identifier) {
    out += c;
    if (c == syntax_.quote) out += c;
  }
  out += syntax_.quote;
  return out;
}

std::string SqlDialect::placeholder(size_t number) const {
  VOSTREL_GCC12_FALSE_WARNING_BEGIN("-Wrestrict")
  return syntax_.numbered_placeholders ? "$" + std::to_string(number) : std::string("?");
  VOSTREL_GCC12_FALSE_WARNING_END
}

// "(p_first, ..., p_{first+count-1})"
std::string SqlDialect::in_list(size_t first, size_t count) const {
  // Serves both as the list after IN and as one row of VALUES. in_list(4, 2) gives "($4, $5)" with
  // numbered placeholders and "(?, ?)" without.
  std::string out = "(";
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) out += ", ";
    out += placeholder(first + i);
  }
  out += ')';
  return out;
}

std::string SqlDialect::column_type(const Column& c) const {
  switch (c.type) {
    case ColumnType::kKey: return std::string(syntax_.key_type);
    case ColumnType::kTag: return std::string(syntax_.tag_type);
    case ColumnType::kText: return std::string(syntax_.text_type);
    case ColumnType::kInteger: return std::string(syntax_.integer_type);
  }
  return std::string(syntax_.text_type);
}

// The text must begin with "CREATE TABLE", as in create_chunks_sql: check_or_create cuts off these
// 12 characters and puts "CREATE TABLE IF NOT EXISTS" in their place.
std::string SqlDialect::create_documents_sql(const TableNames& tables) const {
  std::string sql = "CREATE TABLE " + quote(tables.documents) + " (";
  for (const Column& c : kDocumentColumns) {
    sql += quote(c.name) + " " + column_type(c) + (c.nullable ? "" : " NOT NULL") + ", ";
  }
  sql += "PRIMARY KEY (" + quote("source_key") + "))";
  sql += syntax_.table_suffix;
  return sql;
}

std::string SqlDialect::create_chunks_sql(const TableNames& tables) const {
  std::string sql = "CREATE TABLE " + quote(tables.chunks) + " (";
  for (const Column& c : kChunkColumns) {
    sql += quote(c.name) + " " + column_type(c) + (c.nullable ? "" : " NOT NULL") + ", ";
  }
  sql += "PRIMARY KEY (" + quote("source_key") + ", " + quote("purpose") + ", " + quote("ordinal") + "))";
  sql += syntax_.table_suffix;
  return sql;
}

// Creates the table when the catalogue query finds no columns for it, and otherwise checks that
// each expected column is there. Only names are compared: types are not looked at, and extra
// columns are accepted.
DbResult<void> SqlDialect::check_or_create(const std::string& table, std::span<const Column> columns,
                                           const std::string& create_sql) {
  const DbValue name = table;
  const DbValue* params[] = {&name};
  VOSTREL_ASSIGN_OR_RETURN(const std::vector<SqlRow> rows, connection_->query(syntax_.columns_query, params));
  // IF NOT EXISTS: a run of a program that does not take the preparation lock
  // may create the same table between the check and here.
  if (rows.empty()) return connection_->exec("CREATE TABLE IF NOT EXISTS" + create_sql.substr(12));
  std::unordered_set<std::string> present;
  for (const SqlRow& r : rows) {
    if (!r.empty() && r[0]) present.insert(*r[0]);
  }
  for (const Column& c : columns) {
    if (!present.contains(std::string(c.name))) return db_error(missing_column_message(table, c.name));
  }
  return {};
}

DbResult<void> SqlDialect::prepare_tables(const TableNames& tables, DbWriteMode mode) {
  // A lambda, so that the early returns of VOSTREL_TRY leave only this part, and the unlock or
  // ROLLBACK below still runs after a failed statement.
  const auto run = [&]() -> DbResult<void> {
    if (mode == DbWriteMode::kReplace) {
      VOSTREL_TRY(connection_->exec("DROP TABLE IF EXISTS " + quote(tables.chunks)));
      VOSTREL_TRY(connection_->exec("DROP TABLE IF EXISTS " + quote(tables.documents)));
      VOSTREL_TRY(connection_->exec(create_documents_sql(tables)));
      return connection_->exec(create_chunks_sql(tables));
    }
    VOSTREL_TRY(check_or_create(tables.documents, kDocumentColumns, create_documents_sql(tables)));
    return check_or_create(tables.chunks, kChunkColumns, create_chunks_sql(tables));
  };
  // Without transactional DDL nothing can be rolled back, so only the lock guards the sequence; it
  // is released whether run() succeeds or fails. If taking the lock fails, the function returns at
  // once and there is nothing to unlock.
  if (!syntax_.transactional_ddl) {
    VOSTREL_TRY(lock_preparation(tables));
    auto r = run();
    unlock_preparation(tables);
    return r;
  }
  VOSTREL_TRY(connection_->exec(syntax_.begin));
  auto locked = lock_preparation(tables);
  // If the lock was not obtained, run() is skipped and the lock's error takes its place, so both
  // failures end in the same ROLLBACK. In replace mode this also brings back tables dropped before
  // a later statement failed.
  if (auto r = locked.ok() ? run() : std::move(locked); !r.ok()) {
    (void)connection_->exec("ROLLBACK");
    return r;
  }
  return connection_->exec("COMMIT");
}

// Each row must hold one value per column, in the order of `columns`. The rows go out in several
// statements when they exceed a limit, so an error may come after earlier statements have run; the
// caller's transaction undoes those.
DbResult<void> SqlDialect::insert_rows(const std::string& table, std::span<const Column> columns,
                                       std::span<const std::vector<DbValue>* const> rows) {
  std::string head = "INSERT INTO " + quote(table) + " (";
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) head += ", ";
    head += quote(columns[i].name);
  }
  head += ") VALUES ";
  std::vector<const DbValue*> params;
  size_t start = 0;
  while (start < rows.size()) {
    // As many rows as the statement's parameter and byte limits allow, at least one.
    size_t end = start;
    uint64_t bytes = 0;
    params.clear();
    std::string sql = head;
    while (end < rows.size()) {
      const std::vector<DbValue>& row = *rows[end];
      uint64_t row_bytes = 0;
      for (const DbValue& v : row) row_bytes += param_bytes(v);
      // With a limit of 999 parameters, 39 document rows of 25 columns fit (975), and the 40th
      // would make 1000. The test is skipped for a statement's first row: a row above the byte
      // limit is sent alone, and the loop always moves forward.
      if (end > start &&
          (params.size() + row.size() > syntax_.max_params || bytes + row_bytes > syntax_.max_statement_bytes)) {
        break;
      }
      if (end > start) sql += ", ";
      // Numbering continues across the rows of one statement: the second document row starts at
      // parameter 26.
      sql += in_list(params.size() + 1, row.size());
      for (const DbValue& v : row) params.push_back(&v);
      bytes += row_bytes;
      ++end;
    }
    VOSTREL_TRY(connection_->execute(sql, params));
    start = end;
  }
  return {};
}

// With a limit of 999, 1000 keys give slices of 999 and 1; with no keys, `each` is not called, so
// "IN ()" is never built. The slice views a vector that is refilled for the next round, so `each`
// must not keep it.
DbResult<void> SqlDialect::for_key_slices(std::span<const DbValue> keys,
                                          const std::function<DbResult<void>(SqlParams slice)>& each) const {
  std::vector<const DbValue*> params;
  for (size_t start = 0; start < keys.size(); start += syntax_.max_params) {
    const size_t n = std::min(syntax_.max_params, keys.size() - start);
    params.clear();
    for (size_t i = 0; i < n; ++i) params.push_back(&keys[start + i]);
    VOSTREL_TRY(each(params));
  }
  return {};
}

// Works for both tables, as both have source_key; in the chunks table one key removes all rows of
// that document.
DbResult<void> SqlDialect::delete_keys(const std::string& table, std::span<const std::string> keys) {
  const std::vector<DbValue> values(keys.begin(), keys.end());
  return for_key_slices(values, [&](SqlParams slice) {
    return connection_->execute(
        "DELETE FROM " + quote(table) + " WHERE " + quote("source_key") + " IN " + in_list(1, slice.size()), slice);
  });
}

// Needs an open transaction. It reads what is stored for the batch, settles one outcome per
// document without writing, then deletes and inserts. An update is a delete followed by an insert:
// if a document shrinks from five chunks to three, the two surplus rows disappear as well.
DbResult<void> SqlDialect::write_batch_in_transaction(const TableNames& tables, DbWriteMode mode,
                                                      std::span<const DocumentRows> docs,
                                                      std::vector<RowOutcome>& outcomes) {
  // What upsert compares of the stored rows of the batch's paths.
  struct Stored {
    std::string record_hash;
    std::string output_hash;
    bool failed = false;
  };
  std::unordered_map<std::string, Stored> existing;
  {
    std::vector<DbValue> keys;
    keys.reserve(docs.size());
    for (const DocumentRows& d : docs) keys.emplace_back(d.source_key);
    VOSTREL_TRY(for_key_slices(keys, [&](SqlParams slice) -> DbResult<void> {
      VOSTREL_ASSIGN_OR_RETURN(
          const std::vector<SqlRow> rows,
          connection_->query("SELECT " + quote("source_key") + ", " + quote("record_hash") + ", " +
                                 quote("output_hash") + ", " + quote("status") + " FROM " + quote(tables.documents) +
                                 " WHERE " + quote("source_key") + " IN " + in_list(1, slice.size()),
                             slice));
      for (const SqlRow& r : rows) {
        if (r.size() == 4 && r[0]) {
          existing.emplace(*r[0], Stored{r[1].value_or(""), r[2].value_or(""), r[3] == "failed"});
        }
      }
      return {};
    }));
  }

  std::unordered_set<std::string_view> seen;
  std::vector<std::string> replaced;
  std::vector<std::string> written;
  std::vector<const std::vector<DbValue>*> document_rows;
  std::vector<const std::vector<DbValue>*> chunk_rows;
  outcomes.clear();
  for (const DocumentRows& d : docs) {
    RowOutcome outcome = RowOutcome::kInserted;
    // A path that comes twice in one batch is written once, from its first entry. A second insert
    // with the same key would break the primary key and fail the whole batch.
    if (!seen.insert(d.source_key).second) {
      outcome = RowOutcome::kKept;
    } else if (auto it = existing.find(d.source_key); it != existing.end()) {
      const Stored& stored = it->second;
      // A failure of this run (a truncated file, a lower size limit) must not
      // erase the text and chunks that an earlier run extracted.
      const bool loses_success = d.failed && !stored.failed;
      // A row whose output hash was changed behind the record hash's back is
      // what a resumed run finds stale and processes again: it is rewritten,
      // or every later resume would find it stale once more.
      const bool changed = stored.record_hash != d.record_hash || stored.output_hash != d.output_hash;
      // In any mode but upsert, a stored row stays as it is. In upsert mode a failed result may
      // still replace a stored failure when the hashes differ, but not a stored success.
      outcome = mode == DbWriteMode::kUpsert && !loses_success && changed ? RowOutcome::kUpdated : RowOutcome::kKept;
    }
    // Recorded before kept documents are skipped, so outcomes[i] belongs to docs[i].
    outcomes.push_back(outcome);
    if (outcome == RowOutcome::kKept) continue;
    if (outcome == RowOutcome::kUpdated) replaced.push_back(d.source_key);
    written.push_back(d.source_key);
    document_rows.push_back(&d.document);
    for (const auto& c : d.chunks) chunk_rows.push_back(&c);
  }
  // Chunk rows left behind by a documents row that someone deleted would
  // collide with the new ones: every written document's chunks go first.
  if (!written.empty()) VOSTREL_TRY(delete_keys(tables.chunks, written));
  // Only updated documents had a row when the batch was read. The old row has to go before the
  // insert, which would otherwise hit the same primary key.
  if (!replaced.empty()) VOSTREL_TRY(delete_keys(tables.documents, replaced));
  if (!document_rows.empty()) VOSTREL_TRY(insert_rows(tables.documents, kDocumentColumns, document_rows));
  if (!chunk_rows.empty()) VOSTREL_TRY(insert_rows(tables.chunks, kChunkColumns, chunk_rows));
  return {};
}

// Writes the whole batch or nothing. On success there is one outcome per document, in the order of
// `docs`; an empty batch returns at once without opening a transaction.
DbResult<std::vector<RowOutcome>> SqlDialect::write_batch(const TableNames& tables, DbWriteMode mode,
                                                          std::span<const DocumentRows> docs) {
  std::vector<RowOutcome> outcomes;
  if (docs.empty()) return outcomes;
  VOSTREL_TRY(connection_->exec(syntax_.begin));
  // The result of ROLLBACK is ignored so that the caller gets the error that caused it. The
  // outcomes gathered so far are dropped, as none of them took effect.
  if (auto written = write_batch_in_transaction(tables, mode, docs, outcomes); !written.ok()) {
    (void)connection_->exec("ROLLBACK");
    return unexpected(std::move(written).error());
  }
  VOSTREL_TRY(connection_->exec("COMMIT"));
  return outcomes;
}

// Rows come in the order the database returns them, and a path without a row simply has no entry,
// so callers must match by source_path and not by position. That column holds the stored form,
// which can differ from the path asked for.
DbResult<std::vector<ExistingRow>> SqlDialect::load_existing(const TableNames& tables,
                                                             std::span<const std::string> paths) {
  std::vector<ExistingRow> out;
  std::vector<DbValue> keys;
  keys.reserve(paths.size());
  for (const std::string& p : paths) keys.emplace_back(source_key(p));
  VOSTREL_TRY(for_key_slices(keys, [&](SqlParams slice) -> DbResult<void> {
    VOSTREL_ASSIGN_OR_RETURN(
        const std::vector<SqlRow> rows,
        connection_->query("SELECT " + quote("source_path") + ", " + quote("document_id") + ", " + quote("status") +
                               ", " + quote("output_hash") + " FROM " + quote(tables.documents) + " WHERE " +
                               quote("source_key") + " IN " + in_list(1, slice.size()),
                           slice));
    for (const SqlRow& r : rows) {
      if (r.size() != 4) continue;
      out.push_back(ExistingRow{r[0].value_or(""), r[1].value_or(""), r[2].value_or(""), r[3].value_or("")});
    }
    return {};
  }));
  return out;
}

// Chooses the database from the URL alone; an error from db_kind is passed on as a database error,
// before any connection is tried.
DbResult<std::unique_ptr<Dialect>> connect_dialect(std::string_view url) {
  auto kind = db_kind(url);
  if (!kind.ok()) return db_error(kind.error().message());
  switch (*kind) {
    case DbKind::kSqlite: return connect_sqlite(url);
    case DbKind::kPostgres: return connect_postgres(url);
    case DbKind::kMysql: return connect_mysql(url);
  }
  return db_error("unsupported database URL");
}

}  // namespace vostrel::output
