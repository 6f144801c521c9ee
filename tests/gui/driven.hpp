#pragma once
// Builds the application and runs its event loop on the calling thread while `drive` runs on
// a thread of its own; exit(7) ends the loop once `drive` returns, unless it ended before.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "platform/shell/builder.hpp"

namespace kv_test::gui {

inline int run_driven(platform::shell::Builder& builder, const platform::shell::Context& context,
                      const std::function<void(const platform::shell::App&)>& drive) {
  auto app = builder.build(context);
  if (!app) {
    ADD_FAILURE() << app.error().message;
    return -1;
  }
  std::thread driver([&, a = *app] {
    drive(a);
    a.exit(7);
  });
  int code = platform::shell::run(*app);
  driver.join();
  return code;
}

}  // namespace kv_test::gui
