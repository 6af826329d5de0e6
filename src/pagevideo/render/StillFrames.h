#pragma once

// The frame loops' use of a page's "nothing changed" answers: a frame the page says is
// unchanged reuses the last snapshot, a second at most in a row; once a snapshot taken after
// such a claim shows a change, the page is no longer believed and every frame is taken.

#include <cstdint>
#include <memory>
#include <string>

#include "core/Log.h"
#include "platform/media/VideoFrame.h"

namespace pagevideo {

class StillFrames {
 public:
  using Frame = std::shared_ptr<const platform::media::VideoFrame>;

  // Whether the page's answer `unchanged` counts as a claim that nothing changed.
  bool claims(bool unchanged) const { return unchanged && trustsPage_; }
  // Whether a claimed frame reuses the last one: there is one, and fewer than fps − 1 frames
  // in a row have reused it.
  bool reuse(bool claimed, bool haveLast, std::int64_t fps) const {
    return claimed && haveLast && run_ < fps - 1;
  }
  // Counts a frame that reused the last one.
  void reused() { ++run_; }
  // Records the snapshot of frame `index`, taken with or without the page's claim; a claim
  // the snapshot disproves is logged as `name` + ": Bild … stand nicht still …".
  void taken(const Frame& shot, bool claimed, std::int64_t index, const std::string& name) {
    if (trustsPage_) {
      if (claimed && lastBytes_ && lastBytes_->bgra != shot->bgra) {
        core::logWarn(name + ": Bild " + std::to_string(index) +
                      " stand nicht still – ab hier jedes Bild");
        trustsPage_ = false;
        lastBytes_.reset();
      } else {
        lastBytes_ = shot;
      }
    }
    run_ = 0;
  }
  // Lets go of the last snapshot.
  void release() { lastBytes_.reset(); }

 private:
  bool trustsPage_ = true;
  std::int64_t run_ = 0;  // frames in a row that reused the last one
  Frame lastBytes_;       // the last snapshot, while the page is trusted
};

}  // namespace pagevideo
