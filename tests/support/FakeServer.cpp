/*
 * Plays the service's HTTP interface from memory, for tests and for trying the program by hand.
 * Each request is recorded first, then answered by the next script queued for its method and path,
 * or else by the built-in routes, which read and change the account. Scripts can delay, cut,
 * stall, stream or trickle a reply. Work that waits runs on the main loop and holds the shared
 * state weakly or in members that end before the server, so a destroyed server leaves no callback
 * working on it.
 */
#include "support/FakeServer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include <glib.h>

#include "async/GObjectPtr.h"
#include "async/Spawn.h"
#include "platform/http/Server.h"
#include "support/DemoLoginPage.h"
#include "support/DemoPlayerPage.h"

namespace testsupport {

using platform::http::Exchange;
using ExchangePtr = std::shared_ptr<Exchange>;

namespace {

// Recorded bodies are cut to this size, so large uploads don't pile up in memory; the full size
// and the last bytes are recorded beside them.
constexpr std::size_t kKeptBody = 1024 * 1024;

// Starts at 1 to skip the leading slash: "/api/health" gives "api" and "health". A trailing slash
// adds an empty last part, so "/a/" has two parts and doesn't match a route for one.
std::vector<std::string> split(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 1;
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

// Resolves percent escapes. GLib returns null for a malformed escape, which becomes an empty
// string here.
std::string unescape(const std::string& text) {
  std::string plus = text;
  char* out = g_uri_unescape_string(plus.c_str(), nullptr);
  std::string result = out ? out : "";
  g_free(out);
  return result;
}

// Runs `fn` after `delay` on the main loop unless `alive` has gone by then.
void after(std::chrono::milliseconds delay, std::weak_ptr<void> alive, std::function<void()> fn) {
  // Owned by the timeout source: its destroy function deletes it, whether the source ran or was
  // removed before.
  struct Call {
    std::weak_ptr<void> alive;
    std::function<void()> fn;
  };
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(std::max<std::int64_t>(0, delay.count())),
      [](gpointer data) -> gboolean {
        auto* call = static_cast<Call*>(data);
        // The functions passed in use a bare `this`, so they may run only while its owner still
        // exists.
        if (!call->alive.expired()) call->fn();
        return G_SOURCE_REMOVE;
      },
      new Call{std::move(alive), std::move(fn)},
      [](gpointer data) { delete static_cast<Call*>(data); });
}

void reply(const ExchangePtr& ex, int status, const Json& body) {
  ex->respond(status, body.dump(), "application/json");
}
// The error form of the routes below, such as {"error":"not_found"} with status 404.
void error(const ExchangePtr& ex, int status, const std::string& code) {
  reply(ex, status, Json{{"error", code}});
}

// The upper bound of g_random_int_range is exclusive, so the index stays within 0 to 15.
std::string randomHex(int digits) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < digits; ++i) out += hex[g_random_int_range(0, 16)];
  return out;
}

// Encodes the floats' memory as it stands, four bytes each in the machine's byte order: six values
// make 24 bytes and 32 characters of text.
std::string base64Floats(const std::vector<float>& values) {
  std::string bytes(values.size() * 4, '\0');
  std::memcpy(bytes.data(), values.data(), bytes.size());
  char* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out = text;
  g_free(text);
  return out;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  return platform::http::findHeader(headers, name);
}

// The first item of that name wins. Names are compared as written, and only the value is
// unescaped. For "rev=3&flag", "rev" gives "3", "flag" an empty string and any other name nothing.
std::optional<std::string> RecordedRequest::queryItem(std::string_view name) const {
  std::size_t start = 0;
  while (start <= query.size() && !query.empty()) {
    auto amp = query.find('&', start);
    if (amp == std::string::npos) amp = query.size();
    std::string item = query.substr(start, amp - start);
    auto eq = item.find('=');
    if (item.substr(0, eq) == name) {
      return eq == std::string::npos ? std::string() : unescape(item.substr(eq + 1));
    }
    start = amp + 1;
  }
  return std::nullopt;
}

// Parses without exceptions; a body that is no JSON gives null. It sees the recorded body, so one
// longer than kKeptBody is parsed in its cut form.
Json RecordedRequest::json() const {
  auto value = Json::parse(body, nullptr, false);
  return value.is_discarded() ? Json() : value;
}

ScriptedReply ScriptedReply::json(int status, const Json& body) {
  ScriptedReply r;
  r.status = status;
  r.body = body.dump();
  return r;
}

// With the content type cleared, play() sends no Content-Type header when it stalls the reply or
// sends it in pieces.
ScriptedReply ScriptedReply::empty(int status) {
  ScriptedReply r;
  r.status = status;
  r.contentType.clear();
  return r;
}

