#include "platform/web/LoopbackVideoServer.h"

#include <cstdio>
#include <map>
#include <stdexcept>

#include <libsoup/soup.h>
#include <sys/random.h>

#include "async/Background.h"
#include "async/GObjectPtr.h"
#include "async/Runtime.h"
#include "async/Spawn.h"
#include "async/Waiter.h"

namespace platform::web {
namespace {

std::string randomToken() {
  unsigned char bytes[16];
  std::size_t have = 0;
  while (have < sizeof bytes) {
    ssize_t got = getrandom(bytes + have, sizeof bytes - have, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("Keine Zufallszahlen vom System verfügbar");
    }
    have += static_cast<std::size_t>(got);
  }
  std::string token;
  for (unsigned char b : bytes) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", b);
    token += hex;
  }
  return token;
}

// Opens once the message has written the chunk handed to it (or ended); the sending task
// awaits it, so at most one chunk per response waits in memory.
struct Gate {
  std::shared_ptr<async::detail::Waiter> waiter;
  bool open = false;

  // Called from libsoup's signal handlers, deep inside its I/O: resume later, not here.
  void release() {
    open = true;
    if (waiter && waiter->armed) waiter->wakeLater();
  }
};

class GateAwaiter {
 public:
  explicit GateAwaiter(Gate& gate) : gate_(gate) {}
  GateAwaiter(const GateAwaiter&) = delete;
  GateAwaiter& operator=(const GateAwaiter&) = delete;
  ~GateAwaiter() {
    if (gate_.waiter) gate_.waiter->disarm();
  }

  bool await_ready() const noexcept { return gate_.open; }
  template <class P>
  requires async::detail::RuntimePromise<P>
  bool await_suspend(std::coroutine_handle<P> h) {
    token_ = h.promise().context.token;
    if (token_ && token_->cancelled()) return false;
    gate_.waiter = std::make_shared<async::detail::Waiter>();
    gate_.waiter->arm(h, h.promise().context.root);
    if (token_) {
      std::weak_ptr<async::detail::Waiter> weak = gate_.waiter;
      registration_ = token_->onCancel([weak] {
        if (auto w = weak.lock(); w && w->armed) w->wakeLater();
      });
    }
    return true;
  }
  void await_resume() {
    registration_.reset();
    gate_.open = false;
    if (token_) token_->throwIfCancelled();
  }

 private:
  Gate& gate_;
  std::shared_ptr<async::CancelToken> token_;
  async::CancelToken::Registration registration_;
};

}  // namespace

struct LoopbackVideoServer::Impl {
  // One response whose body is being sent.
  struct Stream {
    async::GObjectPtr<SoupServerMessage> msg;
    std::shared_ptr<FileSliceReader> reader;
    Gate written;
    bool gone = false;  // the message has ended (sent, or the client went away)
    std::weak_ptr<Impl> owner;
  };
  struct Entry {
    std::shared_ptr<Stream> stream;
    async::SignalConnection finished;
    async::SignalConnection wroteChunk;
    async::ScopedTask task;
  };

  VideoResponder responder;
  async::GObjectPtr<SoupServer> server;
  std::string token;
  std::string host;
  std::string base;
  unsigned port = 0;
  std::map<SoupServerMessage*, Entry> streams;

  ~Impl() {
    streams.clear();
    if (server) {
      soup_server_remove_handler(server.get(), nullptr);
      soup_server_disconnect(server.get());
    }
  }

  static void handle(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
    static_cast<Impl*>(data)->serve(msg);
  }

  void serve(SoupServerMessage* msg) {
    SoupMessageHeaders* request = soup_server_message_get_request_headers(msg);
    const char* hostHeader = soup_message_headers_get_one(request, "Host");
    if (!hostHeader || host != hostHeader) {
      refuse(msg, SOUP_STATUS_FORBIDDEN);
      return;
    }
    std::string path = g_uri_get_path(soup_server_message_get_uri(msg));
    std::string prefix = "/" + token + "/";
    if (path.compare(0, prefix.size(), prefix) != 0) {
      refuse(msg, SOUP_STATUS_NOT_FOUND);
      return;
    }
    VideoRequest req;
    req.method = soup_server_message_get_method(msg);
    req.path = path.substr(prefix.size() - 1);
    if (const char* range = soup_message_headers_get_one(request, "Range")) req.range = range;
    VideoResponse answer = responder(req);

    soup_server_message_set_status(msg, static_cast<guint>(answer.status), nullptr);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    for (const auto& [name, value] : answer.headers) {
      if (g_ascii_strcasecmp(name.c_str(), "Content-Length") == 0) {
        soup_message_headers_set_content_length(headers,
                                                g_ascii_strtoll(value.c_str(), nullptr, 10));
      } else {
        soup_message_headers_replace(headers, name.c_str(), value.c_str());
      }
    }
    // Answers without a body say so, so the connection can stay open for the next request.
    if (!answer.header("Content-Length")) soup_message_headers_set_content_length(headers, 0);
    if (!answer.body || answer.body->length == 0 || req.method == "HEAD") return;

    SoupMessageBody* body = soup_server_message_get_response_body(msg);
    soup_message_body_set_accumulate(body, FALSE);
    soup_server_message_pause(msg);

    auto stream = std::make_shared<Stream>();
    stream->msg = async::GObjectPtr<SoupServerMessage>::ref(msg);
    stream->reader = std::make_shared<FileSliceReader>(*answer.body);
    stream->owner = self;
    Entry& entry = streams[msg];
    entry.stream = stream;
    entry.finished = async::SignalConnection(
        msg, g_signal_connect(msg, "finished", G_CALLBACK(&Impl::onFinished), this));
    entry.wroteChunk = async::SignalConnection(
        msg, g_signal_connect(msg, "wrote-chunk", G_CALLBACK(&Impl::onWroteChunk), this));
    entry.task = async::spawn(pump(stream));
  }

