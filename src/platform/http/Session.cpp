#include "platform/http/Session.h"

#include <memory>

#include <libsoup/soup.h>

#include "async/Clock.h"
#include "async/GObjectPtr.h"
#include "async/Gio.h"
#include "async/Timer.h"

namespace platform::http {
namespace {

using async::GObjectPtr;

struct BytesDeleter {
  void operator()(GBytes* b) const { g_bytes_unref(b); }
};
using BytesPtr = std::unique_ptr<GBytes, BytesDeleter>;

constexpr gsize kReadChunk = 256 * 1024;

// The idle watchdog of one transfer. Every movement of bytes calls `touch`; the timer checks
// how long ago the last one was and either re-arms for the rest or cancels the transfer
// through its GCancellable. Lives in a shared_ptr; timer and signals hold it weakly.
struct Watchdog : std::enable_shared_from_this<Watchdog> {
  GObjectPtr<GCancellable> cancellable = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
  async::Duration idle;
  async::MonoTime last;
  async::WorkItem timer;
  bool timedOut = false;

  explicit Watchdog(async::Duration idleTime) : idle(idleTime), last(async::clock().now()) {}
  ~Watchdog() { stop(); }

  void touch() { last = async::clock().now(); }
  void arm(async::Duration delay) {
    std::weak_ptr<Watchdog> weak = weak_from_this();
    timer.schedule(delay, [weak] {
      if (auto self = weak.lock()) self->check();
    });
  }
  void check() {
    auto quiet = async::clock().now() - last;
    if (quiet >= idle) {
      timedOut = true;
      g_cancellable_cancel(cancellable.get());
    } else {
      arm(idle - quiet);
    }
  }
  void stop() { timer.cancel(); }
};

// Signal handlers get a heap copy of a weak reference, freed when the handler goes.
void touchFromSignal(gpointer data) {
  if (auto dog = static_cast<std::weak_ptr<Watchdog>*>(data)->lock()) dog->touch();
}
void onWroteBodyData(SoupMessage*, guint, gpointer data) { touchFromSignal(data); }
void onMessageEvent(SoupMessage*, gpointer data) { touchFromSignal(data); }
void freeWeak(gpointer data, GClosure*) { delete static_cast<std::weak_ptr<Watchdog>*>(data); }

async::SignalConnection connectTouch(SoupMessage* msg, const char* signal, GCallback callback,
                                     const std::shared_ptr<Watchdog>& dog) {
  auto* weak = new std::weak_ptr<Watchdog>(dog);
  gulong id = g_signal_connect_data(msg, signal, callback, weak, freeWeak, GConnectFlags(0));
  return async::SignalConnection(msg, id);
}

// Maps a failed GIO step: the watchdog's own cancellation is a time-out.
[[noreturn]] void rethrowTransport(const async::GioError& e, const Watchdog& dog) {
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
  if (!request.followRedirects) soup_message_set_flags(msg.get(), SOUP_MESSAGE_NO_REDIRECT);

  SoupMessageHeaders* out = soup_message_get_request_headers(msg.get());
  for (const auto& [name, value] : request.headers) {
    soup_message_headers_replace(out, name.c_str(), value.c_str());
  }

  auto dog = std::make_shared<Watchdog>(request.idleTimeout);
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

  const char* contentType = request.contentType.empty() ? nullptr : request.contentType.c_str();
  if (request.file) {
    GFile* file = g_file_new_for_path(request.file->c_str());
    GError* error = nullptr;
    GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_SIZE,
                                        G_FILE_QUERY_INFO_NONE, nullptr, &error);
    GFileInputStream* stream = info ? g_file_read(file, nullptr, &error) : nullptr;
    g_object_unref(file);
    if (!stream) {
      if (info) g_object_unref(info);
      std::string message = error ? error->message : "Datei nicht lesbar";
      if (error) g_error_free(error);
      throw TransportError(TransportError::Kind::file, message);
    }
    goffset size = g_file_info_get_size(info);
    g_object_unref(info);
    soup_message_set_request_body(msg.get(), contentType, G_INPUT_STREAM(stream), size);
    g_object_unref(stream);
  } else if (!request.body.empty() || contentType) {
    auto* owned = new std::string(std::move(request.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
        owned);
    soup_message_set_request_body_from_bytes(msg.get(), contentType, bytes);
    g_bytes_unref(bytes);
  }

  auto c1 = connectTouch(msg.get(), "wrote-body-data", G_CALLBACK(onWroteBodyData), dog);
  auto c2 = connectTouch(msg.get(), "wrote-headers", G_CALLBACK(onMessageEvent), dog);
  auto c3 = connectTouch(msg.get(), "got-headers", G_CALLBACK(onMessageEvent), dog);
  dog->arm(dog->idle);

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

  Response response;
  response.status = static_cast<int>(soup_message_get_status(msg.get()));
  response.headers = collectHeaders(soup_message_get_response_headers(msg.get()));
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
      dog->touch();
      if (request.maxBody != 0 && response.body.size() + size > request.maxBody) {
        dog->stop();
        throw TransportError(TransportError::Kind::network,
                             "Antwort größer als " + std::to_string(request.maxBody) + " Bytes");
      }
      response.body.append(static_cast<const char*>(data), size);
    }
    co_await async::gio(
        [&](GCancellable*, GAsyncReadyCallback cb, gpointer data) {
          g_input_stream_close_async(stream.get(), G_PRIORITY_DEFAULT, cancellable, cb, data);
        },
        [](GObject* source, GAsyncResult* result, GError** error) {
          g_input_stream_close_finish(G_INPUT_STREAM(source), result, error);
        });
  } catch (const async::GioError& e) {
    rethrowTransport(e, *dog);
  }
  dog->stop();
  co_return response;
}

}  // namespace platform::http
