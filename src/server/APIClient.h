#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/Task.h"
#include "server/APIError.h"
#include "server/Figure.h"
#include "server/Json.h"
#include "server/PrerenderJob.h"
#include "server/Records.h"
#include "server/Sequence.h"
#include "server/VideoLoop.h"

namespace platform::http {
class Session;
}

namespace server {

// What `APIClient::nextPrerenderJob` throws for a job whose key is no store key: the reply's
// status and "unexpected_response" like any unreadable job, with the key as sent.
class JobKeyRefused : public APIError {
 public:
  JobKeyRefused(std::int64_t status, std::string key)
      : APIError(status, "unexpected_response"), key(std::move(key)) {}
  std::string key;
};

// Every idle time-out of the client is multiplied by `timeoutScale` (tests: a second instead of
// a minute).
struct APIClientOptions {
  double timeoutScale = 1.0;
};

// The one client of the signage server's JSON API. Every endpoint is one HTTP exchange
// carried by `request` (decodes a record) or `send` (raw body); every failure is an APIError.
// The client never retries and keeps no per-call state: each call takes a copy of the base,
// the token and the session when it is made, so a call in flight keeps the header it was
// built with. Main thread; calls may overlap.
//
// Safety: the base must be https unless its host is a loopback address (else every call
// fails with "insecure_server", or "invalid_address" for no http(s) address at all, before
// anything is sent); IDs, codes and keys are percent-encoded as one path segment or query
// value; every address a call builds must stay on the base's origin, and so must every
// redirect a call follows; the token is sent only there. Reply bodies are read up to a limit
// per call, and a body that ends before its announced length or its closing chunk counts as
// no reply ("offline").
class APIClient {
 public:
  using VideoLoop = server::VideoLoop;
  using Sequence = server::Sequence;
  using PrerenderJob = server::PrerenderJob;
  using ExtraOut = server::ExtraOut;
  using AuthResponse = server::AuthResponse;
  using TenantResponse = server::TenantResponse;
  using Health = server::Health;
  using Registered = server::Registered;
  using DeviceResponse = server::DeviceResponse;
  using DevicesResponse = server::DevicesResponse;
  using PagesResponse = server::PagesResponse;
  using OK = server::OK;
  using Takeover = server::Takeover;

  // The raw reply of `send`: body and status (always 200 to 299).
  struct Reply {
    std::string body;
    std::int64_t status = 0;
  };
  // The longest reply body a call takes into memory: lists, jobs and figures, and every call
  // that carries no more than a small record. A longer reply fails as "offline".
  static constexpr std::uint64_t kMaxReply = 64 * 1024 * 1024;
  static constexpr std::uint64_t kMaxRecordReply = 1024 * 1024;
  // Every call has an overall limit besides its idle time-out, so that a reply trickling in
  // just fast enough for the idle time-out still ends: as long as the bytes it moves (sent
  // and received) need at this rate in bytes per second, but at least its time-out (a fetch:
  // twice its time-out). A small reply thus ends within its time-out, a long poll within its
  // wait and margin, while a large list, upload or video that comes steadily goes on.
  static constexpr std::uint64_t kSlowestRate = 32 * 1024;

  struct SendOptions {
    std::string method = "GET";
    std::string path;  // begins with "/", may carry a query
    std::optional<Json> json;
    std::optional<std::filesystem::path> file;
    std::optional<std::string> data;
    std::optional<double> timeout;  // idle seconds (and overall, see kSlowestRate); 60 when none
    std::uint64_t maxReply = kMaxReply;
  };
  using Options = APIClientOptions;

  APIClient(std::string base, std::optional<std::string> token, Options options = {});
  ~APIClient();
  APIClient(const APIClient&) = delete;
  APIClient& operator=(const APIClient&) = delete;

  // The sign-in token sent as bearer token; replaced on sign-in, cleared on sign-out.
  std::optional<std::string> token;

  const std::string& base() const { return base_; }
  // "QUORVELVistaro/<version> (Linux; <system name> <version>)", built once per process.
  static const std::string& userAgent();