  static void refuse(SoupServerMessage* msg, guint status) {
    soup_server_message_set_status(msg, status, nullptr);
    soup_message_headers_set_content_length(soup_server_message_get_response_headers(msg), 0);
  }

  static void onWroteChunk(SoupServerMessage* msg, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (auto it = self->streams.find(msg); it != self->streams.end()) {
      it->second.stream->written.release();
    }
  }

  // Sent completely, or the client went away: stop reading. The entry (and with it the task)
  // goes on the next turn of the main loop, because this may run inside the task's own call.
  static void onFinished(SoupServerMessage* msg, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    auto it = self->streams.find(msg);
    if (it == self->streams.end()) return;
    it->second.stream->gone = true;
    it->second.stream->written.release();
    self->dropLater(msg);
  }

  void dropLater(SoupServerMessage* msg) {
    async::post([weak = self, msg] {
      auto impl = weak.lock();
      if (!impl) return;
      auto it = impl->streams.find(msg);
      if (it != impl->streams.end() && it->second.stream->gone) impl->streams.erase(it);
    });
  }

  // One piece of the body, read on a worker thread; `broken` when the file ended early or
  // could not be read.
  struct Piece {
    std::string bytes;
    bool broken = false;
  };

  static async::Task<void> pump(std::shared_ptr<Stream> stream) {
    auto reader = stream->reader;
    auto read = [reader] {
      Piece piece;
      try {
        piece.bytes = reader->readChunk();
      } catch (const FileSliceError&) {
        piece.broken = true;
      }
      return piece;
    };
    SoupMessageBody* body = soup_server_message_get_response_body(stream->msg.get());
    for (;;) {
      Piece piece = co_await async::background(read);
      const std::string& chunk = piece.bytes;
      const bool broken = piece.broken;
      if (stream->gone) co_return;
      if (broken) {
        // The headers promised more bytes than the file holds: cut the connection, so the
        // client sees a broken response instead of a short one that looks complete.
        stream->gone = true;
        async::GObjectPtr<GIOStream> connection = async::GObjectPtr<GIOStream>::adopt(
            soup_server_message_steal_connection(stream->msg.get()));
        if (connection) g_io_stream_close(connection.get(), nullptr, nullptr);
        if (auto owner = stream->owner.lock()) owner->dropLater(stream->msg.get());
        co_return;
      }
      if (chunk.empty()) {
        soup_message_body_complete(body);
        soup_server_message_unpause(stream->msg.get());
        co_return;
      }
      soup_message_body_append(body, SOUP_MEMORY_COPY, chunk.data(), chunk.size());
      soup_server_message_unpause(stream->msg.get());
      co_await GateAwaiter(stream->written);
      if (stream->gone) co_return;
    }
  }

  std::weak_ptr<Impl> self;
};

LoopbackVideoServer::LoopbackVideoServer(VideoResponder responder)
    : impl_(std::make_shared<Impl>()) {
  impl_->self = impl_;
  impl_->responder = std::move(responder);
  impl_->token = randomToken();
  impl_->server = async::GObjectPtr<SoupServer>::adopt(
      soup_server_new("server-header", "QUORVEL-Vistaro-Videos", nullptr));
  soup_server_add_handler(impl_->server.get(), nullptr, &Impl::handle, impl_.get(), nullptr);
  GError* error = nullptr;
  if (!soup_server_listen_local(impl_->server.get(), 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
    std::string reason = error ? error->message : "";
    if (error) g_error_free(error);
    throw std::runtime_error("Lokaler Videoserver lässt sich nicht starten: " + reason);
  }
  GSList* uris = soup_server_get_uris(impl_->server.get());
  if (uris) impl_->port = static_cast<unsigned>(g_uri_get_port(static_cast<GUri*>(uris->data)));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  impl_->host = "127.0.0.1:" + std::to_string(impl_->port);
  impl_->base = "http://" + impl_->host + "/" + impl_->token + "/";
}

LoopbackVideoServer::~LoopbackVideoServer() = default;

const std::string& LoopbackVideoServer::base() const { return impl_->base; }
unsigned LoopbackVideoServer::port() const { return impl_->port; }
std::size_t LoopbackVideoServer::activeStreams() const { return impl_->streams.size(); }

}  // namespace platform::web
