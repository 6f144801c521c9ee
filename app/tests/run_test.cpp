/*
 * Starts the application against a fake backend and checks what is registered and shared by the
 * time its loop runs. It also checks the thread that builds the context, and how the process ends
 * on a failed context, a stack overflow or another memory fault. Those endings kill the process,
 * so they run as death tests in a child. Tests that resolve application folders get a temporary
 * home, passed in through `settings`.
 */
#include "app/src/lib/run.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "app/src/commands/customer_display.hpp"
#include "app/src/lib/entry.hpp"
#include "app/tests/fake_backend.hpp"
#include "platform/shell/headless/headless.hpp"

namespace {

using namespace app_test;

// A fresh HOME for code that resolves the application folders.
class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    // `mkdtemp` writes the generated name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/kavdron-run-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    home = tmpl;
  }
  // What the program would read from an environment naming only this home.
  app_lib::config::StartupSettings settings() const {
    // The map holds HOME alone, so settings in the tester's own environment have no effect.
    return app_lib::config::read_settings({{"HOME", home.string()}});
  }
  void TearDown() override { std::filesystem::remove_all(home); }
  std::filesystem::path home;
};

using AppRun = TempHome;

TEST_F(AppRun, RegistersInTheFixedOrderThenRunsTheLoop) {
  auto backend = std::make_shared<FakeBackend>();
  backend->run_code = 7;
  // The checks in the callback prove nothing if the loop is never run; this flag shows that it
  // was.
  bool ran = false;
  // Called in place of the event loop, so it sees the app as the loop would. A fatal assertion in
  // it ends only the callback.
  backend->on_run = [&](const App& app) {
    ran = true;
    auto state = app.state<app_lib::commands::customer_display::CustomerDisplayState>();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->get(), std::nullopt);
    auto desktop = app.state<kavdron_desktop_core::Settings>();
    ASSERT_TRUE(desktop) << "the settings read at start-up are shared state";
    EXPECT_EQ(desktop->speed_test_url, "https://speed.cloudflare.com");
    ASSERT_TRUE(app.window("main")) << "the context's till window is built";

    // The dispatcher is the invoke handler.
    Answer answer;
    // The count is checked straight after the call, so this command has to reply before
    // `handle_invoke` returns.
    app.handle_invoke(Invoke(1, "get_device_info", "{}", "main", app, answer.reply()));
    ASSERT_EQ(answer.count, 1);
    EXPECT_TRUE(answer.ok);

    // No such file exists under the new home; the 404 shows that the scheme's handler answers.
    EXPECT_EQ(app.handle_scheme("kavdron-media", SchemeRequest{"kavdron-media://localhost/a.png"}).status, 404);
  };
  // The loop's code, 7, must come back unchanged as the result of `run`.
  EXPECT_EQ(app_lib::run(backend, settings()), 7);
  EXPECT_TRUE(ran);

  // Compared as an ordered list: moving a plugin fails the test just as leaving one out does.
  EXPECT_EQ(backend->plugin_names, (std::vector<std::string>{"updater", "store", "deep-link", "shell", "sql", "opener",
                                                             "fs", "log", "single-instance"}));
  EXPECT_EQ(backend->scheme_names, std::vector<std::string>{"kavdron-media"});
  EXPECT_TRUE(std::filesystem::exists(home / ".local/share/com.kavdron.pos/logs/Kavdron POS.log"));
}

TEST(ContextThread, BuildsOnItsOwnThreadWithAnEightMebibyteStack) {
  pthread_t caller = pthread_self();
  std::size_t stack = 0;
  bool other_thread = false;
  auto ctx = app_lib::context::build_on_own_thread([&]() -> platform::Result<Context, std::string> {
    other_thread = !pthread_equal(pthread_self(), caller);
    pthread_attr_t attr;
    // Reads the attributes of the running thread, so the size is what the thread really got. The
    // call may allocate, hence the destroy below.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    return app_lib::context::basic();
  });
  EXPECT_TRUE(other_thread);
  EXPECT_GE(stack, 8u * 1024 * 1024);
  EXPECT_EQ(ctx.product_name, "Kavdron POS");
  EXPECT_EQ(ctx.identifier, "com.kavdron.pos");
}

using RunDeathTest = TempHome;

TEST_F(RunDeathTest, AFailedContextExitsWith101) {
  // This style runs the test binary anew for the child instead of continuing from a fork, which
  // matters once a process has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // An error result and, below, a thrown exception must end the same way: exit code 101 and the
  // reason on standard error.
  auto failing = []() -> platform::Result<Context, std::string> { return platform::err(std::string("no icon")); };
  EXPECT_EXIT(app_lib::run(std::make_shared<headless::HeadlessBackend>(), settings(), failing), ::testing::ExitedWithCode(101),
              "the generated application context failed during its creation: no icon");
  auto throwing = []() -> platform::Result<Context, std::string> { throw std::runtime_error("bad version"); };
  EXPECT_EXIT(app_lib::run(std::make_shared<headless::HeadlessBackend>(), settings(), throwing), ::testing::ExitedWithCode(101),
              "failed during its creation: bad version");
}

// Volatile, so the compiler cannot work out that the recursion has no end and optimise on that
// basis.
volatile bool g_forever = true;

// Each call needs a real frame. `noinline` keeps the calls, the volatile array keeps its 4096
// bytes in use, and adding `frame[0]` after the call prevents a tail call that would reuse the
// frame.
[[gnu::noinline]] int recurse(int depth) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  if (!g_forever) return frame[0];
  return recurse(depth + 1) + frame[0];
}

// An overflow would normally end in a bare SIGSEGV. After `prepare_process` it must print which
// thread overflowed and abort, hence SIGABRT.
TEST(EntryDeathTest, AStackOverflowOfTheMainThreadIsAClearFatalError) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reports stack overflows itself";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        app_lib::entry::prepare_process();
        recurse(0);
      },
      ::testing::KilledBySignal(SIGABRT), "thread 'main' has overflowed its stack");
}

// A write through a null pointer is a fault but not a stack overflow, so it must still end in
// SIGSEGV and not in the abort used for overflows.
TEST(EntryDeathTest, OtherFaultsKeepTheirDefaultAction) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reports faults itself";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        app_lib::entry::prepare_process();
        *static_cast<volatile int*>(nullptr) = 1;
      },
      ::testing::KilledBySignal(SIGSEGV), "");
}

}  // namespace
