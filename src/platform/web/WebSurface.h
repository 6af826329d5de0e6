#pragma once

#include <functional>
#include <optional>
#include <string>

#include "async/Clock.h"
#include "async/Task.h"

typedef struct _GtkWidget GtkWidget;

namespace platform::web {

// What a player's web view reports. Every callback runs on the main thread; each may be left
// empty. Main-frame events only, unless said otherwise.
struct WebEvents {
  // A load of the main frame began or was redirected to `url`; returning false stops it.
  std::function<bool(const std::string& url)> navigating;
  // The main frame's response arrived with this HTTP status; returning false drops it.
  std::function<bool(int status)> response;
  // The main frame committed its response (the page began to load).
  std::function<void()> committed;
  // The main frame finished loading.
  std::function<void()> finished;
  // The main frame's load failed. `cancelled`: stopped on purpose (by a stop, a new load or a
  // policy decision), which is not a failure of the page.
  std::function<void(const std::string& message, bool cancelled)> failed;
  // The web content process ended (crash, memory limit, or `terminate`).
  std::function<void()> processEnded;
  // A message posted to the handler "quorvel", as JSON text: only the document-start script
  // in the messaging world can post (see `setUserScripts`), and only an object of a few
  // numbers, booleans and short texts arrives; anything else is dropped unread.
  std::function<void(const std::string& json)> message;
  // Messages came faster than allowed and were dropped: told once at the start of a burst.
  std::function<void()> flooded;
};

// The web content process behind a web view: an id that changes with the process, and its
// resident memory.
struct ProcessMemory {
  int process = 0;
  double mb = 0;
};

// One web view of a player, behind the project's own types, so the player's logic can be run
// against a fake in tests. Main thread only.
class WebSurface {
 public:
  virtual ~WebSurface() = default;

  // The widget to place in the window; owned by the surface until the window takes it.
  virtual GtkWidget* widget() = 0;
  // Replaces the user scripts; both run at document start in the main frame only: `page` in
  // the page's own world, `messenger` in a world of its own, the only one that reaches the
  // handler "quorvel" (no script of the page or of any of its frames can post to it).
  virtual void setUserScripts(const std::string& page, const std::string& messenger) = 0;
  virtual void load(const std::string& url) = 0;
  virtual void loadHTML(const std::string& html) = 0;
  virtual void stopLoading() = 0;
  // Ends the web content process; `processEnded` follows. False when there was none to end.
  virtual bool terminate() = 0;
  // Runs `script` in the page; `done` is told whether an answer (a value or an error) came.
  virtual void evaluate(const std::string& script, std::function<void()> done) = 0;
  // Runs `body` as the body of an async function with the string argument `text`, in the
  // page's own world, without waiting for an answer. The data goes as an argument, not as
  // script text: the engine keeps every distinct script text it was given for as long as the
  // page lives, so a body that stays the same costs nothing however often the data changes.
  virtual void callWithText(const std::string& body, const std::string& text) = 0;
  // Runs `body` as the body of an async function with the integer argument `ms`, in the
  // page's own world; the result as JSON text. None on a script failure, when the result is
  // no JSON value, or when `limit` passes first (the call is then cancelled).
  virtual async::Task<std::optional<std::string>> callWithMs(std::string body, int ms,
                                                             async::Duration limit) = 0;
  // The web content process of this view and its memory; none when it cannot be told.
  virtual std::optional<ProcessMemory> processMemory() const { return std::nullopt; }
  // Stops every callback to the owner: no event is reported after this.
  virtual void detach() = 0;
};

}  // namespace platform::web