// Held by a shared pointer so that delayed work can watch it through weak_from_this(). Members are
// destroyed in reverse order, so the order of declaration matters: streams and trickles must stay
// below `server`.
struct FakeServer::Impl : std::enable_shared_from_this<Impl> {
  Account account;
  std::vector<RecordedRequest> requests;
  // By method and path; each queue is used up from the front, and once it is empty the built-in
  // route answers again.
  std::map<std::pair<std::string, std::string>, std::deque<ScriptedReply>> scripts;
  // Exchanges begun but never ended; keeping them here holds them open for as long as the server
  // lives.
  std::vector<ExchangePtr> stalled;
  // Next-job requests waiting for a job, oldest first. Whoever answers one must take it out, since
  // its timer answers any it still finds here.
  std::deque<ExchangePtr> heldPolls;
  std::map<std::string, std::pair<std::string, std::string>> files;
  std::map<std::string, std::string> redirects;
  std::vector<std::string> stallPrefixes;
  std::unique_ptr<platform::http::Server> server;
  // Starts well above the built-in "dev-1", so the first claimed device is "dev-100".
  int nextId = 100;
  // Broken and hostile replies; the streams last, so they end before the rest goes.
  std::map<std::pair<std::string, std::string>, std::deque<std::string>> rawScripts;
  std::map<std::pair<std::string, std::string>, std::deque<StreamedReply>> streamScripts;
  // Shared with the running streams, which count into it as they send.
  std::shared_ptr<std::uint64_t> streamed = std::make_shared<std::uint64_t>(0);
  std::vector<async::ScopedTask> streams;
  // Trickling replies: their timers hold the exchanges and end first.
  struct Trickle {
    std::chrono::milliseconds interval{0};
    // The Content-Length the reply promises, whatever number of bytes is really sent.
    std::uint64_t announced = 0;
  };
  std::map<std::pair<std::string, std::string>, std::deque<Trickle>> trickleScripts;
  std::shared_ptr<std::uint64_t> trickled = std::make_shared<std::uint64_t>(0);
  std::vector<async::SourceId> trickles;

  // Page jobs for the screens' pages (`offerPageJobs`) by page id; pages not listed have not
  // been handed out yet.
  struct PageJobState {
    // offered: handed out and not yet answered; ready: a video or its announcement came in;
    // failed: may be handed out again at once.
    enum { offered, ready, failed } state = offered;
    // When the job was last handed out; pageJob() measures the wait before a repeat from here.
    std::chrono::steady_clock::time_point since;
  };
  bool pageJobs = false;
  std::chrono::milliseconds pageJobAgain{0};
  std::map<std::string, PageJobState> pageJobState;
  // Asked for a job after the account's queue and the page jobs, and told of each other request
  // under a job's key.
  FakeServer::JobFeed feed;

  // Records before it answers, because screen() and devices() read the query of the current
  // request from requests.back(). Broken replies come before ordinary scripts, and both before the
  // routes.
  void handle(const ExchangePtr& ex) {
    RecordedRequest r;
    r.method = ex->method();
    r.path = ex->path();
    r.query = ex->query();
    r.headers = ex->headers();
    r.bodySize = ex->body().size();
    r.body = ex->body().substr(0, kKeptBody);
    // The last 16 bytes, or the whole body if it is shorter: 100 bytes start at 84, 5 bytes at 0.
    // It shows that the end of a long upload arrived although `body` is cut.
    r.bodyTail = ex->body().substr(r.bodySize - std::min<std::size_t>(16, r.bodySize));
    requests.push_back(std::move(r));

    if (playBroken(ex)) return;
    auto scripted = scripts.find({ex->method(), ex->path()});
    if (scripted != scripts.end() && !scripted->second.empty()) {
      ScriptedReply s = std::move(scripted->second.front());
      // Taken out before it is played, so that a delayed script can't answer a second request too.
      scripted->second.pop_front();
      play(ex, std::move(s));
      return;
    }
    route(ex);
  }

  void play(const ExchangePtr& ex, ScriptedReply s) {
    if (s.delay.count() > 0) {
      auto delay = s.delay;
      // Cleared before the second call, which would otherwise wait again and never reply.
      s.delay = {};
      after(delay, weak_from_this(), [this, ex, s] { play(ex, s); });
      return;
    }
    platform::http::Headers headers;
    if (!s.contentType.empty()) headers.emplace_back("Content-Type", s.contentType);
    // Sends the first half, 5 bytes of 11, and keeps the exchange without ending it, so the client
    // waits in the middle of the body.
    if (s.stall) {
      ex->begin(s.status, headers);
      ex->write(s.body.substr(0, s.body.size() / 2));
      stalled.push_back(ex);
      return;
    }
    if (s.pieces <= 1) {
      ex->respond(s.status, s.body, s.contentType);
      return;
    }
    ex->begin(s.status, headers);
    // Rounded down, and the last piece takes the rest: 10 bytes in 3 pieces go out as 3, 3 and 4.
    auto size = s.body.size() / static_cast<std::size_t>(s.pieces);
    for (int i = 0; i < s.pieces; ++i) {
      std::string piece =
          i + 1 == s.pieces ? s.body.substr(i * size) : s.body.substr(i * size, size);
      // The timers are all started now, at one, two, three intervals and so on, rather than each
      // by the one before. The last piece also ends the reply.
      after(s.interval * (i + 1), weak_from_this(), [ex, piece, last = i + 1 == s.pieces] {
        ex->write(piece);
        if (last) ex->end();
      });
    }
  }

