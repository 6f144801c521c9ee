#pragma once
// A speed outside the termios table, set through termios2 (Linux). Kept apart: its header
// clashes with <termios.h>.
#include <cstdint>

namespace platform::serial::detail {

// 0 on success, else errno.
int set_custom_speed(int fd, std::uint32_t baud);

}  // namespace platform::serial::detail
