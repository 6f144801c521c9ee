#pragma once
// Everything of the SQLite layer in one include.
#include "platform/sqlite/connection.hpp"
#include "platform/sqlite/error.hpp"
#include "platform/sqlite/pool.hpp"
#include "platform/sqlite/statement.hpp"
#include "platform/sqlite/transaction.hpp"