  // A reply that sends one byte every `t.interval` until the client goes away.
  void trickle(const ExchangePtr& ex, const Trickle& t) {
    ex->begin(200, {{"Content-Type", "application/octet-stream"},
                    {"Content-Length", std::to_string(t.announced)}});
    struct State {
      ExchangePtr ex;
      std::shared_ptr<std::uint64_t> counter;
    };
    // Belongs to the timeout source, whose destroy function deletes it and with it the last hold
    // of this timer on the exchange.
    auto* state = new State{ex, trickled};
    trickles.emplace_back(g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(t.interval.count()),
        [](gpointer data) -> gboolean {
          auto* s = static_cast<State*>(data);
          // Lets go of the exchange once the client has left. The timer goes on ticking but sends
          // and counts nothing more.
          if (s->ex && s->ex->closed()) s->ex.reset();
          if (s->ex) {
            s->ex->write("x");
            ++*s->counter;
          }
          return G_SOURCE_CONTINUE;  // removed with the server
        },
        state, [](gpointer data) { delete static_cast<State*>(data); }));
  }

  // A raw, streamed or trickling script for this request; false when there is none.
  bool playBroken(const ExchangePtr& ex) {
    std::pair<std::string, std::string> key{ex->method(), ex->path()};
    // Trickles come first, then raw bytes, then streams, if several kinds are queued for the same
    // request. One script is used per request.
    if (auto t = trickleScripts.find(key); t != trickleScripts.end() && !t->second.empty()) {
      Trickle reply = t->second.front();
      t->second.pop_front();
      trickle(ex, reply);
      return true;
    }
    if (auto raw = rawScripts.find(key); raw != rawScripts.end() && !raw->second.empty()) {
      std::string bytes = std::move(raw->second.front());
      raw->second.pop_front();
      // The bytes are the whole reply, status line and headers included, as the functions in
      // `rawreply` build them.
      ex->sendRaw(bytes);
      return true;
    }
    if (auto s = streamScripts.find(key); s != streamScripts.end() && !s->second.empty()) {
      StreamedReply reply = std::move(s->second.front());
      s->second.pop_front();
      // Finished streams are dropped before a new one is added, so the list doesn't grow with each
      // reply ever streamed.
      std::erase_if(streams, [](const async::ScopedTask& t) { return !t.active(); });
      streams.emplace_back(async::spawn(stream(ex, std::move(reply), streamed)));
      return true;
    }
    return false;
  }

  // A coroutine that outlives the call in playBroken(), so it takes its arguments by value;
  // references would dangle after its first suspension.
  static async::Task<void> stream(ExchangePtr ex, StreamedReply reply,
                                  std::shared_ptr<std::uint64_t> counter) {
    platform::http::Headers headers{{"Content-Type", reply.contentType}};
    if (reply.announceLength) headers.emplace_back("Content-Length", std::to_string(reply.size));
    ex->begin(reply.status, headers);
    // One piece of about a MiB, made once: the head, then whole units.
    constexpr std::size_t kPiece = 1024 * 1024;
    // Filled with whole units until it holds at least a MiB: a unit of 1000 bytes is repeated 1049
    // times, to 1,049,000 bytes.
    std::string units;
    while (units.size() < kPiece && !reply.unit.empty()) units += reply.unit;
    std::uint64_t left = reply.size;
    // Cuts what it is given to the bytes still left, so head, units and tail together never exceed
    // reply.size. Bytes count as streamed only while the client is connected.
    auto send = [&](std::string_view bytes) -> std::size_t {
      auto n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), left));
      if (!ex->closed()) *counter += n;
      ex->write(bytes.substr(0, n));
      left -= n;
      return n;
    };
    send(reply.head);
    // Keeps room for the tail. With 2,500,000 bytes, no head, a tail of 12 and units of 1,048,576,
    // it sends two full pieces, then 402,836 bytes, and the tail follows. That last piece may end
    // inside a unit.
    while (left > reply.tail.size() && !ex->closed()) {
      auto room =
          static_cast<std::size_t>(std::min<std::uint64_t>(units.size(), left - reply.tail.size()));
      send(std::string_view(units).substr(0, room));
      // Gives the main loop its turn between pieces. Without this wait the loop would write the
      // whole stream in one go, however large, before anything else could run.
      co_await ex->sent();
    }
    send(reply.tail);
    ex->end();
  }

  // The bearer token check of every signed-in endpoint; false when it answered already.
  bool authorised(const ExchangePtr& ex) {
    auto header = ex->header("Authorization");
    // rfind from position 0 tests the start alone. The scheme must be written exactly so, and the
    // token begins after its 7 characters.
    if (!header || header->rfind("Bearer ", 0) != 0) {
      error(ex, 401, "missing_token");
      return false;
    }
    if (header->substr(7) != account.token) {
      error(ex, 401, "invalid_token");
      return false;
    }
    return true;
  }

  // The pointer leads into the account's list and holds only until a device is added or removed.
  // Null for an unknown id.
  Json* device(const std::string& id) {
    for (auto& d : account.devices) {
      if (d.value("id", "") == id) return &d;
    }
    return nullptr;
  }

  // Reads the full body, not the recorded cut. Anything but an object becomes an empty one,
  // because value() throws on other JSON types; callers then get their defaults.
  Json requestJson(const ExchangePtr& ex) {
    auto value = Json::parse(ex->body(), nullptr, false);
    return value.is_object() ? value : Json::object();
  }

  // The first matching branch answers, so the order decides. The screen endpoints check a device
  // key of their own; the branches for devices, jobs and masters ask for the bearer token first.
  void route(const ExchangePtr& ex) {
    const std::string& m = ex->method();
    auto p = split(ex->path());
    // Compares the parts one by one, with "*" for any single part: {"screen", "*"} takes
    // "/screen/EING4NG" but not "/screen".
    auto is = [&](std::initializer_list<const char*> want) {
      if (p.size() != want.size()) return false;
      std::size_t i = 0;
      for (const char* w : want) {
        if (std::string(w) != "*" && p[i] != w) return false;
        ++i;
      }
      return true;
    };

    // Stands before the other routes, so a redirect can cover any path that is fetched with GET,
    // even a built-in one.
    if (m == "GET" && redirects.count(ex->path())) {
      ex->respond(302, "", "", {{"Location", redirects[ex->path()]}});
    } else if (m == "GET" && is({"login.html"})) {
      ex->respond(200, demoLoginPage(account.token), "text/html; charset=utf-8");
    } else if (m == "GET" && is({"screen", "*"})) {
      ex->respond(200, demoPlayerPage(), "text/html; charset=utf-8");
    } else if (m == "GET" && files.count(ex->path())) {
      // Comes after the two built-in pages, so a file added under their paths isn't served.
      const auto& [bytes, type] = files[ex->path()];
      ex->respond(200, bytes, type);
    } else if (m == "GET" && is({"api", "health"})) {
      reply(ex, 200, {{"ok", true}});
    } else if (m == "GET" && is({"api", "time"})) {
      // GLib gives microseconds, and the reply is in milliseconds: 1,500,000 with an offset of 250
      // becomes 1750. The offset lets a test set the server's clock apart from the local one.
      double now = static_cast<double>(g_get_real_time()) / 1000.0 + account.clockOffsetMs;
      reply(ex, 200, {{"epochMs", now}});
    } else if (m == "POST" && is({"api", "auth", "login"})) {
      Json body = requestJson(ex);
      if (body.value("email", "") == account.tenant.value("email", "") &&
          body.value("password", "") == account.password) {
        reply(ex, 200, {{"token", account.token}, {"tenant", account.tenant}});
      } else {
        error(ex, 401, "invalid_credentials");
      }
    } else if (m == "GET" && is({"api", "auth", "me"})) {
      if (authorised(ex)) reply(ex, 200, {{"tenant", account.tenant}});
    } else if (m == "GET" && is({"api", "auth", "config"})) {
      Json config = Json::object();
      if (account.playUrl) config["play_url"] = *account.playUrl;
      reply(ex, 200, config);
    } else if (p.size() >= 2 && p[0] == "api" && p[1] == "screen") {
      screen(ex, m, p);
    } else if (p.size() >= 2 && p[0] == "api" &&
               (p[1] == "devices" || p[1] == "pages" || p[1] == "wall")) {
      if (authorised(ex)) devices(ex, m, p);
    } else if (p.size() >= 2 && p[0] == "api" && p[1] == "prerender") {
      if (authorised(ex)) prerender(ex, m, p);
    } else if (p.size() >= 2 && p[0] == "api" && p[1] == "masters") {
      if (authorised(ex)) masters(ex, m, p);
    } else {
      // A known path with the wrong method mostly ends here as well, with 404.
      error(ex, 404, "not_found");
    }
  }

  void screen(const ExchangePtr& ex, const std::string& m, const std::vector<std::string>& p) {
    if (m == "POST" && p.size() == 3 && p[2] == "register") {
      // Makes a code of 8 and a key of 32 characters. The key is entered in both maps: the player
      // can poll with it at once, and the code stays open for a claim by a signed-in user.
      std::string code = "C" + randomHex(7);
      std::string key = "k" + randomHex(31);
      account.unclaimed[code] = key;
      account.deviceKeys[code] = key;
      reply(ex, 200, {{"device_code", code}, {"device_key", key}});
      return;
    }
    if (m != "GET" || p.size() != 3) return error(ex, 404, "not_found");
    const std::string& code = p[2];
    auto key = account.deviceKeys.find(code);
    if (key == account.deviceKeys.end()) return error(ex, 404, "device_not_found");
    // A missing header is an empty optional, which never equals the key, so it is refused like a
    // wrong one.
    if (ex->header("X-Device-Key") != key->second) return error(ex, 401, "invalid_device_key");
    // A copy, so the "status" added below doesn't get into the account. A device without a screen
    // entry, such as a freshly registered one, gets revision "0" and no pages.
    Json state = account.screens.count(code) ? account.screens[code]
                                             : Json{{"rev", "0"}, {"pages", Json::array()}};
    std::string rev = state.value("rev", "");
    RecordedRequest& last = requests.back();
    // A player that names the revision it already has gets a short answer without pages. An empty
    // revision never counts as unchanged.
    if (!rev.empty() && last.queryItem("rev") == rev) {
      reply(ex, 200, {{"status", "unchanged"}});
      return;
    }
    state["status"] = "ok";
    reply(ex, 200, state);
  }

  void devices(const ExchangePtr& ex, const std::string& m, const std::vector<std::string>& p) {
    if (p[1] == "pages") {
      if (m == "GET" && p.size() == 2) return reply(ex, 200, {{"pages", account.pages}});
      return error(ex, 404, "not_found");
    }
    if (p[1] == "wall") {
      if (m != "GET" || p.size() != 3 || p[2] != "sequence") return error(ex, 404, "not_found");
      auto id = requests.back().queryItem("id").value_or("");
      // A sequence set by the test wins over the one put together from the device's pages.
      if (account.sequences.count(id)) return reply(ex, 200, account.sequences[id]);
      Json* d = device(id);
      if (!d) return error(ex, 404, "device_not_found");
      Json pages = Json::array();
      // Follows the order of the device's page ids, repeats included. Ids that no page of the
      // account has are left out, and each page gets 15 seconds.
      for (const auto& pageId : d->value("page_ids", Json::array())) {
        for (const auto& page : account.pages) {
          if (page.value("id", "") == pageId) {
            pages.push_back(
                {{"id", pageId}, {"name", page.value("name", "")}, {"duration_sec", 15}});
          }
        }
      }
      return reply(ex, 200,
                   {{"kind", "device"},
                    {"name", d->value("name", "")},
                    {"ratio", 16.0 / 9.0},
                    {"pages", pages}});
    }
    if (p.size() == 2 && m == "GET") return reply(ex, 200, {{"devices", account.devices}});
    if (p.size() == 3 && p[2] == "claim" && m == "POST") {
      Json body = requestJson(ex);
      std::string code = body.value("device_code", "");
      auto it = account.unclaimed.find(code);
      if (it == account.unclaimed.end()) {
        // Tells a code that a device already uses (409) from one never registered (404).
        bool taken = std::any_of(account.devices.begin(), account.devices.end(),
                                 [&](const Json& d) { return d.value("device_code", "") == code; });
        return error(ex, taken ? 409 : 404, taken ? "device_already_claimed" : "device_not_found");
      }
      // The code can be claimed once; its entry in deviceKeys stays, so the player goes on polling
      // with the same key.
      account.unclaimed.erase(it);
      Json d = {{"id", "dev-" + std::to_string(nextId++)},
                {"device_code", code},
                {"name", body.value("name", "")},
                {"online", false},
                {"page_ids", Json::array()}};
      account.devices.push_back(d);
      return reply(ex, 200, {{"device", d}});
    }
    // From here on each path names a device, and an unknown id or a path without one ends in 404.
    Json* d = p.size() >= 3 ? device(p[2]) : nullptr;
    if (!d) return error(ex, 404, "device_not_found");
    if (p.size() == 4 && p[3] == "takeover" && m == "POST") {
      std::string key = "k" + randomHex(31);
      // Replaces the old key, so the player that held it gets "invalid_device_key" on its next
      // poll, and only the new key works.
      account.deviceKeys[(*d)["device_code"]] = key;
      (*d).erase("player_id");
      return reply(ex, 200, {{"device", *d}, {"device_key", key}});
    }
    if (p.size() != 3) return error(ex, 404, "not_found");
    if (m == "PATCH") {
      Json body = requestJson(ex);
      // Other fields of the request are ignored, and a field that isn't sent keeps its value.
      for (const char* key : {"name", "orientation"}) {
        if (body.contains(key)) (*d)[key] = body[key];
      }
      return reply(ex, 200, {{"device", *d}});
    }
    if (m == "DELETE") {
      // `d` points into the list that is about to shrink, so the removal goes by id and `d` isn't
      // used after it.
      std::string id = p[2];
      std::erase_if(account.devices, [&](const Json& x) { return x.value("id", "") == id; });
      return reply(ex, 200, {{"ok", true}});
    }
    error(ex, 405, "method_not_allowed");
  }

  // Tells the page jobs and the feed about a request before answering it, so their state is up to
  // date once the client sees the reply. Next-job requests draw on the account's queue, then the
  // page jobs, then the feed.
  void prerender(const ExchangePtr& ex, const std::string& m, const std::vector<std::string>& p) {
    if (pageJobs && p.size() >= 3) pageJobEvent(m, p);
    if (feed.event && p.size() >= 3 && p[2] != "next") {
      std::string rest;
      // Joins what follows the key: "/api/prerender/KEY/part/3" reaches the feed with the key
      // "KEY" and the rest "part/3".
      for (std::size_t i = 3; i < p.size(); ++i) rest += (rest.empty() ? "" : "/") + p[i];
      feed.event(m, p[2], rest, ex->query(), ex->body());
    }
    if (p.size() == 3 && p[2] == "next" && m == "POST") {
      if (!account.prerenderJobs.empty()) {
        reply(ex, 200, account.prerenderJobs.front());
        account.prerenderJobs.pop_front();
        return;
      }
      if (auto job = pageJob()) return reply(ex, 200, *job);
      if (feed.next) {
        if (auto job = feed.next()) return reply(ex, 200, *job);
      }
      // Seconds, kept within 0 to 60; without a wait the client hears 204 at once.
      int wait = std::clamp(requestJson(ex).value("wait", 0), 0, 60);
      if (wait == 0) return ex->respond(204, "");
      heldPolls.push_back(ex);
      auto hold =
          std::min<std::chrono::milliseconds>(std::chrono::seconds(wait), account.maxPollHold);
      // The hold is the shorter of the client's wait and maxPollHold: a wait of 30 s with a limit
      // of 2 s ends after 2 s.
      after(hold, weak_from_this(), [this, ex] {
        auto it = std::find(heldPolls.begin(), heldPolls.end(), ex);
        // addPrerenderJob() has answered and removed it meanwhile; a second reply must not follow.
        if (it == heldPolls.end()) return;
        heldPolls.erase(it);
        ex->respond(204, "");
      });
      return;
    }
    // Whole uploads and single parts are acknowledged without being stored here; the feed was
    // given the body above.
    if (m == "PUT" && (p.size() == 3 || (p.size() == 5 && p[3] == "part"))) {
      return reply(ex, 200, {{"ok", true}});
    }
    if (m == "POST" && p.size() == 4 && p[3] == "local") return reply(ex, 200, {{"upload", false}});
    if (m == "POST" && p.size() == 4 && p[3] == "yield") return reply(ex, 200, {{"yield", false}});
    if (m == "POST" && p.size() == 4 && p[3] == "fail") return reply(ex, 200, {{"ok", true}});
    error(ex, 404, "not_found");
  }

  // The next page job for a screen page without a video, if any.
  std::optional<Json> pageJob() {
    if (!pageJobs) return std::nullopt;
    // Counts every page, also those skipped below, so a page keeps its colour when its job is
    // offered again. The fifth page gets the first colour again.
    int index = 0;
    for (auto& [code, state] : account.screens) {
      for (const auto& page : state.value("pages", Json::array())) {
        ++index;
        std::string id = page.value("id", "");
        // A page with a local video is finished, and one without an id could not be tracked.
        if (id.empty() || page.contains("prerender_local")) continue;
        const auto now = std::chrono::steady_clock::now();
        if (auto it = pageJobState.find(id); it != pageJobState.end()) {
          // A failed job is due at once, an unanswered one after pageJobAgain, and a ready one
          // never.
          const bool due =
              it->second.state == PageJobState::failed ||
              (it->second.state == PageJobState::offered && now - it->second.since >= pageJobAgain);
          if (!due) continue;
        }
        // Marked by page id, so a page that stands on several screens yields one job and not one
        // for each.
        pageJobState[id] = {PageJobState::offered, now};
        // One coloured block per page moving across a white page.
        static const char* colours[] = {"#e4002b", "#0057b8", "#00a651", "#ff8200"};
        Json block = {{"id", "a"}, {"x", 40},  {"y", 40},
                      {"w", 120},  {"h", 120}, {"color", colours[(index - 1) % 4]},
                      {"dx", 600}, {"dy", 0}};
        Json filmPage = {{"id", id},
                         {"duration_ms", 4000},
                         {"layout", {{"background", "#ffffff"}, {"blocks", {block}}}}};
        // The key is computed from the page id, which is how pageJobEvent() finds the page again.
        // The 4 seconds match the page's duration_ms of 4000.
        Json job = {{"key", FakeServer::pageJobKey(id)},
                    {"seconds", 4},
                    {"width", 1920},
                    {"height", 1080},
                    {"fps", 30},
                    {"pages", {filmPage}},
                    {"upload", true}};
        return Json{{"job", job}, {"parallel", false}};
      }
    }
    return std::nullopt;
  }

  // An upload, announcement or failure of a page job.
  void pageJobEvent(const std::string& m, const std::vector<std::string>& p) {
    // A single part is enough to count as an upload, so a video sent in pieces makes its page
    // ready with the first of them.
    const bool upload = m == "PUT" && (p.size() == 3 || (p.size() == 5 && p[3] == "part"));
    const bool local = m == "POST" && p.size() == 4 && p[3] == "local";
    const bool failed = m == "POST" && p.size() == 4 && p[3] == "fail";
    if (!upload && !local && !failed) return;
    for (auto& [code, state] : account.screens) {
      bool changed = false;
      for (auto& page : state["pages"]) {
        std::string id = page.value("id", "");
        // The key can't be turned back into an id, so each page's key is computed and compared. A
        // page on several screens is updated on all of them.
        if (FakeServer::pageJobKey(id) != p[2]) continue;
        if (failed) {
          // The screen's revision stays, since nothing changes for its player; pageJob() offers
          // the page again on the next request.
          pageJobState[id].state = PageJobState::failed;
          continue;
        }
        pageJobState[id].state = PageJobState::ready;
        page["prerender_local"] = {{"key", p[2]}, {"seconds", 4}};
        changed = true;
      }
      if (changed) {
        // Raised once per screen, however many of its pages changed: "1" becomes "2", so a player
        // polling with rev=1 gets the new pages instead of "unchanged". Text that is no number
        // counts as 0.
        state["rev"] =
            std::to_string(std::strtoll(state.value("rev", "0").c_str(), nullptr, 10) + 1);
      }
    }
  }

  void masters(const ExchangePtr& ex, const std::string& m, const std::vector<std::string>& p) {
    if (m == "POST" && p.size() == 4 && p[2] == "figure-v2" && p[3] == "next") {
      // Unlike prerender(), it never holds the request: without a job the answer is 204 at once.
      if (account.figureJobs.empty()) return ex->respond(204, "");
      Json job = account.figureJobs.front();
      account.figureJobs.pop_front();
      return reply(ex, 200, {{"job", job}});
    }
    if (p.size() < 4) return error(ex, 404, "not_found");
    const std::string& id = p[2];
    if (m == "GET" && p.size() == 4 && p[3] == "figure") {
      auto it = account.figures.find(id);
      if (it == account.figures.end()) return error(ex, 404, "master_not_found");
      return reply(ex, 200, {{"figure", it->second}});
    }
    if (p[3] != "figure-v2") return error(ex, 404, "not_found");
    // Results and progress are only acknowledged; a test finds what was sent in the recorded
    // requests.
    if (m == "PUT" && (p.size() == 4 || (p.size() == 5 && (p[4] == "mesh" || p[4] == "texture" ||
                                                           p[4] == "progress")))) {
      return reply(ex, 200, {{"ok", true}});
    }
    if (m == "DELETE" && p.size() == 5 && p[4] == "inputs") return reply(ex, 200, {{"ok", true}});
    error(ex, 404, "not_found");
  }
};

