#include "app/src/lib/entry.hpp"

#include "platform/core/memory.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>

#include "platform/core/fatal.hpp"
#include "platform/sqlite/connection.hpp"

namespace app_lib::entry {

namespace {

// The main thread's lowest usable stack address and the page size; a fault just
// below it (in the guard gap) is a stack overflow.
std::uintptr_t g_stack_low = 0;
std::uintptr_t g_page = 0;

void write_stderr(const char* text, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(STDERR_FILENO, text, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    text += w;
    n -= static_cast<std::size_t>(w);
  }
}

// Runs in a signal handler, so only async-signal-safe calls: no platform::fatal (it formats
// and takes the log's lock), just the fixed message and abort. Not installed under
// AddressSanitizer, which handles the fault signals itself.
[[maybe_unused]] void on_fault(int sig, siginfo_t* info, void*) {
  auto addr = reinterpret_cast<std::uintptr_t>(info->si_addr);
  if (g_stack_low != 0 && addr < g_stack_low + g_page && addr + 64 * g_page >= g_stack_low) {
    static constexpr char kMessage[] = "\nthread 'main' has overflowed its stack\nfatal runtime error: stack overflow\n";
    write_stderr(kMessage, sizeof kMessage - 1);
    std::abort();
  }
  // Any other fault: the default action, when the instruction faults again.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
}

// An alternate signal stack, so the handler still runs when the stack is used up.
void guard_stack_overflow() {
#if !defined(__SANITIZE_ADDRESS__)
  g_page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
  void* low = nullptr;
  std::size_t size = 0;
  if (pthread_attr_getstack(&attr, &low, &size) == 0) g_stack_low = reinterpret_cast<std::uintptr_t>(low);
  pthread_attr_destroy(&attr);
  if (g_stack_low == 0) return;

  const std::size_t alt_size = 64 * 1024;
  void* alt = mmap(nullptr, alt_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (alt == MAP_FAILED) return;
  stack_t ss{};
  ss.ss_sp = alt;
  ss.ss_size = alt_size;
  if (sigaltstack(&ss, nullptr) != 0) return;

  struct sigaction sa {};
  sa.sa_sigaction = on_fault;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGSEGV, &sa, nullptr);
  sigaction(SIGBUS, &sa, nullptr);
#endif
}

}  // namespace

void prepare_process() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is the closed one.
    if (open("/dev/null", O_RDWR) != fd) platform::fatal("cannot reopen a closed standard descriptor on /dev/null");
  }
  std::signal(SIGPIPE, SIG_IGN);
  platform::memory::bound_allocator();
  platform::sqlite::configure_library();
  guard_stack_overflow();
  pthread_setname_np(pthread_self(), "main");
}

}  // namespace app_lib::entry
