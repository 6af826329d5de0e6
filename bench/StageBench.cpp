// The native stage under Xvfb: a 60 s plan cut from 1080p videos (H.264 and 10-bit HEVC, at
// 30 and 60 frames per second) played into the GTK video widget, with the processor time per
// second of video and the frames painted against the frames due; then two native screens of
// one video wall following the same anchor from the fake server, and how far apart their
// pictures are: during the start-up and over 60 s after it. Prints figures only.
// "bench_stage maschinen": a wall of two program processes, each with a clock of its own that is
// off from the server's, reaching the server through a proxy that holds every clock request for
// 5 to 50 ms; the gap between their pictures over 60 s, in frames of 1080p60.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>
#include <gst/gst.h>
#include <gtk/gtk.h>
#include <sys/resource.h>
#include <unistd.h>

#include "Drive.h"
#include "PagePicture.h"
#include "RunFolder.h"
#include "StageWindow.h"
#include "XServerTime.h"
#include "async/Clock.h"
#include "async/Runtime.h"
#include "async/Sleep.h"
#include "async/Spawn.h"
#include "core/Log.h"
#include "platform/http/Server.h"
#include "platform/http/Session.h"
#include "platform/media/VideoWriter.h"
#include "playback/LocalVideos.h"
#include "playback/NativeScreen.h"
#include "playback/NativeStage.h"
#include "playback/NumberedVideo.h"
#include "support/FakeServer.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using platform::media::Codec;

// Length of each source video in seconds. The two wall pages use it as their duration as well, so
// one pass over both videos is a 20 s cycle.
constexpr int kSeconds = 10;  // each source video
// 60 s is three times the two 10 s videos in a row, so H.264 and HEVC weigh the same in the
// figures. A value that is no multiple of 20 would favour one codec.
constexpr int kRun = 60;      // seconds measured

fs::path mediaFolder() { return fs::temp_directory_path() / "vistaro-bench-stage"; }

// A 1080p video of moving page pictures, made once and kept for later runs.
fs::path video(Codec codec, int fps) {
  // The name holds only the codec and the frame rate, e.g. "hevc10-60.mp4". After a change to the
  // size, the bit rate or kSeconds the old file would still be picked up, so delete the folder
  // then.
  const fs::path out =
      mediaFolder() / ((codec == Codec::h264 ? "h264-" : "hevc10-") + std::to_string(fps) + ".mp4");
  if (fs::exists(out)) return out;
  fs::create_directories(out.parent_path());
  std::printf("  erzeuge %s …\n", out.filename().c_str());
  std::fflush(stdout);
  platform::media::EncoderSettings s;
  s.codec = codec;
  s.width = 1920;
  s.height = 1080;
  s.fps = fps;
  s.bitRate = 12'000'000;
  // A key frame every two seconds: every 60 pictures at 30 frames per second, every 120 at 60.
  s.keyFrameInterval = fps * 2;
  // Named for this process: another run making the same video at once writes its own.
  const fs::path partial = out.string() + "." + std::to_string(getpid()) + ".teil";
  auto writer = platform::media::VideoWriter::open(partial, s);
  // 300 pictures at 30 frames per second, 600 at 60. The index `i` also serves as the picture's
  // place in the video, so it has to run without gaps up to the count given to markFinished().
  for (int i = 0; i < fps * kSeconds; ++i) {
    auto frame =
        std::make_shared<platform::media::VideoFrame>(bench::pagePicture(1920, 1080, i * 8));
    while (!writer->readyForMore()) std::this_thread::sleep_for(milliseconds(1));
    writer->append(frame, i);
  }
  writer->markFinished(fps * kSeconds);
  // markFinished() does not end the writing at once; the file may be renamed only after the status
  // has left `writing`.
  while (writer->status() == platform::media::VideoWriter::Status::writing) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  // Both names lie in the same folder, so the rename is a single step: a run started meanwhile
  // finds either no file or the complete renamed one, and the exists() check at the top can rely
  // on the final name.
  fs::rename(partial, out);
  return out;
}

// The 1-minute load average.
std::string loadAverage() {
  // The first field of the file is the 1-minute figure. If the file cannot be read, the result is
  // an empty string and the report simply ends without a number.
  std::ifstream in("/proc/loadavg");
  std::string first;
  in >> first;
  return first;
}

