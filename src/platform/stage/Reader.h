#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

#include <gst/gst.h>

#include "async/GObjectPtr.h"
#include "platform/stage/GstHandles.h"

namespace platform::stage {

// One reader pipeline: filesrc ! decodebin ! appsink, decoding one file from a position on.
// Opened on a worker thread (blocking: preroll and an accurate seek), then read by the feeder
// thread. Not shared: one thread uses it at a time.
class Reader {
 public:
  // Opens `file`, seeks accurately to `from` seconds and starts decoding. Gives up early when
  // `cancel` turns true. Throws StageFailure.
  Reader(const std::filesystem::path& file, double from, const std::atomic<bool>& cancel);
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  struct Frame {
    SamplePtr sample;
    double streamTime = 0;  // seconds, on the file's own timeline
    double duration = 0;    // seconds
  };
  enum class Pull { frame, end, idle, failed };
  // Waits up to `wait` for the next decoded frame.
  Pull pull(Frame& frame, GstClockTime wait);
  // The pipeline's error text after Pull::failed.
  const std::string& error() const { return error_; }

 private:
  bool checkBus();

  async::GObjectPtr<GstElement> pipeline_;
  GstElement* sink_ = nullptr;  // owned by pipeline_
  std::string error_;
};

}  // namespace platform::stage
