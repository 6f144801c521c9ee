#pragma once
// A private X server for window tests: Xvfb on a free display number (chosen by Xvfb itself
// through -displayfd), stopped with the object.
#include <string>
#include <sys/types.h>

#include <vector>

namespace kv_test::gui {

class Xvfb {
 public:
  // Fails the calling test (and leaves display() empty) when Xvfb cannot start.
  explicit Xvfb(const std::string& screen = "1280x800x24");
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // ":<n>"
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// Points this process's windows at `display`, with `home` as the home folder and neither the
// session's XDG folders nor its accessibility bus: how the in-process window tests run.
void use_display(const std::string& display, const std::string& home);

struct WindowInfo {
  std::string title;
  int x = 0, y = 0, width = 0, height = 0;
};

// Top-level windows with a title, from xwininfo.
std::vector<WindowInfo> windows_named(const std::string& display, const std::string& title);

// Saves the whole screen as PNG.
bool screenshot(const std::string& display, const std::string& path);

}  // namespace kv_test::gui
