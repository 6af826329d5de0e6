// Transition clips of 60 frames (fade, scale, clip, circle) at 1080p30 and 2160p30 between two
// HEVC page videos of our writer, served by the fake server: frames per second of the whole
// render, its stages measured alone (download, decode, compose, encode), the encoder alone,
// and the ffmpeg command-line tool on the same clip (two inputs, xfade, libx265 Main 10 at the
// same bit rate and preset as bench_encode runs it), and a hash of each rendered clip's decoded
// frames, so a change of the pipeline can be checked to keep every picture. Prints figures;
// asserts nothing.
// Usage: bench_transition [HEIGHT...]   (default 1080 2160)
// BENCH_JOBS_ONLY=1: the jobs alone; BENCH_KINDS=N: the first N kinds; BENCH_SOURCES=folder:
// keep the source videos there for later runs; BENCH_PLAIN_MALLOC=1: glibc's allocator as it comes.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>

#include "Drive.h"
#include "PagePicture.h"
#include "RunFolder.h"
#include "async/Runtime.h"
#include "pagevideo/render/PageVideoWriter.h"
#include "pagevideo/render/RenderJob.h"
#include "pagevideo/render/WriterSettings.h"
#include "pagevideo/service/SeamRenderer.h"
#include "platform/FreeMemory.h"
#include "platform/media/EncoderSettings.h"
#include "platform/media/VideoReader.h"
#include "server/APIClient.h"
#include "support/FakeServer.h"

namespace {

using pagevideo::SeamRenderer;
using platform::media::PixelFormat;
using platform::media::VideoFrame;
using Clock = std::chrono::steady_clock;

constexpr int kFps = 30;
constexpr int kFrames = 60;
constexpr int kSourceFrames = 64;
constexpr int kFromA = 2;
constexpr std::size_t kVariants = 8;

// A figure of this process's memory from /proc/self/status ("VmRSS", "VmHWM"), in MB.
double memoryMB(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::atof(line.c_str() + field.size() + 1) / 1024;
  }
  return 0;
}

// The machine's load average over the last minute (other work slows the figures down).
double loadAverage() {
  std::ifstream in("/proc/loadavg");
  double load = 0;
  in >> load;
  return load;
}

// Starts the peak ("VmHWM") again from the present resident size.
void resetPeak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
}

double secondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// This run's own folder, removed at the end of the program.
const bench::RunFolder& runFolder() {
  static bench::RunFolder folder("seam");
  return folder;
}

std::filesystem::path scratch(const std::string& name) { return runFolder() / (name + ".mp4"); }

async::Task<void> writeSource(int w, int h, int shift, std::filesystem::path out) {
  pagevideo::RenderJob job;
  job.width = w;
  job.height = h;
  job.fps = kFps;
  job.hevc = true;
  auto writer = co_await pagevideo::makeWriter(job, out);
  for (int i = 0; i < kSourceFrames; ++i) {
    auto frame = std::make_shared<VideoFrame>(bench::pagePicture(w, h, shift + i * w / 90));
    co_await writer->append(std::move(frame), i);
  }
  co_await writer->finish(kSourceFrames);
}

