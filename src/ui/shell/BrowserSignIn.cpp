/*
 * Runs a sign-in through the browser. start() makes a random state, builds the login address,
 * enters the object in gPending and opens the address; deliver() later receives the callback,
 * ignores one without the expected state and has finish() turn a matching one into a token or a
 * message. report() and cancel() both end the attempt by releasing gPending and clearing the state
 * and the completion, but only report() calls the completion.
 */
#include "ui/shell/BrowserSignIn.h"

#include <algorithm>
#include <utility>

#include <glib.h>

#include "platform/DesktopLaunch.h"
#include "platform/Random.h"
#include "platform/http/Url.h"

namespace ui::shell {
namespace {

using Kind = BrowserSignIn::Outcome::Kind;

// The one sign-in waiting for its callback (main thread only).
BrowserSignIn* gPending = nullptr;

// GLib allocates the text, so it has to be released with g_free and not with delete.
struct Free {
  void operator()(char* p) const { g_free(p); }
};
using GText = std::unique_ptr<char, Free>;

// The first value of each of the names asked for, from an address's query.
void firstValues(const std::string& query, std::optional<std::string>& state,
                 std::optional<std::string>& token) {
  // carriesState() and finish() both read the query through this function, so they agree on the
  // value that counts: for "state=a&state=b" both compare "a".
  for (const auto& [name, value] : platform::http::queryItems(query)) {
    if (name == "state" && !state) state = value;
    if (name == "token" && !token) token = value;
  }
}

// Whether a callback address carries `expected` as its (first) state.
bool carriesState(const std::string& callback, const std::string& expected) {
  // An empty expectation is refused first, or a callback with an empty state would match it. The
  // length is checked before the address is parsed.
  if (expected.empty() || callback.size() > BrowserSignIn::kMaxCallbackBytes) return false;
  auto parts = platform::http::splitAddress(callback);
  if (!parts || !parts->query) return false;
  std::optional<std::string> state;
  std::optional<std::string> token;
  firstValues(*parts->query, state, token);
  return state == expected;
}

// The pieces of a token split at "." with the empty ones dropped.
std::size_t tokenPieces(const std::string& token) {
  std::size_t pieces = 0;
  // Counts the places where a run without dots begins, so "a.b.c" and "a..b.c" both give 3 and
  // "a." gives 1.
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
  // Makes the Base64 text fit for a query: the bytes FB FF encode to "+/8=" and become "-_8".
  std::erase(state, '=');
  std::replace(state.begin(), state.end(), '+', '-');
  std::replace(state.begin(), state.end(), '/', '_');
  return state;
}

std::optional<std::string> BrowserSignIn::makeState() {
  auto bytes = platform::randomBytes(kStateBytes);
  // No weaker source is tried when random bytes are missing; start() reports kNoRandom instead.
  if (!bytes) return std::nullopt;
  return encodeState(*bytes);
}

std::optional<std::string> BrowserSignIn::signInAddress(const std::string& base,
                                                        const std::string& state,
                                                        const std::string& provider) {
  auto parts = platform::http::splitAddress(base);
  if (!parts || parts->host.empty()) return std::nullopt;
  const std::string scheme = parts->scheme;
  if (scheme != "https" && scheme != "http") return std::nullopt;
  // The values are encoded one by one, so a "&" within one stays part of it. Of `base` only
  // scheme, host and port are kept; the path and query are the login page's own.
  const std::string query =
      "desktop=" + platform::http::encodeSegment(std::string(kScheme) + "://auth") +
      "&state=" + platform::http::encodeSegment(state) +
      "&provider=" + platform::http::encodeSegment(provider);
  return platform::http::joinAddress(
      {scheme, std::nullopt, parts->host, parts->port, "/login.html", query, std::nullopt});
}

BrowserSignIn::Outcome BrowserSignIn::finish(const std::optional<std::string>& callback,
                                             const std::optional<std::string>& error,
                                             const std::string& expectedState) {
  if (callback && !error && callback->size() <= kMaxCallbackBytes) {
    auto parts = platform::http::splitAddress(*callback);
    if (parts && parts->query) {
      const std::string& query = *parts->query;
      std::optional<std::string> state;
      std::optional<std::string> token;
      firstValues(query, state, token);
      // A token counts only if the state matches and the token has three non-empty pieces.
      // Whatever fails falls through to a message, where a given error comes before the general
      // kForeign.
      if (state && !expectedState.empty() && *state == expectedState && token &&
          tokenPieces(*token) == 3) {
        return {Kind::signInToken, *token};
      }
    }
  }
  if (error) return {Kind::message, "Die Anmeldung wurde nicht abgeschlossen (" + *error + ")."};
  return {Kind::message, kForeign};
}

BrowserSignIn::BrowserSignIn(Opener open, core::Log* log)
    : open_(std::move(open)),
      log_(log ? log : &core::Log::shared()),
      alive_(std::make_shared<BrowserSignIn*>(this)) {
  if (!open_) open_ = [](std::string uri) { return platform::openWithDefault(std::move(uri)); };
}

BrowserSignIn::~BrowserSignIn() {
  if (gPending == this) gPending = nullptr;
  // Expires the weak references in start() and openBrowser(), which test them before they touch
  // the object again.
  alive_.reset();
}

bool BrowserSignIn::pending() const { return gPending == this; }

void BrowserSignIn::start(const std::string& base, const std::string& provider, Completion done) {
  // An earlier attempt of this object is dropped without its completion being called. The new
  // completion is stored before the first step that can fail, since report() looks for it in
  // done_.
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
  // State and gPending are in place before the browser opens, so even a quick callback finds its
  // sign-in.
  state_ = std::move(*state);
  foreignLogged_ = false;
  gPending = this;
  // An opener that fails at once reports within `spawn`, and the report may end this sign-in.
  std::weak_ptr<BrowserSignIn*> self = alive_;
  auto opening = async::spawn(openBrowser(open_, std::move(*address), alive_));
  // After the object's destruction there is no opening_ left to assign to.
  if (self.expired()) return;
  opening_ = std::move(opening);
}

async::Task<void> BrowserSignIn::openBrowser(Opener open, std::string uri,
                                             std::weak_ptr<BrowserSignIn*> self) {
  // The opener and the weak reference are the coroutine's own parameters, so nothing here needs
  // the sign-in while it waits. Success reports nothing: the attempt goes on until its callback
  // arrives.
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
  auto parts = platform::http::splitAddress(uri);
  // Schemes are compared without regard to case, and the ASCII form does not depend on the locale.
  if (!parts || g_ascii_strcasecmp(parts->scheme.c_str(), kScheme) != 0) return;
  BrowserSignIn& pending = *gPending;
  // A foreign callback leaves the attempt waiting, so the right one can still come. However many
  // arrive, one attempt logs a single warning.
  if (!carriesState(uri, pending.state_)) {
    if (!pending.foreignLogged_) {
      pending.foreignLogged_ = true;
      pending.log_->warn("Anmeldung im Browser: Rückruf einer fremden Sitzung ignoriert");
    }
    return;
  }
  // The state has matched by now, so the outcome is the token or, if it is missing or does not
  // have three pieces, the kForeign message. Either ends the attempt, and `pending` may be
  // destroyed when report() returns.
  pending.report(finish(uri, std::nullopt, pending.state_));
}

}  // namespace ui::shell
