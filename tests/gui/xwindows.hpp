#pragma once
// Top-level X windows as Xlib reports them: geometry, the hints a window manager reads, a
// pixel of their content; and the close request and the focus a window manager sends.
#include <optional>
#include <string>
#include <vector>

namespace kv_test::gui {

struct XWindow {
  unsigned long id = 0;
  int x = 0, y = 0, width = 0, height = 0;
  bool undecorated = false;       // _MOTIF_WM_HINTS asks for no decorations
  std::optional<bool> input;      // WM_HINTS input, when set
  unsigned pixel = 0;             // 0xRRGGBB at (4, 4) inside the window
};

// Mapped top-level windows titled `title`.
std::vector<XWindow> x_windows(const std::string& display, const std::string& title);

// WM_DELETE_WINDOW, as a window manager sends it when the user closes the window.
bool send_delete(const std::string& display, unsigned long window);

// The input focus to `window`, as a window manager gives it when the user clicks the window.
bool give_focus(const std::string& display, unsigned long window);

}  // namespace kv_test::gui
