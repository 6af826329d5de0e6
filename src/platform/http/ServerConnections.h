#pragma once

// How Server treats the connections under its requests: the listening socket, the time a
// request may take to send its headers, the answer given before a request's body is read, and
// the end of every connection after its answer. libsoup types: for Server.cpp only.

#include <chrono>
#include <cstdint>
#include <string>

#include <libsoup/soup.h>

#include "platform/http/Http.h"

namespace platform::http::connections {

// Connections waiting to be accepted while the main loop is busy. libsoup's own listener keeps
// 10 and turns away (SYN dropped, retried after a second) a burst of players beyond that.
constexpr int kListenBacklog = 512;

// Listens on the IPv4 loopback address `host` (127.0.0.0/8) at `port` (0: any free port) with a
// backlog of kListenBacklog. Throws std::runtime_error (German), also for any other address.
void listenLoopback(SoupServer* server, std::uint16_t port, const std::string& host);

// From now on, `msg` has `limit` to deliver its request line and headers; then its connection
// is shut down (libsoup closes it). `msg` is a request libsoup waits for: on a new connection,
// or the next one on a kept connection.
void armHeaderDeadline(SoupServerMessage* msg, std::chrono::milliseconds limit);
// The headers have arrived in time.
void disarmHeaderDeadline(SoupServerMessage* msg);

// Answers `status` with `headers` and no body, and closes the connection without reading the
// request's body: what the client still sends is discarded for at most two seconds after the
// answer (so a client still uploading sees the answer rather than a reset), then the
// connection is closed. `msg` is then no longer libsoup's.
void answerAndClose(SoupServerMessage* msg, int status, const Headers& headers);

// Marks the answer to `msg` as the last on its connection. libsoup 3.2 never notices a client
// that closes a kept-alive connection while it is idle, and keeps its descriptor for good; a
// connection that ends with its answer cannot be left behind that way.
void closeAfterAnswer(SoupServerMessage* msg);

}  // namespace platform::http::connections
