#include "door/door_link.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace quizday {
namespace {

volatile std::sig_atomic_t g_hang_up = 0;

void OnHangUp(int) { g_hang_up = 1; }

bool IsSocket(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

bool DoorHangUpSignalled() { return g_hang_up != 0; }

void CatchDoorSignals() {
  struct sigaction action {};
  action.sa_handler = OnHangUp;
  sigemptyset(&action.sa_mask);
  sigaction(SIGHUP, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

DoorLink::DoorLink() : in_fd_(STDIN_FILENO), out_fd_(STDOUT_FILENO) {
  // A terminal starts cooked (echo, line editing, signals): the door reads
  // each key as it comes and echoes it itself.
  if (isatty(in_fd_) && tcgetattr(in_fd_, &saved_) == 0) {
    struct termios raw = saved_;
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    restore_terminal_ = tcsetattr(in_fd_, TCSAFLUSH, &raw) == 0;
  }
}

DoorLink::DoorLink(int fd, bool telnet)
    : in_fd_(fd), out_fd_(fd), telnet_(telnet), is_socket_(IsSocket(fd)) {}

DoorLink::~DoorLink() {
  if (restore_terminal_) tcsetattr(in_fd_, TCSAFLUSH, &saved_);
}

bool DoorLink::Write(std::string_view bytes) {
  if (gone_) return false;
  const std::string escaped = telnet_ ? TelnetEscape(bytes) : std::string(bytes);
  std::string_view left = escaped;
  while (!left.empty()) {
    const ssize_t done = is_socket_ ? send(out_fd_, left.data(), left.size(), MSG_NOSIGNAL)
                                    : write(out_fd_, left.data(), left.size());
    if (done < 0) {
      if (errno == EINTR && !DoorHangUpSignalled()) continue;
      gone_ = true;  // EPIPE, EIO: the caller has gone
      return false;
    }
    left.remove_prefix(static_cast<size_t>(done));
  }
  return true;
}

int DoorLink::ReadByte(int wait_ms) {
  while (pending_.empty()) {
    if (gone_ || DoorHangUpSignalled()) {
      gone_ = true;
      return -2;
    }
    struct pollfd input = {in_fd_, POLLIN, 0};
    const int ready = poll(&input, 1, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      gone_ = true;
      return -2;
    }
    if (ready == 0) return -1;
    char bytes[512];
    const ssize_t got = read(in_fd_, bytes, sizeof bytes);
    if (got <= 0) {
      if (got < 0 && errno == EINTR) continue;
      gone_ = true;  // 0: the end; EIO: a terminal hung up
      return -2;
    }
    if (telnet_) {
      reader_.Feed(std::string_view(bytes, static_cast<size_t>(got)), pending_);
    } else {
      pending_.append(bytes, static_cast<size_t>(got));
    }
  }
  const auto byte = static_cast<unsigned char>(pending_.front());
  pending_.erase(0, 1);
  return byte;
}

}  // namespace quizday
