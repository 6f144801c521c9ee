#pragma once
// Everything of the SQLite layer in one include.
#include "platform/sqlite/by_name.hpp"
#include "platform/sqlite/connection.hpp"
#include "platform/sqlite/error.hpp"
#include "platform/sqlite/identifier.hpp"
#include "platform/sqlite/pool.hpp"
#include "platform/sqlite/statement.hpp"
#include "platform/sqlite/transaction.hpp"
#include "platform/sqlite/value.hpp"