// User plus system time of all threads of this process, so decoding on worker threads counts too.
// The value runs from the start of the process; only differences between two calls say something
// about a span.
double processSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// Processor seconds per second of video of this process and of the X server over a span.
struct Cost {
  double program = 0;
  // -1 when the X server's time could not be read. total() then counts it as 0: a program share of
  // 0.4 with -1 gives 0.4, not -0.6.
  double server = 0;
  double total() const { return program + std::max(0.0, server); }
};

// Runs the main loop for `seconds`, asleep between its events: the figures then hold the
// players' work and not a loop that polls.
void sleepingLoop(int seconds) {
  // The timer writes to this local through a pointer. That holds because the loop below does not
  // return before the timer has fired, and the timer removes itself with G_SOURCE_REMOVE.
  bool done = false;
  g_timeout_add_seconds(
      guint(seconds),
      +[](gpointer data) {
        *static_cast<bool*>(data) = true;
        return G_SOURCE_REMOVE;
      },
      &done);
  while (!done) g_main_context_iteration(nullptr, TRUE);
}

// `begin` runs right before the first processor readings, so callers can note their own counters
// at the same moment and count pictures over the same span as the cost. The difference is divided
// by the span: 30 processor seconds over 60 s give 0.5 s per second of video. If either reading of
// the X server fails, its share becomes -1.
Cost measure(int seconds, const std::function<void()>& begin = nullptr) {
  if (begin) begin();
  const double cpu0 = processSeconds(), x0 = bench::xServerSeconds();
  sleepingLoop(seconds);
  const double cpu = processSeconds() - cpu0, x = bench::xServerSeconds();
  return {cpu / seconds, x0 < 0 || x < 0 ? -1 : (x - x0) / seconds};
}

// Turns the -1 of an unreadable X server into words, so the reports never print a negative time.
std::string serverText(double seconds) {
  if (seconds < 0) return "X-Server nicht lesbar";
  char text[64];
  std::snprintf(text, sizeof text, "X-Server %.2f s", seconds);
  return text;
}

// A standard player for comparison: playbin into GTK's video sink in the same window size,
// the two files one after the other without a gap.
Cost referenceRun(const fs::path& a, const fs::path& b, std::uint64_t& painted) {
  struct Player {
    std::string uris[2];
    // Starts at 1 because the first address is set on the player directly; the handler below
    // supplies the second video first.
    int next = 1;
  } player{{"file://" + a.string(), "file://" + b.string()}};
  platform::stage::ensureGstreamer();
  GstElement* playbin = gst_element_factory_make("playbin", "referenz");
  GstElement* sink = gst_element_factory_make("gtksink", "referenz-sink");
  // A missing plugin gives a null element. The one that was made is released, and the negative
  // cost tells widgetRun() to leave out the comparison.
  if (!playbin || !sink) {
    std::printf("GTK-Sink-Player: playbin oder gtksink fehlt\n");
    if (playbin) gst_object_unref(playbin);
    if (sink) gst_object_unref(sink);
    return {-1, -1};
  }
  g_object_set(playbin, "uri", player.uris[0].c_str(), "video-sink", sink, nullptr);
  // playbin emits this shortly before the current file ends; an address set inside the handler
  // follows without a gap. `next` flips 1, 0, 1, …, so the two files alternate for as long as the
  // player runs. The handler is called on a streaming thread, and `player` must therefore live
  // until the state is back at NULL.
  g_signal_connect(playbin, "about-to-finish", G_CALLBACK(+[](GstElement* bin, gpointer data) {
                     auto* p = static_cast<Player*>(data);
                     g_object_set(bin, "uri", p->uris[p->next].c_str(), nullptr);
                     p->next = 1 - p->next;
                   }),
                   &player);
  GtkWidget* widget = nullptr;
  // g_object_get() hands over a reference of its own. It is given back after showInWindow(), when
  // the window's container holds the widget.
  g_object_get(sink, "widget", &widget, nullptr);
  painted = 0;
  // Counts the draws of the sink's widget as painted pictures. GTK draws on the main thread, the
  // same one that reads the counter, so a plain integer is enough.
  g_signal_connect_after(widget, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer data) {
                           ++*static_cast<std::uint64_t*>(data);
                           return FALSE;
                         }),
                         &painted);
  GtkWidget* window = bench::showInWindow(widget);
  g_object_unref(widget);
  gst_element_set_state(playbin, GST_STATE_PLAYING);
  bench::runFor(seconds(2));  // settle
  std::uint64_t painted0 = 0;
  // Notes the counter at the start of the measured span; the subtraction afterwards removes the
  // pictures painted while the player settled.
  const Cost cost = measure(kRun, [&] { painted0 = painted; });
  painted -= painted0;
  // GStreamer requires an element to be in the NULL state before its last reference goes. This
  // also stops the streaming threads that use `player`.
  gst_element_set_state(playbin, GST_STATE_NULL);
  gst_object_unref(playbin);
  gtk_widget_destroy(window);
  bench::runFor(milliseconds(300));
  return cost;
}

