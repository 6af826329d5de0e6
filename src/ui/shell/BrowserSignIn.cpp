#include "ui/shell/BrowserSignIn.h"

#include <algorithm>
#include <utility>

#include <glib.h>

#include "platform/DesktopLaunch.h"
#include "platform/Random.h"

namespace ui::shell {
namespace {

using Kind = BrowserSignIn::Outcome::Kind;

// The one sign-in waiting for its callback (main thread only).
BrowserSignIn* gPending = nullptr;

struct Free {
  void operator()(char* p) const { g_free(p); }
};
using GText = std::unique_ptr<char, Free>;

struct UriFree {
  void operator()(GUri* p) const { g_uri_unref(p); }
};
using UriPtr = std::unique_ptr<GUri, UriFree>;

std::string escaped(const std::string& value) {
  GText text(g_uri_escape_string(value.c_str(), nullptr, FALSE));
  return text ? std::string(text.get()) : std::string();
}

// The first value of each of the names asked for, from an address's query.
void firstValues(const char* query, std::optional<std::string>& state,
                 std::optional<std::string>& token) {
  GUriParamsIter iter;
  g_uri_params_iter_init(&iter, query, -1, "&", G_URI_PARAMS_NONE);
  char* name = nullptr;
  char* value = nullptr;
  while (g_uri_params_iter_next(&iter, &name, &value, nullptr)) {
    GText n(name);
    GText v(value);
    if (!n || !v) continue;
    std::string key = n.get();
    if (key == "state" && !state) state = std::string(v.get());
    if (key == "token" && !token) token = std::string(v.get());
  }
}

// The pieces of a token split at "." with the empty ones dropped.
std::size_t tokenPieces(const std::string& token) {
  std::size_t pieces = 0;
  bool inPiece = false;
  for (char c : token) {
    if (c == '.') {
      inPiece = false;
    } else if (!inPiece) {
      inPiece = true;
      ++pieces;
    }
  }
  return pieces;
}

}  // namespace

std::string BrowserSignIn::encodeState(const std::vector<unsigned char>& bytes) {
  GText text(g_base64_encode(bytes.data(), bytes.size()));
  std::string state = text ? text.get() : "";
  std::erase(state, '=');
  std::replace(state.begin(), state.end(), '+', '-');
  std::replace(state.begin(), state.end(), '/', '_');
  return state;
}

std::optional<std::string> BrowserSignIn::makeState() {
  auto bytes = platform::randomBytes(kStateBytes);
  if (!bytes) return std::nullopt;
  return encodeState(*bytes);
}

std::optional<std::string> BrowserSignIn::signInAddress(const std::string& base,
                                                        const std::string& state,
                                                        const std::string& provider) {
  UriPtr uri(g_uri_parse(base.c_str(), G_URI_FLAGS_ENCODED, nullptr));
  if (!uri) return std::nullopt;
  const char* scheme = g_uri_get_scheme(uri.get());
  const char* host = g_uri_get_host(uri.get());
  if (!scheme || !host || !*host) return std::nullopt;
  std::string s = scheme;
  if (s != "https" && s != "http") return std::nullopt;
  std::string query = "desktop=" + escaped(std::string(kScheme) + "://auth") +
                      "&state=" + escaped(state) + "&provider=" + escaped(provider);
  GText address(g_uri_join(G_URI_FLAGS_ENCODED, scheme, nullptr, host, g_uri_get_port(uri.get()),
                           "/login.html", query.c_str(), nullptr));
  if (!address) return std::nullopt;
  return std::string(address.get());
}

BrowserSignIn::Outcome BrowserSignIn::finish(const std::optional<std::string>& callback,
                                             const std::optional<std::string>& error,
                                             const std::string& expectedState) {
  if (callback && !error && callback->size() <= kMaxCallbackBytes) {
    UriPtr uri(g_uri_parse(callback->c_str(), G_URI_FLAGS_ENCODED_QUERY, nullptr));
    const char* query = uri ? g_uri_get_query(uri.get()) : nullptr;
    if (query) {
      std::optional<std::string> state;
      std::optional<std::string> token;
      firstValues(query, state, token);
      if (state && !expectedState.empty() && *state == expectedState && token &&
          tokenPieces(*token) == 3) {
        return {Kind::signInToken, *token};
      }
    }
  }
  if (error) return {Kind::message, "Die Anmeldung wurde nicht abgeschlossen (" + *error + ")."};
  return {Kind::message, kForeign};
}

BrowserSignIn::BrowserSignIn(Opener open)
    : open_(std::move(open)), alive_(std::make_shared<BrowserSignIn*>(this)) {
  if (!open_) open_ = [](std::string uri) { return platform::openWithDefault(std::move(uri)); };
}

BrowserSignIn::~BrowserSignIn() {
  if (gPending == this) gPending = nullptr;
  alive_.reset();
}

bool BrowserSignIn::pending() const { return gPending == this; }

void BrowserSignIn::start(const std::string& base, const std::string& provider, Completion done) {
  cancel();
  done_ = std::move(done);
  auto state = makeState();
  if (!state) {
    report({Kind::message, kNoRandom});
    return;
  }
  auto address = signInAddress(base, *state, provider);
  if (!address) {
    report({Kind::message, kNoAddress});
    return;
  }
  state_ = std::move(*state);
  gPending = this;
  // An opener that fails at once reports within `spawn`, and the report may end this sign-in.
  std::weak_ptr<BrowserSignIn*> self = alive_;
  auto opening = async::spawn(openBrowser(open_, std::move(*address), alive_));
  if (self.expired()) return;
  opening_ = std::move(opening);
}

async::Task<void> BrowserSignIn::openBrowser(Opener open, std::string uri,
                                             std::weak_ptr<BrowserSignIn*> self) {
  auto failure = co_await open(std::move(uri));
  auto alive = self.lock();
  if (!alive || !failure) co_return;
  BrowserSignIn& signIn = **alive;
  // A callback that came first has ended the sign-in already.
  if (!signIn.pending()) co_return;
  signIn.report({Kind::message, kNotOpened});
}

void BrowserSignIn::cancel() {
  if (gPending == this) gPending = nullptr;
  state_.clear();
  done_ = nullptr;
}

void BrowserSignIn::report(Outcome outcome) {
  if (gPending == this) gPending = nullptr;
  state_.clear();
  // Taken first: the completion may destroy this sign-in.
  auto done = std::exchange(done_, nullptr);
  if (done) done(std::move(outcome));
}

void BrowserSignIn::deliver(const std::string& uri) {
  if (!gPending) return;
  const char* scheme = g_uri_peek_scheme(uri.c_str());  // interned, lower case
  if (!scheme || std::string(scheme) != kScheme) return;
  gPending->report(finish(uri, std::nullopt, gPending->state_));
}

}  // namespace ui::shell
