// Setting up the line: a pty pair, or a Unix stream socket either way round.
#include <cerrno>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include "printer_emu.h"

namespace printer_emu {
namespace {

std::string failure(const std::string& what) { return what + ": " + std::strerror(errno); }

bool set_flags(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 &&
         ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

bool socket_address(const std::string& path, sockaddr_un& address, std::string& error) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    error = "socket path empty or too long: " + path;
    return false;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool stop_asked(const Controls& controls) { return controls.stop != nullptr && *controls.stop != 0; }

// Waits on `fd` (or just sleeps when fd < 0) at most `most` and never past
// `deadline`. True when fd became readable.
bool wait_for(int fd, Clock::duration most, Clock::time_point deadline, const Controls& controls) {
  auto left = std::min(most, std::max(Clock::duration::zero(), deadline - Clock::now()));
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
  timespec pause{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
  pollfd poll_fd{fd, POLLIN, 0};
  int ready = ::ppoll(fd >= 0 ? &poll_fd : nullptr, fd >= 0 ? 1 : 0, &pause, controls.wait_mask);
  return ready > 0;
}

}  // namespace

std::optional<Line> open_pty(const std::string& path_file, std::string& error) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) {
    error = failure("posix_openpt");
    return std::nullopt;
  }
  char name[256];
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0) {
    error = failure("pty set-up");
    ::close(master);
    return std::nullopt;
  }
  // Held for the whole run: with no slave open, the master reads EIO, and the
  // tool opens and closes the slave more than once.
  int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    error = failure(std::string("open ") + name);
    ::close(master);
    return std::nullopt;
  }
  // Raw from the start, so nothing the tool writes before configuring the
  // line is echoed back or turned into something else.
  termios settings{};
  bool configured = ::tcgetattr(slave, &settings) == 0;
  if (configured) {
    ::cfmakeraw(&settings);
    configured = ::tcsetattr(slave, TCSANOW, &settings) == 0 && set_flags(master);
  }
  if (!configured) {
    error = failure("pty settings");
    ::close(slave);
    ::close(master);
    return std::nullopt;
  }
  if (!write_file_atomically(path_file, std::string(name) + "\n")) {
    error = failure("write " + path_file);
    ::close(slave);
    ::close(master);
    return std::nullopt;
  }
  return Line{master, slave, false};
}

std::optional<Line> open_connect(const std::string& path, Clock::time_point deadline, const Controls& controls,
                                 std::string& error) {
  sockaddr_un address;
  if (!socket_address(path, address, error)) return std::nullopt;
  for (;;) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      error = failure("socket");
      return std::nullopt;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      if (!set_flags(fd)) {
        error = failure("socket flags");
        ::close(fd);
        return std::nullopt;
      }
      return Line{fd, -1, true};
    }
    error = failure("connect " + path);
    ::close(fd);
    // The server (QEMU) may not be up yet: try again until the deadline.
    if (stop_asked(controls)) {
      error.clear();
      return std::nullopt;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    wait_for(-1, std::chrono::milliseconds(100), deadline, controls);
  }
}

std::optional<Line> open_listen(const std::string& path, Clock::time_point deadline, const Controls& controls,
                                std::string& error) {
  sockaddr_un address;
  if (!socket_address(path, address, error)) return std::nullopt;
  // A socket left by an earlier run would make bind fail; anything else at
  // that path is not ours to remove.
  struct stat existing{};
  if (::lstat(path.c_str(), &existing) == 0 && S_ISSOCK(existing.st_mode)) ::unlink(path.c_str());

  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) {
    error = failure("socket");
    return std::nullopt;
  }
  if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 1) != 0) {
    error = failure("listen " + path);
    ::close(listener);
    return std::nullopt;
  }
  std::optional<Line> line;
  while (!stop_asked(controls) && Clock::now() < deadline) {
    if (!wait_for(listener, std::chrono::hours(1), deadline, controls)) continue;
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      line = Line{fd, -1, true};
      break;
    }
    if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) {
      error = failure("accept");
      break;
    }
  }
  if (!line && error.empty() && !stop_asked(controls)) error = "no connection on " + path + " before the time-out";
  ::close(listener);
  ::unlink(path.c_str());
  return line;
}

}  // namespace printer_emu
