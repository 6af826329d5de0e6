// The native stage under Xvfb: a 60 s plan cut from 1080p videos (H.264 and 10-bit HEVC, at
// 30 and 60 frames per second) played into the GTK video widget, with the processor time per
// second of video and the frames painted against the frames due; then two native screens of
// one video wall following the same anchor from the fake server, and how far apart their
// pictures are: during the start-up and over 60 s after it. Prints figures only.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include <glib.h>
#include <gtk/gtk.h>
#include <sys/resource.h>

#include "PagePicture.h"
#include "async/Runtime.h"
#include "async/Spawn.h"
#include "core/Log.h"
#include "platform/media/VideoWriter.h"
#include "playback/LocalVideos.h"
#include "playback/NativeScreen.h"
#include "playback/NativeStage.h"
#include "support/FakeServer.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using platform::media::Codec;

constexpr int kSeconds = 10;  // each source video
constexpr int kRun = 60;      // seconds measured

fs::path mediaFolder() { return fs::temp_directory_path() / "vistaro-bench-stage"; }

// A 1080p video of moving page pictures, made once and kept for later runs.
fs::path video(Codec codec, int fps) {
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
  s.keyFrameInterval = fps * 2;
  const fs::path partial = out.string() + ".teil";
  auto writer = platform::media::VideoWriter::open(partial, s);
  for (int i = 0; i < fps * kSeconds; ++i) {
    auto frame =
        std::make_shared<platform::media::VideoFrame>(bench::pagePicture(1920, 1080, i * 8));
    while (!writer->readyForMore()) std::this_thread::sleep_for(milliseconds(1));
    writer->append(frame, i);
  }
  writer->markFinished(fps * kSeconds);
  while (writer->status() == platform::media::VideoWriter::Status::writing) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  fs::rename(partial, out);
  return out;
}

double processSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

void runFor(steady_clock::duration d, const std::function<void()>& each = nullptr) {
  const auto deadline = steady_clock::now() + d;
  while (steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, FALSE) || (g_usleep(500), true);
    if (each) each();
  }
}

template <class T>
T run(async::Task<T> task) {
  bool done = false;
  std::exception_ptr error;
  auto wrap = [](async::Task<T> t, bool& d, std::exception_ptr& e) -> async::Task<void> {
    try {
      co_await std::move(t);
    } catch (...) {
      e = std::current_exception();
    }
    d = true;
  };
  async::ScopedTask handle = async::spawn(wrap(std::move(task), done, error));
  while (!done) g_main_context_iteration(nullptr, TRUE);
  if (error) std::rethrow_exception(error);
}

void widgetRun(int fps) {
  const fs::path a = video(Codec::h264, fps), b = video(Codec::hevc10, fps);
  playback::NativeStage stage;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1920, 1080);
  gtk_widget_set_size_request(stage.widget(), 1920, 1080);
  gtk_container_add(GTK_CONTAINER(window), stage.widget());
  gtk_widget_show_all(window);
  runFor(milliseconds(500));
  auto resolve = [&](const std::string& f) -> std::optional<fs::path> { return f == "a" ? a : b; };
  run(stage.play({}, {{"a", 0, kSeconds, 0, 0}, {"b", 0, kSeconds, 1, kSeconds}}, resolve,
                 std::nullopt, false, 0));
  runFor(seconds(2));  // settle
  const double cpu0 = processSeconds();
  const auto painted0 = stage.framesPainted();
  const auto dropped0 = stage.droppedFrames();
  runFor(seconds(kRun));
  const double cpu = processSeconds() - cpu0;
  const auto painted = stage.framesPainted() - painted0;
  const auto dropped = stage.droppedFrames() - dropped0;
  const double due = double(fps) * kRun;
  std::printf(
      "Widget 1080p%d (H.264 + HEVC 10 Bit, %d s): Prozessor %.2f s je s Video, gemalt %llu "
      "von %.0f fälligen Bildern (%.2f %% fehlen), verworfen (QoS) %lld\n",
      fps, kRun, cpu / kRun, static_cast<unsigned long long>(painted), due,
      std::max(0.0, (due - double(painted)) / due * 100), static_cast<long long>(dropped));
  std::fflush(stdout);
  stage.halt();
  gtk_widget_destroy(window);
  runFor(milliseconds(300));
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
  const double anchor =
      duration<double, std::milli>(system_clock::now().time_since_epoch()).count() - 5000;
  auto page = [](const char* id, const char* url) {
    return testsupport::Json{{"id", id},
                             {"duration_sec", kSeconds},
                             {"prerender", {{"url", url}, {"seconds", kSeconds}}}};
  };
  const char* codes[2] = {"WAND1", "WAND2"};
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
  const fs::path folder = fs::temp_directory_path() / "vistaro-bench-wall";
  fs::remove_all(folder);
  core::Log log(folder / "log");
  playback::LocalVideos local(folder / "Seitenvideos");
  std::vector<std::unique_ptr<playback::NativeStage>> stages;
  std::vector<std::unique_ptr<playback::NativeScreen>> screens;
  for (int i = 0; i < 2; ++i) {
    platform::stage::PresentationOptions o;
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
                                     folder};
    screens.push_back(std::make_unique<playback::NativeScreen>(c, *stages[i], local, log));
  }
  screens[0]->start();
  runFor(seconds(3));  // the second display starts later, as after a restart
  screens[1]->start();
  // Measured from the second start on: the start-up (first picture, clocks locking, any jump)
  // and then kRun seconds of steady playing, reported apart.
  constexpr double kStartUp = 15;
  constexpr double kFrame = 1.0 / 30;
  const double cycle = 2.0 * kSeconds;
  struct Sample {
    double at, apart, againstWall;
  };
  std::vector<Sample> samples;
  const auto began = steady_clock::now();
  auto last = began;
  runFor(seconds(static_cast<int>(kStartUp) + kRun), [&] {
    if (steady_clock::now() - last < milliseconds(100)) return;
    last = steady_clock::now();
    auto p0 = stages[0]->cyclePosition(), p1 = stages[1]->cyclePosition();
    if (!p0 || !p1) return;
    const double d = std::fmod(*p0 - *p1 + 1.5 * cycle, cycle) - 0.5 * cycle;
    const double wall = std::fmod(
        (duration<double, std::milli>(system_clock::now().time_since_epoch()).count() - anchor) /
            1000,
        cycle);
    const double w = std::fmod(*p0 - wall + 1.5 * cycle, cycle) - 0.5 * cycle;
    samples.push_back({duration<double>(last - began).count(), std::abs(d), std::abs(w)});
  });
  double firstBoth = -1, settled = -1, worstAll = 0, worst = 0, sum = 0, worstWall = 0;
  int steady = 0;
  for (const Sample& x : samples) {
    if (firstBoth < 0) firstBoth = x.at;
    worstAll = std::max(worstAll, x.apart);
    if (x.apart > kFrame) settled = x.at;  // the last sample outside one frame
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
  for (auto& s : screens) s->stop();
  screens.clear();
  stages.clear();
  fs::remove_all(folder);
}

}  // namespace

// "bench_stage wand" measures the wall alone.
int main(int argc, char** argv) {
  async::initMainThread();
  platform::media::setHardwareEncoders(true);
  if (argc > 1 && std::string(argv[1]) == "wand") {
    wallRun();
    return 0;
  }
  if (gtk_init_check(nullptr, nullptr)) {
    widgetRun(30);
    widgetRun(60);
  } else {
    std::printf("Kein X-Server: die Messung im Video-Widget entfällt\n");
  }
  wallRun();
  return 0;
}
