#pragma once
// Runs one command's row on the test thread, as the dispatcher's task or the
// UI thread would, and answers its result.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "app/src/lib/command_table.hpp"
#include "platform/runtime/runtime.hpp"

namespace app_test {

inline platform::shell::CommandResult call_row(std::string command, std::string args,
                                               platform::shell::App app = platform::shell::App()) {
  const auto* row = app_lib::dispatch::find(command);
  EXPECT_NE(row, nullptr) << command;
  if (!row) return platform::shell::fail("no such command");
  platform::shell::Invoke inv(1, std::move(command), std::move(args), "main", std::move(app),
                              platform::shell::Reply());
  if (row->run == app_lib::dispatch::Run::Now) return row->now(*row, inv);
  return platform::rt::block_on(row->task(*row, inv));
}

// The row's blocking form on the test thread: none when it would wait for the task (which is
// then dropped unstarted).
inline std::optional<platform::shell::CommandResult> call_row_here(std::string command, std::string args,
                                                                   platform::shell::App app) {
  const auto* row = app_lib::dispatch::find(command);
  EXPECT_TRUE(row && row->here) << command;
  if (!row || !row->here) return platform::shell::fail("no blocking form");
  platform::shell::Invoke inv(1, std::move(command), std::move(args), "main", std::move(app),
                              platform::shell::Reply());
  std::optional<platform::rt::Task<platform::shell::CommandResult>> declined;
  auto answer = row->here(*row, inv, declined);
  EXPECT_EQ(answer.has_value(), !declined.has_value()) << "either an answer or the task";
  return answer;
}

}  // namespace app_test