void widgetRun(int fps) {
  const fs::path a = video(Codec::h264, fps), b = video(Codec::hevc10, fps);
  Cost stageCost;
  std::uint64_t stagePainted = 0;
  {
    // The stage lives only in this inner block, so it is gone before the comparison player starts
    // and adds nothing to that player's processor time.
    playback::NativeStage stage;
    GtkWidget* window = bench::showInWindow(stage.widget());
    // Only the names "a" and "b" occur in the plan below; every name other than "a" leads to the
    // second video.
    auto resolve = [&](const std::string& f) -> std::optional<fs::path> {
      return f == "a" ? a : b;
    };
    bench::drive(stage.play({}, {{"a", 0, kSeconds, 0, 0}, {"b", 0, kSeconds, 1, kSeconds}},
                            resolve, std::nullopt, false, 0));
    bench::runFor(seconds(2));  // settle
    std::uint64_t painted0 = 0;
    std::int64_t dropped0 = 0;
    // Both counters are noted at the start of the measurement, so the pictures painted or dropped
    // during the two seconds of settling do not count.
    stageCost = measure(kRun, [&] {
      painted0 = stage.framesPainted();
      dropped0 = stage.droppedFrames();
    });
    const auto painted = stage.framesPainted() - painted0;
    stagePainted = painted;
    const auto dropped = stage.droppedFrames() - dropped0;
    // 30 frames per second over 60 s make 1800 pictures due, 60 make 3600. With 1791 of 1800
    // painted, 0.50 % are missing; extra draws beyond the number due are shown as 0 %, not as a
    // negative share.
    const double due = double(fps) * kRun;
    std::printf(
        "Widget 1080p%d (H.264 + HEVC 10 Bit, %d s): Prozessor %.2f s je s Video, %s, gemalt "
        "%llu von %.0f fälligen Bildern (%.2f %% fehlen), verworfen (QoS) %lld\n",
        fps, kRun, stageCost.program, serverText(stageCost.server).c_str(),
        static_cast<unsigned long long>(painted), due,
        std::max(0.0, (due - double(painted)) / due * 100), static_cast<long long>(dropped));
    std::fflush(stdout);
    stage.halt();
    gtk_widget_destroy(window);
    bench::runFor(milliseconds(300));
  }
  std::uint64_t painted = 0;
  const Cost reference = referenceRun(a, b, painted);
  if (reference.program < 0) return;
  // A player that falls behind skips decoding and painting: per painted picture as well.
  auto perPicture = [](const Cost& c, std::uint64_t pictures) {
    // Converts the cost per second of video into milliseconds per picture: 0.5 s per second over
    // 60 s are 30 s, and spread over 1800 pictures that is 16.7 ms. With no picture painted the
    // result is 0 instead of a division by zero.
    return pictures ? c.total() * kRun / double(pictures) * 1000 : 0.0;
  };
  const double stageMs = perPicture(stageCost, stagePainted);
  const double referenceMs = perPicture(reference, painted);
  // The ratios put the stage over the comparison player, so a value below 1 means the stage needs
  // less. They are printed as 0 when the comparison figure is 0.
  std::printf(
      "  GTK-Sink-Player (playbin, dieselben Dateien): Prozessor %.2f s je s Video, %s, gemalt "
      "%llu; Programm und X-Server zusammen %.2f gegen %.2f s: %.2f×; je gemaltes Bild %.1f "
      "gegen %.1f ms: %.2f×; Last %s\n",
      reference.program, serverText(reference.server).c_str(),
      static_cast<unsigned long long>(painted), stageCost.total(), reference.total(),
      reference.total() > 0 ? stageCost.total() / reference.total() : 0.0, stageMs, referenceMs,
      referenceMs > 0 ? stageMs / referenceMs : 0.0, loadAverage().c_str());
  std::fflush(stdout);
}

