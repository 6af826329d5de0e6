#include "platform/http/Session.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>

#include <libsoup/soup.h>

#include "async/Clock.h"
#include "async/GObjectPtr.h"
#include "async/Gio.h"
#include "async/Timer.h"
#include "platform/http/Url.h"

namespace platform::http {
namespace {

using async::GObjectPtr;

struct BytesDeleter {
  void operator()(GBytes* b) const { g_bytes_unref(b); }
};
using BytesPtr = std::unique_ptr<GBytes, BytesDeleter>;

constexpr gsize kReadChunk = 256 * 1024;
// As many redirects as libsoup itself follows.
constexpr int kMaxRedirects = 20;

// The headers a request keeps when a redirect takes it to another origin: what describes the
// wanted reply. Every other header (a token, a device key, a cookie, anything a caller added)
// may be a secret of the first origin and stays behind.
bool carriedAcrossOrigins(const std::string& name) {
  for (const char* safe : {"Accept", "Accept-Language", "Accept-Encoding", "Range"}) {
    if (g_ascii_strcasecmp(name.c_str(), safe) == 0) return true;
  }
  return false;
}

// The watchdog of one transfer. Every movement of bytes calls `touch`; the timer checks how
// long ago the last one was and how long the request has taken in all, and either re-arms for
// the rest or cancels the transfer through its GCancellable. Lives in a shared_ptr; timer and
// signals hold it weakly.
struct Watchdog : std::enable_shared_from_this<Watchdog> {
  GObjectPtr<GCancellable> cancellable = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
  async::Duration idle;
  async::MonoTime started;
  async::MonoTime last;
  async::WorkItem timer;
  bool timedOut = false;
  bool tooSlow = false;
  // The overall limit. With `rate` 0, `deadline` from `started`; else as long as the `size`
  // bytes moved (sent and received) take at `rate`, but at least `floor`.
  async::Duration deadline{};
  std::uint64_t rate = 0;
  async::Duration floor{};
  std::uint64_t size = 0;

  Watchdog(async::Duration idleTime, async::MonoTime start)
      : idle(idleTime), started(start), last(async::clock().now()) {}
  ~Watchdog() { stop(); }

  void touch() { last = async::clock().now(); }
  void moved(std::uint64_t bytes) {
    size += bytes;
    touch();
  }
  void arm(async::Duration delay) {
    std::weak_ptr<Watchdog> weak = weak_from_this();
    timer.schedule(delay, [weak] {
      if (auto self = weak.lock()) self->check();
    });
  }
  void expire(bool slow) {
    timedOut = true;
    tooSlow = slow;
    g_cancellable_cancel(cancellable.get());
  }
  void check() {
    const auto now = async::clock().now();
    const auto quiet = now - last;
    if (quiet >= idle) return expire(false);
    async::Duration wait = idle - quiet;
    async::Duration allowed = deadline;
    if (rate > 0) {
      const auto atRate = std::chrono::duration_cast<async::Duration>(
          std::chrono::duration<double>(double(size) / double(rate)));
      allowed = std::max(floor, atRate);
    }
    const auto spent = now - started;
    if (spent >= allowed) return expire(rate > 0);
    wait = std::min(wait, allowed - spent);
    arm(wait);
  }
  void stop() { timer.cancel(); }
};

// Signal handlers get a heap copy of a weak reference, freed when the handler goes.
void touchFromSignal(gpointer data) {
  if (auto dog = static_cast<std::weak_ptr<Watchdog>*>(data)->lock()) dog->touch();
}
void onWroteBodyData(SoupMessage*, guint chunk, gpointer data) {
  if (auto dog = static_cast<std::weak_ptr<Watchdog>*>(data)->lock()) dog->moved(chunk);
}
void onMessageEvent(SoupMessage*, gpointer data) { touchFromSignal(data); }
void freeWeak(gpointer data, GClosure*) {
  std::unique_ptr<std::weak_ptr<Watchdog>> drop(static_cast<std::weak_ptr<Watchdog>*>(data));
}

async::SignalConnection connectTouch(SoupMessage* msg, const char* signal, GCallback callback,
                                     const std::shared_ptr<Watchdog>& dog) {
  auto weak = std::make_unique<std::weak_ptr<Watchdog>>(dog);
  gulong id =
      g_signal_connect_data(msg, signal, callback, weak.release(), freeWeak, GConnectFlags(0));
  return async::SignalConnection(msg, id);
}

// Maps a failed GIO step: the watchdog's own cancellation is a time-out.
[[noreturn]] void rethrowTransport(const async::GioError& e, const Watchdog& dog) {
  if (dog.tooSlow) throw TransportError(TransportError::Kind::timeout, "Übertragung zu langsam");
  if (dog.timedOut) throw TransportError(TransportError::Kind::timeout, "Zeitüberschreitung");
  throw TransportError(TransportError::Kind::network, e.what());
}

Headers collectHeaders(SoupMessageHeaders* headers) {
  Headers out;
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, headers);
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value)) out.emplace_back(name, value);
  return out;
}