FakeServer::FakeServer(std::uint16_t port, const std::string& host)
    : impl_(std::make_shared<Impl>()) {
  // A small account to start from, with three pages and one device. Tests change it through
  // account().
  Account& a = impl_->account;
  a.pages = {{{"id", "p-1"}, {"name", "Begrüßung"}},
             {{"id", "p-2"}, {"name", "Angebote der Woche"}},
             {{"id", "p-3"}, {"name", "Öffnungszeiten"}}};
  a.devices = {{{"id", "dev-1"},
                {"device_code", "EING4NG"},
                {"name", "Eingang"},
                {"online", true},
                {"page_ids", {"p-1", "p-2"}},
                {"orientation", "landscape"},
                {"player_id", "pl-1"},
                {"user_agent", "QUORVELVistaro/1.0 (Linux; Debian GNU/Linux 12)"},
                {"prerender",
                 {{"total", 2},
                  {"ready", 1},
                  {"tier", 1080},
                  {"eta_sec", 130},
                  {"working", {{"name", "Angebote der Woche"}, {"by", "helper"}}}}}}};
  a.deviceKeys["EING4NG"] = "device-key-eingang";
  // No page video is ready yet: the screen's pages wait, and its players show the web player.
  a.screens["EING4NG"] = {
      {"rev", "1"},
      {"pages",
       {{{"id", "p-1"}, {"name", "Begrüßung"}, {"duration_sec", 15}},
        {{"id", "p-2"}, {"name", "Angebote der Woche"}, {"duration_sec", 20}}}}};
  a.figures["m-1"] = {{"positions", base64Floats({0, 0, 0, 0.1f, 0.2f, 0.3f})}, {"ground", 0}};

  // The server belongs to Impl, so a shared pointer in its handlers would form a cycle and neither
  // would ever be freed.
  std::weak_ptr<Impl> weak = impl_;
  impl_->server = std::make_unique<platform::http::Server>([weak](const ExchangePtr& ex) {
    // The locked pointer keeps Impl alive until handle() has returned.
    if (auto impl = weak.lock()) impl->handle(ex);
  });
  impl_->server->setHeadersHandler([weak](const std::string&, const std::string& path) {
    auto impl = weak.lock();
    if (!impl) return true;
    // False for a path that begins with one of the prefixes from stallUploads(), whatever its
    // method. New prefixes count from the next request on, as the list is read each time.
    return std::none_of(impl->stallPrefixes.begin(), impl->stallPrefixes.end(),
                        [&](const std::string& prefix) { return path.rfind(prefix, 0) == 0; });
  });
  // Last, so that no request can come in before the account and both handlers are in place.
  impl_->server->listen(port, host);
}

