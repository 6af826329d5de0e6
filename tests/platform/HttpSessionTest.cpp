/*
 * Runs the HTTP client against a server on the loopback interface within the same process. Each
 * test first sets `onRequest` to decide how the server answers, then builds a request with `to`
 * and drives `session.send` to its end with `run`. Handlers either answer at once, hand the
 * exchange to `trickle`, which paces the reply with GLib timers on the default main context, or
 * park it in `held` so that the client goes on waiting. The tests then compare the reply, or the
 * kind and text of the `TransportError`, with what the chosen limits should give.
 */
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "async/Sleep.h"
#include "platform/http/Server.h"
#include "platform/http/Session.h"
#include "support/RunTask.h"

using namespace std::chrono_literals;
using platform::http::Exchange;
using platform::http::Request;
using platform::http::Response;
using platform::http::Server;
using platform::http::Session;
using platform::http::TransportError;

namespace {

// Sends `piece` every `interval`, `count` times, then ends the reply.
void trickle(std::shared_ptr<Exchange> ex, int count, std::chrono::milliseconds interval) {
  // Lives on the heap because the timer goes on after `trickle` has returned; its shared pointer
  // keeps the exchange alive until the last tick.
  struct State {
    std::shared_ptr<Exchange> ex;
    int left;
  };
  auto* state = new State{std::move(ex), count};
  // The GLib source owns `state` from here on: the destroy callback deletes it once the source is
  // removed, so the ticks must not.
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(interval.count()),
      [](gpointer data) -> gboolean {
        auto* s = static_cast<State*>(data);
        // The test comes before the decrement: a count of 8 gives eight ticks that write, and a
        // ninth that finds 0 and ends the reply.
        if (s->left-- > 0) {
          s->ex->write("x");
          return G_SOURCE_CONTINUE;
        }
        s->ex->end();
        return G_SOURCE_REMOVE;
      },
      state, [](gpointer data) { delete static_cast<State*>(data); });
}

// Members are destroyed in reverse order, so the server goes before the `onRequest` its handler
// calls. Keep `onRequest` declared ahead of `server`.
struct Fixture : ::testing::Test {
  std::vector<std::shared_ptr<Exchange>> held;
  std::function<void(const std::shared_ptr<Exchange>&)> onRequest;
  // Looks `onRequest` up anew for each request, so a test can swap the behaviour between two runs.
  // It must be set before a request arrives, as calling an empty `std::function` throws.
  Server server{[this](const std::shared_ptr<Exchange>& ex) { onRequest(ex); }};
  Session session{"Prüfling/1.0"};
  void SetUp() override { server.listen(); }

  // Takes the request by value, so a test can change one field of its own `r` and run it again.
  // The watchdog is set apart from the request's own time limits.
  Response run(Request r, std::chrono::milliseconds watchdog = testsupport::kPatience) {
    return testsupport::runTask(session.send(std::move(r)), watchdog);
  }
  // Appends `path` as it stands; escaping is up to the caller.
  Request to(const std::string& path) {
    Request r;
    r.url = server.baseUrl() + path;
    return r;
  }
};

}  // namespace

TEST_F(Fixture, RoundTripCarriesMethodHeadersBodyAndUserAgent) {
  onRequest = [](const std::shared_ptr<Exchange>& ex) {
    // One string holds all that the server saw, so a single comparison checks it; a missing header
    // shows up as "-".
    std::string echo = ex->method() + " " + ex->path() + "?" + ex->query() + " " + ex->body() +
                       " " + ex->header("User-Agent").value_or("-") + " " +
                       ex->header("Content-Type").value_or("-") + " " +
                       ex->header("X-Probe").value_or("-");
    ex->respond(201, echo, "text/plain", {{"X-Answer", "42"}});
  };
  Request r = to("/a%20b/c?x=1&y=%20");
  r.method = "PATCH";
  r.body = "{}";
  r.contentType = "application/json";
  r.headers = {{"X-Probe", "ja"}};
  Response reply = run(r);
  EXPECT_EQ(reply.status, 201);
  // Asked for in lower case although sent as "X-Answer": the lookup must ignore case.
  EXPECT_EQ(reply.header("x-answer"), "42");
  // The path arrives decoded ("/a%20b/c" as "/a b/c"), while the query keeps its "%20".
  EXPECT_EQ(reply.body, "PATCH /a b/c?x=1&y=%20 {} Prüfling/1.0 application/json ja");
}

