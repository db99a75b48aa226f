#pragma once
// The SQL that the three databases share, written once over a small
// connection interface; each database supplies its connection and the few
// places where its SQL differs (quoting, placeholders, types, limits).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "output/db/dialect.h"
#include "output/db/schema.h"

namespace vostrel::output {

using SqlRow = std::vector<std::optional<std::string>>;
using SqlParams = std::span<const DbValue* const>;

class SqlConnection {
 public:
  virtual ~SqlConnection() = default;
  // A statement without parameters (DDL, BEGIN, COMMIT).
  virtual DbResult<void> exec(std::string_view sql) = 0;
  virtual DbResult<void> execute(std::string_view sql, SqlParams params) = 0;
  // Every column as text; NULL as none.
  virtual DbResult<std::vector<SqlRow>> query(std::string_view sql, SqlParams params) = 0;
  virtual DbResult<void> reconnect() = 0;
};

struct SqlSyntax {
  char quote = '"';
  bool numbered_placeholders = false;  // "$1" rather than "?"
  bool transactional_ddl = true;
  std::string_view begin = "BEGIN";
  std::string_view key_type;
  std::string_view tag_type;
  std::string_view text_type;
  std::string_view integer_type;
  std::string_view table_suffix;  // after the closing ")" of CREATE TABLE
  // One parameter, the table name; one column, the names of its columns;
  // no rows when the table does not exist.
  std::string_view columns_query;
  size_t max_params = 999;
  uint64_t max_statement_bytes = 16u << 20;
};

class SqlDialect : public Dialect {
 public:
  SqlDialect(std::string_view name, SqlSyntax syntax, std::unique_ptr<SqlConnection> connection,
             uint64_t max_row_bytes);

  std::string_view name() const override { return name_; }
  DbResult<void> prepare_tables(const TableNames& tables, DbWriteMode mode) override;
  DbResult<std::vector<RowOutcome>> write_batch(const TableNames& tables, DbWriteMode mode,
                                                std::span<const DocumentRows> docs) override;
  DbResult<std::vector<ExistingRow>> load_existing(const TableNames& tables,
                                                   std::span<const std::string> paths) override;
  uint64_t max_row_bytes() const override { return max_row_bytes_; }
  DbResult<void> reconnect() override { return connection_->reconnect(); }

  // `identifier` in the dialect's quotes, any quote character inside doubled.
  std::string quote(std::string_view identifier) const;
  // Test hooks: a statement without parameters, and a query with its rows.
  DbResult<void> exec_for_testing(std::string_view sql) { return connection_->exec(sql); }
  DbResult<std::vector<SqlRow>> query_for_testing(std::string_view sql, SqlParams params = {}) {
    return connection_->query(sql, params);
  }

  // The CREATE TABLE statements, for tests and tools.
  std::string create_documents_sql(const TableNames& tables) const;
  std::string create_chunks_sql(const TableNames& tables) const;

 protected:
  SqlConnection& connection() { return *connection_; }
  // Runs that prepare the same table pair at once take turns: the check and
  // the create of one run must not interleave with another's. Called after
  // BEGIN where DDL is transactional (a lock released by COMMIT or ROLLBACK),
  // before the first statement otherwise, when unlock_preparation follows.
  virtual DbResult<void> lock_preparation(const TableNames&) { return {}; }
  virtual void unlock_preparation(const TableNames&) {}

 private:
  DbResult<void> write_batch_in_transaction(const TableNames& tables, DbWriteMode mode,
                                            std::span<const DocumentRows> docs, std::vector<RowOutcome>& outcomes);
  DbResult<void> check_or_create(const std::string& table, std::span<const Column> columns,
                                 const std::string& create_sql);
  DbResult<void> insert_rows(const std::string& table, std::span<const Column> columns,
                             std::span<const std::vector<DbValue>* const> rows);
  DbResult<void> delete_keys(const std::string& table, std::span<const std::string> keys);
  // Calls `each` with consecutive slices of `keys`, each at most
  // `max_params` long (the bound-parameter limit); the first error ends it.
  DbResult<void> for_key_slices(std::span<const DbValue> keys,
                                const std::function<DbResult<void>(SqlParams slice)>& each) const;
  std::string placeholder(size_t number) const;
  std::string in_list(size_t first, size_t count) const;
  std::string column_type(const Column& c) const;

  std::string name_;
  SqlSyntax syntax_;
  std::unique_ptr<SqlConnection> connection_;
  uint64_t max_row_bytes_;
};

// The database connections behind connect_dialect.
DbResult<std::unique_ptr<Dialect>> connect_sqlite(std::string_view url);
DbResult<std::unique_ptr<Dialect>> connect_postgres(std::string_view url);
DbResult<std::unique_ptr<Dialect>> connect_mysql(std::string_view url);

}  // namespace vostrel::output