  // The generic JSON request: `T::fromJson` decodes a 2xx body; a body that does not decode
  // gives APIError(status, "unexpected_response"). `auth`: the call needs the token.
  template <class T>
  async::Task<T> request(std::string method, std::string path, std::optional<Json> body, bool auth,
                         std::uint64_t maxReply = kMaxReply) {
    auto raw =
        co_await requestRaw(std::move(method), std::move(path), std::move(body), auth, maxReply);
    co_return decodeReply<T>(raw);
  }
  // The raw send: always needs the token; byte and file bodies are labelled "video/mp4".
  async::Task<Reply> send(SendOptions options);
  // Fetches an http(s) address (a photo, an old video), relative ones resolved against the
  // base: the token goes along only when the address lies on the base's origin, and
  // redirects that carry it stay there; without it a redirect may lead to any address the
  // client would take as a server. Nothing is fetched while the base is refused; other
  // schemes fail with "invalid_address"; other failures as in `send`. The body is held in
  // memory, at most kMaxReply bytes.
  async::Task<Reply> fetch(std::string url, double timeout = 60);
  // The same, with the body of a 2xx reply streamed into `file`: at most `maxBytes` of it
  // (else "too_large"), and never so much that fewer than `keepFree` bytes stay free on the
  // file system under `file` (else "no_space"). `file` is replaced only once the body is
  // whole; a failed fetch leaves it as it was. The returned reply has an empty body.
  async::Task<Reply> fetchToFile(std::string url, std::filesystem::path file,
                                 std::uint64_t maxBytes, double timeout = 60,
                                 std::uint64_t keepFree = 0);

  // Account and sign-in.
  async::Task<AuthResponse> login(std::string email, std::string password);
  async::Task<TenantResponse> me();
  // The account of a token the client does not hold yet (a token sign-in tries it before it
  // takes it, so no other call carries it meanwhile).
  async::Task<TenantResponse> me(std::string token);
  async::Task<AuthConfig> authConfig();
  // The health round trip in whole milliseconds.
  async::Task<std::int64_t> ping();

  // Screens and pages.
  async::Task<Registered> registerScreen(std::string orientation);
  async::Task<RemoteDevice> claim(std::string deviceCode, std::string name);
  async::Task<Takeover> takeover(std::string id);
  async::Task<DeviceResponse> setOrientation(std::string id, std::string orientation);
  async::Task<DeviceResponse> rename(std::string id, std::string name);
  async::Task<OK> deleteDevice(std::string id);
  async::Task<DevicesResponse> devices();
  async::Task<PagesResponse> pages();
  async::Task<Sequence> sequence(std::string id);

  // Page-video jobs.
  static constexpr std::int64_t kPartSize = 48 * 1024 * 1024;
  async::Task<std::optional<PrerenderJob>> nextPrerenderJob(int maxShort, std::string helper,
                                                            int wait, bool urgent,
                                                            std::vector<std::string> busy,
                                                            int slots);
  async::Task<void> uploadPageVideo(std::string key, std::filesystem::path file,
                                    std::optional<VideoLoop> loop, std::int64_t gen,
                                    std::string note);
  async::Task<bool> keepLocal(std::string key, std::string helper);
  async::Task<bool> yieldJob(std::string key, std::string helper, std::int64_t done,
                             std::int64_t of);
  async::Task<void> failJob(std::string key, std::string reason);

  // 3D-model jobs. Replies of another form throw DecodeError.
  async::Task<std::optional<FigureJob>> nextFigureJob(std::string helper);
  async::Task<Figure> figure(std::string id);
  async::Task<void> figureProgress(std::string id, double progress);
  async::Task<void> dropFailedInputs(std::string id);
  async::Task<void> uploadFigure(std::string id, BuiltModel built, std::int64_t seconds);

  // What one call works with: taken when the call is made.
  struct Connection {
    std::shared_ptr<platform::http::Session> session;
    std::string base;
    // Empty when the base may be used; else the code of the refusal ("invalid_address" for a
    // base that is no http(s) address, "insecure_server" for plain http off the machine).
    std::string baseRefusal;
    std::optional<std::string> token;
    double timeoutScale = 1.0;
  };

 private:
  struct Raw {
    std::string body;
    std::int64_t status = 0;
  };
  async::Task<Raw> requestRaw(std::string method, std::string path, std::optional<Json> body,
                              bool auth, std::uint64_t maxReply);
  template <class T>
  static T decodeReply(const Raw& raw) {
    try {
      auto parsed = json::parse(raw.body);
      if (!parsed) throw DecodeError("kein JSON");
      return T::fromJson(*parsed);
    } catch (const DecodeError&) {
      throw APIError(raw.status, "unexpected_response");
    } catch (const nlohmann::json::exception&) {
      throw APIError(raw.status, "unexpected_response");
    }
  }
  Connection connection() const;

  std::string base_;
  std::string baseRefusal_;
  Options options_;
  std::shared_ptr<platform::http::Session> session_;
};

}  // namespace server
