/*
 * Drives the command dispatcher through a headless application and checks which requests it takes,
 * what it answers and on which thread. Most tests use call(), which goes through the shell's
 * handle_invoke() and waits for the reply. Others call dispatch() or run() directly, with
 * hand-made rows or a spawner that keeps the task, to see what happens before the task runs.
 * Replies land in an Answer, which must outlive the request because the reply points back to it.
 */
#include "app/src/lib/dispatch.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/src/lib/command_table.hpp"
#include "app/tests/fake_backend.hpp"
#include "kavdron_desktop_core/settings.hpp"
#include "kavdron_sync_host/lib.hpp"
#include "platform/shell/builder.hpp"
#include "platform/shell/headless/headless.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace app_test;

// Registers the settings and the sync host but no media cache; the media test below depends on
// that absence.
class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    Builder b(std::make_shared<headless::HeadlessBackend>());
    // Commands that reach outside services reach a closed local port instead.
    kavdron_desktop_core::Settings settings;
    settings.speed_test_url = settings.geocoder_url = "http://127.0.0.1:9";
    settings.sign_in.ports = {0};
    b.manage(std::make_shared<kavdron_desktop_core::Settings>(settings));
    // Passes only the request, so tasks start in dispatch's default way. Tests that want to hold a
    // task call dispatch() themselves with their own spawner.
    b.invoke_handler([](Invoke& inv) { return app_lib::dispatch::dispatch(inv); });
    // The database commands read their shared host before any argument.
    auto host = platform::rt::block_on(kavdron_sync_host::Host::open(data_dir));
    // A fatal failure in SetUp makes googletest skip the test body, so no test runs on a
    // half-built application.
    ASSERT_TRUE(host) << host.error();
    b.manage(*host);
    Context ctx;
    ctx.identifier = "com.kavdron.pos.test";
    auto built = b.build(std::move(ctx));
    ASSERT_TRUE(built);
    app = *built;
  }

  // The reply keeps a pointer to `answer`, so the caller must keep that object alive until the
  // reply has been given or dropped.
  Invoke request(std::string command, std::string args, Answer& answer) {
    return Invoke(1, std::move(command), std::move(args), "main", app, answer.reply());
  }

  // Through the shell, as the bridge delivers it; waits for the reply.
  std::pair<bool, std::string> call(std::string command, std::string args) {
    Answer answer;
    app.handle_invoke(request(std::move(command), std::move(args), answer));
    answer.wait();
    // wait() returns once there is at least one answer; this catches a second one that has already
    // come.
    EXPECT_EQ(answer.count, 1);
    return {answer.ok, answer.value};
  }

  App app;
  kv_test::TempDir tmp{"kv-dispatch"};
  // Initialised from tmp, so it must stay declared after it: members are initialised in
  // declaration order.
  std::filesystem::path data_dir = tmp.path() / "data";
};

// Replies are compared as JSON text, so an expected message needs the same quoting and escaping.
// The message `string "1"`, for example, has its inner quotes escaped.
std::string json_string(std::string_view s) { return JsonText::string(s).text(); }

TEST_F(Dispatch, NamesOutsideTheTableAreNotFound) {
  // Differing only in case, having one extra character, and empty: the lookup is exact. The empty
  // name gives "Command  not found", with two spaces.
  for (std::string name : {"Sync_kick", "sync_kick_", ""}) {
    Answer answer;
    auto inv = request(name, "{}", answer);
    // False means the request was not taken and its reply not used, so the shell can still answer
    // it. The call() below shows the shell doing so.
    EXPECT_FALSE(app_lib::dispatch::dispatch(inv)) << name;
    EXPECT_EQ(answer.count, 0) << "the request stays with the shell";
    EXPECT_EQ(call(name, "{}"), std::make_pair(false, json_string("Command " + name + " not found")));
  }
  // A plugin operation is the shell's: this application grants none, so the shell refuses it.
  Answer answer;
  auto inv = request("plugin:store|load", "{}", answer);
  EXPECT_FALSE(app_lib::dispatch::dispatch(inv));
  EXPECT_EQ(answer.count, 0) << "the request stays with the shell";
  // The shell rewrites "plugin:store|load" as `store:load` in its refusal.
  EXPECT_EQ(call("plugin:store|load", "{}"), std::make_pair(false, json_string("`store:load` is not allowed in window `main`")));
}

