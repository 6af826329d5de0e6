/*
 * Binds the listening socket itself and steers single connections through libsoup's server
 * messages. A header deadline is stored on its message as object data, so clearing that data,
 * re-arming or the message's end frees it along with its timer. An early answer takes the
 * connection away from libsoup, writes the reply by hand and passes the stream to a main loop
 * source, which owns it until the client closes or the time runs out.
 */
#include "platform/http/ServerConnections.h"

#include <memory>
#include <stdexcept>
#include <string>

#include "async/GObjectPtr.h"

namespace platform::http::connections {

using async::GObjectPtr;

namespace {

constexpr const char* kDeadlineKey = "vistaro-header-deadline";
constexpr auto kLinger = std::chrono::seconds(2);

// Takes ownership of `error` and frees it, so the caller must not use it afterwards; null gives
// the fallback text.
std::string errorText(GError* error) {
  std::string text = error ? error->message : "unbekannter Fehler";
  if (error) g_error_free(error);
  return text;
}

// The timer of one request's headers; removed with the message (object data).
struct Deadline {
  SoupServerMessage* msg;  // the message that holds this; alive while the timer runs
  async::SourceId timer;
};

gboolean headersTooSlow(gpointer data) {
  auto* deadline = static_cast<Deadline*>(data);
  SoupServerMessage* msg = deadline->msg;
  // The return value below ends this source, so the handle gives up its id before `deadline` is
  // freed.
  deadline->timer.forget();
  // Shutting the socket down, rather than closing it, lets libsoup see the end of the stream,
  // close its connection and free the descriptor itself.
  if (GSocket* socket = soup_server_message_get_socket(msg)) {
    g_socket_shutdown(socket, TRUE, TRUE, nullptr);
  }
  g_object_set_data(G_OBJECT(msg), kDeadlineKey, nullptr);  // frees `deadline`
  return G_SOURCE_REMOVE;
}

// A connection answered early: its own answer is out, its write side shut; what the client
// still sends is read and dropped until it closes or the time is up.
struct Lingering {
  GObjectPtr<GIOStream> stream;
  GObjectPtr<GSocket> socket;
  gint64 until = 0;

  // Every way out, from a failed write to a finished drain, closes the connection here.
  ~Lingering() {
    if (stream) g_io_stream_close(stream.get(), nullptr, nullptr);
  }
};

gboolean drain(GSocket* socket, GIOCondition condition, gpointer data) {
  auto* lingering = static_cast<Lingering*>(data);
  // Checked before reading, so a client that keeps sending cannot stretch the time; the ready time
  // also wakes this callback when the client is silent.
  if (g_get_monotonic_time() >= lingering->until) return G_SOURCE_REMOVE;
  if (!(condition & (G_IO_IN | G_IO_HUP | G_IO_ERR))) return G_SOURCE_CONTINUE;
  char buffer[65536];
  // FALSE makes the read non-blocking. One piece of at most 64 KiB per call lets the main loop
  // serve others in between; end of stream (0) or an error (-1) removes the source.
  gssize got =
      g_socket_receive_with_blocking(socket, buffer, sizeof buffer, FALSE, nullptr, nullptr);
  return got > 0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void linger(std::unique_ptr<Lingering> lingering) {
  GSource* source = g_socket_create_source(lingering->socket.get(),
                                           GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), nullptr);
  g_source_set_ready_time(source, lingering->until);
  // The source owns the object from here on; its destroy notify deletes it, however the source
  // ends.
  g_source_set_callback(source, G_SOURCE_FUNC(drain), lingering.release(), [](gpointer data) {
    std::unique_ptr<Lingering>(static_cast<Lingering*>(data));
  });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

}  // namespace

void listenLoopback(SoupServer* server, std::uint16_t port, const std::string& host) {
  auto loopback = GObjectPtr<GInetAddress>::adopt(g_inet_address_new_from_string(host.c_str()));
  // Only numeric addresses parse, so "localhost" is refused, and "::1" fails on its family
  // although it is loopback.
  if (!loopback || g_inet_address_get_family(loopback.get()) != G_SOCKET_FAMILY_IPV4 ||
      !g_inet_address_get_is_loopback(loopback.get())) {
    throw std::runtime_error("HTTP-Server startet nicht: keine Loopback-Adresse: " + host);
  }
  GError* error = nullptr;
  auto socket = GObjectPtr<GSocket>::adopt(
      g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &error));
  if (!socket) throw std::runtime_error("HTTP-Server startet nicht: " + errorText(error));
  auto address = GObjectPtr<GSocketAddress>::adopt(g_inet_socket_address_new(loopback.get(), port));
  // Must come before g_socket_listen, which hands the backlog to the system.
  g_socket_set_listen_backlog(socket.get(), kListenBacklog);
  // The chain stops at the first failure, so `error` is set at most once.
  if (!g_socket_bind(socket.get(), address.get(), TRUE, &error) ||
      !g_socket_listen(socket.get(), &error) ||
      !soup_server_listen_socket(server, socket.get(), SoupServerListenOptions(0), &error)) {
    throw std::runtime_error("HTTP-Server startet nicht: " + errorText(error));
  }
}

void armHeaderDeadline(SoupServerMessage* msg, std::chrono::milliseconds limit) {
  auto deadline = std::make_unique<Deadline>();
  deadline->msg = msg;
  deadline->timer = async::SourceId(
      g_timeout_add(static_cast<guint>(limit.count()), headersTooSlow, deadline.get()));
  // The message takes over the object whose raw pointer the timer already holds.
  g_object_set_data_full(G_OBJECT(msg), kDeadlineKey, deadline.release(), [](gpointer data) {
    std::unique_ptr<Deadline>(static_cast<Deadline*>(data));
  });
}

void disarmHeaderDeadline(SoupServerMessage* msg) {
  g_object_set_data(G_OBJECT(msg), kDeadlineKey, nullptr);
}

void answerAndClose(SoupServerMessage* msg, int status, const Headers& headers) {
  disarmHeaderDeadline(msg);
  auto lingering = std::make_unique<Lingering>();
  // Fetched while the message still has its connection, hence before the steal.
  lingering->socket = GObjectPtr<GSocket>::ref(soup_server_message_get_socket(msg));
  lingering->stream = GObjectPtr<GIOStream>::adopt(soup_server_message_steal_connection(msg));
  if (!lingering->stream || !lingering->socket) return;

  std::string head = "HTTP/1.1 " + std::to_string(status) + " " +
                     soup_status_get_phrase(static_cast<guint>(status)) + "\r\n";
  for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
  head += "Content-Length: 0\r\nConnection: close\r\n\r\n";
  // A few hundred bytes into the empty send buffer of a fresh connection: never blocks.
  GOutputStream* out = g_io_stream_get_output_stream(lingering->stream.get());
  // Shuts only the sending side: the client sees the answer end while its upload can still be
  // drained.
  if (!g_output_stream_write_all(out, head.data(), head.size(), nullptr, nullptr, nullptr) ||
      !g_socket_shutdown(lingering->socket.get(), FALSE, TRUE, nullptr)) {
    return;
  }
  // Monotonic microseconds, as the source's ready time expects: now plus 2,000,000.
  lingering->until = g_get_monotonic_time() +
                     std::chrono::duration_cast<std::chrono::microseconds>(kLinger).count();
  linger(std::move(lingering));
}

void closeAfterAnswer(SoupServerMessage* msg) {
  // Replacing leaves a single Connection header, whatever was set before.
  soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Connection",
                               "close");
}

}  // namespace platform::http::connections
