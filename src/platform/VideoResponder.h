#pragma once

// The transport-free contract between the local video store and the transports that carry
// its answers to web pages: the loopback HTTP server (platform/http) and the "quorvel-video"
// scheme (platform/web).

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/FileSliceReader.h"

namespace platform {

struct VideoRequest {
  std::string method = "GET";
  // The path below the transport's own prefix, e.g. "/0123456789abcdef-01234567.mp4".
  std::string path;
  // The value of the "Range" header, when the request has one.
  std::optional<std::string> range;
};

struct VideoResponse {
  int status = 404;
  std::vector<std::pair<std::string, std::string>> headers;
  // The bytes to send after the headers; none for answers without a body (HEAD, 404, 416).
  std::optional<FileSlice> body;

  // The value of the first header `name` (exact spelling), or none.
  std::optional<std::string> header(const std::string& name) const {
    for (const auto& [n, v] : headers) {
      if (n == name) return v;
    }
    return std::nullopt;
  }
};

// Answers one request on the main thread. The transport streams `body` itself, off the main
// thread, in chunks of at most 1 MiB, and stops when the client goes away.
using VideoResponder = std::function<VideoResponse(const VideoRequest&)>;

}  // namespace platform