void wallRun() {
  const fs::path a = video(Codec::h264, 30), b = video(Codec::hevc10, 30);
  testsupport::FakeServer fake;
  auto read = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  fake.addFile("/media/a.mp4", read(a), "video/mp4");
  fake.addFile("/media/b.mp4", read(b), "video/mp4");
  // Milliseconds since the epoch, five seconds in the past: by the wall-time formula further down,
  // the cycle is already about 5 s into the first video when the screens start.
  const double anchor =
      duration<double, std::milli>(system_clock::now().time_since_epoch()).count() - 5000;
  auto page = [](const char* id, const char* url) {
    return testsupport::Json{{"id", id},
                             {"duration_sec", kSeconds},
                             {"prerender", {{"url", url}, {"seconds", kSeconds}}}};
  };
  const char* codes[2] = {"WAND1", "WAND2"};
  // Each screen shows one half of the 1920 pixel canvas: screen 0 the columns from 0 to 959,
  // screen 1 those from 960 to 1919. The device key stored here must equal the one put into the
  // screen's Config below. Pages and anchor are the same for both.
  for (int i = 0; i < 2; ++i) {
    fake.account().deviceKeys[codes[i]] = std::string("key-") + codes[i];
    fake.account().screens[codes[i]] = {
        {"rev", "1"},
        {"pages",
         testsupport::Json::array({page("p-a", "/media/a.mp4"), page("p-b", "/media/b.mp4")})},
        {"viewport",
         {{"x", 960 * i},
          {"y", 0},
          {"w", 960},
          {"h", 1080},
          {"canvas_w", 1920},
          {"canvas_h", 1080},
          {"index", i},
          {"count", 2}}},
        {"sync", {{"anchor_ms", anchor}}}};
  }
  const bench::RunFolder folder("wall");
  core::Log log(folder / "log");
  playback::LocalVideos local(folder / "Seitenvideos");
  std::vector<std::unique_ptr<playback::NativeStage>> stages;
  std::vector<std::unique_ptr<playback::NativeScreen>> screens;
  for (int i = 0; i < 2; ++i) {
    platform::stage::PresentationOptions o;
    // The probe discards its pictures; this run takes its figures from cyclePosition(). The probe
    // size is half the 960×1080 viewport in each direction.
    o.probe = [](const platform::stage::ProbeFrame&) {};
    o.probeWidth = 480;
    o.probeHeight = 540;
    stages.push_back(std::make_unique<playback::NativeStage>(o));
    playback::NativeScreen::Config c{codes[i],
                                     std::string("key-") + codes[i],
                                     fake.base(),
                                     std::string("wand-") + std::to_string(i),
                                     std::string("Wand ") + std::to_string(i + 1),
                                     1080,
                                     folder.path()};
    // The screen is handed a reference to its stage. Keeping the stages behind unique_ptr leaves
    // their addresses unchanged when the vector grows.
    screens.push_back(std::make_unique<playback::NativeScreen>(c, *stages[i], local, log));
  }
  screens[0]->start();
  bench::runFor(seconds(3));  // the second display starts later, as after a restart
  screens[1]->start();
  // Measured from the second start on: the start-up (first picture, clocks locking, any jump)
  // and then kRun seconds of steady playing, reported apart.
  constexpr double kStartUp = 15;
  // One picture of the 30 frames per second videos, in seconds: the limit for the two screens to
  // count as together.
  constexpr double kFrame = 1.0 / 30;
  const double cycle = 2.0 * kSeconds;
  struct Sample {
    double at, apart, againstWall;
  };
  std::vector<Sample> samples;
  const auto began = steady_clock::now();
  auto last = began;
  // Runs for 15 + 60 = 75 s. The callback comes after every turn of the loop, far more often than
  // needed, so it takes a sample at most every 100 ms.
  bench::runFor(seconds(static_cast<int>(kStartUp) + kRun), [&] {
    if (steady_clock::now() - last < milliseconds(100)) return;
    // Serves as the time stamp of the sample too, so it is set right before the positions are
    // read.
    last = steady_clock::now();
    auto p0 = stages[0]->cyclePosition(), p1 = stages[1]->cyclePosition();
    // A stage without a position yet gives no sample. The first sample therefore marks the moment
    // both screens had a picture.
    if (!p0 || !p1) return;
    // The shortest way round the cycle, between -10 and +10 s. With positions 19.99 and 0.01 the
    // plain difference is 19.98; adding 30 gives 49.98, the remainder by 20 is 9.98, and less 10
    // that is -0.02 s. The added 1.5 cycles keep the argument of fmod positive, since fmod keeps
    // the sign of its first argument.
    const double d = std::fmod(*p0 - *p1 + 1.5 * cycle, cycle) - 0.5 * cycle;
    // Where the cycle should stand by this machine's wall time and the common anchor, in seconds.
    const double wall = std::fmod(
        (duration<double, std::milli>(system_clock::now().time_since_epoch()).count() - anchor) /
            1000,
        cycle);
    // Shows whether the first screen follows the anchor at all: two screens can agree with each
    // other and still both be off.
    const double w = std::fmod(*p0 - wall + 1.5 * cycle, cycle) - 0.5 * cycle;
    samples.push_back({duration<double>(last - began).count(), std::abs(d), std::abs(w)});
  });
  double firstBoth = -1, settled = -1, worstAll = 0, worst = 0, sum = 0, worstWall = 0;
  int steady = 0;
  for (const Sample& x : samples) {
    if (firstBoth < 0) firstBoth = x.at;
    worstAll = std::max(worstAll, x.apart);
    // If the last such sample was at 2.3 s, the report says 2.4 s, one sampling step later. With
    // no sample outside one frame it names the time of the first sample.
    if (x.apart > kFrame) settled = x.at;  // the last sample outside one frame
    // Samples of the start-up count for worstAll and `settled`, but not for the mean and the
    // maxima of the steady part.
    if (x.at < kStartUp) continue;
    worst = std::max(worst, x.apart);
    worstWall = std::max(worstWall, x.againstWall);
    sum += x.apart;
    ++steady;
  }
  std::printf(
      "Wand aus zwei Bühnen (1080p30, gleicher Anker): beide Bilder da nach %.1f s; seit dem "
      "Start der zweiten Bühne höchstens %.1f ms auseinander; dauerhaft innerhalb 1 Bild ab "
      "%.1f s\n",
      firstBoth, worstAll * 1000, settled < 0 ? firstBoth : settled + 0.1);
  std::printf(
      "  danach %d s (ab %.0f s, %d Messungen): Abstand im Mittel %.1f ms, höchstens %.1f ms "
      "(1 Bild = 33.3 ms); Bühne 1 gegen die Wandzeit höchstens %.1f ms\n",
      kRun, kStartUp, steady, steady ? sum / steady * 1000 : 0.0, worst * 1000, worstWall * 1000);
  for (const auto& e : log.entries()) {
    if (e.text.find("Wand") != std::string::npos) std::printf("  %s\n", e.text.c_str());
  }
  // The screens work with references to the stages, so they are stopped and destroyed first.
  for (auto& s : screens) s->stop();
  screens.clear();
  stages.clear();
}