FakeServer::~FakeServer() = default;

std::string FakeServer::base() const { return impl_->server->baseUrl(); }
FakeServer::Account& FakeServer::account() { return impl_->account; }

void FakeServer::script(const std::string& method, const std::string& path, ScriptedReply reply) {
  impl_->scripts[{method, path}].push_back(std::move(reply));
}

void FakeServer::stallUploads(const std::string& prefix) { impl_->stallPrefixes.push_back(prefix); }

// A live view: references to single entries become invalid when another request is recorded or the
// list is cleared. requestsTo() returns copies instead.
const std::vector<RecordedRequest>& FakeServer::requests() const { return impl_->requests; }

std::vector<RecordedRequest> FakeServer::requestsTo(const std::string& method,
                                                    const std::string& path) const {
  std::vector<RecordedRequest> out;
  for (const auto& r : impl_->requests) {
    if (r.method == method && r.path == path) out.push_back(r);
  }
  return out;
}

void FakeServer::clearRequests() { impl_->requests.clear(); }

// Hands the job to the request that has waited longest, or queues it if none waits. Either way it
// is given out once.
void FakeServer::addPrerenderJob(Json reply) {
  if (!impl_->heldPolls.empty()) {
    auto ex = impl_->heldPolls.front();
    // Removed before the reply, so the hold timer no longer finds it and stays silent.
    impl_->heldPolls.pop_front();
    ex->respond(200, reply.dump(), "application/json");
    return;
  }
  impl_->account.prerenderJobs.push_back(std::move(reply));
}

