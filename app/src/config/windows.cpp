#include "app/src/config/windows.hpp"

namespace app_lib::config {

platform::shell::WindowSettings main_window() {
  platform::shell::WindowSettings w;
  w.label = "main";
  w.url = "index.html";
  w.title = "Kavdron";
  w.inner_size = platform::shell::LogicalSize{800, 600};
  w.position = std::nullopt;  // the shell places it
  w.decorations = true;
  w.resizable = true;
  w.focused = true;
  w.webview_focused = true;
  w.focusable = true;
  w.visible = true;
  w.background = platform::shell::Rgba{0x21, 0x25, 0x21, 0xff};
  // The till keeps running at full rate behind other windows.
  w.background_throttling = false;
  return w;
}

}  // namespace app_lib::config