// --- A wall across machines -------------------------------------------------------------

constexpr int kWallFps = 60;
// Must be a multiple of kWallFps: the page duration is computed as the whole-number division 600 /
// 60 = 10 s, and a remainder would make the page shorter than the video.
constexpr int kWallFrames = 600;  // 10 s, numbered 0 … 599

// The real clock with its wall time moved by `offset`: a machine whose clock is off.
class OffsetClock final : public async::Clock {
 public:
  explicit OffsetClock(milliseconds offset) : offset_(offset) {}
  // Only the wall time is shifted. The monotonic time and the timers stay those of the real clock,
  // so delays keep their true length whatever the offset.
  async::MonoTime now() const override { return real_.now(); }
  async::WallTime wallNow() const override { return real_.wallNow() + offset_; }
  void cancel(TimerId id) override { real_.cancel(id); }

 protected:
  // The ids come from the inner clock, which is why cancel() passes them on to it unchanged.
  TimerId scheduleFunction(async::Duration delay, async::Duration tolerance,
                           std::function<void()> fn) override {
    return real_.schedule(delay, tolerance, std::move(fn));
  }

 private:
  mutable async::RealClock real_;
  milliseconds offset_;
};

fs::path numberedWallVideo() {
  // As with the other videos, the name does not reflect the number of frames: after a change to
  // kWallFrames the kept file has to be deleted.
  const fs::path out = mediaFolder() / "nummern-1080p60.mp4";
  if (fs::exists(out)) return out;
  fs::create_directories(out.parent_path());
  std::printf("  erzeuge %s …\n", out.filename().c_str());
  std::fflush(stdout);
  // Named for this process: another run making the same video at once writes its own.
  const fs::path partial = out.string() + "." + std::to_string(getpid()) + ".teil";
  stagetest::writeNumberedVideo(partial, Codec::h264, 1920, 1080, kWallFps, kWallFrames, 0);
  fs::rename(partial, out);
  return out;
}

