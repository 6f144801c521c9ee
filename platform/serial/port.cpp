/*
 * Opens a terminal device, claims it for one user, puts it in raw 8N1 mode and writes bytes to it.
 * Port::open works in a fixed order: path check, open, terminal check, locks, settings, read-back.
 * A Guard owns the descriptor until the last step hands it to the Port. Failures travel as Error
 * values with the system's text or a fixed message. The descriptor is -1 once a Port is closed or
 * moved from, which makes a further close do nothing.
 */
#include "platform/serial/port.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <utility>

#include "platform/serial/custom_speed.hpp"

namespace platform::serial {

namespace {

Error sys_error(int e) { return Error{std::strerror(e)}; }

// None for 0 as well as for a rate such as 250000; open tells the two apart by the number itself.
std::optional<speed_t> table_speed(std::uint32_t baud) {
  switch (baud) {
    case 50: return B50;
    case 75: return B75;
    case 110: return B110;
    case 134: return B134;
    case 150: return B150;
    case 200: return B200;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 500000: return B500000;
    case 576000: return B576000;
    case 921600: return B921600;
    case 1000000: return B1000000;
    case 1152000: return B1152000;
    case 1500000: return B1500000;
    case 2000000: return B2000000;
    case 2500000: return B2500000;
    case 3000000: return B3000000;
    case 3500000: return B3500000;
    case 4000000: return B4000000;
    default: return std::nullopt;
  }
}

// The path is normalised as text before the prefix test: "/dev/../tmp/x" becomes "/tmp/x" and
// fails, and "/dev/" fails for lack of a file name.
bool under_dev(const std::string& path) {
  auto p = std::filesystem::path(path).lexically_normal();
  return p.string().starts_with("/dev/") && p.has_filename();
}

void raw_8n1(termios& t) {
  cfmakeraw(&t);
  t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  t.c_iflag &= ~(IXON | IXOFF | IXANY);
  // With both at 0 a read returns at once, with whatever is there or nothing.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
}

// tcsetattr reports success if it could apply even one of the changes, so the flags are read back
// and tested here. The speed is not compared.
bool kept_raw_8n1(const termios& t) {
  return (t.c_cflag & CSIZE) == CS8 && !(t.c_cflag & (PARENB | CSTOPB | CRTSCTS)) &&
         !(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | ISTRIP)) && !(t.c_oflag & OPOST) &&
         !(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN));
}

// Gives the descriptor back if any step fails.
struct Guard {
  int fd;
  ~Guard() {
    if (fd >= 0) {
      ::ioctl(fd, TIOCNXCL);
      ::close(fd);
    }
  }
  int release() { return std::exchange(fd, -1); }
};

Result<void, Error> modem_bit(int fd, int bit, bool on) {
  if (::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bit) != 0) return err(sys_error(errno));
  return {};
}

}  // namespace

Result<Port, Error> Port::open(const std::string& path, const PortSettings& settings) {
  if (!under_dev(path)) return err(Error{kNotATerminal});
  // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the port from
  // becoming the controlling terminal.
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return err(sys_error(errno));
  Guard guard{fd};
  if (!::isatty(fd)) return err(Error{kNotATerminal});
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return err(Error{kLockHeld});
    return err(sys_error(errno));
  }
  if (::ioctl(fd, TIOCEXCL) != 0) return err(sys_error(errno));

  termios t{};
  if (::tcgetattr(fd, &t) != 0) return err(sys_error(errno));
  raw_8n1(t);
  auto table = table_speed(settings.baud_rate);
  if (table) {
    cfsetispeed(&t, *table);
    cfsetospeed(&t, *table);
  }
  if (::tcsetattr(fd, TCSANOW, &t) != 0) return err(sys_error(errno));
  // Comes after tcsetattr, because set_custom_speed starts from the settings in force and changes
  // only the rate. With 0 neither branch runs and no speed is set.
  if (!table && settings.baud_rate != 0) {
    if (int e = detail::set_custom_speed(fd, settings.baud_rate); e != 0) return err(sys_error(e));
  }
  termios check{};
  if (::tcgetattr(fd, &check) != 0) return err(sys_error(errno));
  if (!kept_raw_8n1(check)) return err(Error{kSettingsNotApplied});

  if (settings.baud_rate != 0) {
    ::tcflush(fd, TCIOFLUSH);
    (void)modem_bit(fd, TIOCM_DTR, true);  // not every port has the line
  }
  return Port(guard.release(), settings.write_timeout);
}

Port::Port(Port&& other) noexcept : fd_(std::exchange(other.fd_, -1)), timeout_(other.timeout_) {}

Port& Port::operator=(Port&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far would leak if it were overwritten unclosed.
    close();
    fd_ = std::exchange(other.fd_, -1);
    timeout_ = other.timeout_;
  }
  return *this;
}

Port::~Port() { close(); }

void Port::close() {
  if (fd_ < 0) return;
  // A tty keeps TIOCEXCL while anyone else holds it open.
  ::ioctl(fd_, TIOCNXCL);
  ::close(fd_);
  fd_ = -1;
}

Result<void, Error> Port::set_rts(bool on) { return modem_bit(fd_, TIOCM_RTS, on); }
Result<void, Error> Port::set_dtr(bool on) { return modem_bit(fd_, TIOCM_DTR, on); }

Result<void, Error> Port::write_all(std::string_view bytes) {
  return write_all(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<void, Error> Port::write_all(std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    pollfd p{fd_, POLLOUT, 0};
    // The full time-out starts afresh for each wait, so a long write that keeps moving may take
    // longer in total.
    int ready = ::poll(&p, 1, static_cast<int>(timeout_.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return err(sys_error(errno));
    }
    if (ready == 0) return err(Error{kTimedOut});
    if (p.revents & (POLLERR | POLLNVAL)) return err(sys_error(EIO));
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return err(sys_error(errno));
    }
    // A write may take only part: if 4 of 10 bytes go, the next round starts at offset 4 with 6
    // left.
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace platform::serial
