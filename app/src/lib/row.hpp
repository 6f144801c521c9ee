#pragma once
// How a command's row is made. The body's parameter types say how each
// argument is read:
//
//   row<&commands::local_db::query_local>("query_local", Run::Task, {"host", "sql", "params"})
//
// with   Task<CommandResult> query_local(std::shared_ptr<Host> host, std::string sql, json::object_t params);
//
// reads, in order, the shared state "host" (a std::shared_ptr<T> parameter
// takes the registered T), then the page's keys "sql" and "params" (decoded to
// the parameter's type; a std::optional<T> reads an absent or null key as
// none), and calls the body with them. A platform::shell::App parameter is the
// application handle and takes no name. The first failure is the command's
// answer and the body does not run.
//
// A body answering CommandResult runs now; one answering
// Task<CommandResult> runs as a task; `not_built<...>` answers
// "{name} is not available in this build" after reading its arguments.
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "app/src/lib/command_table.hpp"

namespace app_lib::dispatch {

struct NotBuilt {};

// The body of a command whose work is not in this build: its parameters are
// the arguments the command will read, so their errors already read as they will.
template <class... A>
NotBuilt not_built(A...) {
  return {};
}

namespace row_detail {

using platform::shell::CommandResult;
using platform::shell::Invoke;

// A key of the page's argument object, read once: taken out of the arguments, not copied.
template <class T>
struct Param {
  static constexpr bool kNamed = true;
  static platform::Result<T, std::string> read(Invoke& inv, std::string_view name) {
    return inv.args.take<T>(name);
  }
};

template <class T>
struct Param<std::optional<T>> {
  static constexpr bool kNamed = true;
  static platform::Result<std::optional<T>, std::string> read(Invoke& inv, std::string_view name) {
    return inv.args.take_optional<T>(name);
  }
};

// Shared state from the shell's registry.
template <class T>
struct Param<std::shared_ptr<T>> {
  static constexpr bool kNamed = true;
  static platform::Result<std::shared_ptr<T>, std::string> read(Invoke& inv, std::string_view name) {
    return inv.state<T>(name);
  }
};

template <>
struct Param<platform::shell::App> {
  static constexpr bool kNamed = false;
  static platform::Result<platform::shell::App, std::string> read(Invoke& inv, std::string_view) {
    return inv.app;
  }
};

template <class F>
struct Body;

template <class R, class... A>
struct Body<R (*)(A...)> {
  // A task body outlives the request it was read from; a blocking form may look at the values
  // the task will take.
  static constexpr bool kByValue = (std::is_same_v<A, std::remove_cvref_t<A>> && ...);
  static constexpr bool kByConstReference = (std::is_same_v<A, const std::remove_cvref_t<A>&> && ...);

  using Result = R;
  using Values = std::tuple<std::optional<std::remove_cvref_t<A>>...>;
  static constexpr std::size_t kNamed = (std::size_t{Param<std::remove_cvref_t<A>>::kNamed} + ... + 0);

  // Reads the arguments in order into `out`; the first failure's text, or none.
  static std::optional<std::string> read(const Command& c, Invoke& inv, Values& out) {
    std::optional<std::string> error;
    std::size_t next = 0;
    auto one = [&]<class T>(std::optional<T>& slot) {
      auto r = Param<T>::read(inv, Param<T>::kNamed ? c.arg_names[next++] : std::string_view());
      if (!r) {
        error = std::move(r).error();
        return false;
      }
      slot.emplace(std::move(r).value());
      return true;
    };
    std::apply([&](auto&... slot) { (void)(one(slot) && ...); }, out);
    return error;
  }

