/*
 * Supplies a basic application context and runs a context builder on a separate thread with a
 * fixed stack size. The caller passes a Job to run_job, which stores the builder's value or error
 * in it. The caller joins the thread before it reads that result, then either returns the context
 * or ends the process.
 */
#include "app/src/lib/context.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "app/src/config/identity.hpp"
#include "app/src/config/settings.hpp"
#include "platform/core/fatal.hpp"

namespace app_lib::context {

platform::Result<platform::shell::Context, std::string> basic() {
  platform::shell::Context c;
  c.product_name = std::string(config::kProductName);
  c.identifier = std::string(config::settings::kIdentifier);
  c.version = std::string(config::kVersion);
  platform::shell::WindowSettings main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Kavdron";
  main.inner_size = platform::shell::LogicalSize{800, 600};
  main.background = platform::shell::Rgba{0x21, 0x25, 0x21, 0xff};
  c.windows.push_back(std::move(main));
  return c;
}

namespace {

constexpr std::size_t kStackBytes = 8 * 1024 * 1024;

// Written by the new thread and read by the caller only after pthread_join, so it needs no lock.
struct Job {
  const Builder* build;
  std::optional<platform::Result<platform::shell::Context, std::string>> result;
};

void* run_job(void* arg) {
  auto* job = static_cast<Job*>(arg);
  pthread_setname_np(pthread_self(), "app-context");
  // An exception leaving a thread's start function would end the process through std::terminate,
  // so it becomes an error result here.
  try {
    job->result.emplace((*job->build)());
  } catch (const std::exception& e) {
    job->result.emplace(platform::err(std::string(e.what())));
  } catch (...) {
    job->result.emplace(platform::err(std::string("unknown failure")));
  }
  return nullptr;
}

}  // namespace

platform::shell::Context build_on_own_thread(const Builder& build) {
  Job job{&build, std::nullopt};
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kStackBytes) != 0 ||
      pthread_create(&thread, &attr, run_job, &job) != 0)
    platform::fatal("unable to create thread with 8MiB stack");
  // The attributes matter only at creation; destroying them does not affect the running thread.
  pthread_attr_destroy(&attr);
  // job and the builder it points to belong to the caller, so this function must not return before
  // the thread ends.
  pthread_join(thread, nullptr);
  // A failed build is a start-up failure with its own exit status, not a broken invariant:
  // it leaves by exit, not through platform::fatal.
  if (!job.result || !*job.result) {
    std::string why = job.result ? job.result->error() : std::string("no result");
    std::fprintf(stderr, "the generated application context failed during its creation: %s\n", why.c_str());
    std::fflush(nullptr);
    std::exit(101);
  }
  return std::move(*job.result).value();
}

}  // namespace app_lib::context