// Where a redirect reply leads when it is followed the way libsoup follows it: 303, 302 for a
// method other than GET and HEAD, and 301 for POST go on as GET without a body; 301, 302, 307
// and 308 for GET and HEAD keep the method. None for other replies and for targets that are
// not http(s).
struct Redirect {
  std::string url;
  bool asGet = false;
};
std::optional<Redirect> redirectOf(SoupMessage* msg, const std::string& method,
                                   const std::string& from) {
  guint status = soup_message_get_status(msg);
  bool safe = method == "GET" || method == "HEAD";
  bool asGet = status == 303 || (status == 302 && !safe) || (status == 301 && method == "POST");
  bool same = safe && (status == 301 || status == 302 || status == 307 || status == 308);
  if (!asGet && !same) return std::nullopt;
  const char* location =
      soup_message_headers_get_one(soup_message_get_response_headers(msg), "Location");
  if (!location) return std::nullopt;
  char* resolved = g_uri_resolve_relative(from.c_str(), location, G_URI_FLAGS_ENCODED, nullptr);
  if (!resolved) return std::nullopt;
  std::string url(resolved);
  g_free(resolved);
  char* scheme = g_uri_parse_scheme(url.c_str());
  bool http = scheme &&
              (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0);
  g_free(scheme);
  if (!http) return std::nullopt;
  return Redirect{std::move(url), asGet};
}

// libsoup 3.2 ends a chunked body without an error when the connection closes where the next
// chunk would begin, so a body cut there looks whole. A whole body leaves a kept-alive
// connection quiet; when the connection under the body has already hit its end (or holds
// bytes nobody asked for), the closing chunk never came.
bool chunkedBodyCut(SoupMessage* msg, GInputStream* body) {
  SoupMessageHeaders* headers = soup_message_get_response_headers(msg);
  if (soup_message_headers_get_encoding(headers) != SOUP_ENCODING_CHUNKED ||
      !soup_message_is_keepalive(msg)) {
    return false;
  }
  GInputStream* connection = nullptr;
  for (GInputStream* s = body; G_IS_FILTER_INPUT_STREAM(s);
       s = g_filter_input_stream_get_base_stream(G_FILTER_INPUT_STREAM(s))) {
    connection = s;
  }
  return connection && G_IS_POLLABLE_INPUT_STREAM(connection) &&
         g_pollable_input_stream_can_poll(G_POLLABLE_INPUT_STREAM(connection)) &&
         g_pollable_input_stream_is_readable(G_POLLABLE_INPUT_STREAM(connection));
}

// The file a saved body is written to before it is moved into place; removed unless kept.
struct PartFile {
  std::filesystem::path path;
  GObjectPtr<GOutputStream> out;
  bool kept = false;

  explicit PartFile(const std::filesystem::path& target) {
    path = target;
    path += ".laden-" + std::to_string(g_random_int());
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    GFileOutputStream* stream =
        g_file_replace(file, nullptr, FALSE, G_FILE_CREATE_PRIVATE, nullptr, &error);
    g_object_unref(file);
    if (!stream) {
      std::string message = error ? error->message : "Datei nicht schreibbar";
      if (error) g_error_free(error);
      throw TransportError(TransportError::Kind::file, message);
    }
    out = GObjectPtr<GOutputStream>::adopt(G_OUTPUT_STREAM(stream));
  }
  ~PartFile() {
    if (kept) return;
    out = {};
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
};

// How often the free space under a saved body is looked at while it is written.
constexpr std::uint64_t kSpaceCheckEvery = 1024 * 1024;

// Throws noSpace when writing `more` bytes into `folder` would leave fewer than `keepFree`
// bytes free there. A file system that cannot tell is taken as having room.
void checkSpace(const std::filesystem::path& folder, std::uint64_t more, std::uint64_t keepFree) {
  if (keepFree == 0) return;
  std::error_code ec;
  const auto space = std::filesystem::space(folder, ec);
  if (ec) return;
  if (space.available < keepFree || space.available - keepFree < more) {
    throw TransportError(TransportError::Kind::noSpace, "Zu wenig freier Speicherplatz");
  }
}

// What one exchange ended with: a reply, or a redirect to follow.
struct Hop {
  Response response;
  std::optional<Redirect> redirect;
};

// `request` without its byte body, which comes apart in `body` so that a redirect can send it
// again without a copy.
async::Task<Hop> exchangeOnce(GObjectPtr<SoupSession> session, const Request& request,
                              std::shared_ptr<const std::string> body, async::MonoTime started);

}  // namespace

