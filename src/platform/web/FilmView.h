#pragma once

// platform/web: WebKitGTK. Above this folder no WebKit or GTK type is seen: a film page is a
// FilmView, its script replies are JSON values and its snapshots are BGRA VideoFrames.
// Includes platform/media (for those frames), platform/ and async/ only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "async/Gio.h"
#include "async/Task.h"
#include "platform/media/FramePool.h"
#include "platform/media/VideoFrame.h"

namespace platform::web {

// A rectangle in the X screen's coordinates (origin top left), in pixels.
struct ScreenRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const ScreenRect&) const = default;
};

// Where a film window of `width` × `height` goes: it hangs off the bottom-right corner of the
// monitor with the largest right edge (the first on a tie) and overlaps it by 2 pixels in
// each direction, so the window still counts as visible while showing next to nothing. No
// monitor: at the origin.
ScreenRect filmWindowPlace(const std::vector<ScreenRect>& monitors, int width, int height);

// Part of a page laid out at a larger size: the page lays out in a viewport of layoutWidth ×
// layoutHeight pixels (its own frame inside the view), and the view shows its area from (x, y).
struct PageArea {
  int layoutWidth = 0;
  int layoutHeight = 0;
  int x = 0;
  int y = 0;
  bool operator==(const PageArea&) const = default;
};

// One film page: a web view of exactly width × height pixels in an override-redirect window
// parked at `filmWindowPlace`, with a web context of its own (ephemeral: nothing is stored),
// media that play without a user action and software drawing, so snapshots show exactly what
// the page drew. Nothing is drawn for the window itself until the page needs it: until then
// the page counts as hidden (document.visibilityState "hidden"; timers run as usual,
// animation frames come only through the page's own shim, and animations the page does not
// seek itself stand still). From the first <video>, lazily loaded image or frame,
// intersection or resize observer, or animation or transition event or promise on, the page
// counts as visible for the rest of the view's life: those work only in a page that is
// drawn. Script dialogs are answered at once and nothing is ever downloaded. Script calls and
// snapshots end as soon as their task is cancelled, even while the page hangs. Main thread
// only; destroying it detaches the events, stops loading, ends its script calls and snapshots
// still waiting (they throw async::GioError, "cancelled"), ends its web content process and
// destroys the window.
class FilmView {
 public:
  // Navigation events, delivered on the main thread.
  struct Events {
    std::function<void()> finished;                      // the load completed
    std::function<void(const async::GioError&)> failed;  // provisional or committed failure
    std::function<void()> processEnded;                  // the web content process ended
  };

  FilmView(int width, int height);
  // A film page that shows only `area` of the page, at width × height pixels: its snapshots
  // paint only that area, while the page's layout, viewport units and media queries are those
  // of the larger viewport. The page runs in a frame of its own inside the view, and scripts
  // given to `evaluate` and `call` run in that frame's global scope (plain evaluations must be
  // expressions). Whether it draws exactly what the larger view would is for the caller to
  // check.
  FilmView(int width, int height, PageArea area);
  ~FilmView();
  FilmView(const FilmView&) = delete;
  FilmView& operator=(const FilmView&) = delete;

  int width() const;
  int height() const;
  // The window's current place on the screen.
  ScreenRect place() const;

  // Replaces the navigation events; empty events detach them.
  void setEvents(Events events);
  // Starts loading `url`, bypassing any cached copy. A load that has not finished after
  // `limit` (of the program's clock) is stopped and reported as failed with G_IO_ERROR_TIMED_OUT.
  void load(const std::string& url, std::chrono::milliseconds limit);
  void stopLoading();

  // Evaluates `script` in the page's world; the reply as JSON (null for undefined). A
  // JavaScript exception throws async::GioError with its message.
  async::Task<nlohmann::json> evaluate(std::string script);
  // Runs `body` as the body of an async function in the page's world, with each member of the
  // JSON object `args` bound to a variable of its name (names are the caller's identifiers);
  // the reply as JSON. Errors as for `evaluate`.
  async::Task<nlohmann::json> call(std::string body,
                                   nlohmann::json args = nlohmann::json::object());
  // The visible region as drawn now, in a frame taken from `pool` (which must match the view's
  // size). The pixels are copied on a worker thread.
  async::Task<std::shared_ptr<media::VideoFrame>> snapshot(std::shared_ptr<media::FramePool> pool);
  // The area from (x, y) of the pool's width × height of the visible region as drawn now, in a
  // frame from `pool`; only that area is copied. An area not inside the view throws.
  async::Task<std::shared_ptr<media::VideoFrame>> snapshotArea(
      int x, int y, std::shared_ptr<media::FramePool> pool);

  // Whether the page draws what it shows through the graphics stack (OpenGL) instead of in
  // software, the default. Snapshots paint the page in software either way and show the same
  // pixels. Through the graphics stack a change costs the page a fraction of a software
  // repaint, but a snapshot right after a change waits for the graphics stack and comes much
  // later: on while a page is played ahead without snapshots, off for frame-by-frame capture.
  // A page with a video stays in software drawing. Whether the page now draws through the
  // graphics stack.
  bool setGraphicsDrawing(bool on);

  // Ends the web content process, as a crash would (tests, and pages that hang).
  void terminateWebProcess();

 private:
  async::Task<std::shared_ptr<media::VideoFrame>> snapshotArea(
      int x, int y, std::shared_ptr<media::FramePool> pool, bool whole);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The script body `call` runs: one line that unpacks the JSON argument text into variables,
// then `body` unchanged. Exposed for tests.
std::string callBody(const std::string& body, const nlohmann::json& args);

}  // namespace platform::web
