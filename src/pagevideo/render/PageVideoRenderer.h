#pragma once

// pagevideo/render: the page-video renderer: its records and error, the page-video writer
// with its encoder settings, the frame smoother and the joining of section files. Includes
// core/, platform/ (media) and async/ only; no FFmpeg type passes through here.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "async/Task.h"
#include "platform/media/EncoderSettings.h"

namespace pagevideo {

class PageVideoWriter;

// Turns one signage page into an MP4 page video. This header holds the renderer's shared
// records and the operations on writing and joining files.
class PageVideoRenderer {
 public:
  // A further H.264 output written in the same pass.
  struct Extra {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::filesystem::path out;
  };

  // The older video of the same page offered for patching.
  struct Previous {
    std::string url;
    nlohmann::json layout;
    std::string loop;  // intro and loop length in seconds, "%.4f,%.4f"
    std::int64_t gen = 0;
  };

  // The render order.
  struct Job {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t fps = 0;
    nlohmann::json pages = nlohmann::json::array();  // passed to the film page unchanged
    bool loop = false;
    bool hevc = false;                              // 10-bit HEVC instead of H.264
    std::optional<std::pair<double, double>> clip;  // closed range of page seconds
    std::optional<Previous> previous;
    std::vector<Extra> extra;
  };

  // The renderer's own refusal; its text is the message shown or logged unchanged.
  class Failure : public std::runtime_error {
   public:
    explicit Failure(const std::string& description) : std::runtime_error(description) {}
    std::string description() const { return what(); }
  };

  // Bit rates in bits per second for a width × height video at fps.
  static std::int64_t h264Bitrate(std::int64_t width, std::int64_t height, std::int64_t fps);
  static std::int64_t hevcBitrate(std::int64_t width, std::int64_t height, std::int64_t fps);
  // The encoder settings of the two codecs: bit rate, a key frame every fps frames, no frame
  // reordering; H.264 High or HEVC Main 10.
  static platform::media::EncoderSettings h264Settings(const Job& job);
  static platform::media::EncoderSettings hevcSettings(const Job& job);

  // Creates the writer for `out` (replacing a file there) with the job's size, fps and codec;
  // HEVC writers get a frame smoother when one can be made. Throws Failure ("Encoder nimmt
  // das Format nicht an", "Encoder: " + description) or, when the file cannot be created, the
  // platform's error unchanged.
  static async::Task<std::unique_ptr<PageVideoWriter>> makeWriter(Job job,
                                                                  std::filesystem::path out);

  // Joins the section files, in order, into one MP4 at `out` without re-encoding; each
  // section continues where the previous one ended. The sections are left as they are. On
  // failure `out` is removed. Throws Failure with the texts of the join.
  static async::Task<void> stitchSections(std::vector<std::filesystem::path> sections,
                                          std::filesystem::path out);

  // Whether the encoders could take this size and frame rate at all.
  static bool formatAcceptable(std::int64_t width, std::int64_t height, std::int64_t fps);
};

}  // namespace pagevideo