TEST_F(Fixture, StreamsAFileBody) {
  auto path = std::filesystem::temp_directory_path() / "vistaro-http-upload.bin";
  // 3145745 bytes, an odd size whose last block is a partial one. The marked first and last bytes
  // show a body that was cut or shifted.
  std::string content(3 * 1024 * 1024 + 17, 'q');
  content[0] = 'A';
  content.back() = 'Z';
  // The temporary stream is destroyed at the end of this statement, so the file is complete and
  // closed before the upload reads it.
  std::ofstream(path, std::ios::binary) << content;
  onRequest = [](const std::shared_ptr<Exchange>& ex) {
    ex->respond(200, std::to_string(ex->body().size()) + ex->body().front() + ex->body().back() +
                         ex->header("Content-Type").value_or(""));
  };
  Request r = to("/upload");
  r.method = "PUT";
  r.file = path;
  r.contentType = "video/mp4";
  EXPECT_EQ(run(r).body, std::to_string(content.size()) + "AZvideo/mp4");
  std::filesystem::remove(path);

  r.file = path;  // gone now
  EXPECT_THROW(run(r), TransportError);
}

TEST_F(Fixture, IdleTimeOutIsReArmedByProgressAndFiresOnAStall) {
  // 8 pieces 150 ms apart take 1.2 s in all, beyond the idle time of 1 s; each gap stays far
  // below it, even when a busy machine delays a piece.
  onRequest = [](const std::shared_ptr<Exchange>& ex) {
    ex->begin(200);
    trickle(ex, 8, 150ms);
  };
  Request r = to("/slow");
  r.idleTimeout = 1s;
  r.deadline = 5s;
  EXPECT_EQ(run(r).body, "xxxxxxxx");

  // Without a deadline of its own the idle time-out also bounds the whole request: the same
  // reply, each piece in time, still ends.
  r.deadline = {};
  try {
    run(r);
    FAIL() << "no time-out";
  } catch (const TransportError& e) {
    EXPECT_EQ(e.kind(), TransportError::Kind::timeout);
    EXPECT_STREQ(e.what(), "Zeitüberschreitung");
  }
  r.deadline = 5s;

  // Headers and one piece, then nothing.
  onRequest = [this](const std::shared_ptr<Exchange>& ex) {
    // The reply is begun but not ended, and `held` keeps the exchange alive while the client
    // waits.
    ex->begin(200);
    ex->write("x");
    held.push_back(ex);
  };
  auto started = std::chrono::steady_clock::now();
  try {
    run(r);
    FAIL() << "no time-out";
  } catch (const TransportError& e) {
    EXPECT_EQ(e.kind(), TransportError::Kind::timeout);
  }
  // 3 s lies between the idle time of 1 s and the deadline of 5 s, so passing shows that the idle
  // limit ended the request.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);

  // No reply at all.
  onRequest = [this](const std::shared_ptr<Exchange>& ex) { held.push_back(ex); };
  EXPECT_THROW(run(r), TransportError);
}

