#pragma once

#include <memory>
#include <string>

#include "async/Task.h"
#include "platform/http/Http.h"

namespace platform::http {

// An HTTP client session: one connection pool, one user agent, no cookies, no cache, no
// stored credentials. Every request carries its own idle time-out, re-armed whenever bytes
// move, so a slow but steady transfer never times out while a stalled one does. Main thread.
class Session {
 public:
  explicit Session(const std::string& userAgent);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Performs one exchange and reads the whole reply body. Throws TransportError when no HTTP
  // reply arrives, async::Cancelled when the awaiting task is cancelled. The session must
  // outlive the returned task.
  async::Task<Response> send(Request request);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::http