struct ArgCase {
  const char* command;
  const char* args;
  const char* error;  // answered as a JSON string
};

TEST_F(Dispatch, ArgumentErrorsUseTheShellsTexts) {
  // The first four rows are the ways one required key fails: spelled in snake case, of the wrong
  // type, null, or looked up in arguments that are not an object. The last counts as a missing
  // key, not as a type error.
  const ArgCase cases[] = {
      {"db_use_user", R"({"user_id":"u"})",
       "invalid args `userId` for command `db_use_user`: command db_use_user missing required key userId"},
      {"db_use_user", R"({"userId":5})",
       "invalid args `userId` for command `db_use_user`: invalid type: integer `5`, expected a string"},
      {"db_use_user", R"({"userId":null})",
       "invalid args `userId` for command `db_use_user`: invalid type: null, expected a string"},
      {"db_use_user", "[1]", "invalid args `userId` for command `db_use_user`: command db_use_user missing required key userId"},
      {"sync_set_auth", R"({"expiresAt":-1})",
       "invalid args `expiresAt` for command `sync_set_auth`: invalid value: integer `-1`, expected u64"},
      // Read in order: the first failing key decides.
      {"sync_ingest", "{}", "invalid args `shopId` for command `sync_ingest`: command sync_ingest missing required key shopId"},
      {"sync_ingest", R"({"shopId":"s"})",
       "invalid args `events` for command `sync_ingest`: command sync_ingest missing required key events"},
      {"customer_display_sync", R"({"screen":"A"})",
       "invalid args `enabled` for command `customer_display_sync`: command customer_display_sync missing required key enabled"},
      {"reverse_geocode", R"({"lat":"1","lng":2})",
       "invalid args `lat` for command `reverse_geocode`: invalid type: string \"1\", expected f64"},
      // The conflict id is the outbox row's integer id.
      {"sync_resolve_conflict", R"({"shopId":"s","id":"7","keepMine":true})",
       "invalid args `id` for command `sync_resolve_conflict`: invalid type: string \"7\", expected i64"},
      {"sync_resolve_conflict", R"({"shopId":"s","id":7})",
       "invalid args `keepMine` for command `sync_resolve_conflict`: command sync_resolve_conflict missing required key "
       "keepMine"},
      // The page's arguments come before the media store.
      {"resolve_media", "{}", "invalid args `req` for command `resolve_media`: command resolve_media missing required key req"},
      {"update_cache_limits", "{}",
       "invalid args `limits` for command `update_cache_limits`: command update_cache_limits missing required key limits"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the message names the command and
  // arguments because the loop has only one source line.
  for (const auto& c : cases)
    EXPECT_EQ(call(c.command, c.args), std::make_pair(false, json_string(c.error))) << c.command << " " << c.args;

  // A value of the wrong shape carries the JSON reader's own description.
  EXPECT_EQ(call("sync_set_auth", R"({"expiresAt":1.5e12})"),
            std::make_pair(false, json_string("invalid args `expiresAt` for command `sync_set_auth`: " +
                                              platform::json::invalid_type(platform::json::Value(1.5e12), "u64"))));
}

TEST_F(Dispatch, ArgumentTextThatIsNotJsonFailsTheFirstKey) {
  // Malformed text is not rejected up front; the failure appears when the command reads its first
  // key and is reported under that key's name.
  auto [ok, value] = call("db_use_user", "{");
  EXPECT_FALSE(ok);
  // rfind with position 0 is a starts-with test. The rest of the message is the parser's wording
  // and is left open.
  EXPECT_EQ(value.rfind("\"invalid args `userId` for command `db_use_user`: ", 0), 0u) << value;
}

TEST_F(Dispatch, OptionalArgumentsAbsentOrNullAreNone) {
  // These errors come from the command bodies, so getting them shows that the arguments were
  // accepted. A rejected argument would give an "invalid args" text instead.
  const ArgCase cases[] = {
      {"sync_set_auth", "{}", "sync not configured"},
      {"sync_set_auth", R"({"accessToken":null,"expiresAt":null})", "sync not configured"},
      // An absent token reaches the body as none; this URL fails there without any traffic.
      {"sync_fetch_page", R"({"url":"not a url"})", R"({"code":"transport_error","message":"invalid URL: Bad scheme","status":0})"},
      // Keys a command does not use are ignored.
      {"sync_kick", R"({"shopId":"s","extra":[1,2]})", "sync not configured"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(call(c.command, c.args), std::make_pair(false, json_string(c.error))) << c.command << " " << c.args;
}

TEST_F(Dispatch, MediaCommandsWithoutAMediaCacheAnswerStateNotManaged) {
  // The arguments here are complete on purpose: the media commands read them before the store, so
  // a missing key would hide the error being tested.
  const std::pair<const char*, const char*> cases[] = {
      {"resolve_media", R"({"req":{"normalizedPath":"p","variant":"v","mediaType":"image"}})"},
      {"resolve_media_many", R"({"requests":[]})"},
      {"preload_media", R"({"requests":[]})"},
      {"get_cache_usage", "{}"},
      {"get_cache_health", "{}"},
      {"get_cache_limits", "{}"},
      {"update_cache_limits", R"({"limits":{"imageLimitBytes":1,"videoLimitBytes":1}})"},
      {"clear_image_cache", "{}"},
      {"clear_video_cache", "{}"},
      {"clear_cache", "{}"},
      {"cleanup_cache", "{}"},
      {"verify_cache_integrity", "{}"},
  };
  // The state's name in the message is `state` for each of these commands; only the command name
  // changes.
  for (const auto& [command, args] : cases)
    EXPECT_EQ(call(command, args),
              std::make_pair(false, json_string(std::string("state not managed for field `state` on command `") +
                                                command + "`")))
        << command;
  // The other commands are unaffected.
  EXPECT_TRUE(call("get_device_info", "{}").first);
}

TEST_F(Dispatch, EveryCommandAnswersExactlyOnce) {
  // Walks the real table, so a new row is covered without touching this test. With "{}" some
  // commands fail on a missing key and others run; both must lead to one answer.
  for (const auto& c : app_lib::dispatch::commands()) {
    Answer answer;
    app.handle_invoke(request(std::string(c.name), "{}", answer));
    answer.wait();
    // A second answer would have arrived by now if the task sent one.
    std::this_thread::yield();
    EXPECT_EQ(answer.count, 1) << c.name;
  }
}

TEST_F(Dispatch, NowCommandsAnswerOnTheCallingThreadBeforeReturning) {
  Answer answer;
  auto inv = request("get_device_info", "{}", answer);
  std::vector<int> spawned;
  // The spawner only notes that it was called and lets the task go, so a row wrongly run as a task
  // would show up in `spawned` and leave the answer count at 0.
  ASSERT_TRUE(app_lib::dispatch::dispatch(inv, [&](platform::rt::Task<void>) { spawned.push_back(1); }));
  EXPECT_TRUE(spawned.empty());
  // There is no wait() before this check on purpose: the answer has to be there already when
  // dispatch() returns.
  EXPECT_EQ(answer.count, 1);
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.thread, std::this_thread::get_id());
}

TEST_F(Dispatch, MemoryRunningOutFailsTheOneCommand) {
  using app_lib::dispatch::Command;
  using app_lib::dispatch::Run;
  // Captures nothing, so the unary plus below can turn it into the plain function pointer a row
  // holds.
  auto throw_now = [](const Command&, Invoke&) -> CommandResult { throw std::bad_alloc(); };
  auto throw_in_task = [](const Command&, Invoke&) -> platform::rt::Task<CommandResult> {
    // Past the first suspension, as a blocking job's failure arrives.
    co_await platform::rt::sleep_for(std::chrono::milliseconds(1));
    throw std::bad_alloc();
  };
  // Each row fills only the function that its Run kind uses and leaves the other null.
  Command now_row{"oom_now", Run::Now, {}, 0, +throw_now, nullptr};
  Command task_row{"oom_task", Run::Task, {}, 0, nullptr, +throw_in_task};
  for (const Command* row : {&now_row, &task_row}) {
    SCOPED_TRACE(row->name);
    Answer answer;
    auto inv = request(std::string(row->name), "{}", answer);
    // Filled only by the task row. The Now row answers inside run() and leaves it empty, so
    // block_on is skipped.
    std::optional<platform::rt::Task<void>> held;
    app_lib::dispatch::run(*row, inv, [&](platform::rt::Task<void> t) { held.emplace(std::move(t)); });
    if (held) platform::rt::block_on(std::move(*held));
    answer.wait();
    EXPECT_EQ(answer.count, 1);
    EXPECT_FALSE(answer.ok);
    // Both paths must turn std::bad_alloc into an ordinary error reply. If it escaped, the Now row
    // would throw out of run() and the task row out of block_on().
    EXPECT_EQ(answer.value, json_string("out of memory"));
  }
}

// The task a declining form hands over: the row's own, over the values the form read.
platform::rt::Task<CommandResult> declined_task(bool runs_out) {
  // As this is a coroutine, the exception travels through the task to whoever awaits it, not to
  // the code that calls this function. That makes it a failure after the handover.
  if (runs_out) throw std::bad_alloc();
  co_return platform::shell::ok(JsonText::string("declined, then the task"));
}

// A row with a blocking form answers from a blocking thread; when that form declines, the
// row's task answers instead, once, and a memory failure there fails the one command.
TEST_F(Dispatch, ABlockingFormAnswersOnItsThreadOrHandsOverToTheTask) {
  using app_lib::dispatch::Command;
  using app_lib::dispatch::Run;
  // No case below expects "task", so a handover that ran this function instead of the task in
  // `declined` would fail the test.
  auto task = [](const Command&, Invoke&) -> platform::rt::Task<CommandResult> {
    co_return platform::shell::ok(JsonText::string("task"));
  };
  // A blocking form has two ways out: return a result, which becomes the answer, or fill
  // `declined` and return nullopt, which leaves the answer to that task. The row's name selects
  // the behaviour here.
  auto here = [](const Command& c, Invoke&,
                 std::optional<platform::rt::Task<CommandResult>>& declined) -> std::optional<CommandResult> {
    if (c.name == "declines" || c.name == "declines, the task runs out") {
      // The argument is true only for "declines, the task runs out", so that row's task throws and
      // the plain "declines" row's task answers.
      declined.emplace(declined_task(c.name != "declines"));
      return std::nullopt;
    }
    if (c.name == "oom") throw std::bad_alloc();
    return platform::shell::ok(JsonText::string("here"));
  };
  const struct {
    Command row;
    std::pair<bool, std::string> want;
  } cases[] = {
      {{"answers", Run::Task, {}, 0, nullptr, +task, +here}, {true, json_string("here")}},
      {{"declines", Run::Task, {}, 0, nullptr, +task, +here}, {true, json_string("declined, then the task")}},
      {{"declines, the task runs out", Run::Task, {}, 0, nullptr, +task, +here}, {false, json_string("out of memory")}},
      {{"oom", Run::Task, {}, 0, nullptr, +task, +here}, {false, json_string("out of memory")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row.name);
    Answer answer;
    auto inv = request(std::string(c.row.name), "{}", answer);
    // The task is really started here, not held, because the answer is expected from another
    // thread; wait() below then blocks until it comes.
    app_lib::dispatch::run(c.row, inv, [](platform::rt::Task<void> t) { platform::rt::spawn_detached(std::move(t)); });
    answer.wait();
    std::this_thread::yield();
    EXPECT_EQ(answer.count, 1);
    EXPECT_EQ(std::make_pair(answer.ok, answer.value), c.want);
    // Holds for the failing rows too: errors, like results, are not answered on the calling
    // thread.
    EXPECT_NE(answer.thread, std::this_thread::get_id());
  }
}

// A reader that may block runs the blocking form itself once its yield lets it; a yield that
// declines (nobody to read on) sends the form to a blocking thread as before.
TEST_F(Dispatch, AReaderThatMayBlockRunsTheBlockingFormItself) {
  using app_lib::dispatch::Command;
  using app_lib::dispatch::Run;
  using app_lib::dispatch::RunHereScope;
  auto task = [](const Command&, Invoke&) -> platform::rt::Task<CommandResult> {
    co_return platform::shell::ok(JsonText::string("task"));
  };
  auto here = [](const Command&, Invoke&, std::optional<platform::rt::Task<CommandResult>>&) -> std::optional<CommandResult> {
    return platform::shell::ok(JsonText::string("here"));
  };
  const Command row{"answers", Run::Task, {}, 0, nullptr, +task, +here};
  // With true the reader lets the form run on its own thread; with false the form must still run,
  // but elsewhere.
  for (bool yields : {true, false}) {
    SCOPED_TRACE(yields);
    int asked = 0;
    const std::function<bool()> yield = [&] {
      ++asked;
      return yields;
    };
    Answer answer;
    auto inv = request("answers", "{}", answer);
    {
      // The scope covers only the run() call and ends before wait(), so the choice of thread is
      // made while run() is on the stack.
      RunHereScope scope(yield);
      app_lib::dispatch::run(row, inv, [](platform::rt::Task<void> t) { platform::rt::spawn_detached(std::move(t)); });
    }
    answer.wait();
    // The yield is asked once whichever way it answers; a refusal is not retried.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(answer.value, json_string("here"));
    // Compares two booleans: the answer is on this thread exactly when the yield agreed.
    EXPECT_EQ(answer.thread == std::this_thread::get_id(), yields);
  }
  // Outside a scope nobody is asked.
  Answer answer;
  // The scopes of the loop have ended, so the same row goes back to a blocking thread. This shows
  // that a scope undoes its effect when it is destroyed.
  auto inv = request("answers", "{}", answer);
  app_lib::dispatch::run(row, inv, [](platform::rt::Task<void> t) { platform::rt::spawn_detached(std::move(t)); });
  answer.wait();
  EXPECT_NE(answer.thread, std::this_thread::get_id());
}

TEST_F(Dispatch, TaskCommandsReadTheirArgumentsInsideTheTask) {
  Answer answer;
  auto inv = request("db_use_user", R"({"user_id":"u"})", answer);
  // Keeps the task instead of running it, so the state between dispatch and execution can be
  // inspected.
  std::optional<platform::rt::Task<void>> held;
  ASSERT_TRUE(app_lib::dispatch::dispatch(inv, [&](platform::rt::Task<void> t) { held.emplace(std::move(t)); }));
  ASSERT_TRUE(held);
  // Nothing was read or answered on the calling thread: a missing key would
  // already have been answered.
  EXPECT_EQ(answer.count, 0);

  // block_on returns when the task has finished, so the answer can be checked without wait().
  platform::rt::block_on(std::move(*held));
  ASSERT_EQ(answer.count, 1);
  // The task moves its work off the caller even when the caller is the one driving it with
  // block_on.
  EXPECT_NE(answer.thread, std::this_thread::get_id());
  EXPECT_EQ(answer.value, json_string("invalid args `userId` for command `db_use_user`: command db_use_user "
                                      "missing required key userId"));
}

TEST(DispatchWithoutHost, SharedStateIsReadBeforeTheArguments) {
  // Builds its own application with nothing managed, since the fixture always registers a host.
  Builder b(std::make_shared<headless::HeadlessBackend>());
  b.invoke_handler([](Invoke& inv) { return app_lib::dispatch::dispatch(inv); });
  Context ctx;
  ctx.identifier = "com.kavdron.pos.test";
  auto built = b.build(std::move(ctx));
  ASSERT_TRUE(built);
  // The local database, catalogue and sync commands: the rows whose first argument is the host.
  std::size_t with_host = 0;
  for (const auto& c : app_lib::dispatch::commands()) {
    // The emptiness test must come first, as front() on an empty list is undefined. Rows that do
    // not begin with the host are skipped, because they would fail in another way or succeed.
    if (c.args().empty() || c.args().front() != "host") continue;
    ++with_host;
    std::string command(c.name);
    Answer answer;
    built->handle_invoke(Invoke(1, command, "{}", "main", *built, answer.reply()));
    answer.wait();
    EXPECT_FALSE(answer.ok);
    // Many of these commands also need keys that "{}" lacks. Getting the host error instead of
    // "invalid args" shows which is read first.
    EXPECT_EQ(answer.value, json_string(std::string("state not managed for field `host` on command `") + command + "`"));
  }
  // Without this the test would pass unnoticed if no row matched, for example after the argument
  // was renamed.
  EXPECT_GT(with_host, 0u);
}

// Declared in this file's unnamed namespace, so no other code can have registered a value of this
// type before the test does.
struct Store {
  int n = 0;
};

TEST_F(Dispatch, SharedStateIsTakenByTypeAndNamedWhenMissing) {
  Answer answer;
  auto inv = request("get_cache_usage", "{}", answer);
  // The type selects the value; the string serves the error text, where it stands as the field
  // name.
  auto missing = inv.state<Store>("state");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "state not managed for field `state` on command `get_cache_usage`");

  EXPECT_TRUE(app.manage(std::make_shared<Store>(Store{1})));
  EXPECT_FALSE(app.manage(std::make_shared<Store>(Store{2}))) << "a second value of a type is refused";
  // The request was made before manage() was called and still finds the value, so state is looked
  // up at the time of the call.
  auto found = inv.state<Store>("state");
  ASSERT_TRUE(found);
  // The refused second value, 2, did not replace the first.
  EXPECT_EQ((*found)->n, 1);
}

TEST(Reply, ADroppedReplyAnswersAnErrorOnce) {
  Answer answer;
  { Reply r = answer.reply(); }
  // Checked without wait(): the destructor answers on the spot, with kDropped as the message.
  EXPECT_EQ(answer.count, 1);
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, json_string(Reply::kDropped));

  Answer moved;
  {
    Reply a = moved.reply();
    Reply b = std::move(a);
    // Moving passes on the duty to answer. When the block ends both objects are destroyed, and
    // neither the used `b` nor the emptied `a` may answer again, so the count stays at 1.
    b.ok(nullptr);
  }
  EXPECT_EQ(moved.count, 1);
  EXPECT_TRUE(moved.ok);
}

TEST(ReplyDeathTest, AnsweringTwiceEndsTheProcess) {
  // The threadsafe style runs the test binary again for the child process instead of continuing
  // from a bare fork, which matters in a program where other tests have started threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The first answer is accepted and the second ends the process. The pattern is matched against
  // the child's standard error.
  EXPECT_DEATH(
      {
        Reply r([](bool, JsonText) {});
        r.ok(nullptr);
        r.err(nullptr);
      },
      "answered twice");
}

}  // namespace