struct Session::Impl {
  GObjectPtr<SoupSession> session;
};

Session::Session(const std::string& userAgent) : impl_(std::make_unique<Impl>()) {
  // No cookie jar, no cache, no credential store: nothing outlives the process. No
  // session-wide time-out: each request brings its own idle watchdog.
  impl_->session = GObjectPtr<SoupSession>::adopt(
      soup_session_new_with_options("user-agent", userAgent.c_str(), "timeout", 0u, "max-conns", 32,
                                    "max-conns-per-host", 8, nullptr));
}

Session::~Session() = default;

async::Task<Response> Session::send(Request request) {
  GObjectPtr<SoupSession> session = impl_->session;  // no use of `this` after the first await
  auto body = std::make_shared<const std::string>(std::move(request.body));
  // The overall limit counts from here, over every redirect.
  const async::MonoTime started = async::clock().now();
  // Redirects are followed here rather than by libsoup, so that each target can be checked.
  for (int redirects = 0;; ++redirects) {
    Hop hop = co_await exchangeOnce(session, request, body, started);
    if (!hop.redirect) co_return std::move(hop.response);
    if (redirects == kMaxRedirects) {
      throw TransportError(TransportError::Kind::network, "Zu viele Weiterleitungen");
    }
    if (originOf(hop.redirect->url) != originOf(request.url)) {
      std::erase_if(request.headers,
                    [](const auto& header) { return !carriedAcrossOrigins(header.first); });
    }
    request.url = std::move(hop.redirect->url);
    if (hop.redirect->asGet) {
      request.method = "GET";
      body = std::make_shared<const std::string>();
      request.file.reset();
      request.contentType.clear();
    }
  }
}

namespace {

// A message for `request` that leaves redirects to the caller.
GObjectPtr<SoupMessage> newMessage(const Request& request) {
  GError* parseError = nullptr;
  GUri* uri = g_uri_parse(request.url.c_str(), GUriFlags(SOUP_HTTP_URI_FLAGS), &parseError);
  if (!uri) {
    if (parseError) g_error_free(parseError);
    throw TransportError(TransportError::Kind::address, "Ungültige Adresse: " + request.url);
  }
  SoupMessage* raw = soup_message_new_from_uri(request.method.c_str(), uri);
  g_uri_unref(uri);
  if (!raw) throw TransportError(TransportError::Kind::address, "Ungültige Adresse");
  auto msg = GObjectPtr<SoupMessage>::adopt(raw);
  soup_message_set_flags(msg.get(), SOUP_MESSAGE_NO_REDIRECT);
  SoupMessageHeaders* out = soup_message_get_request_headers(msg.get());
  for (const auto& [name, value] : request.headers) {
    soup_message_headers_replace(out, name.c_str(), value.c_str());
  }
  return msg;
}

// The request's body: streamed from its file, or the shared bytes (kept alive by the message
// for as long as libsoup needs them).
void setRequestBody(SoupMessage* msg, const Request& request,
                    const std::shared_ptr<const std::string>& body) {
  const char* contentType = request.contentType.empty() ? nullptr : request.contentType.c_str();
  if (request.file) {
    auto file = GObjectPtr<GFile>::adopt(g_file_new_for_path(request.file->c_str()));
    GError* error = nullptr;
    auto info = GObjectPtr<GFileInfo>::adopt(g_file_query_info(
        file.get(), G_FILE_ATTRIBUTE_STANDARD_SIZE, G_FILE_QUERY_INFO_NONE, nullptr, &error));
    auto stream = GObjectPtr<GFileInputStream>::adopt(
        info ? g_file_read(file.get(), nullptr, &error) : nullptr);
    if (!stream) {
      std::string message = error ? error->message : "Datei nicht lesbar";
      if (error) g_error_free(error);
      throw TransportError(TransportError::Kind::file, message);
    }
    soup_message_set_request_body(msg, contentType, G_INPUT_STREAM(stream.get()),
                                  g_file_info_get_size(info.get()));
  } else if (!body->empty() || contentType) {
    using Owner = std::shared_ptr<const std::string>;
    auto owner = std::make_unique<Owner>(body);
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(),
        [](gpointer p) { std::unique_ptr<Owner> drop(static_cast<Owner*>(p)); }, owner.release());
    soup_message_set_request_body_from_bytes(msg, contentType, bytes);
    g_bytes_unref(bytes);
  }
}

