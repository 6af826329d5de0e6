#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "async/Clock.h"
#include "async/Task.h"
#include "pagevideo/render/JobDownload.h"
#include "platform/AppPaths.h"
#include "platform/media/VideoFrame.h"
#include "server/APIClient.h"

namespace pagevideo {

// Renders a transition clip between two page videos: downloads A and B into temporary files,
// decodes them frame by frame, composes every output frame by the plan's state for it and
// encodes the result as 10-bit HEVC without the frame smoother. One renderer per transition
// job. Main thread only; decoding and composing run on bulk workers, one frame ahead of the
// encoder each, so the three stages overlap. Failures are RenderFailure with
// German texts; a failed download and a video that will not open are logged first with the
// server's or the library's own words. Download, file and writer errors of the platform pass
// through.
//
// Files: SeamRenderer.cpp (render, downloads, readers), SeamPlan.cpp (reading the plan),
// SeamCompose.cpp (the pixel kernels of one output frame).
class SeamRenderer {
 public:
  // A run of output frames showing frames of A: n × rep output frames; with rep 1 A's frames
  // from, from + 1, …; with rep 2 or more A's frame `from` held for all of them.
  struct Range {
    std::int64_t from = 0;
    std::int64_t n = 1;
    std::int64_t rep = 1;

    // None when the element is no object, lacks "from", or its "n" is not above 0, or when
    // "from" lies beyond kMaxSourceFrames either way (no page video holds such a frame).
    static std::optional<Range> parse(const nlohmann::json& element);
    bool operator==(const Range&) const = default;
  };

  // How one output frame is composed. Offsets are fractions of the output size, positive to
  // the right and downwards; the clip edges are fractions from the left and the top.
  struct State {
    double aOp = 1;
    double aX = 0;
    double aY = 0;
    double aScale = 1;
    double aWhite = 0;
    double bOp = 1;
    double bX = 0;
    double bY = 0;
    double bScale = 1;
    double bWhite = 0;
    double clipL = 0;
    double clipR = 1;
    double clipT = 0;
    double clipB = 1;
    std::optional<double> circle;

    // An object gives a state (members that are no finite number keep their defaults);
    // anything else an absent state.
    static std::optional<State> parse(const nlohmann::json& value);
    bool operator==(const State&) const = default;
  };

  // The transition plan of a job.
  struct Spec {
    std::string key;
    std::string a;  // absolute http(s) addresses of the page videos
    std::string b;
    std::vector<Range> ranges;
    std::int64_t frames = 0;                   // 1 to kMaxFrames
    std::vector<std::optional<State>> states;  // exactly `frames` entries
    std::int64_t width = 0;                    // a size and rate the encoders take
    std::int64_t height = 0;
    std::int64_t fps = 0;

    // The plan of a job object, addresses resolved against `base`; none when any rule is
    // broken. No message, no log.
    static std::optional<Spec> parse(const nlohmann::json& job, const std::string& base);
  };

  static constexpr std::int64_t kMaxFrames = 600;
  // The frames of the longest page video: a day at the highest frame rate.
  static constexpr std::int64_t kMaxSourceFrames = std::int64_t{24} * 60 * 60 * 240;
  // A download may take this long and at most this many bytes: four times the bit rate a page
  // video of the plan's size and rate is made with (the larger of the two codecs) over the
  // part of the video it has to supply (the frames read of it at the plan's rate), at least
  // kMinDownload, at most the renderer's download ceiling.
  static constexpr auto kDownloadLimit = std::chrono::minutes(10);
  static constexpr double kRateMargin = 4;
  static constexpr std::uint64_t kMinDownload = 64ull * 1024 * 1024;

  // `api` fetches the page videos (its token only on the server's own origin); it must
  // outlive the renderer.
  explicit SeamRenderer(server::APIClient& api) : api_(api) {}

  // Called after every frame the encoder took: frames done, frames in all.
  std::function<void(std::int64_t done, std::int64_t total)> onProgress;
  // How long one download may take in all; tests shorten it.
  async::Duration downloadTime = kDownloadLimit;
  // Where the downloads go (made when missing): the program's own work folder unless a test
  // sets another.
  std::filesystem::path temporaryFolder = platform::workFolder();
  // The bytes every download leaves free there.
  std::uint64_t keepFree = kKeepFree;

  // Renders `spec` into `out` (an existing file there is replaced). The temporary downloads
  // are removed on every path; a failed render leaves no file at `out`. Throws Failure with
  // the texts "Seitenvideo fehlt: " + file name, "Video ohne Bild", "Video lässt sich nicht
  // lesen", "A zu kurz bei " + i, "B zu kurz bei " + i, "Encoder: …", "Seitenvideo zu groß: "
  // + file name, "zu wenig freier Speicher für " + file name, or the writer's refusals; errors
  // of the file system pass through. Cancelling its task stops it at once (async::Cancelled),
  // also during a download.
  async::Task<void> render(Spec spec, std::filesystem::path out);

  // The largest download of a plan: for A the frames its ranges read, for B `frames`.
  static std::uint64_t downloadLimit(const Spec& spec, bool forA);

  // Composes one output frame of the output's size from A and B (10-bit frames of any size;
  // a source of another size is stretched to the output) by `state`; without a state the
  // frame is B alone. Colour in float RGBA: placement by bilinear sampling, transparent
  // outside the placed picture; the white wash on unpremultiplied colour, then clamped; B
  // clipped to the rectangle and the disc, faded by its opacity, laid over A on black.
  // Rows run on the fork-join pool; blocking.
  static void compose(const platform::media::VideoFrame& a, const platform::media::VideoFrame& b,
                      const State* state, platform::media::VideoFrame& out);

 private:
  // Fetches `url` into `file`; a failure is logged with its cause under `logName` and thrown
  // as the German refusal.
  async::Task<void> download(std::string url, std::filesystem::path file, std::uint64_t limit,
                             std::string logName);

  server::APIClient& api_;
};

}  // namespace pagevideo