// With a slowest rate, a body that trickles just fast enough for the idle time-out still ends
// once it has taken longer than its bytes need at that rate (and than the floor); one that
// comes fast enough goes on past the floor.
TEST_F(Fixture, ATricklingBodyEndsAfterItsOverallLimit) {
  onRequest = [](const std::shared_ptr<Exchange>& ex) {
    ex->begin(200);
    // Would run for 40 s at about 25 bytes per second. At 1000 bytes per second those bytes need
    // only some 25 ms, so the floor of 400 ms decides; the gaps of 40 ms never reach the idle time
    // of 2 s.
    trickle(ex, 1000, 40ms);
  };
  Request r = to("/tropfen");
  r.idleTimeout = 2s;
  r.slowestRate = 1000;  // bytes per second
  r.overallFloor = 400ms;
  auto started = std::chrono::steady_clock::now();
  try {
    run(r, 10s);
    FAIL() << "no time-out";
  } catch (const TransportError& e) {
    EXPECT_EQ(e.kind(), TransportError::Kind::timeout);
    // The text differs from that of the idle time-out, which tells the two limits apart.
    EXPECT_STREQ(e.what(), "Übertragung zu langsam");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

  onRequest = [](const std::shared_ptr<Exchange>& ex) {
    ex->begin(200);
    trickle(ex, 8, 100ms);
  };
  // At 4 bytes per second each piece earns 250 ms but takes only 100 ms. The reply ends after
  // about 900 ms, past the floor of 400 ms but within the 2 s that its 8 bytes allow.
  r.slowestRate = 4;
  EXPECT_EQ(run(r).body, "xxxxxxxx");
}

TEST_F(Fixture, AStalledUploadTimesOut) {
  auto path = std::filesystem::temp_directory_path() / "vistaro-http-stall.bin";
  {
    std::ofstream out(path, std::ios::binary);
    // Seeking to the last byte and writing only that gives a 64 MiB file without writing its
    // content. That is far more than socket buffers usually hold, so the upload cannot finish by
    // buffering alone.
    out.seekp(64 * 1024 * 1024 - 1);
    out.put('\0');
  }
  server.setHeadersHandler([](const std::string&, const std::string& p) { return p != "/stall"; });
  // Should the request get this far, the reply succeeds and the test runs into `FAIL`.
  onRequest = [](const std::shared_ptr<Exchange>& ex) { ex->respond(200, "ok"); };
  Request r = to("/stall");
  r.method = "PUT";
  r.file = path;
  r.idleTimeout = 600ms;
  try {
    run(r);
    FAIL() << "no time-out";
  } catch (const TransportError& e) {
    EXPECT_EQ(e.kind(), TransportError::Kind::timeout);
  }
  std::filesystem::remove(path);
}

TEST_F(Fixture, CancellingTheTaskStopsTheRequest) {
  onRequest = [this](const std::shared_ptr<Exchange>& ex) { held.push_back(ex); };
  // The loop below turns the main context until the server holds the request, so the cancel meets
  // one that is under way.
  testsupport::Started<Response> started(session.send(to("/never")));
  while (held.empty()) g_main_context_iteration(nullptr, TRUE);
  started.cancel();
  ASSERT_TRUE(started.runUntilDone());
  EXPECT_THROW(started.get(), async::Cancelled);
}

TEST_F(Fixture, RefusedConnectionAndBadAddressesAreTransportErrors) {
  Request r;
  // Nothing normally listens on port 1, so the connection is refused; the second address is no URL
  // at all.
  r.url = "http://127.0.0.1:1/";
  EXPECT_THROW(run(r), TransportError);
  r.url = "nicht eine adresse";
  EXPECT_THROW(run(r), TransportError);
}

// A redirect to another origin (here another loopback address) takes along only the headers
// that describe the wanted reply; within the origin every header goes along.
TEST_F(Fixture, SecretHeadersNeverFollowARedirectToAnotherOrigin) {
  std::vector<platform::http::Headers> elsewhere;
  Server other([&](const std::shared_ptr<Exchange>& ex) {
    elsewhere.push_back(ex->headers());
    ex->respond(200, "dort", "text/plain");
  });
  other.listen(0, "127.0.0.2");
  std::vector<platform::http::Headers> here;
  onRequest = [&](const std::shared_ptr<Exchange>& ex) {
    here.push_back(ex->headers());
    // The chain is "/weiter" to "/fort" within the origin, then to "/ziel" on the other server. So
    // `here[1]` holds the headers after the first redirect and `elsewhere[0]` those after the
    // second.
    if (ex->path() == "/weiter") {
      ex->respond(302, "", "", {{"Location", "/fort"}});
    } else {
      ex->respond(302, "", "", {{"Location", other.baseUrl() + "/ziel"}});
    }
  };
  Request r = to("/weiter");
  r.headers = {{"X-Device-Key", "geheim"},
               {"Authorization", "Bearer geheim"},
               {"Cookie", "a=b"},
               {"Accept", "video/mp4"},
               {"Range", "bytes=0-"}};
  Response reply = run(r);
  EXPECT_EQ(reply.body, "dort");
  ASSERT_EQ(here.size(), 2u);
  EXPECT_EQ(platform::http::findHeader(here[1], "X-Device-Key"), "geheim");
  ASSERT_EQ(elsewhere.size(), 1u);
  for (const char* secret : {"X-Device-Key", "Authorization", "Cookie"}) {
    EXPECT_FALSE(platform::http::findHeader(elsewhere[0], secret)) << secret;
  }
  EXPECT_EQ(platform::http::findHeader(elsewhere[0], "Accept"), "video/mp4");
  EXPECT_EQ(platform::http::findHeader(elsewhere[0], "Range"), "bytes=0-");
}