// One display of the wall in a process of its own: plays for `seconds` and writes every
// picture it shows as "<monotonic µs> <number>".
int wallMachine(int index, int offsetMs, const std::string& base, const fs::path& out,
                int seconds) {
  OffsetClock clock{milliseconds(offsetMs)};
  // Set up before the log, the stage and the screen, and taken down after them, because locals are
  // destroyed in reverse order. `clock` itself must outlive this object.
  async::ScopedClock scoped(clock);
  std::mutex mutex;
  std::vector<std::pair<std::int64_t, int>> shown;
  // For the 85 s asked for by wallMachines() this is room for 6100 pictures, so the probe normally
  // does not have to wait for the list to be moved.
  shown.reserve(std::size_t(seconds) * kWallFps + 1000);
  platform::stage::PresentationOptions o;
  o.probe = [&](const platform::stage::ProbeFrame& f) {
    const int n = stagetest::readNumber(f);
    std::lock_guard lock(mutex);
    // The monotonic time is common to all processes of one machine and untouched by OffsetClock,
    // so the lists of both processes can be compared directly. It is taken under the lock, which
    // keeps the entries in ascending order; the evaluation in wallMachines() depends on that.
    shown.emplace_back(g_get_monotonic_time(), n);
  };
  o.probeWidth = 320;
  o.probeHeight = 180;
  const fs::path folder = out.string() + ".ordner";
  // Clears what an interrupted run may have left, so each process starts without stored videos.
  fs::remove_all(folder);
  core::Log log(folder / "log");
  playback::LocalVideos local(folder / "Seitenvideos");
  playback::NativeStage stage(o);
  const std::string code = "WAND" + std::to_string(index + 1);
  playback::NativeScreen screen({code, "key-" + code, base, "wand-" + std::to_string(index),
                                 "Wand " + std::to_string(index + 1), 1080, folder},
                                stage, local, log);
  screen.start();
  bench::runFor(std::chrono::seconds(seconds));
  screen.stop();
  {
    std::ofstream file(out);
    // Keeps the list unchanged while it is written out, should the probe be called once more.
    std::lock_guard lock(mutex);
    for (const auto& [t, n] : shown) file << t << ' ' << n << '\n';
  }
  // Prints the offset set for this process beside the one the screen's clock has estimated, so the
  // two can be compared.
  std::printf("Rechner %d (Uhr %+d ms): Versatz geschätzt %.1f ms\n", index + 1, offsetMs,
              screen.clock().offset());
  for (const auto& e : log.entries()) {
    if (e.text.find("Wand") != std::string::npos) std::printf("  %s\n", e.text.c_str());
  }
  fs::remove_all(folder);
  return 0;
}

