// kavdron-pos-probe: the program with the probe page as its start page, for the window tests.
// KAVDRON_TEST_CONNECT (a loopback origin) joins the policy's connect-src so the page can
// report to the test; KAVDRON_TEST_QUERY is appended to the page URLs.
#include <cstdlib>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/gui/program.hpp"
#include "app/src/lib/entry.hpp"
#include "platform/shell/gtk/content_policy.hpp"

namespace kv_test::gui {
const platform::shell::gtk::EmbeddedAssets& probe_assets();
}

int main() {
  app_lib::entry::prepare_process();
  auto options = app_lib::gui::program_options(kv_test::gui::probe_assets());
  if (const char* origin = std::getenv("KAVDRON_TEST_CONNECT")) {
    if (!std::string_view(origin).starts_with("http://127.0.0.1:")) {
      std::fprintf(stderr, "KAVDRON_TEST_CONNECT must be a loopback origin\n");
      return 2;
    }
    std::vector<std::string> sources{origin};
    options.content_security_policy =
        platform::shell::gtk::append_sources(options.content_security_policy, "connect-src", sources);
  }
  if (const char* query = std::getenv("KAVDRON_TEST_QUERY")) options.page_query = query;
  return app_lib::gui::run_program(std::move(options));
}