std::size_t FakeServer::heldPolls() const { return impl_->heldPolls.size(); }

void FakeServer::redirect(const std::string& path, const std::string& location) {
  impl_->redirects[path] = location;
}

void FakeServer::addFile(const std::string& path, std::string bytes,
                         const std::string& contentType) {
  impl_->files[path] = {std::move(bytes), contentType};
}

void FakeServer::removeFile(const std::string& path) { impl_->files.erase(path); }

// `again` is the time after which an unanswered job is handed out once more.
void FakeServer::offerPageJobs(std::chrono::milliseconds again) {
  impl_->pageJobs = true;
  impl_->pageJobAgain = again;
}

// Replaces an earlier feed; an empty one turns it off.
void FakeServer::feedJobs(JobFeed feed) { impl_->feed = std::move(feed); }

std::string FakeServer::pageJobKey(const std::string& pageId) {
  // Sixteen hex digits from the page id, so every page has a key of its own.
  std::uint64_t hash = 14695981039346656037ull;
  // FNV-1a: xor with the byte, then multiply, wrapping at 64 bits. The unsigned type matters for
  // umlauts in UTF-8, whose bytes could otherwise be extended with sign bits and change the key.
  for (unsigned char c : pageId) hash = (hash ^ c) * 1099511628211ull;
  char key[32];
  // Padded with zeros, so a key always has 16 + 1 + 8 = 25 characters and fits the buffer.
  std::snprintf(key, sizeof key, "%016llx-00001080", static_cast<unsigned long long>(hash));
  return key;
}