  template <auto F>
  static R call(Values& values) {
    return std::apply([](auto&... slot) { return F(std::move(*slot)...); }, values);
  }
  // For a body that takes its arguments by reference: the values stay.
  template <auto F>
  static R look(Values& values) {
    return std::apply([](auto&... slot) { return F(std::as_const(*slot)...); }, values);
  }
};

inline std::string not_available(std::string_view command) {
  return fmt::format("{} is not available in this build", command);
}

template <auto F>
CommandResult run_now(const Command& c, Invoke& inv) {
  using B = Body<decltype(F)>;
  typename B::Values values;
  if (auto e = B::read(c, inv, values)) return platform::shell::fail(*e);
  if constexpr (std::is_same_v<typename B::Result, NotBuilt>)
    return platform::shell::fail(not_available(inv.command));
  else
    return B::template call<F>(values);
}

template <auto F>
platform::rt::Task<CommandResult> run_task(const Command& c, Invoke& inv) {
  using B = Body<decltype(F)>;
  typename B::Values values;
  if (auto e = B::read(c, inv, values)) co_return platform::shell::fail(*e);
  if constexpr (std::is_same_v<typename B::Result, NotBuilt>) {
    co_return platform::shell::fail(not_available(inv.command));
  } else {
    auto work = B::template call<F>(values);
    co_return co_await std::move(work);
  }
}

template <auto F, auto Here>
std::optional<CommandResult> run_here(const Command& c, Invoke& inv,
                                      std::optional<platform::rt::Task<CommandResult>>& declined) {
  using T = Body<decltype(F)>;
  using H = Body<decltype(Here)>;
  typename H::Values values;
  if (auto e = H::read(c, inv, values)) return CommandResult(platform::shell::fail(*e));
  auto answer = H::template look<Here>(values);
  if (!answer) declined.emplace(T::template call<F>(values));
  return answer;
}

}  // namespace row_detail

// A throw in a consteval function stops the build: a row whose names do not
// match its body's parameters, or whose run does not match its body, does not compile.
template <auto F>
consteval Command row(std::string_view name, Run run, std::initializer_list<std::string_view> args) {
  using B = row_detail::Body<decltype(F)>;
  using R = typename B::Result;
  static_assert(B::kByValue, "a command body takes its arguments by value");
  static_assert(B::kNamed <= kMaxArgs, "raise kMaxArgs");
  if (args.size() != B::kNamed) throw "the row names each argument its body reads, the App handle excepted";

  Command c{name, run};
  for (auto a : args) c.arg_names[c.arg_count++] = a;
  if constexpr (std::is_same_v<R, NotBuilt>) {
    if (run == Run::Now)
      c.now = &row_detail::run_now<F>;
    else
      c.task = &row_detail::run_task<F>;
  } else if constexpr (std::is_same_v<R, platform::shell::CommandResult>) {
    if (run != Run::Now) throw "a body that answers at once runs now";
    c.now = &row_detail::run_now<F>;
  } else {
    static_assert(std::is_same_v<R, platform::rt::Task<platform::shell::CommandResult>>,
                  "a body answers CommandResult, Task<CommandResult> or NotBuilt");
    if (run != Run::Task) throw "a body that answers a Task runs as a task";
    c.task = &row_detail::run_task<F>;
  }
  return c;
}

// A task row whose body also has a form for a blocking thread, `Here`: the same parameters by
// const reference, answering std::optional<CommandResult> (none: it would wait, and the task
// then runs over the same values).
template <auto F, auto Here>
consteval Command row(std::string_view name, Run run, std::initializer_list<std::string_view> args) {
  using Task = row_detail::Body<decltype(F)>;
  using H = row_detail::Body<decltype(Here)>;
  static_assert(std::is_same_v<typename Task::Values, typename H::Values>, "both forms take the same arguments");
  static_assert(std::is_same_v<typename H::Result, std::optional<platform::shell::CommandResult>>,
                "the blocking form answers std::optional<CommandResult>");
  static_assert(H::kByConstReference, "the blocking form takes its arguments by const reference");
  Command c = row<F>(name, run, args);
  if (run != Run::Task) throw "only a task row has a blocking form";
  c.here = &row_detail::run_here<F, Here>;
  return c;
}

}  // namespace app_lib::dispatch
