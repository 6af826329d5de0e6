#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "async/Task.h"
#include "platform/http/Http.h"

namespace platform::http {

// One request received by a Server and the means to answer it, now or later. Main thread.
class Exchange {
 public:
  struct Impl;
  explicit Exchange(std::unique_ptr<Impl> impl);
  ~Exchange();
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  const std::string& method() const;
  // The path with its percent-escapes decoded; `query` is the raw text after "?" (may be
  // empty), escapes kept.
  const std::string& path() const;
  const std::string& query() const;
  const Headers& headers() const;
  std::optional<std::string> header(std::string_view name) const {
    return findHeader(headers(), name);
  }
  const std::string& body() const;
  const std::string& remoteHost() const;

  // Answers with a whole body. Nothing happens once the exchange is answered or the client
  // went away.
  void respond(int status, std::string body, const std::string& contentType = "",
               const Headers& headers = {});
  // Answers in pieces: `begin` sends the status and headers (chunked body unless a
  // Content-Length header is given), `write` one piece, `end` completes it. Pieces are not
  // kept once sent.
  void begin(int status, const Headers& headers = {});
  void write(std::string_view piece);
  void end();
  // Completes when libsoup has sent a piece handed to `write` since the last wait, or the
  // client went away (then `closed`). A sender that writes one piece and awaits this keeps no
  // more than one piece in memory. One waiter at a time; it resumes on the main thread and
  // keeps the exchange alive meanwhile.
  async::Task<void> sent();
  // Breaks the connection off, e.g. when the body cannot be sent in the promised length: the
  // client sees a broken reply instead of a short one that looks complete.
  void cut();
  // Writes `bytes` onto the connection as they are, in place of a reply, and closes it (a peer
  // that does not speak HTTP properly). Only before anything of a reply was sent.
  void sendRaw(std::string_view bytes);
  // True once the reply is complete or the client has gone.
  bool closed() const;

 private:
  std::unique_ptr<Impl> impl_;
};

// A small HTTP server on the loopback interface. The handler is called on the main thread for
// every request whose body has arrived; it may keep the exchange and answer later (the
// connection waits). Every answer is the last on its connection. A connection that has not
// sent its request's headers within the header time-out is closed. Stopped and closed with
// the object.
class Server {
 public:
  using Handler = std::function<void(const std::shared_ptr<Exchange>&)>;
  // Called when a request's headers have arrived, before its body is read; returning false
  // stops reading the body (the client's upload stalls until the server goes away).
  using HeadersHandler = std::function<bool(const std::string& method, const std::string& path)>;

  // What a request's headers tell before its body is read.
  struct RequestHead {
    std::string method;
    std::string path;  // percent-escapes decoded
    Headers headers;
  };
  // An answer given on the headers alone: a status and headers, never a body.
  struct Refusal {
    int status = 400;
    Headers headers;
  };
  // Called when a request's headers have arrived. A refusal returned is the answer: sent at
  // once, the request's body never read and the connection closed; the handler then never
  // sees the request. None lets the request go on.
  using EarlyAnswer = std::function<std::optional<Refusal>(const RequestHead&)>;
  static constexpr std::chrono::milliseconds kHeaderTimeout{30000};

  // Raises the process's soft descriptor limit to its hard limit.
  explicit Server(Handler handler);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens on `host`, a loopback address of 127.0.0.0/8, at `port` (0: any free port).
  // Throws std::runtime_error.
  void listen(std::uint16_t port = 0, const std::string& host = "127.0.0.1");
  std::uint16_t port() const;
  // "http://HOST:PORT"
  std::string baseUrl() const;
  void setHeadersHandler(HeadersHandler handler);
  void setEarlyAnswer(EarlyAnswer answer);
  // For connections opened from now on.
  void setHeaderTimeout(std::chrono::milliseconds limit);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::http