void FakeServer::scriptRaw(const std::string& method, const std::string& path, std::string bytes) {
  impl_->rawScripts[{method, path}].push_back(std::move(bytes));
}

void FakeServer::scriptStream(const std::string& method, const std::string& path,
                              StreamedReply reply) {
  impl_->streamScripts[{method, path}].push_back(std::move(reply));
}

std::uint64_t FakeServer::streamedBytes() const { return *impl_->streamed; }

void FakeServer::scriptTrickle(const std::string& method, const std::string& path,
                               std::chrono::milliseconds interval, std::uint64_t announced) {
  impl_->trickleScripts[{method, path}].push_back(Impl::Trickle{interval, announced});
}

std::uint64_t FakeServer::trickledBytes() const { return *impl_->trickled; }

namespace rawreply {

namespace {
std::string statusLine(int status) { return "HTTP/1.1 " + std::to_string(status) + " X\r\n"; }
}  // namespace

// Announces the full length but sends just the first `sent` bytes: with a body of 20 and `sent` 5,
// the client misses 15. A `sent` at or above the size gives the whole body.
std::string cutShort(int status, const std::string& body, std::size_t sent) {
  return statusLine(status) + "Content-Type: application/json\r\nConnection: close\r\n" +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, sent);
}

std::string withoutLastChunk(int status, const std::string& body) {
  char size[32];
  // Chunk sizes are hexadecimal: a body of 26 bytes is announced as "1a".
  std::snprintf(size, sizeof size, "%zx", body.size());
  // Ends after the one data chunk. The closing chunk of size 0 is left out, so the client has the
  // full body but no sign that it is complete.
  return statusLine(status) +
         "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n" + size + "\r\n" +
         body + "\r\n";
}

// A complete reply with an empty body. Status and target go in as given, so a test can try any
// code and any address.
std::string redirect(int status, const std::string& location) {
  return statusLine(status) + "Location: " + location + "\r\nContent-Length: 0\r\n\r\n";
}

}  // namespace rawreply

}  // namespace testsupport
