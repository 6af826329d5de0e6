#pragma once

// Plain TCP clients for tests that must speak to a server the way no HTTP library would:
// half a request, a body announced but never sent, a connection left idle.

#include <cstddef>
#include <filesystem>
#include <string>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace testsupport {

// A TCP connection to 127.0.0.1:`port`, closed with the object. `patience` bounds every
// blocking receive, so a server that falls silent cannot hang a test. A non-blocking one
// returns while the connection is still being made.
class RawSocket {
 public:
  explicit RawSocket(unsigned port, int patienceSeconds = 5, bool blocking = true) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
    timeval patience{patienceSeconds, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;

  int fd() const { return fd_; }
  bool connected() const { return connected_; }
  bool send(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // Receives until the server closes the connection, `limit` bytes have come, or the patience
  // is up. `closed` tells whether the server closed it.
  std::string receive(bool* closed = nullptr, std::size_t limit = SIZE_MAX) {
    std::string received;
    char buffer[65536];
    bool hungUp = false;
    while (received.size() < limit) {
      ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      hungUp = got == 0;
      if (got <= 0) break;
      received.append(buffer, static_cast<std::size_t>(got));
    }
    if (closed) *closed = hungUp;
    return received;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// How many descriptors this process holds open.
inline std::size_t openDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

}  // namespace testsupport
