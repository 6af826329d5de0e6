#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/VideoResponder.h"

namespace platform::http {

// Serves local page videos to web pages over HTTP on 127.0.0.1 (a web page's <video> cannot
// load an application scheme here). Listens on a free port; every address carries a random
// path token drawn per server, and a request whose Host header is not the server's own
// address is refused, so neither another local program that guesses paths nor a web page
// reaching in through a rebound DNS name gets at the files. Bodies are read in 1 MiB chunks
// on a worker thread, one chunk ahead of what the client has taken; a client that goes away
// stops the reading. Main thread only.
class LoopbackVideoServer {
 public:
  // Throws std::runtime_error (German text) when no port can be opened.
  explicit LoopbackVideoServer(VideoResponder responder);
  ~LoopbackVideoServer();
  LoopbackVideoServer(const LoopbackVideoServer&) = delete;
  LoopbackVideoServer& operator=(const LoopbackVideoServer&) = delete;

  // "http://127.0.0.1:PORT/TOKEN/": a video's address is this followed by its file name.
  const std::string& base() const;
  unsigned port() const;
  // Bodies being sent right now.
  std::size_t activeStreams() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace platform::http
