#include "platform/sqlite/transaction.hpp"

namespace platform::sqlite {

Result<Transaction, Error> Transaction::begin(Connection& conn) {
  auto r = conn.exec("BEGIN");
  if (!r) return err(std::move(r).error());
  return Transaction(conn);
}

Result<Transaction, Error> Transaction::begin_immediate(Connection& conn) {
  auto r = conn.exec("BEGIN IMMEDIATE");
  if (!r) return err(std::move(r).error());
  return Transaction(conn);
}

Transaction::Transaction(Transaction&& other) noexcept : conn_(other.conn_) { other.conn_ = nullptr; }

Transaction::~Transaction() { rollback(); }

Result<void, Error> Transaction::commit() {
  if (conn_ == nullptr) return err(Error::other("transaction is no longer active"));
  auto r = conn_->exec("COMMIT");
  if (!r) return r;  // still open (e.g. busy): the destructor rolls it back
  conn_ = nullptr;
  return {};
}

void Transaction::rollback() {
  if (conn_ == nullptr) return;
  // Some failures (disk full, I/O) already rolled the transaction back.
  if (!conn_->autocommit()) (void)conn_->exec("ROLLBACK");
  conn_ = nullptr;
}

}  // namespace platform::sqlite