// Sends the message and waits for the reply's headers; the body follows on the stream.
async::Task<GObjectPtr<GInputStream>> sendMessage(GObjectPtr<SoupSession> session,
                                                  GObjectPtr<SoupMessage> msg,
                                                  std::shared_ptr<Watchdog> dog) {
  GCancellable* cancellable = dog->cancellable.get();
  GObjectPtr<GInputStream> stream;
  try {
    stream = co_await async::gio(
        [&](GCancellable*, GAsyncReadyCallback cb, gpointer data) {
          soup_session_send_async(session.get(), msg.get(), G_PRIORITY_DEFAULT, cancellable, cb,
                                  data);
        },
        [](GObject* source, GAsyncResult* result, GError** error) {
          return GObjectPtr<GInputStream>::adopt(
              soup_session_send_finish(SOUP_SESSION(source), result, error));
        });
  } catch (const async::GioError& e) {
    rethrowTransport(e, *dog);
  }
  dog->touch();
  co_return stream;
}

async::Task<void> closeStream(GInputStream* stream, GCancellable* cancellable) {
  co_await async::gio(
      [&](GCancellable*, GAsyncReadyCallback cb, gpointer data) {
        g_input_stream_close_async(stream, G_PRIORITY_DEFAULT, cancellable, cb, data);
      },
      [](GObject* source, GAsyncResult* result, GError** error) {
        g_input_stream_close_finish(G_INPUT_STREAM(source), result, error);
      });
}

async::Task<void> closeStream(GOutputStream* stream, GCancellable* cancellable) {
  co_await async::gio(
      [&](GCancellable*, GAsyncReadyCallback cb, gpointer data) {
        g_output_stream_close_async(stream, G_PRIORITY_DEFAULT, cancellable, cb, data);
      },
      [](GObject* source, GAsyncResult* result, GError** error) {
        g_output_stream_close_finish(G_OUTPUT_STREAM(source), result, error);
      });
}

