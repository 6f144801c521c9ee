// kavdron-invoke: the application's real start-up with the headless shell,
// driven by JSON lines on standard input (see protocol.hpp). At end of input it
// waits for the outstanding replies and exits 0.
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/src/config/context.hpp"
#include "app/src/config/environment.hpp"
#include "app/src/config/settings.hpp"
#include "app/src/lib/dispatch.hpp"
#include "app/src/lib/entry.hpp"
#include "app/src/lib/run.hpp"
#include "platform/shell/headless/headless.hpp"
#include "tools/invoke/line_writer.hpp"
#include "tools/invoke/protocol.hpp"
#include "tools/invoke/reading_turns.hpp"

namespace {

struct Outstanding {
  std::mutex mu;
  std::condition_variable cv;
  std::size_t count = 0;

  void add() {
    std::lock_guard lock(mu);
    ++count;
  }
  void done() {
    std::lock_guard lock(mu);
    --count;
    cv.notify_all();
  }
  void wait_idle() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return count == 0; });
  }
};

}  // namespace

// The page a request comes from unless it names another.
const std::string kOwnPage = std::string(app_lib::config::settings::kAppScheme) + "://localhost/index.html";

int main(int argc, char** argv) {
  app_lib::entry::prepare_process();
  // Replies and events keep the original standard output to themselves; the
  // log's standard-output target goes to standard error instead.
  int protocol_fd = ::dup(STDOUT_FILENO);
  if (protocol_fd < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return EXIT_FAILURE;

  using namespace kavdron_invoke;
  auto writer = std::make_shared<LineWriter>(protocol_fd);
  auto outstanding = std::make_shared<Outstanding>();
  auto settings = app_lib::config::read_settings(app_lib::config::process_environment());
  settings.args.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto backend = std::make_shared<platform::shell::headless::HeadlessBackend>(settings.fake_monitors);
  backend->set_event_observer([writer](const platform::shell::headless::EmittedEvent& e) {
    writer->push(event_line(e.event, e.payload.text()));
  });

  std::thread reader([backend, writer, outstanding] {
    LineSource input(STDIN_FILENO);
    read_in_turns(input, [&](std::string_view line, const std::function<bool()>& pass) {
      auto parsed = parse_request(line);
      if (auto* rejected = std::get_if<Rejected>(&parsed)) {
        writer->push(std::move(rejected->line));
        return;
      }
      auto* request = std::get_if<Request>(&parsed);
      if (!request) return;
      outstanding->add();
      platform::shell::Reply reply([writer, outstanding, id = request->id](bool ok, platform::shell::JsonText value) {
        writer->push(reply_line(id, ok, value.text()));
        outstanding->done();
      });
      platform::shell::Args args(std::move(request->command), std::move(request->args),
                                 std::move(request->parsed_args));
      // A database body may run on this thread once the other one reads on.
      app_lib::dispatch::RunHereScope run_here(pass);
      backend->send(std::move(args), std::move(reply),
                    request->window.value_or("main"), request->url.value_or(kOwnPage));
    });
    outstanding->wait_idle();
    backend->quit(0);
  });

  int code = app_lib::run(backend, settings, app_lib::config::context);
  reader.join();
  // Every reply has been pushed by now; write them out before the process ends.
  writer->finish();
  return code;
}
