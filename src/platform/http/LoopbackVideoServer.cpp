#include "platform/http/LoopbackVideoServer.h"

#include <algorithm>
#include <list>
#include <stdexcept>

#include "async/Background.h"
#include "async/Spawn.h"
#include "platform/Random.h"
#include "platform/http/Server.h"

namespace platform::http {
namespace {

// One piece of the body, read on a worker thread; `broken` when the file ended early or could
// not be read.
struct Piece {
  std::string bytes;
  bool broken = false;
};

async::Task<void> sendBody(std::shared_ptr<Exchange> exchange,
                           std::shared_ptr<FileSliceReader> reader) {
  auto read = [reader] {
    Piece piece;
    try {
      piece.bytes = reader->readChunk();
    } catch (const FileSliceError&) {
      piece.broken = true;
    }
    return piece;
  };
  for (;;) {
    // The player's own reads: never behind bulk work such as smoothing or encoding.
    Piece piece = co_await async::background(async::Lane::player, read);
    if (exchange->closed()) co_return;
    if (piece.broken) {
      // The headers promised more bytes than the file holds.
      exchange->cut();
      co_return;
    }
    if (piece.bytes.empty()) {
      exchange->end();
      co_return;
    }
    exchange->write(piece.bytes);
    co_await exchange->sent();
    if (exchange->closed()) co_return;
  }
}

}  // namespace

struct LoopbackVideoServer::Impl {
  VideoResponder responder;
  std::string token;
  std::string host;
  std::string base;
  std::unique_ptr<Server> server;
  // Declared after the server: the senders stop before it goes.
  std::list<async::ScopedTask> senders;

  // Decided on the headers alone, before any byte of a body is read: another Host (a page
  // reaching in through a rebound name), a wrong token, a method other than GET or HEAD, and a
  // request that carries a body at all.
  std::optional<Server::Refusal> refusal(const Server::RequestHead& head) const {
    if (findHeader(head.headers, "Host") != host) return Server::Refusal{403, {}};
    if (!head.path.starts_with(prefix())) return Server::Refusal{404, {}};
    if (head.method != "GET" && head.method != "HEAD") {
      return Server::Refusal{405, {{"Allow", "GET, HEAD"}}};
    }
    auto length = findHeader(head.headers, "Content-Length");
    if ((length && *length != "0") || findHeader(head.headers, "Transfer-Encoding")) {
      return Server::Refusal{413, {}};
    }
    return std::nullopt;
  }

  std::string prefix() const { return "/" + token + "/"; }

  void serve(const std::shared_ptr<Exchange>& exchange) {
    senders.remove_if([](const async::ScopedTask& t) { return t.done(); });
    if (auto refused = refusal({exchange->method(), exchange->path(), exchange->headers()})) {
      refused->headers.emplace_back("Content-Length", "0");
      exchange->respond(refused->status, "", "", refused->headers);
      return;
    }
    VideoRequest request;
    request.method = exchange->method();
    request.path = exchange->path().substr(prefix().size() - 1);
    request.range = exchange->header("Range");
    VideoResponse answer = responder(request);

    Headers headers = answer.headers;
    // Answers without a body say so; the client need not wait for the connection to close.
    if (!answer.header("Content-Length")) headers.emplace_back("Content-Length", "0");
    if (!answer.body || answer.body->length == 0 || request.method == "HEAD") {
      exchange->respond(answer.status, "", answer.header("Content-Type").value_or(""), headers);
      return;
    }
    exchange->begin(answer.status, headers);
    senders.push_back(
        async::spawn(sendBody(exchange, std::make_shared<FileSliceReader>(*answer.body))));
  }
};

LoopbackVideoServer::LoopbackVideoServer(VideoResponder responder)
    : impl_(std::make_shared<Impl>()) {
  impl_->responder = std::move(responder);
  auto token = randomHex(16);
  if (!token) throw std::runtime_error("Keine Zufallszahlen vom System verfügbar");
  impl_->token = *token;
  impl_->server = std::make_unique<Server>(
      [weak = std::weak_ptr<Impl>(impl_)](const std::shared_ptr<Exchange>& exchange) {
        if (auto self = weak.lock()) self->serve(exchange);
      });
  impl_->server->setEarlyAnswer(
      [weak = std::weak_ptr<Impl>(impl_)](const Server::RequestHead& head) {
        auto self = weak.lock();
        return self ? self->refusal(head) : Server::Refusal{503, {}};
      });
  try {
    impl_->server->listen();
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("Lokaler Videoserver lässt sich nicht starten: ") +
                             e.what());
  }
  impl_->host = "127.0.0.1:" + std::to_string(impl_->server->port());
  impl_->base = impl_->server->baseUrl() + "/" + impl_->token + "/";
}

LoopbackVideoServer::~LoopbackVideoServer() = default;

const std::string& LoopbackVideoServer::base() const { return impl_->base; }
unsigned LoopbackVideoServer::port() const { return impl_->server->port(); }
std::size_t LoopbackVideoServer::activeStreams() const {
  return static_cast<std::size_t>(std::count_if(impl_->senders.begin(), impl_->senders.end(),
                                                [](const auto& t) { return t.active(); }));
}

}  // namespace platform::http
