/*
 * Wraps a libsoup server so that a handler can answer a request at once, later or piece by piece.
 * A request passes `onStarted`, then `onEarly` once its headers are in, and `onRequest` when its
 * body is complete; the last copies it into an `Exchange` and hands that to the handler. Libsoup's
 * signals report back through a shared `Progress`, which ends the exchange or wakes a sender
 * waiting in `sent`. A streamed reply runs `begin`, then `write` and `sent` in turn, then `end`.
 */
#include "platform/http/Server.h"

#include <stdexcept>

#include <libsoup/soup.h>

#include "async/Event.h"
#include "async/GObjectPtr.h"
#include "platform/DescriptorLimit.h"
#include "platform/http/ServerConnections.h"

namespace platform::http {

using async::GObjectPtr;

namespace {

// What the message's signals report. The signal handlers hold it weakly.
// `wrote` is set when libsoup has written a piece of the body or the message has ended; the
// sending task awaits it. It is set from libsoup's signal handlers, deep inside its I/O, and
// the awaiting task resumes later from the main loop, never inside the handler.
struct Progress {
  bool gone = false;  // the message has ended: sent completely, or the client went away
  async::Event wrote;
};

}  // namespace

// The state moves one way: `answered` is set once by whichever reply comes first, and `complete`
// once nothing more may be added. Calls that come too late do nothing, so a handler need not guard
// against a client that has left.
struct Exchange::Impl {
  GObjectPtr<SoupServerMessage> msg;
  // Shared with the server, whose destructor sets it to false; an exchange kept longer than the
  // server then refuses to touch the message.
  std::shared_ptr<bool> serverAlive;
  std::string method, path, query, body, remoteHost;
  Headers headers;
  bool answered = false;  // the status line is decided
  bool complete = false;  // the whole reply is handed to libsoup
  // Set only by `onRequest` after the handler returned without an answer; it tells the reply calls
  // whether they must resume the message.
  bool paused = false;
  std::shared_ptr<Progress> progress = std::make_shared<Progress>();
  // Declared after `msg`, so they are destroyed before its reference is released.
  async::SignalConnection finished, disconnected, wroteChunk;

  bool usable() const { return !progress->gone && serverAlive && *serverAlive; }
};

namespace {

using WeakProgress = std::weak_ptr<Progress>;

// Also sets `wrote`, because a sender waiting for a piece to go out would otherwise sleep on after
// the client has left.
void markGone(SoupServerMessage*, gpointer data) {
  if (auto progress = static_cast<WeakProgress*>(data)->lock()) {
    progress->gone = true;
    progress->wrote.set();
  }
}
void markWritten(SoupServerMessage*, gpointer data) {
  if (auto progress = static_cast<WeakProgress*>(data)->lock()) progress->wrote.set();
}
void freeWeak(gpointer data, GClosure*) { delete static_cast<WeakProgress*>(data); }

// Each connection gets its own weak pointer on the heap, which GLib frees through `freeWeak` when
// the closure goes. The signal therefore never keeps `Progress` alive.
async::SignalConnection connectProgress(SoupServerMessage* msg, const char* signal,
                                        void (*handler)(SoupServerMessage*, gpointer),
                                        const std::shared_ptr<Progress>& progress) {
  return async::SignalConnection(
      msg, g_signal_connect_data(msg, signal, G_CALLBACK(handler), new WeakProgress(progress),
                                 freeWeak, GConnectFlags(0)));
}

Headers requestHeaders(SoupServerMessage* msg) {
  Headers headers;
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, soup_server_message_get_request_headers(msg));
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value)) headers.emplace_back(name, value);
  return headers;
}

// Replaces instead of appending: when a name occurs twice in `headers`, the later value is the one
// sent.
void setHeaders(SoupServerMessage* msg, const Headers& headers) {
  SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
  for (const auto& [name, value] : headers) {
    soup_message_headers_replace(out, name.c_str(), value.c_str());
  }
}

}  // namespace

