#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/http/Session.h"
#include "support/RunTask.h"

using namespace std::chrono_literals;

namespace {

// A bare HTTP server on its own thread that reads a request body slowly (at most 2 MiB every
// 100 ms through a small receive buffer) and then answers 200 with the byte count.
class SlowReader {
 public:
  SlowReader() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    int small = 1024 * 1024;
    setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listener_, 1);
    socklen_t len = sizeof addr;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~SlowReader() {
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    thread_.join();
  }
  int port() const { return port_; }

 private:
  void serve() {
    int c = accept(listener_, nullptr, nullptr);
    if (c < 0) return;
    std::string head;
    char byte;
    while (head.find("\r\n\r\n") == std::string::npos && read(c, &byte, 1) == 1) head += byte;
    auto at = head.find("Content-Length: ");
    long long left = at == std::string::npos ? 0 : std::stoll(head.substr(at + 16));
    long long total = left;
    std::string buffer(2 * 1024 * 1024, '\0');
    while (left > 0) {
      ssize_t got = read(c, buffer.data(), std::min<long long>(left, buffer.size()));
      if (got <= 0) break;
      left -= got;
      std::this_thread::sleep_for(100ms);
    }
    std::string body = std::to_string(total - left);
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\nConnection: close\r\n\r\n" + body;
    (void)!write(c, reply.data(), reply.size());
    close(c);
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace

// 24 MiB at about 20 MiB/s take longer than the idle time-out of 0.6 s, which must not cut a
// transfer that keeps moving.
TEST(SlowUpload, SteadyProgressKeepsTheUploadAlive) {
  auto path = std::filesystem::temp_directory_path() / "vistaro-slow-upload.bin";
  {
    std::ofstream out(path, std::ios::binary);
    out.seekp(24 * 1024 * 1024 - 1);
    out.put('x');
  }
  SlowReader server;
  platform::http::Session session("Prüfling/1.0");
  platform::http::Request r;
  r.method = "PUT";
  r.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/upload";
  r.file = path;
  r.contentType = "video/mp4";
  r.idleTimeout = 600ms;
  // Every request has an overall limit; an upload's is a slowest rate, as the server client
  // sets it, so a steady one may take far longer than its idle time-out.
  r.slowestRate = 64 * 1024;
  r.overallFloor = 600ms;
  auto started = std::chrono::steady_clock::now();
  auto reply = testsupport::runTask(session.send(r));
  EXPECT_GT(std::chrono::steady_clock::now() - started, r.idleTimeout);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, std::to_string(24 * 1024 * 1024));
  std::filesystem::remove(path);
}
