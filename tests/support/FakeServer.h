#pragma once

// A real HTTP server on 127.0.0.1 (free port) that speaks the signage server's API with a
// small account in memory: sign-in (also the browser sign-in's page), screens, pages, sequences, page-video and 3D-model jobs,
// the screen poll and the clock. It records every request and lets a test script the reply
// of the next call to an endpoint. The same code runs as tools/demo-server. Main thread.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/http/Http.h"

namespace testsupport {

using Json = nlohmann::json;

// One request as the server received it.
struct RecordedRequest {
  std::string method;
  std::string path;   // escapes decoded
  std::string query;  // raw, escapes kept
  platform::http::Headers headers;
  std::string body;  // the first MiB of the body
  std::size_t bodySize = 0;
  std::string bodyTail;  // the last 16 bytes of the body

  std::optional<std::string> header(std::string_view name) const;
  // A query item's value with escapes decoded; none when the item is missing.
  std::optional<std::string> queryItem(std::string_view name) const;
  // The body as JSON; null when it is not JSON.
  Json json() const;
};

// A reply a test puts in place of the server's own.
struct ScriptedReply {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  std::chrono::milliseconds delay{0};     // before anything is sent
  bool stall = false;                     // headers and the first half of the body, then nothing
  int pieces = 1;                         // the body in this many pieces ...
  std::chrono::milliseconds interval{0};  // ... this far apart

  static ScriptedReply json(int status, const Json& body);
  static ScriptedReply empty(int status);
};

// A large reply made while it is sent, one piece at a time, so the server never holds it:
// `head`, then `unit` repeated, then `tail`, `size` bytes in all (the repeats are cut to fit).
struct StreamedReply {
  int status = 200;
  std::string contentType = "application/json";
  std::string head;
  std::string unit = " ";
  std::string tail;
  std::uint64_t size = 0;
  bool announceLength = true;  // a Content-Length header; else the body goes chunked
};

// Whole replies of a broken or hostile server, byte for byte, for `FakeServer::scriptRaw`.
namespace rawreply {
// Status line and headers that announce `body` by its Content-Length; only its first `sent`
// bytes follow.
std::string cutShort(int status, const std::string& body, std::size_t sent);
// A chunked reply whose chunks carry all of `body` but whose closing empty chunk never comes.
std::string withoutLastChunk(int status, const std::string& body);
// A redirect to `location` with an empty body.
std::string redirect(int status, const std::string& location);
}  // namespace rawreply

class FakeServer {
 public:
  // The account in memory. Tests read and change it directly.
  struct Account {
    Json tenant = {{"id", "t-1"}, {"name", "Schaufenster Müller"}, {"email", "demo@quorvel.test"}};
    std::string password = "demo";
    std::string token = "demo-token";  // the one valid bearer token, also the sign-in page's
    std::optional<std::string> playUrl;
    std::vector<Json> devices;                      // RemoteDevice objects
    std::vector<Json> pages;                        // RemotePage objects
    std::map<std::string, std::string> deviceKeys;  // device code -> device key
    std::map<std::string, std::string> unclaimed;   // registered, not yet claimed: code -> key
    // Sequence replies by screen ID; a screen without one gets its "page_ids" as pages.
    std::map<std::string, Json> sequences;
    // Screen poll replies by device code: {"rev", "pages", optional "viewport", "sync"}.
    std::map<std::string, Json> screens;
    std::deque<Json> prerenderJobs;       // next-job replies: {"job": {...}, "parallel": ...}
    std::deque<Json> figureJobs;          // {"masterId", "inputs"}
    std::map<std::string, Json> figures;  // master id -> {"positions", "ground"}
    double clockOffsetMs = 0;             // server time minus real time
    // A next-job poll is held for its "wait" seconds, but never longer than this.
    std::chrono::milliseconds maxPollHold{60000};
  };

  // Listens at once on `host` (a loopback address: 127.0.0.2 serves as another origin), with
  // the demo account (one screen, three pages).
  explicit FakeServer(std::uint16_t port = 0, const std::string& host = "127.0.0.1");
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // "http://127.0.0.1:PORT"
  std::string base() const;
  Account& account();

  // The next request with this method and path (escapes decoded, no query) gets `reply`
  // instead of the server's own answer; several scripts queue up in order.
  void script(const std::string& method, const std::string& path, ScriptedReply reply);
  // Every request whose path begins with `prefix` stops reading its body: an upload stalls.
  void stallUploads(const std::string& prefix);

  const std::vector<RecordedRequest>& requests() const;
  std::vector<RecordedRequest> requestsTo(const std::string& method, const std::string& path) const;
  void clearRequests();

  // Queues a page-video job (the whole next-job reply) and answers a waiting long poll.
  void addPrerenderJob(Json reply);
  // Long polls held open right now.
  std::size_t heldPolls() const;
  // Answers GET requests for `path` with a 302 redirect to `location`.
  void redirect(const std::string& path, const std::string& location);
  // Serves `bytes` under `path` to GET requests (page videos, photos).
  void addFile(const std::string& path, std::string bytes, const std::string& contentType);

  // Page jobs for the screens' pages: from now on every page of a screen poll reply that has
  // no page video yet is handed out as a page job (the fixture film page's blocks, 1080p,
  // 30 fps, 4 s) whenever no queued job is waiting. Its upload, or its announcement as a
  // local video, marks the page ready: the screen's pages then name the video kept on the
  // machine that rendered it ("prerender_local") and the screen's "rev" changes. A failed job,
  // or one neither delivered nor failed within `again` of being handed out, is handed out
  // again.
  void offerPageJobs(std::chrono::milliseconds again = std::chrono::minutes(10));

  // Jobs of the server's own making beside the page jobs (the demo server's job kinds).
  struct JobFeed {
    // A next-job reply, asked for when no job is queued and no page job is due; none: none.
    std::function<std::optional<Json>()> next;
    // Every upload (whole or one part), announcement and failure of a page-video job: the
    // method, the job key, what follows the key in the path ("", "part/N", "local" or "fail"),
    // the raw query and the whole body.
    std::function<void(const std::string& method, const std::string& key, const std::string& rest,
                       const std::string& query, const std::string& body)>
        event;
  };
  void feedJobs(JobFeed feed);
  // Stops serving a path of `addFile`.
  void removeFile(const std::string& path);
  // The key of the page job for a page id.
  static std::string pageJobKey(const std::string& pageId);

  // Broken and hostile replies. Like `script`, each answers the next request with this method
  // and path, ahead of the scripts above.
  // `bytes` go onto the connection as they are, in place of a reply; then it closes.
  void scriptRaw(const std::string& method, const std::string& path, std::string bytes);
  // A reply of `reply.size` bytes made while it is sent; it stops when the client goes away.
  void scriptStream(const std::string& method, const std::string& path, StreamedReply reply);
  // The body bytes of streamed replies handed to the connection so far.
  std::uint64_t streamedBytes() const;

  // A body that trickles: a 200 reply announcing `announced` bytes, of which one byte follows
  // every `interval` (real time) until the client goes away. For a transfer that never stalls
  // and never ends.
  void scriptTrickle(const std::string& method, const std::string& path,
                     std::chrono::milliseconds interval, std::uint64_t announced);
  // Bytes trickled so far, over all such replies.
  std::uint64_t trickledBytes() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace testsupport
