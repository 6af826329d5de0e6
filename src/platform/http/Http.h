#pragma once

// platform/http: HTTP for the rest of the program (client session, small server, the loopback
// server for local page videos, address helpers) on libsoup 3. Includes async/ and platform/
// only; no libsoup type leaves this folder.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The value of the first header called `name` (compared without case), or none.
std::optional<std::string> findHeader(const Headers& headers, std::string_view name);

// One request. The body is `body` (bytes), or the contents of `file` streamed from disk; the
// file wins when both are set. `contentType` labels either.
struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  std::optional<std::filesystem::path> file;
  std::string contentType;
  // The request fails when no byte has moved (sent or received) for this long.
  std::chrono::milliseconds idleTimeout{60000};
  // The whole request, redirects included, fails once it has taken this long, however steadily
  // its bytes move; zero: as long as `idleTimeout`. A reply that trickles in just fast enough
  // for the idle time-out still ends. With `slowestRate` set, that rule decides instead.
  std::chrono::milliseconds deadline{0};
  // With `slowestRate` (bytes per second) set, the bytes sent and received must move at least
  // that fast on average once the exchange has taken `overallFloor`: a transfer that trickles
  // still ends, while a large one that moves steadily goes on.
  std::uint64_t slowestRate = 0;
  std::chrono::milliseconds overallFloor{600000};
  // Redirects are followed unless this is false; then a 3xx reply is returned as it is.
  bool followRedirects = true;
  // When set, a redirect is followed only to an address this accepts; any other comes back as
  // the 3xx reply it is.
  std::function<bool(const std::string& url)> redirectAllowed;
  // The most bytes of a reply body taken into memory; a longer body fails the request.
  std::uint64_t maxBody = 64 * 1024 * 1024;
  // When set, the body of a 2xx reply goes into this file instead of memory, at most
  // `maxSaved` bytes of it. It is written beside the file and moved into place once whole, so
  // a failed transfer leaves an existing file as it was. Other replies stay in memory.
  std::optional<std::filesystem::path> saveTo;
  std::uint64_t maxSaved = 0;
  // With `saveTo`: the bytes the file system under the file must keep free. Checked before the
  // body (with its announced length) and while it is written; the transfer stops with
  // TransportError::Kind::noSpace rather than go below it.
  std::uint64_t keepFree = 0;
};

// The most bytes the session appends to the name of `Request::saveTo` for the file it writes
// the body to before moving it into place (".laden-" and a number).
constexpr std::size_t kSavePartSuffixBytes = 17;

struct Response {
  int status = 0;
  Headers headers;
  std::string body;
  std::optional<std::string> header(std::string_view name) const {
    return findHeader(headers, name);
  }
};

// A request that got no whole HTTP reply: no connection, time-out, unreadable upload file, bad
// address, a body longer than allowed or cut short, too little free space for a saved body.
// Cancellation of the awaiting task is async::Cancelled instead.
class TransportError : public std::runtime_error {
 public:
  enum class Kind { network, timeout, file, address, tooLarge, incomplete, noSpace };
  TransportError(Kind kind, const std::string& message)
      : std::runtime_error(message), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

}  // namespace platform::http
