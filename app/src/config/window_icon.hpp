#pragma once
// The default window icon: 32 by 32 RGBA pixels made from icons/32x32.png at build time.

namespace app_lib::config {

struct WindowIcon {
  const unsigned char* rgba;  // width * height * 4 bytes
  int width;
  int height;
};

WindowIcon window_icon();

}  // namespace app_lib::config