void wallMachines(const char* self) {
  constexpr int kStartUp = 20, kMeasured = 60;
  const fs::path video = numberedWallVideo();
  testsupport::FakeServer fake;
  std::ifstream in(video, std::ios::binary);
  fake.addFile("/media/n.mp4",
               std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
               "video/mp4");
  // Three seconds ahead, in the unshifted time of this process. The children see a different wall
  // time, so they can only meet the anchor by way of the server's time.
  const double anchor =
      duration<double, std::milli>(system_clock::now().time_since_epoch()).count() + 3000;
  for (int i = 0; i < 2; ++i) {
    const std::string code = "WAND" + std::to_string(i + 1);
    fake.account().deviceKeys[code] = "key-" + code;
    fake.account().screens[code] = {
        {"rev", "1"},
        {"pages",
         testsupport::Json::array(
             {{{"id", "p-n"},
               {"duration_sec", kWallFrames / kWallFps},
               {"prerender", {{"url", "/media/n.mp4"}, {"seconds", kWallFrames / kWallFps}}}}})},
        // Both show the whole canvas, so each picture's number can be read.
        {"viewport",
         {{"x", 0},
          {"y", 0},
          {"w", 1920},
          {"h", 1080},
          {"canvas_w", 1920},
          {"canvas_h", 1080},
          {"index", i},
          {"count", 2}}},
        {"sync", {{"anchor_ms", anchor}}}};
  }
  // The network between the machines and the server: every clock request waits 5 to 50 ms.
  platform::http::Session session("Proxy/1.0");
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delayMs(5, 50);
  std::vector<async::ScopedTask> forwarded;
  // A coroutine lambda reads its captures from the closure object, so `forward` has to be a named
  // local and not a temporary. The exchange and the delay are passed by value and live in the
  // coroutine's own frame.
  auto forward = [&](std::shared_ptr<platform::http::Exchange> ex, int delay) -> async::Task<void> {
    if (delay > 0) co_await async::sleep(milliseconds(delay));
    platform::http::Request r;
    r.method = ex->method();
    r.url = fake.base() + ex->path() + (ex->query().empty() ? "" : "?" + ex->query());
    // Only these two headers go on to the server, and only status, body and content type come
    // back. A screen that needs another header has to have it added here.
    for (const char* h : {"X-Device-Key", "Accept"}) {
      if (auto v = ex->header(h)) r.headers.emplace_back(h, *v);
    }
    try {
      auto reply = co_await session.send(std::move(r));
      ex->respond(reply.status, std::move(reply.body), reply.header("Content-Type").value_or(""));
    } catch (const std::exception&) {
      // Answers a failed forward, so that the waiting client gets a reply in place of an open
      // request.
      ex->respond(502, "");
    }
  };
  platform::http::Server proxy([&](const std::shared_ptr<platform::http::Exchange>& ex) {
    // Only the time requests are held back; videos and all other requests pass at once.
    const int delay = ex->path() == "/api/time" ? delayMs(random) : 0;
    // Finished forwards are dropped with each new request, so the list does not grow over the
    // whole run.
    std::erase_if(forwarded, [](const async::ScopedTask& t) { return !t.active(); });
    forwarded.emplace_back(async::spawn(forward(ex, delay)));
  });
  proxy.listen();
  // The two clocks are 4.2 s apart. Uncorrected, that would be a gap of 252 pictures at 60 frames
  // per second, still below half of the 600 and so not hidden by the wrap-around in the
  // evaluation.
  const int offsets[2] = {-2500, 1700};
  // 20 + 60 + 5 = 85 s. The measured span begins 20 s after the later first picture, so the last 5
  // s cover the time each process takes to show one.
  const int seconds = kStartUp + kMeasured + 5;
  const bench::RunFolder folder("maschinen");
  std::vector<fs::path> outs;
  int running = 0;
  for (int i = 0; i < 2; ++i) {
    outs.push_back(folder / ("rechner-" + std::to_string(i) + ".txt"));
    // The order is fixed by main(), which reads index, offset, server address, output file and
    // seconds from argv[2] to argv[6].
    std::vector<std::string> args = {self,
                                     "maschine",
                                     std::to_string(i),
                                     std::to_string(offsets[i]),
                                     proxy.baseUrl(),
                                     outs.back().string(),
                                     std::to_string(seconds)};
    // Holds pointers into the strings of `args`, which must stay alive and unchanged until the
    // process has been started. The list ends with a null pointer, as g_spawn_async() expects.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    GPid pid = 0;
    GError* error = nullptr;
    // Without G_SPAWN_SEARCH_PATH the program name must be a usable path such as "./bench_stage".
    // G_SPAWN_DO_NOT_REAP_CHILD is required for the child watch below to be told of the end.
    if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
                       &pid, &error)) {
      std::printf("Kindprozess startet nicht: %s\n", error ? error->message : "?");
      g_clear_error(&error);
      return;
    }
    ++running;
    // The callback runs from the main loop on this thread, so the plain counter needs no lock. It
    // reports the end of a process whatever its exit status.
    g_child_watch_add(
        pid,
        [](GPid p, gint, gpointer data) {
          g_spawn_close_pid(p);
          --*static_cast<int*>(data);
        },
        &running);
  }
  while (running > 0) g_main_context_iteration(nullptr, TRUE);
  // What each showed, and when; the gap at each picture of the first machine, in frames.
  std::vector<std::vector<std::pair<std::int64_t, int>>> shown(2);
  for (int i = 0; i < 2; ++i) {
    std::ifstream file(outs[i]);
    std::int64_t t;
    int n;
    while (file >> t >> n) {
      // Numbers outside 0 … 599 are left out; the wrap-around below takes both numbers to be in
      // this range.
      if (n >= 0 && n < kWallFrames) shown[i].emplace_back(t, n);
    }
  }
  if (shown[0].empty() || shown[1].empty()) {
    std::printf("Keine Bilder gemessen\n");
    return;
  }
  // In microseconds, like the time stamps. Counting from the later of the two first pictures
  // ensures that the second machine already shows something at every measured moment.
  const std::int64_t from =
      std::max(shown[0].front().first, shown[1].front().first) + std::int64_t(kStartUp) * 1000000;
  const std::int64_t to = from + std::int64_t(kMeasured) * 1000000;
  double sum = 0, worst = 0;
  int count = 0, beyondOne = 0;
  // Index of the picture the second machine showed at the time in question, i.e. its last one at
  // or before `t`. Both lists ascend in time, so it only moves forward and each list is walked
  // once.
  std::size_t j = 0;
  std::vector<int> gaps;
  std::map<int, int> worstIn;  // by 10 s window
  for (const auto& [t, n] : shown[0]) {
    if (t < from || t > to) continue;
    while (j + 1 < shown[1].size() && shown[1][j + 1].first <= t) ++j;
    // The number starts again at 0 after 599, so the gap is taken the shorter way round: 2 against
    // 598 gives -596, and adding 600 makes it 4 pictures. A positive gap means the first machine
    // is ahead.
    int gap = (n - shown[1][j].second) % kWallFrames;
    if (gap > kWallFrames / 2) gap -= kWallFrames;
    if (gap < -kWallFrames / 2) gap += kWallFrames;
    sum += std::abs(gap);
    worst = std::max(worst, double(std::abs(gap)));
    beyondOne += std::abs(gap) > 1;
    ++count;
    gaps.push_back(std::abs(gap));
    // Ten seconds are 10,000,000 µs, so the windows are numbered from 0 to 5; a picture exactly at
    // `to` would open a window 6. A new entry starts at 0.
    int& w = worstIn[int((t - from) / 10000000)];
    w = std::max(w, std::abs(gap));
  }
  std::sort(gaps.begin(), gaps.end());
  // Needs the sorted list. The position is rounded down: with 3600 gaps, 0.95 × 3599 = 3419.05
  // leads to index 3419. The check for an empty list comes first because size() - 1 would wrap
  // around to a huge number.
  auto at = [&](double q) { return gaps.empty() ? 0 : gaps[std::size_t(q * (gaps.size() - 1))]; };
  std::printf("  Abstand in Bildern: Median %d, 95 %% %d, 99 %% %d; höchstens je 10 s:", at(0.5),
              at(0.95), at(0.99));
  // The map is ordered by window number, so the maxima appear in order of time.
  for (const auto& [window, w] : worstIn) std::printf(" %d", w);
  std::printf("\n");
  std::printf(
      "Wand aus zwei Prozessen (1080p60, Uhren −2.5 s und +1.7 s, Zeitabfragen 5–50 ms "
      "verzögert): über %d s nach %d s Anlauf, %d Bilder: Abstand im Mittel %.2f Bilder, "
      "höchstens %.0f Bilder, über 1 Bild bei %.1f %%\n",
      kMeasured, kStartUp, count, count ? sum / count : 0.0, worst,
      count ? 100.0 * beyondOne / count : 0.0);
}

}  // namespace

