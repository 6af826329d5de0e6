/*
 * Estimates how far the server's clock is from the local wall clock. A timer and a few early work
 * items call sample(), which spawns a request; a usable reply ends in addSample(), where the
 * offset is chosen from the recent samples. Failed, unreadable or slow replies leave the estimate
 * as it was.
 */
#include "playback/ServerClock.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "async/Clock.h"
#include "platform/http/Session.h"
#include "server/Json.h"

namespace playback {

double millisSince1970(async::WallTime t) {
  return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count();
}

// Text made of slashes only gives an empty string; slashes inside the text stay.
std::string trimSlashes(const std::string& text) {
  std::size_t a = text.find_first_not_of('/');
  if (a == std::string::npos) return "";
  std::size_t b = text.find_last_not_of('/');
  return text.substr(a, b - a + 1);
}

ServerClock::ServerClock(std::string base, platform::http::Session& session)
    : base_(trimSlashes(base)), session_(session), alive_(std::make_shared<ServerClock*>(this)) {}

ServerClock::~ServerClock() = default;

void ServerClock::start() {
  if (timer_.running()) return;
  // The scheduled calls hold only a weak pointer, so one that runs after the clock is gone finds
  // nothing to lock and does nothing.
  std::weak_ptr<ServerClock*> weak = alive_;
  auto take = [weak] {
    if (auto self = weak.lock()) (*self)->sample();
  };
  startSamples_ = std::vector<async::WorkItem>(6);
  // Due at 0, 300, 600, 900, 1200 and 1500 ms.
  for (int i = 0; i < 6; ++i) startSamples_[i].schedule(std::chrono::milliseconds(300 * i), take);
  timer_.start(std::chrono::seconds(10), std::chrono::seconds(2), take);
}

void ServerClock::stopTimer() { timer_.stop(); }

void ServerClock::addSample(double epochMs, double t0, double t1) {
  // The server is assumed to have read its clock halfway through the round trip: epochMs 10050
  // between 10000 and 10040 gives an offset of 30 with a round trip of 40.
  const Sample s{epochMs - (t0 + t1) / 2, t1 - t0};
  if (samples_.size() >= 8) samples_.pop_front();
  samples_.push_back(s);
  // The smallest round trip wins; among equal ones the oldest.
  const Sample* best = &samples_.front();
  for (const Sample& c : samples_) {
    if (c.rtt < best->rtt) best = &c;
  }
  // Small corrections are spread out so the time does not jump: from 30 towards 42 one sample
  // moves it to 35. A gap of more than 1000 ms is taken over at once.
  if (count_ < 8 || std::abs(best->off - offset_) > 1000) {
    offset_ = best->off;
  } else {
    offset_ += std::clamp(best->off - offset_, -5.0, 5.0);
  }
  ++count_;
  // Counts accepted samples only, so failed requests do not bring the lock closer.
  locked_ = count_ >= 3;
}

void ServerClock::sample() {
  const double now = std::floor(millisSince1970(async::clock().wallNow()));
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%.0f", now);
  std::string address = base_ + "/api/time?_=" + stamp;
  // A base without a scheme cannot be requested, so no sample is taken.
  if (address.find("://") == std::string::npos) return;
  // Finished requests are dropped here, which keeps the list from growing with each sample.
  std::erase_if(requests_, [](const async::ScopedTask& t) { return !t.active(); });
  requests_.push_back(async::spawn(request(std::move(address))));
}

async::Task<void> ServerClock::request(std::string address) {
  platform::http::Request req;
  req.url = std::move(address);
  req.headers = {{"Accept", "application/json"}, {"Cache-Control", "no-cache"}};
  req.idleTimeout = std::chrono::seconds(15);
  const async::WallTime wall0 = async::clock().wallNow();
  const async::MonoTime mono0 = async::clock().now();
  platform::http::Response reply;
  try {
    reply = co_await session_.send(std::move(req));
  } catch (const platform::http::TransportError&) {
    co_return;
  }
  const double rtt =
      std::chrono::duration<double, std::milli>(async::clock().now() - mono0).count();
  auto body = server::json::parse(reply.body);
  if (!body || !body->is_object()) co_return;
  auto it = body->find("epochMs");
  if (it == body->end()) co_return;
  auto epoch = server::json::number(*it, false);
  if (!epoch || !std::isfinite(*epoch) || rtt >= 3000) co_return;
  // The end is the wall-clock start plus the monotonic duration, so setting the wall clock during
  // the request does not shift the midpoint.
  const double t0 = millisSince1970(wall0);
  addSample(*epoch, t0, t0 + rtt);
}

}  // namespace playback
