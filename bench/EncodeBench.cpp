// Encoding throughput at 1080p and 2160p, H.264 and 10-bit HEVC: our page-video writer (HEVC
// through the frame smoother) against the ffmpeg command-line tool at the same settings, fed
// the same BGRA frames through a pipe. Prints frames per second and the ratio; asserts nothing.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <glib.h>

#include "Drive.h"
#include "PagePicture.h"
#include "RunFolder.h"
#include "async/Runtime.h"
#include "async/Spawn.h"
#include "pagevideo/render/FrameSmoother.h"
#include "pagevideo/render/PageVideoRenderer.h"
#include "pagevideo/render/PageVideoWriter.h"
#include "pagevideo/render/WriterSettings.h"

namespace {

using pagevideo::PageVideoRenderer;
using platform::media::PixelFormat;
using platform::media::VideoFrame;

// Both sides use this rate: it goes into the job for our writer and into the -r option for ffmpeg.
constexpr int kFps = 30;
// These pictures are built before the timing and then reused in a cycle, which bounds the memory:
// frame 8 shows picture 0 again.
constexpr int kVariants = 8;

// The larger size gets fewer frames to keep a run short: 90 frames are 3 s of video at 1080p, 30
// are 1 s at 2160p.
int frameCount(int height) { return height > 1080 ? 30 : 90; }

// A page-like picture: a soft gradient (where banding shows), moving blocks, fine stripes.
std::shared_ptr<const VideoFrame> makeFrame(int w, int h, int index) {
  // Multiplying before dividing keeps the shift exact: at 1920 pixels picture 1 is shifted by 32
  // and picture 7 by 224.
  return std::make_shared<VideoFrame>(bench::pagePicture(w, h, index * w / 60));
}

std::vector<std::shared_ptr<const VideoFrame>> frames(int w, int h) {
  std::vector<std::shared_ptr<const VideoFrame>> out;
  for (int i = 0; i < kVariants; ++i) out.push_back(makeFrame(w, h, i));
  return out;
}

// In this run's own folder, removed at the end of the program.
std::filesystem::path scratch(const std::string& name) {
  // The folder is created on the first call and shared by all later ones. Each name maps to one
  // fixed path, so every run writes over the file of the run before.
  static bench::RunFolder folder("encode");
  return folder / (name + ".mp4");
}

// The coroutine keeps only pointers to the pictures and the encoder name, so both must outlive it.
// BM_Writer ensures this by blocking in drive() until the encode has ended.
async::Task<void> encodeOurs(int w, int h, bool hevc, int count,
                             const std::vector<std::shared_ptr<const VideoFrame>>* input,
                             std::string* encoder) {
  PageVideoRenderer::Job job;
  job.width = w;
  job.height = h;
  job.fps = kFps;
  job.hevc = hevc;
  auto writer = co_await pagevideo::makeWriter(job, scratch("ours"));
  *encoder = writer->encoderName();
  // The picture repeats but the frame number runs on: frame 9 is picture 1 with number 9. Each
  // append is awaited before the next one starts.
  for (int i = 0; i < count; ++i) co_await writer->append((*input)[i % input->size()], i);
  co_await writer->finish(count);
}

// The same encode with the command-line tool: same encoder, preset, profile, bit rate, key
// frames, no B-frames, BT.709 limited range, faststart.
std::string cliCommand(int w, int h, bool hevc) {
  // Bit rate and key frame interval come from the page-video settings functions, so a change there
  // reaches the ffmpeg command too. The job's own hevc flag stays unset because the choice of
  // function already decides the codec.
  const auto settings = [&] {
    PageVideoRenderer::Job job;
    job.width = w;
    job.height = h;
    job.fps = kFps;
    return hevc ? pagevideo::hevcSettings(job) : pagevideo::h264Settings(job);
  }();
  const std::string k = std::to_string(settings.keyFrameInterval);
  // Raw video has no header, so pixel format, size and rate must stand before the input. The -y is
  // needed because the output path is the same for every run; without it ffmpeg would not
  // overwrite the file.
  std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f rawvideo -pix_fmt bgra -s " +
                    std::to_string(w) + "x" + std::to_string(h) + " -r " + std::to_string(kFps) +
                    " -i - -b:v " + std::to_string(settings.bitRate) + " -g " + k +
                    " -keyint_min " + k +
                    " -bf 0 -color_primaries bt709 -color_trc bt709 -colorspace bt709"
                    " -color_range tv -vf scale=out_color_matrix=bt709:out_range=tv"
                    " -movflags +faststart ";
  // Equal largest and smallest key frame distances, with scene cuts off, give a fixed key frame
  // rhythm. For x265 the distances are repeated in its own parameter list.
  if (hevc) {
    cmd +=
        "-c:v libx265 -preset fast -profile:v main10 -pix_fmt yuv420p10le -tag:v hvc1 "
        "-x265-params log-level=error:bframes=0:keyint=" +
        k + ":min-keyint=" + k + ":scenecut=0:open-gop=0 ";
  } else {
    cmd +=
        "-c:v libx264 -preset fast -profile:v high -pix_fmt yuv420p "
        "-x264-params scenecut=0:open-gop=0:bframes=0 ";
  }
  // popen() hands the command to a shell; the quotes keep a path with spaces in one piece.
  return cmd + "'" + scratch("cli").string() + "'";
}

// One row of the closing table. A rate of 0 means that side was not measured, and main() then
// leaves the row out.
struct Figures {
  double ours = 0;
  double cli = 0;
  std::string encoder;
};
// Filled from two places: BM_Writer stores the encoder name, Collector the rates. Both must build
// the same key to meet in one row.
std::map<std::string, Figures> results;

std::string key(int h, bool hevc) {
  return std::to_string(h) + "p " + (hevc ? "HEVC 10 Bit" : "H.264");
}

void BM_Writer(benchmark::State& state) {
  const int h = int(state.range(0)), w = h * 16 / 9;
  const bool hevc = state.range(1) != 0;
  // Built outside the timed loop, so drawing the pictures does not count.
  const auto input = frames(w, h);
  const int count = frameCount(h);
  std::string encoder;
  // One iteration is a whole encode, with opening the writer and finishing the file included in
  // the time.
  for (auto _ : state) bench::drive(encodeOurs(w, h, hevc, count, &input, &encoder));
  // kIsRate divides the frame total by the elapsed time: 90 frames in 1.5 s give 60.
  state.counters["fps"] =
      benchmark::Counter(double(count) * state.iterations(), benchmark::Counter::kIsRate);
  results[key(h, hevc)].encoder = encoder;
}

void BM_Cli(benchmark::State& state) {
  const int h = int(state.range(0)), w = h * 16 / 9;
  const bool hevc = state.range(1) != 0;
  const auto input = frames(w, h);
  const int count = frameCount(h);
  const std::string cmd = cliCommand(w, h, hevc);
  for (auto _ : state) {
    FILE* pipe = popen(cmd.c_str(), "w");
    if (!pipe) throw std::runtime_error("ffmpeg nicht startbar");
    for (int i = 0; i < count; ++i) {
      const auto& f = *input[i % input.size()];
      // ffmpeg splits the stream by size alone: a 1080p frame is 1920 × 1080 × 4 = 8,294,400
      // bytes.
      std::fwrite(f.bgra.data(), 1, f.bgra.size(), pipe);
    }
    // pclose() ends the input and waits for ffmpeg to exit, so its remaining encoding and the
    // faststart pass are in the measured time.
    if (pclose(pipe) != 0) state.SkipWithError("ffmpeg fehlgeschlagen");
  }
  state.counters["fps"] =
      benchmark::Counter(double(count) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_Smoother(benchmark::State& state) {
  const int h = int(state.range(0)), w = h * 16 / 9;
  auto smoother = pagevideo::FrameSmoother::make(w, h);
  const auto src = makeFrame(w, h, 0);
  // One target frame serves all iterations, which keeps its allocation out of the timing.
  VideoFrame dst = VideoFrame::make(PixelFormat::yuv420p10, w, h);
  for (auto _ : state) smoother->apply(*src, dst);
}

// Keeps the measured wall times per run, for the ratio at the end.
class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      auto it = run.counters.find("fps");
      // BM_Smoother sets no such counter and is skipped here; its name has no codec field for the
      // parsing below.
      if (it == run.counters.end()) continue;
      const std::string name = run.benchmark_name();
      const bool cli = name.rfind("BM_Cli", 0) == 0;
      // Names look like BM_Writer/1080/1/iterations:1/real_time.
      const auto first = name.find('/');
      // In BM_Writer/1080/1/... the slashes are at 9 and 14, so the height is the four characters
      // from 10 and the codec flag the one at 15.
      const auto second = name.find('/', first + 1);
      const int h = std::stoi(name.substr(first + 1, second - first - 1));
      const bool hevc = name.substr(second + 1, 1) == "1";
      auto& figures = results[key(h, hevc)];
      (cli ? figures.cli : figures.ours) = it->second.value;
    }
  }
};