std::string bytesOf(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// FNV-1a over the three planes of every frame of a 10-bit clip.
std::uint64_t clipHash(const std::filesystem::path& file) {
  std::uint64_t h = 1469598103934665603ull;
  auto reader = platform::media::VideoReader::open(file, PixelFormat::yuv420p10);
  while (auto frame = reader->next()) {
    for (const auto* plane : {&frame->picture.y, &frame->picture.cb, &frame->picture.cr}) {
      for (const std::uint16_t v : *plane) {
        h = (h ^ (v & 255)) * 1099511628211ull;
        h = (h ^ (v >> 8)) * 1099511628211ull;
      }
    }
  }
  return h;
}

struct Kind {
  const char* name;
  const char* xfade;
  std::function<void(SeamRenderer::State&, double)> at;  // t from 0 to 1
};

const Kind kKinds[] = {
    {"Blende", "fade", [](SeamRenderer::State& s, double t) { s.bOp = t; }},
    {"Zoom", "zoomin",
     [](SeamRenderer::State& s, double t) {
       s.aScale = 1 + t;
       s.aOp = 1 - t;
       s.bOp = t;
     }},
    {"Wischen", "wipeleft", [](SeamRenderer::State& s, double t) { s.clipL = 1 - t; }},
    {"Kreis", "circleopen", [](SeamRenderer::State& s, double t) { s.circle = t; }},
};

SeamRenderer::Spec plan(const std::string& base, int w, int h, const Kind& kind) {
  SeamRenderer::Spec s;
  s.key = "0123456789abcdef-00000001";
  s.a = base + "/videos/a.mp4";
  s.b = base + "/videos/b.mp4";
  s.ranges = {{kFromA, kFrames, 1}};
  s.frames = kFrames;
  for (int i = 0; i < kFrames; ++i) {
    SeamRenderer::State state;
    kind.at(state, double(i + 1) / kFrames);
    s.states.push_back(state);
  }
  s.width = w;
  s.height = h;
  s.fps = kFps;
  return s;
}

std::string cliCommand(int w, int h, const Kind& kind) {
  pagevideo::RenderJob job;
  job.width = w;
  job.height = h;
  job.fps = kFps;
  const auto settings = pagevideo::hevcSettings(job);
  const std::string k = std::to_string(settings.keyFrameInterval);
  const std::string from = std::to_string(double(kFromA) / kFps);
  return "ffmpeg -hide_banner -loglevel error -y -ss " + from + " -i '" + scratch("a").string() +
         "' -i '" + scratch("b").string() +
         "' -filter_complex '[0:v][1:v]xfade=transition=" + kind.xfade +
         ":duration=" + std::to_string(double(kFrames) / kFps) +
         ":offset=0,scale=" + std::to_string(w) + ":" + std::to_string(h) +
         ",format=yuv420p10le' -frames:v " + std::to_string(kFrames) + " -b:v " +
         std::to_string(settings.bitRate) + " -g " + k + " -keyint_min " + k +
         " -bf 0 -color_primaries bt709 -color_trc bt709 -colorspace bt709 -color_range tv"
         " -movflags +faststart -c:v libx265 -preset fast -profile:v main10 -tag:v hvc1"
         " -x265-params log-level=error:bframes=0:keyint=" +
         k + ":min-keyint=" + k + ":scenecut=0:open-gop=0 '" + scratch("cli").string() + "'";
}

async::Task<void> encodeOnly(int w, int h,
                             const std::vector<std::shared_ptr<const VideoFrame>>* in) {
  pagevideo::RenderJob job;
  job.width = w;
  job.height = h;
  job.fps = kFps;
  job.hevc = true;
  auto writer = co_await pagevideo::makeWriter(job, scratch("enc"), 0, false);
  for (int i = 0; i < kFrames; ++i) co_await writer->append((*in)[i % in->size()], i);
  co_await writer->finish(kFrames);
}

async::Task<void> renderPlan(server::APIClient* api, SeamRenderer::Spec spec) {
  SeamRenderer renderer(*api);
  renderer.temporaryFolder = runFolder().path();
  auto rendering = renderer.render(std::move(spec), scratch("out"));
  co_await std::move(rendering);
}

async::Task<void> downloadBoth(server::APIClient* api, std::string base) {
  for (const char* name : {"a", "b"}) {
    auto fetch = api->fetchToFile(base + "/videos/" + name + ".mp4", scratch("dl"), 1ull << 34);
    co_await std::move(fetch);
  }
}

void measure(int h, bool tuned) {
  const int w = h * 16 / 9;
  std::printf("\n== %dp30, %d Bilder\n", h, kFrames);
  // BENCH_SOURCES=folder: the source videos are kept there and taken again by later runs, which
  // then measure the jobs without first encoding 128 frames.
  const char* kept = std::getenv("BENCH_SOURCES");
  for (const auto& [name, shift] : {std::pair{"a", 0}, std::pair{"b", w / 3}}) {
    const std::filesystem::path keep =
        kept ? std::filesystem::path(kept) / (std::string(name) + "-" + std::to_string(h) + ".mp4")
             : std::filesystem::path();
    if (kept && std::filesystem::exists(keep)) {
      std::filesystem::copy_file(keep, scratch(name));
      continue;
    }
    bench::drive(writeSource(w, h, shift, scratch(name)));
    if (kept) {
      std::filesystem::create_directories(kept);
      std::filesystem::copy_file(scratch(name), keep);
    }
  }
  testsupport::FakeServer server;
  server.addFile("/videos/a.mp4", bytesOf(scratch("a")), "video/mp4");
  server.addFile("/videos/b.mp4", bytesOf(scratch("b")), "video/mp4");
  server::APIClient api(server.base(), std::string("demo-token"));

  // BENCH_JOBS_ONLY=1: the transition jobs alone, without the stages and the ffmpeg tool.
  const bool jobsOnly = std::getenv("BENCH_JOBS_ONLY") != nullptr;
  double encoder = 0;
  auto t = Clock::now();
  if (!jobsOnly) {
    // The stages alone.
    t = Clock::now();
    bench::drive(downloadBoth(&api, server.base()));
    const double download = secondsSince(t);
    // A few decoded frames are kept for the compose stage; 60 of them would fill gigabytes.
    std::vector<std::shared_ptr<const VideoFrame>> decodedA, decodedB;
    t = Clock::now();
    {
      auto ra = platform::media::VideoReader::open(scratch("a"), PixelFormat::yuv420p10);
      auto rb = platform::media::VideoReader::open(scratch("b"), PixelFormat::yuv420p10);
      for (int i = 0; i < kFrames; ++i) {
        auto fa = std::make_shared<VideoFrame>(std::move(ra->next()->picture));
        auto fb = std::make_shared<VideoFrame>(std::move(rb->next()->picture));
        if (decodedA.size() < kVariants) {
          decodedA.push_back(std::move(fa));
          decodedB.push_back(std::move(fb));
        }
      }
    }
    const double decode = secondsSince(t);
    std::printf("%-28s %8.1f B/s (beide Quellen)\n", "Herunterladen", kFrames / download);
    std::printf("%-28s %8.1f B/s (A und B je Bild)\n", "Dekodieren", kFrames / decode);
    std::vector<std::shared_ptr<const VideoFrame>> composed;
    for (const auto& kind : kKinds) {
      const auto spec = plan(server.base(), w, h, kind);
      // The encoder's input: a few composed frames of the fade, made before the timing.
      for (std::size_t i = 0; composed.size() < kVariants; ++i) {
        auto out = std::make_shared<VideoFrame>(VideoFrame::make(PixelFormat::yuv420p10, w, h));
        SeamRenderer::compose(*decodedA[i], *decodedB[i], &*spec.states[i * kFrames / kVariants],
                              *out);
        composed.push_back(out);
      }
      VideoFrame out = VideoFrame::make(PixelFormat::yuv420p10, w, h);
      t = Clock::now();
      for (int i = 0; i < kFrames; ++i) {
        SeamRenderer::compose(*decodedA[i % kVariants], *decodedB[i % kVariants], &*spec.states[i],
                              out);
      }
      std::printf("%-28s %8.1f B/s (%s)\n", "Zusammensetzen", kFrames / secondsSince(t), kind.name);
    }
    t = Clock::now();
    bench::drive(encodeOnly(w, h, &composed));
    encoder = kFrames / secondsSince(t);
    std::printf("%-28s %8.1f B/s\n", "Encoder allein", encoder);
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    std::printf("%-28s %8ld MB\n", "Speicherspitze bis hier", before.ru_maxrss / 1024);
    // The frames of the stages are the bench's own: a job starts without them.
    decodedA.clear();
    decodedB.clear();
    composed.clear();
  }
  // The service hands the free memory back after every job, so a job starts from there: here
  // the source videos were written and the stages measured before the first one.
  if (tuned) platform::returnFreeMemory();

  // Memory of each job as the program sees it: resident before the job, its peak above that,
  // and resident after it, once the service has handed the free memory back as it does after
  // every job.
  std::printf("%-12s %8s %12s %12s %10s %10s %9s %9s %9s %6s  %s\n", "Übergang", "Zeit s",
              "Renderer B/s", "ffmpeg B/s", "/ffmpeg", "/Encoder", "vorher MB", "Spitze +",
              "danach +", "Last", "Hash");
  // BENCH_KINDS=N: only the first N kinds of transition (for a quick look or a profiler run).
  std::size_t kinds = std::size(kKinds);
  if (const char* text = std::getenv("BENCH_KINDS")) {
    kinds = std::clamp<std::size_t>(std::strtoul(text, nullptr, 10), 1, kinds);
  }
  for (std::size_t k = 0; k < kinds; ++k) {
    const auto& kind = kKinds[k];
    const double resident = memoryMB("VmRSS");
    resetPeak();
    t = Clock::now();
    bench::drive(renderPlan(&api, plan(server.base(), w, h, kind)));
    const double seconds = secondsSince(t);
    const double load = loadAverage();
    const double ours = kFrames / seconds;
    const double peak = memoryMB("VmHWM") - resident;
    if (tuned) platform::returnFreeMemory();
    const double after = memoryMB("VmRSS") - resident;
    const auto hash = static_cast<unsigned long long>(clipHash(scratch("out")));
    t = Clock::now();
    const int rc = jobsOnly ? 1 : std::system(cliCommand(w, h, kind).c_str());
    const double cli = rc == 0 ? kFrames / secondsSince(t) : 0;
    std::printf("%-12s %8.1f %12.2f %12.2f %10.2f %10.2f %9.0f %9.0f %+9.0f %6.1f  %016llx\n",
                kind.name, seconds, ours, cli, cli > 0 ? ours / cli : 0.0,
                encoder > 0 ? ours / encoder : 0.0, resident, peak, after, load, hash);
  }
  for (const char* name : {"a", "b", "dl", "enc", "out", "cli"}) {
    std::error_code ignored;
    std::filesystem::remove(scratch(name), ignored);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // BENCH_PLAIN_MALLOC=1 measures with glibc's allocator as it comes, for comparison.
  const bool tuned = std::getenv("BENCH_PLAIN_MALLOC") == nullptr;
  if (tuned) platform::tuneAllocator();
  async::initMainThread();
  // Line by line, so a long run shows its figures as they come, also into a file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  platform::media::setHardwareEncoders(false);
  std::vector<int> heights;
  for (int i = 1; i < argc; ++i) heights.push_back(std::atoi(argv[i]));
  if (heights.empty()) heights = {1080, 2160};
  for (int h : heights) measure(h, tuned);
  return 0;
}
