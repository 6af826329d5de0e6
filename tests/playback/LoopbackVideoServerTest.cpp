#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>

#include <glib.h>
#include <gtest/gtest.h>

#include "platform/http/LoopbackVideoServer.h"
#include "playback/LocalVideos.h"
#include "playback/Probes.h"
#include "support/RawSocket.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using playback::LocalVideos;
using testsupport::bytesRead;
using testsupport::fileIsOpen;
using testsupport::runUntil;

const std::string kKey = "00112233445566ff-0000abcd";

// Bytes that differ from position to position, so a shifted range shows.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return bytes;
}

struct Reply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  bool hungUp = false;  // the server closed the connection (rather than falling silent)
};

// Sends `request` as it stands over a plain TCP connection and reads the answer until the
// server closes the connection (or falls silent for 5 s), or only `readLimit` bytes and then
// hangs up. The blocking socket work runs on a thread while the main loop serves.
Reply roundTrip(unsigned port, const std::string& request, std::size_t readLimit = SIZE_MAX) {
  auto raw = std::async(std::launch::async, [=] {
    testsupport::RawSocket client(port);
    std::string received;
    bool hungUp = false;
    if (client.connected() && client.send(request)) received = client.receive(&hungUp, readLimit);
    return std::make_pair(received, hungUp);
  });
  runUntil([&] { return raw.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  auto [text, hungUp] = raw.get();

  Reply reply;
  reply.hungUp = hungUp;
  auto end = text.find("\r\n\r\n");
  if (end == std::string::npos) return reply;
  reply.body = text.substr(end + 4);
  std::string head = text.substr(0, end);
  reply.status = std::stoi(head.substr(9, 3));
  std::size_t line = head.find("\r\n");
  while (line != std::string::npos) {
    std::size_t next = head.find("\r\n", line + 2);
    std::string field = head.substr(line + 2, next == std::string::npos ? next : next - line - 2);
    auto colon = field.find(':');
    std::string name = field.substr(0, colon);
    for (char& c : name) c = static_cast<char>(g_ascii_tolower(c));
    reply.headers[name] = field.substr(field.find_first_not_of(' ', colon + 1));
    line = next;
  }
  return reply;
}

std::string request(const std::string& method, const std::string& target, const std::string& host,
                    const std::string& extra = "") {
  return method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra +
         "Connection: close\r\n\r\n";
}

// The path of `base` + name, e.g. "/TOKEN/<key>.mp4".
std::string target(const std::string& base, const std::string& name) {
  return base.substr(base.find('/', 7)) + name;
}

TEST(LoopbackVideoServer, ServesByteRangesOfStoredVideos) {
  testsupport::TempDir folder;
  const std::string content = pattern(3 * (1 << 20) + 123);  // several reads of 1 MiB
  LocalVideos store(folder.path());
  std::ofstream(folder.path() / (kKey + ".teil"), std::ios::binary) << content;
  store.commit(kKey, std::nullopt);
  const std::string base = store.webBase();
  const std::string host = base.substr(7, base.find('/', 7) - 7);
  const unsigned port = static_cast<unsigned>(std::stoi(host.substr(host.find(':') + 1)));
  const std::string size = std::to_string(content.size());

  struct Row {
    const char* method;
    const char* range;
    int status;
    std::string contentRange;
    std::size_t start;
    std::size_t length;  // of the answer; the body is empty for HEAD and 416
  };
  const Row rows[] = {
      {"GET", nullptr, 200, "", 0, content.size()},
      {"GET", "bytes=100-2099999", 206, "bytes 100-2099999/" + size, 100, 2099900},
      {"GET", "bytes=-500", 206,
       "bytes " + std::to_string(content.size() - 500) + "-" + std::to_string(content.size() - 1) +
           "/" + size,
       content.size() - 500, 500},
      {"HEAD", "bytes=0-", 206, "bytes 0-" + std::to_string(content.size() - 1) + "/" + size, 0,
       content.size()},
      {"GET", "bytes=99999999-", 416, "bytes */" + size, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.method) + " " + (row.range ? row.range : "(ganz)"));
    std::string extra = row.range ? std::string("Range: ") + row.range + "\r\n" : "";
    Reply reply = roundTrip(port, request(row.method, target(base, kKey + ".mp4"), host, extra));
    EXPECT_EQ(reply.status, row.status);
    EXPECT_EQ(reply.headers["content-range"], row.contentRange);
    EXPECT_EQ(reply.headers["accept-ranges"], "bytes");
    EXPECT_EQ(reply.headers["access-control-allow-origin"], "*");
    if (row.status != 416) {
      EXPECT_EQ(reply.headers["content-type"], "video/mp4");
      EXPECT_EQ(reply.headers["content-length"], std::to_string(row.length));
    }
    if (std::string(row.method) == "GET" && row.status != 416) {
      EXPECT_TRUE(reply.body == content.substr(row.start, row.length));
    } else {
      EXPECT_EQ(reply.body, "");
    }
  }
}

// A wrong token, a foreign Host (another local program guessing, a page reaching in through a
// rebound name), another method or a body are refused on the headers alone: an announced body
// is never sent, yet the answer comes and the connection ends.
TEST(LoopbackVideoServer, RefusesOnTheHeadersWithoutReadingABody) {
  testsupport::TempDir folder;
  LocalVideos store(folder.path());
  std::ofstream(folder.path() / (kKey + ".teil"), std::ios::binary) << "video";
  store.commit(kKey, std::nullopt);
  platform::http::LoopbackVideoServer server(store.responder());
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  const std::string good = target(server.base(), kKey + ".mp4");
  const std::string huge = "Content-Length: 500000000\r\n";
  struct Row {
    const char* what;
    std::string method, path, host, extra;
    int status;
    std::size_t bodySent = 0;  // bytes of the body the client sends at once
  };
  const std::string port = std::to_string(server.port());
  const Row rows[] = {
      {"no token", "GET", "/" + kKey + ".mp4", host, "", 404},
      {"wrong token", "GET", "/00000000000000000000000000000000/" + kKey + ".mp4", host, "", 404},
      {"rebound name", "GET", good, "rebound.example:" + port, "", 403},
      {"host without port", "GET", good, "127.0.0.1", "", 403},
      {"other port", "GET", good, "localhost:1", "", 403},
      {"foreign host, upload", "POST", "/elsewhere", "rebound.example", huge, 403},
      {"wrong token, upload", "GET", "/" + kKey + ".mp4", host, huge, 404},
      {"upload", "POST", good, host, huge, 405},
      {"upload under way", "POST", good, host, huge, 405, 1 << 20},
      {"PUT without body", "PUT", good, host, "", 405},
      {"GET with a body", "GET", good, host, "Content-Length: 10\r\n", 413},
      {"GET with a chunked body", "GET", good, host, "Transfer-Encoding: chunked\r\n", 413},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Reply reply =
        roundTrip(server.port(), row.method + " " + row.path + " HTTP/1.1\r\nHost: " + row.host +
                                     "\r\n" + row.extra + "\r\n" + std::string(row.bodySent, 'x'));
    EXPECT_EQ(reply.status, row.status);
    EXPECT_TRUE(reply.hungUp);
    EXPECT_EQ(reply.body, "");
    EXPECT_EQ(reply.headers["allow"], row.status == 405 ? "GET, HEAD" : "");
  }
  EXPECT_EQ(roundTrip(server.port(), request("GET", good, host)).body, "video");
}

// Players open and drop connections all day. Thousands of kept-alive connections, each closed
// by its client while idle, leave no descriptor behind.
TEST(LoopbackVideoServer, ClosedConnectionsLeaveNoDescriptorBehind) {
  testsupport::TempDir folder;
  LocalVideos store(folder.path());
  const std::string content = pattern(4096);
  std::ofstream(folder.path() / (kKey + ".teil"), std::ios::binary) << content;
  store.commit(kKey, std::nullopt);
  platform::http::LoopbackVideoServer server(store.responder());
  const std::string get = "GET " + target(server.base(), kKey + ".mp4") +
                          " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                          "\r\nRange: bytes=0-99\r\n\r\n";
  const std::size_t before = testsupport::openDescriptors();

  auto clients = std::async(std::launch::async, [port = server.port(), get] {
    int answered = 0;
    for (int i = 0; i < 3000; ++i) {
      testsupport::RawSocket client(port);
      std::string reply;
      if (!client.send(get)) continue;
      // Reads the answer (headers and 100 bytes), then drops the connection while it is idle.
      while (reply.find("\r\n\r\n") == std::string::npos ||
             reply.size() < reply.find("\r\n\r\n") + 4 + 100) {
        std::string more = client.receive(nullptr, 1);
        if (more.empty()) break;
        reply += more;
      }
      answered += reply.starts_with("HTTP/1.1 206") ? 1 : 0;
    }
    return answered;
  });
  ASSERT_TRUE(testsupport::runUntil(
      [&] { return clients.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
      std::chrono::seconds(120)));
  EXPECT_EQ(clients.get(), 3000);
  EXPECT_TRUE(runUntil([&] { return testsupport::openDescriptors() <= before + 2; }))
      << testsupport::openDescriptors() - before << " descriptors more than before";
}

TEST(LoopbackVideoServer, CutsTheConnectionWhenTheFileEndsEarly) {
  testsupport::TempDir folder;
  fs::path file = folder.path() / "kurz.mp4";
  const std::string content = pattern((1 << 20) + 10);
  std::ofstream(file, std::ios::binary) << content;
  // An answer that promises more bytes than the file holds (it shrank after the answer).
  platform::http::LoopbackVideoServer server([&](const platform::VideoRequest&) {
    platform::VideoResponse answer;
    answer.status = 200;
    answer.headers = {{"Content-Length", std::to_string(content.size() + 5000)}};
    answer.body = platform::FileSlice{file, 0, content.size() + 5000};
    return answer;
  });
  // A connection the client would keep open: only breaking it off tells the client that the
  // body is short, instead of leaving it waiting for the missing bytes.
  Reply reply =
      roundTrip(server.port(), "GET " + target(server.base(), "kurz.mp4") +
                                   " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                                   "\r\n\r\n");
  EXPECT_TRUE(reply.hungUp);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.headers["content-length"], std::to_string(content.size() + 5000));
  EXPECT_TRUE(reply.body == content);
  EXPECT_TRUE(runUntil([&] { return server.activeStreams() == 0; }));
}

TEST(LoopbackVideoServer, AClientThatHangsUpStopsTheReader) {
  testsupport::TempDir folder;
  LocalVideos store(folder.path());
  fs::path teil = folder.path() / (kKey + ".teil");
  std::ofstream(teil, std::ios::binary) << "";
  fs::resize_file(teil, 512ull << 20);
  store.commit(kKey, std::nullopt);
  fs::path video = folder.path() / (kKey + ".mp4");
  platform::http::LoopbackVideoServer server(store.responder());
  const std::uint64_t before = bytesRead();

  Reply reply = roundTrip(server.port(),
                          request("GET", target(server.base(), kKey + ".mp4"),
                                  "127.0.0.1:" + std::to_string(server.port())),
                          256 << 10);
  EXPECT_EQ(reply.status, 200);
  EXPECT_LT(reply.body.size(), 4u << 20);
  EXPECT_TRUE(runUntil([&] { return server.activeStreams() == 0 && !fileIsOpen(video); }));
  EXPECT_LT(bytesRead() - before, 64u << 20);
}

}  // namespace
