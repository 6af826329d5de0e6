#include <chrono>
#include <future>
#include <memory>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>

#include "platform/http/Server.h"
#include "support/RawSocket.h"
#include "support/RunTask.h"

using namespace std::chrono_literals;
using platform::http::Exchange;
using platform::http::Server;
using testsupport::RawSocket;

namespace {

// Runs the main loop until `done` holds or `limit` passed; returns `done()`.
template <class Done>
bool serveUntil(Done done, std::chrono::milliseconds limit = testsupport::kPatience) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, FALSE) || (g_usleep(500), true);
  }
  return done();
}

void answerOk(const std::shared_ptr<Exchange>& ex) { ex->respond(200, "ok", "text/plain"); }

TEST(ServerLimits, RaisesTheSoftDescriptorLimitToTheHardOne) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max <= 1024) GTEST_SKIP() << "hard limit " << limit.rlim_max;
  rlimit lowered = limit;
  lowered.rlim_cur = 1024;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);

  Server server(answerOk);
  rlimit now{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_EQ(now.rlim_cur, limit.rlim_max);
}

// A burst of players connecting while the main loop is busy elsewhere: every connection is
// made at once by the kernel and waits to be accepted, none is turned away for a second.
TEST(ServerLimits, ABurstOfConnectionsWaitsWhileTheLoopIsBusy) {
  Server server(answerOk);
  server.listen();
  std::vector<std::unique_ptr<RawSocket>> clients;
  for (int i = 0; i < 150; ++i) {
    clients.push_back(std::make_unique<RawSocket>(server.port(), 5, false));
  }
  // The main loop does not run: nothing is accepted meanwhile.
  std::vector<pollfd> fds;
  for (const auto& c : clients) fds.push_back({c->fd(), POLLOUT, 0});
  std::size_t made = 0;
  auto deadline = std::chrono::steady_clock::now() + testsupport::kPatience;
  while (made < fds.size() && std::chrono::steady_clock::now() < deadline) {
    poll(fds.data(), fds.size(), 50);
    made = 0;
    for (const auto& p : fds) made += (p.revents & POLLOUT) ? 1 : 0;
  }
  EXPECT_EQ(made, clients.size());
}

// A connection that does not finish its request's headers within the time-out is closed, both
// one that sends nothing and one that stops halfway; a request in time is answered.
TEST(ServerLimits, EndsConnectionsThatDoNotSendTheirHeadersInTime) {
  Server server(answerOk);
  server.setHeaderTimeout(300ms);
  server.listen();
  const unsigned port = server.port();

  // Sends `bytes`, then waits for the server to close the connection; true when it did.
  auto closedAfterSending = [port](std::string bytes) {
    return std::async(std::launch::async, [port, bytes] {
      RawSocket client(port);
      if (!bytes.empty()) client.send(bytes);
      bool closed = false;
      client.receive(&closed);
      return closed;
    });
  };
  auto silent = closedAfterSending("");
  auto halfway = closedAfterSending("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  auto inTime = std::async(std::launch::async, [port] {
    RawSocket client(port);
    client.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    return client.receive();
  });
  const auto start = std::chrono::steady_clock::now();
  auto ready = [](auto& f) { return f.wait_for(0s) == std::future_status::ready; };
  ASSERT_TRUE(serveUntil([&] { return ready(silent) && ready(halfway) && ready(inTime); }));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_TRUE(silent.get());
  EXPECT_TRUE(halfway.get());
  EXPECT_EQ(inTime.get().substr(0, 15), "HTTP/1.1 200 OK");
}

}  // namespace