// Reads the reply's body into `response` or, for a 2xx reply to be saved, into a part file that
// replaces `request.saveTo` once it is whole; never beyond its limit or the free space asked for.
// Throws TransportError for a body too large, cut short or stalled.
async::Task<void> readBody(GObjectPtr<SoupMessage> msg, GObjectPtr<GInputStream> stream,
                           const Request& request, Response& response,
                           std::shared_ptr<Watchdog> dog,
                           std::shared_ptr<async::CancelToken> token) {
  GCancellable* cancellable = dog->cancellable.get();
  SoupMessageHeaders* in = soup_message_get_response_headers(msg.get());
  bool bodiless = request.method == "HEAD" || response.status == 204 || response.status == 304;
  goffset announced =
      !bodiless && soup_message_headers_get_encoding(in) == SOUP_ENCODING_CONTENT_LENGTH
          ? soup_message_headers_get_content_length(in)
          : -1;
  std::unique_ptr<PartFile> part;
  if (request.saveTo && response.status >= 200 && response.status <= 299) {
    part = std::make_unique<PartFile>(*request.saveTo);
  }
  const std::uint64_t limit = part ? request.maxSaved : request.maxBody;
  auto tooLarge = [] { return TransportError(TransportError::Kind::tooLarge, "Antwort zu groß"); };
  if (announced > 0 && static_cast<std::uint64_t>(announced) > limit) throw tooLarge();
  if (!part && announced > 0) response.body.reserve(static_cast<std::size_t>(announced));
  const auto folder = part ? part->path.parent_path() : std::filesystem::path();
  if (part) checkSpace(folder, announced > 0 ? std::uint64_t(announced) : 0, request.keepFree);
  std::uint64_t received = 0;
  std::uint64_t checkedAt = 0;
  try {
    for (;;) {
      BytesPtr chunk = co_await async::gio(
          [&](GCancellable*, GAsyncReadyCallback cb, gpointer data) {
            g_input_stream_read_bytes_async(stream.get(), kReadChunk, G_PRIORITY_DEFAULT,
                                            cancellable, cb, data);
          },
          [](GObject* source, GAsyncResult* result, GError** error) {
            return BytesPtr(
                g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, error));
          });
      gsize size = 0;
      const void* data = chunk ? g_bytes_get_data(chunk.get(), &size) : nullptr;
      if (size == 0) break;
      dog->moved(size);
      received += size;
      if (received > limit) throw tooLarge();
      if (!part) {
        response.body.append(static_cast<const char*>(data), size);
        continue;
      }
      GOutputStream* file = part->out.get();
      co_await async::gio(
          [&](GCancellable*, GAsyncReadyCallback cb, gpointer user) {
            g_output_stream_write_all_async(file, data, size, G_PRIORITY_DEFAULT, cancellable, cb,
                                            user);
          },
          [](GObject* source, GAsyncResult* result, GError** error) {
            g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, error);
          });
      dog->touch();
      if (received - checkedAt >= kSpaceCheckEvery) {
        checkedAt = received;
        checkSpace(folder, 0, request.keepFree);
      }
    }
    if (announced >= 0 && received != static_cast<std::uint64_t>(announced)) {
      throw TransportError(TransportError::Kind::incomplete, "Antwort unvollständig");
    }
    if (chunkedBodyCut(msg.get(), stream.get())) {
      throw TransportError(TransportError::Kind::incomplete, "Antwort unvollständig");
    }
    // A cancelled read may end like a finished body: a stalled transfer is a time-out, never
    // a complete reply.
    if (g_cancellable_is_cancelled(cancellable)) {
      if (token) token->throwIfCancelled();
      throw TransportError(TransportError::Kind::timeout,
                           dog->tooSlow ? "Übertragung zu langsam" : "Zeitüberschreitung");
    }
    co_await closeStream(stream.get(), cancellable);
    if (part) {
      co_await closeStream(part->out.get(), cancellable);
      std::error_code ec;
      std::filesystem::rename(part->path, *request.saveTo, ec);
      if (ec) throw TransportError(TransportError::Kind::file, ec.message());
      part->kept = true;
    }
  } catch (const async::GioError& e) {
    rethrowTransport(e, *dog);
  }
}

async::Task<Hop> exchangeOnce(GObjectPtr<SoupSession> session, const Request& request,
                              std::shared_ptr<const std::string> body, async::MonoTime started) {
  auto msg = newMessage(request);
  auto dog = std::make_shared<Watchdog>(request.idleTimeout, started);
  dog->deadline = request.deadline.count() > 0 ? async::Duration(request.deadline)
                                               : async::Duration(request.idleTimeout);
  dog->rate = request.slowestRate;
  dog->floor = request.overallFloor;
  // The request's cancellable is cancelled by the watchdog, by the task's cancellation and,
  // when the frame is dropped mid-transfer, by this guard.
  struct CancelOnExit {
    GCancellable* c;
    ~CancelOnExit() { g_cancellable_cancel(c); }
  } cancelOnExit{dog->cancellable.get()};
  auto token = co_await async::currentToken();
  async::CancelToken::Registration registration;
  if (token) {
    GObjectPtr<GCancellable> c = dog->cancellable;
    registration = token->onCancel([c] { g_cancellable_cancel(c.get()); });
  }
  setRequestBody(msg.get(), request, body);

  auto c1 = connectTouch(msg.get(), "wrote-body-data", G_CALLBACK(onWroteBodyData), dog);
  auto c2 = connectTouch(msg.get(), "wrote-headers", G_CALLBACK(onMessageEvent), dog);
  auto c3 = connectTouch(msg.get(), "got-headers", G_CALLBACK(onMessageEvent), dog);
  dog->check();

  auto stream = co_await sendMessage(session, msg, dog);
  Hop hop;
  Response& response = hop.response;
  response.status = static_cast<int>(soup_message_get_status(msg.get()));
  response.headers = collectHeaders(soup_message_get_response_headers(msg.get()));
  if (request.followRedirects) {
    hop.redirect = redirectOf(msg.get(), request.method, request.url);
    if (hop.redirect && request.redirectAllowed && !request.redirectAllowed(hop.redirect->url)) {
      hop.redirect.reset();
    }
    if (hop.redirect) co_return hop;
  }
  co_await readBody(msg, std::move(stream), request, response, dog, token);
  dog->stop();
  co_return hop;
}

}  // namespace

}  // namespace platform::http