void arguments(benchmark::internal::Benchmark* b) {
  for (int h : {1080, 2160}) {
    for (int hevc : {0, 1}) b->Args({h, hevc});
  }
  // Wall time is needed because ffmpeg works in another process, whose processor time would not
  // show up here.
  b->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Writer)->Apply(arguments);
BENCHMARK(BM_Cli)->Apply(arguments);
BENCHMARK(BM_Smoother)->Arg(1080)->Arg(2160)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  async::initMainThread();
  benchmark::Initialize(&argc, argv);
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  std::printf("\n%-20s %-10s %12s %12s %8s\n", "Ausgabe", "Encoder", "Writer B/s", "ffmpeg B/s",
              "Anteil");
  for (const auto& [name, f] : results) {
    // A filtered run may have measured only one side; this also keeps the division below from a
    // zero divisor.
    if (f.ours <= 0 || f.cli <= 0) continue;
    std::printf("%-20s %-10s %12.1f %12.1f %8.2f\n", name.c_str(), f.encoder.c_str(), f.ours, f.cli,
                f.ours / f.cli);
  }
  std::error_code ignored;
  std::filesystem::remove(scratch("ours"), ignored);
  std::filesystem::remove(scratch("cli"), ignored);
  benchmark::Shutdown();
  return 0;
}
