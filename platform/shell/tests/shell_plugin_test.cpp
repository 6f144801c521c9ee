// The shell plugin's open operation under its open pattern, through the headless shell, with a
// script standing in for the system's opener.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "platform/shell/builder.hpp"
#include "platform/shell/headless/headless.hpp"
#include "platform/shell/plugins/plugins.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace platform::shell;
namespace fs = std::filesystem;

// Returns the build result unchecked, so one test can use the App and the other can look at the
// error. bin is the folder holding the fake-open script.
platform::Result<App, Error> build(const std::shared_ptr<headless::HeadlessBackend>& backend, const std::string& pattern,
                         const fs::path& bin) {
  Builder b(backend);
  b.plugin(plugins::shell({{"fake-open"}, bin.string()}));
  Context ctx;
  ctx.identifier = "com.kavdron.pos.test";
  ctx.plugins["shell"] = {{"open", pattern}};
  // Granted here so the pattern itself is what decides; the program's own list grants no shell
  // operation at all.
  ctx.acl.allowed["shell:open"].push_back(Grant{{"main"}, {}, true, {}, {}});
  return b.build(std::move(ctx));
}

TEST(ShellPlugin, OpensOnlyWhatItsPatternAdmits) {
  kv_test::TempDir tmp("kv-shell-open");
  const auto log = tmp / "opened";
  // The script appends each argument to the log on a line of its own, so the log shows how often
  // it was called and with what. The stream is closed at the end of the statement, before anything
  // can run the file.
  std::ofstream(tmp / "fake-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << log.string() << "'\n";
  // A newly written file has no execute permission, and the opener could not be started without
  // it.
  fs::permissions(tmp / "fake-open", fs::perms::owner_all);
  auto backend = std::make_shared<headless::HeadlessBackend>();
  auto app = build(backend, "^https://", tmp.path());
  ASSERT_TRUE(app) << app.error().message;

  struct Case {
    const char* args;
    const char* answer;
  };
  // The pattern is case-sensitive and anchored to the very start of the text: a leading space
  // fails, and so does an https address placed after a line break. The last case would pass the
  // pattern, but is refused for naming a program.
  const Case cases[] = {
      {R"({"path":"https://shop.example/p?a=1"})", R"({"ok":null})"},
      {R"({"path":"http://shop.example/"})", R"({"err":"the shell's open pattern does not admit http://shop.example/"})"},
      {R"({"path":"mailto:a@shop.example"})", R"({"err":"the shell's open pattern does not admit mailto:a@shop.example"})"},
      {R"({"path":"HTTPS://shop.example/"})", R"({"err":"the shell's open pattern does not admit HTTPS://shop.example/"})"},
      {R"({"path":" https://shop.example/"})", R"({"err":"the shell's open pattern does not admit  https://shop.example/"})"},
      {R"({"path":"x\nhttps://shop.example/"})", R"({"err":"the shell's open pattern does not admit x\nhttps://shop.example/"})"},
      {R"({"path":"https://shop.example/","with":"firefox"})", R"({"err":"opening with a named program is not allowed: firefox"})"},
  };
  // Each request is answered before the next is sent. The loop has to run on the test's thread
  // meanwhile, so the page gets its own.
  std::thread page([&] {
    for (const auto& c : cases) {
      std::promise<std::string> answer;
      backend->send("plugin:shell|open", c.args, Reply([&](bool ok, JsonText v) {
                      answer.set_value(std::string(ok ? R"({"ok":)" : R"({"err":)") + v.text() + "}");
                    }),
                    "main");
      EXPECT_EQ(answer.get_future().get(), c.answer) << c.args;
    }
    app->exit(0);
  });
  EXPECT_EQ(run(*app), 0);
  page.join();
  std::ifstream in(log);
  std::string opened((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A single line means one run with one argument; a refused target that had still reached the
  // script would have added another.
  EXPECT_EQ(opened, "https://shop.example/p?a=1\n") << "only the admitted target reached the opener";
}

TEST(ShellPlugin, APatternThatDoesNotCompileKeepsTheApplicationFromBeingBuilt) {
  kv_test::TempDir tmp("kv-shell-open");
  // The opening parenthesis is never closed, so the expression is invalid and build fails instead
  // of the first open call.
  auto app = build(std::make_shared<headless::HeadlessBackend>(), "^(https://", tmp.path());
  ASSERT_FALSE(app);
  // Only the beginning is compared, since the rest of the message may vary.
  EXPECT_EQ(app.error().message.rfind("plugin shell: the open pattern does not compile", 0), 0u) << app.error().message;
}

}  // namespace