// "bench_stage wand" measures the wall alone, "bench_stage widget [30|60]" the widget alone.
int main(int argc, char** argv) {
  async::initMainThread();
  platform::media::setHardwareEncoders(true);
  if (argc > 1 && std::string(argv[1]) == "widget") {
    if (!gtk_init_check(nullptr, nullptr)) {
      std::printf("Kein X-Server\n");
      return 1;
    }
    // A missing or non-numeric argument becomes 0 and runs both rates; a number other than 30 or
    // 60 runs neither.
    const int only = argc > 2 ? std::atoi(argv[2]) : 0;
    for (int fps : {30, 60}) {
      if (only == 0 || only == fps) widgetRun(fps);
    }
    return 0;
  }
  if (argc > 1 && std::string(argv[1]) == "wand") {
    wallRun();
    return 0;
  }
  if (argc > 1 && std::string(argv[1]) == "maschinen") {
    wallMachines(argv[0]);
    return 0;
  }
  // The mode wallMachines() uses to start its two child processes. It needs all five values after
  // the mode name, hence seven entries in argv.
  if (argc > 6 && std::string(argv[1]) == "maschine") {
    return wallMachine(std::atoi(argv[2]), std::atoi(argv[3]), argv[4], argv[5],
                       std::atoi(argv[6]));
  }
  // With no known mode given, the widget runs only if a display can be opened, while the wall of
  // two stages is measured in either case. The wall of two processes runs only on request.
  if (gtk_init_check(nullptr, nullptr)) {
    widgetRun(30);
    widgetRun(60);
  } else {
    std::printf("Kein X-Server: die Messung im Video-Widget entfällt\n");
  }
  wallRun();
  return 0;
}
