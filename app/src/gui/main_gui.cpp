// kavdron-pos: the program.
#include "app/src/gui/program.hpp"
#include "app/src/lib/entry.hpp"

int main(int argc, char** argv) {
  app_lib::entry::prepare_process();
  // Skips the program name; with argc 0 both iterators equal argv and the argument list is empty.
  return app_lib::gui::run_program(app_lib::gui::program_options(app_lib::gui::web_assets()),
                                   std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
}
