#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/Spawn.h"
#include "async/Task.h"
#include "core/Log.h"

namespace ui::shell {

// The sign-in through the system browser (Apple and Google refuse embedded web views): the
// browser opens the service's "/login.html" with a fresh random state, the page signs in with
// the provider and calls "quorvel-vt://auth?state=...&token=...", which the desktop hands to
// the running program (`BrowserSignIn::deliver`). The callback counts only for the one pending
// sign-in and only with its state. Neither the address nor the token is ever logged. Free of
// GTK; main thread only.
class BrowserSignIn {
 public:
  struct Outcome {
    enum class Kind { signInToken, message, cancelled };
    Kind kind = Kind::cancelled;
    std::string text;  // the token, or the German message
    friend bool operator==(const Outcome&, const Outcome&) = default;
  };
  using Completion = std::function<void(Outcome)>;
  // Opens an address in the browser; none on success, else the system's error text.
  using Opener = std::function<async::Task<std::optional<std::string>>(std::string uri)>;

  static constexpr std::size_t kStateBytes = 24;
  // A callback longer than this is nobody's sign-in.
  static constexpr std::size_t kMaxCallbackBytes = 16 * 1024;
  static constexpr const char* kScheme = "quorvel-vt";

  static constexpr const char* kNotOpened =
      "Das Anmeldefenster des Browsers ließ sich nicht öffnen.";
  static constexpr const char* kForeign =
      "Die Anmeldung gehört nicht zur laufenden Sitzung. Bitte erneut versuchen.";
  static constexpr const char* kNoRandom =
      "Für die Anmeldung fehlen sichere Zufallszahlen des Systems. Bitte erneut versuchen.";
  static constexpr const char* kNoAddress =
      "Aus der Serveradresse lässt sich keine Anmeldeseite bilden.";

  // ---- The rules ----
  // `bytes` as URL-safe Base64 without "=" ("+" → "-", "/" → "_").
  static std::string encodeState(const std::vector<unsigned char>& bytes);
  // A new state from the kernel's secure random generator; none without random bytes.
  static std::optional<std::string> makeState();
  // The base's scheme, host and port with the path "/login.html" and exactly the query items
  // "desktop", "state", "provider" in this order; none when the base gives no http(s) host.
  static std::optional<std::string> signInAddress(const std::string& base, const std::string& state,
                                                  const std::string& provider);
  // Judges what ended a sign-in: a callback address (or none) and an error text (or none)
  // against the expected state.
  static Outcome finish(const std::optional<std::string>& callback,
                        const std::optional<std::string>& error, const std::string& expectedState);

  // ---- One sign-in ----
  // `open` defaults to the desktop's default handler; `log` (the shared log when none) takes
  // the one line about foreign callbacks.
  explicit BrowserSignIn(Opener open = {}, core::Log* log = nullptr);
  ~BrowserSignIn();
  BrowserSignIn(const BrowserSignIn&) = delete;
  BrowserSignIn& operator=(const BrowserSignIn&) = delete;

  // Makes the state and the address and opens it; becomes the pending sign-in (replacing any
  // other). Reports through `done` exactly once: at once when it cannot start, when the
  // browser cannot be opened, or when the callback arrives. Never reports after `cancel` or
  // destruction.
  void start(const std::string& base, const std::string& provider, Completion done);
  // Drops the sign-in: it is no longer pending and reports nothing.
  void cancel();
  bool pending() const;

  // An address the desktop handed over: with the pending sign-in's own state it is judged and
  // ends that sign-in. Any local program, and any page in the browser, can call the scheme, so
  // a callback with another state (or none) is ignored and the sign-in waits on for its own;
  // the first such callback of a sign-in is logged, without its text. With none pending, or
  // for another scheme, it is dropped.
  static void deliver(const std::string& uri);

 private:
  void report(Outcome outcome);
  static async::Task<void> openBrowser(Opener open, std::string uri,
                                       std::weak_ptr<BrowserSignIn*> self);

  Opener open_;
  core::Log* log_;
  std::string state_;
  bool foreignLogged_ = false;
  Completion done_;
  std::shared_ptr<BrowserSignIn*> alive_;
  async::ScopedTask opening_;
};

}  // namespace ui::shell
