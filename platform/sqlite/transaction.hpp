#pragma once
// RAII transaction: rolled back on destruction unless committed.
#include "platform/core/result.hpp"
#include "platform/sqlite/connection.hpp"
#include "platform/sqlite/error.hpp"

namespace platform::sqlite {

class Transaction {
 public:
  // Plain "BEGIN" (deferred): the write lock is taken at the first write.
  static Result<Transaction, Error> begin(Connection& conn);
  // "BEGIN IMMEDIATE": the write lock is taken (or waited for, within the busy time-out) at
  // once, so a transaction that reads before it writes never fails on a stale snapshot.
  static Result<Transaction, Error> begin_immediate(Connection& conn);

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  Result<void, Error> commit();
  void rollback();
  bool active() const { return conn_ != nullptr; }

 private:
  explicit Transaction(Connection& conn) : conn_(&conn) {}
  Connection* conn_ = nullptr;
};

}  // namespace platform::sqlite