Exchange::Exchange(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Exchange::~Exchange() = default;

const std::string& Exchange::method() const { return impl_->method; }
const std::string& Exchange::path() const { return impl_->path; }
const std::string& Exchange::query() const { return impl_->query; }
const Headers& Exchange::headers() const { return impl_->headers; }
const std::string& Exchange::body() const { return impl_->body; }
const std::string& Exchange::remoteHost() const { return impl_->remoteHost; }
// True after a finished reply as well as after a lost client, so it means "nothing more can be
// sent", not "the client has gone".
bool Exchange::closed() const { return impl_->complete || !impl_->usable(); }

// Sends a whole reply in one call. Bytes without a type go out as application/octet-stream, while
// an empty body without a type gets none.
void Exchange::respond(int status, std::string body, const std::string& contentType,
                       const Headers& headers) {
  if (impl_->answered || !impl_->usable()) return;
  SoupServerMessage* msg = impl_->msg.get();
  soup_server_message_set_status(msg, static_cast<guint>(status), nullptr);
  setHeaders(msg, headers);
  soup_server_message_set_response(msg,
                                   contentType.empty()
                                       ? (body.empty() ? nullptr : "application/octet-stream")
                                       : contentType.c_str(),
                                   SOUP_MEMORY_COPY, body.data(), body.size());
  // Inside the handler the message is not paused yet and libsoup goes on by itself when the
  // handler returns. Only a later answer has to wake it, after the state is up to date.
  bool wasPaused = impl_->paused;
  impl_->answered = impl_->complete = true;
  impl_->paused = false;
  if (wasPaused) soup_server_message_unpause(msg);
}

void Exchange::begin(int status, const Headers& headers) {
  if (impl_->answered || !impl_->usable()) return;
  SoupServerMessage* msg = impl_->msg.get();
  soup_server_message_set_status(msg, static_cast<guint>(status), nullptr);
  setHeaders(msg, headers);
  // Without a length the client needs chunked framing to see where the body ends.
  if (!findHeader(headers, "Content-Length")) {
    soup_message_headers_set_encoding(soup_server_message_get_response_headers(msg),
                                      SOUP_ENCODING_CHUNKED);
  }
  // Pieces already written are dropped, so a long video does not pile up in memory.
  soup_message_body_set_accumulate(soup_server_message_get_response_body(msg), FALSE);
  impl_->wroteChunk = connectProgress(msg, "wrote-chunk", markWritten, impl_->progress);
  bool wasPaused = impl_->paused;
  // Marks the reply as begun, which also keeps `onRequest` from pausing the message after the
  // handler returns.
  impl_->answered = true;
  impl_->paused = false;
  if (wasPaused) soup_server_message_unpause(msg);
}

// Copies the piece, so the caller may reuse its buffer at once. Nothing limits the queue here: a
// caller with a large body awaits `sent` between pieces.
void Exchange::write(std::string_view piece) {
  if (!impl_->answered || impl_->complete || !impl_->usable() || piece.empty()) return;
  SoupServerMessage* msg = impl_->msg.get();
  soup_message_body_append(soup_server_message_get_response_body(msg), SOUP_MEMORY_COPY,
                           piece.data(), piece.size());
  // Libsoup stops when it runs out of pieces, so each new one has to set it going again.
  soup_server_message_unpause(msg);
}

// Marks the end of the body; without it libsoup would keep waiting for another piece.
void Exchange::end() {
  if (!impl_->answered || impl_->complete || !impl_->usable()) return;
  SoupServerMessage* msg = impl_->msg.get();
  soup_message_body_complete(soup_server_message_get_response_body(msg));
  impl_->complete = true;
  soup_server_message_unpause(msg);
}

// Holds its own share of `Progress`, so the wait does not depend on the exchange still being
// there. The check for `closed` comes first because the end of the message sets `wrote` just once:
// after the reset below, another wait would have nothing left to wake it.
async::Task<void> Exchange::sent() {
  std::shared_ptr<Progress> progress = impl_->progress;
  if (closed()) co_return;
  co_await progress->wrote.wait();
  progress->wrote.reset();
}

// Breaks off a reply, even one already begun, by closing the connection. The client sees fewer
// bytes than promised instead of taking a short body for a whole one.
void Exchange::cut() {
  if (!impl_->usable()) return;
  // Set before the connection is taken away, so that from here on every other call sees the
  // exchange as closed.
  impl_->progress->gone = true;
  impl_->answered = impl_->complete = true;
  auto connection =
      GObjectPtr<GIOStream>::adopt(soup_server_message_steal_connection(impl_->msg.get()));
  if (connection) g_io_stream_close(connection.get(), nullptr, nullptr);
  // Wakes a sender still waiting in `sent`, which then finds the exchange closed.
  impl_->progress->wrote.set();
}

// Writes straight to the connection past libsoup, so `bytes` must hold the entire reply, status
// line and headers included. It works only while no answer has begun.
void Exchange::sendRaw(std::string_view bytes) {
  if (impl_->answered || !impl_->usable()) return;
  impl_->progress->gone = true;
  impl_->answered = impl_->complete = true;
  auto connection =
      GObjectPtr<GIOStream>::adopt(soup_server_message_steal_connection(impl_->msg.get()));
  if (connection) {
    g_output_stream_write_all(g_io_stream_get_output_stream(connection.get()), bytes.data(),
                              bytes.size(), nullptr, nullptr, nullptr);
    g_io_stream_close(connection.get(), nullptr, nullptr);
  }
  impl_->progress->wrote.set();
}

struct Server::Impl {
  GObjectPtr<SoupServer> server;
  Handler handler;
  HeadersHandler headersHandler;
  EarlyAnswer earlyAnswer;
  std::chrono::milliseconds headerTimeout = kHeaderTimeout;
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  std::uint16_t port = 0;
  std::string host = "127.0.0.1";

  static void onRequest(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*,
                        gpointer data) {
    async::assertMainThread();
    auto* self = static_cast<Impl*>(data);
    connections::closeAfterAnswer(msg);
    auto impl = std::make_unique<Exchange::Impl>();
    // The exchange holds its own reference, since it may be answered long after this callback has
    // returned.
    impl->msg = GObjectPtr<SoupServerMessage>::ref(msg);
    impl->serverAlive = self->alive;
    impl->method = soup_server_message_get_method(msg);
    GUri* uri = soup_server_message_get_uri(msg);
    impl->path = g_uri_get_path(uri);
    const char* query = g_uri_get_query(uri);
    // No query and an empty one look the same to the handler: "/a" and "/a?" both give "".
    impl->query = query ? query : "";
    impl->headers = requestHeaders(msg);
    GBytes* bytes = soup_message_body_flatten(soup_server_message_get_request_body(msg));
    gsize size = 0;
    const void* raw = g_bytes_get_data(bytes, &size);
    if (size) impl->body.assign(static_cast<const char*>(raw), size);
    g_bytes_unref(bytes);
    const char* remote = soup_server_message_get_remote_host(msg);
    impl->remoteHost = remote ? remote : "";

    impl->finished = connectProgress(msg, "finished", markGone, impl->progress);
    impl->disconnected = connectProgress(msg, "disconnected", markGone, impl->progress);
    // Stays valid after the move below: the local `exchange` owns the object until this function
    // ends, even if the handler drops its copy.
    Exchange::Impl* view = impl.get();
    auto exchange = std::make_shared<Exchange>(std::move(impl));
    if (self->handler) self->handler(exchange);
    // Unanswered: the connection waits until the exchange is answered. A reply begun in
    // pieces needs nothing here: libsoup waits for the next piece by itself.
    if (!view->answered) {
      // For example, a handler that starts a task and returns leaves the message paused here; the
      // task's later `respond` finds `paused` set and resumes it.
      soup_server_message_pause(msg);
      view->paused = true;
    }
  }

  // The deadline covers the request's headers only; `onEarly` lifts it as soon as they have
  // arrived, so a slow body is not bound by it.
  static void onStarted(SoupServer*, SoupServerMessage* msg, gpointer data) {
    connections::armHeaderDeadline(msg, static_cast<Impl*>(data)->headerTimeout);
  }

  static void onEarly(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*,
                      gpointer data) {
    auto* self = static_cast<Impl*>(data);
    connections::disarmHeaderDeadline(msg);
    // The early answer has precedence: a request it refuses never reaches the headers handler.
    if (self->answerEarly(msg)) return;
    if (!self->headersHandler) return;
    GUri* uri = soup_server_message_get_uri(msg);
    if (!self->headersHandler(soup_server_message_get_method(msg), g_uri_get_path(uri))) {
      soup_server_message_pause(msg);
    }
  }

  // True when the early answer took the request.
  bool answerEarly(SoupServerMessage* msg) {
    if (!earlyAnswer) return false;
    RequestHead head;
    head.method = soup_server_message_get_method(msg);
    head.path = g_uri_get_path(soup_server_message_get_uri(msg));
    head.headers = requestHeaders(msg);
    // None lets the request go on. In the loopback video server a POST with the right Host and
    // token gets its 405 here, before the body is read.
    std::optional<Refusal> refusal = earlyAnswer(head);
    if (!refusal) return false;
    connections::answerAndClose(msg, refusal->status, refusal->headers);
    return true;
  }
};

// The callbacks receive the bare address of `Impl`, which stays the same because it lives on the
// heap. The null paths register both handlers for every path.
Server::Server(Handler handler) : impl_(std::make_unique<Impl>()) {
  platform::raiseDescriptorLimit();
  impl_->handler = std::move(handler);
  impl_->server = GObjectPtr<SoupServer>::adopt(soup_server_new(nullptr, nullptr));
  g_signal_connect(impl_->server.get(), "request-started", G_CALLBACK(&Impl::onStarted),
                   impl_.get());
  soup_server_add_handler(impl_->server.get(), nullptr, &Impl::onRequest, impl_.get(), nullptr);
  soup_server_add_early_handler(impl_->server.get(), nullptr, &Impl::onEarly, impl_.get(), nullptr);
}

Server::~Server() {
  *impl_->alive = false;
  // Comes after the flag is cleared, so an exchange touched while the connections are being closed
  // already counts as unusable.
  soup_server_disconnect(impl_->server.get());
}

// Has to run before `port` and `baseUrl` are of use, since the port is read back from the
// listening server.
void Server::listen(std::uint16_t port, const std::string& host) {
  connections::listenLoopback(impl_->server.get(), port, host);
  impl_->host = host;
  GSList* uris = soup_server_get_uris(impl_->server.get());
  for (GSList* l = uris; l; l = l->next) {
    auto* uri = static_cast<GUri*>(l->data);
    // Keeps the first address's port; later addresses do not change it.
    if (!impl_->port) impl_->port = static_cast<std::uint16_t>(g_uri_get_port(uri));
  }
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

std::uint16_t Server::port() const { return impl_->port; }

std::string Server::baseUrl() const {
  return "http://" + impl_->host + ":" + std::to_string(impl_->port);
}

void Server::setHeadersHandler(HeadersHandler handler) {
  impl_->headersHandler = std::move(handler);
}

// Looked up anew for each request, so it can be set after construction, as the loopback video
// server does before it listens.
void Server::setEarlyAnswer(EarlyAnswer answer) { impl_->earlyAnswer = std::move(answer); }

// Read when a request starts, so requests already under way keep the limit they began with.
void Server::setHeaderTimeout(std::chrono::milliseconds limit) { impl_->headerTimeout = limit; }

}  // namespace platform::http
