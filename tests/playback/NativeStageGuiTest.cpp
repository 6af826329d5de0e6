/*
 * Plays short test videos in a GTK window and checks the painted pixels against the known colours
 * of the encoded canvas. The suite encodes the canvas once per codec into a shared folder, while
 * each test gets its own stage and window. The helpers build on each other: show() gives the
 * stage's widget its size, play() starts a file and waits until new pictures are painted, and
 * pixel() draws the widget into memory and reads one point. Reading before play() has returned
 * could still catch the state from before the start.
 */
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>

#include <cairo.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "playback/NativeStage.h"
#include "playback/NumberedVideo.h"
#include "playback/Probes.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

namespace {

using playback::NativeStage;
using playback::PlanSeg;
using playback::WallViewport;
using Rgb = std::array<int, 3>;

// The canvas: four flat quarters, red, green, blue and white.
std::shared_ptr<platform::media::VideoFrame> canvas(int width, int height) {
  auto f = std::make_shared<platform::media::VideoFrame>(
      platform::media::VideoFrame::make(platform::media::PixelFormat::bgra, width, height));
  const Rgb colours[4] = {{220, 20, 20}, {20, 220, 20}, {20, 20, 220}, {220, 220, 220}};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The index adds 2 for the lower half and 1 for the right half: at 320 × 180, point (240,
      // 45) gives 1, green, and (80, 135) gives 2, blue.
      const Rgb& c = colours[(y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0)];
      std::uint8_t* p = f->row(y) + x * 4;
      // The bgra format stores blue first, so the Rgb entries go in backwards.
      p[0] = std::uint8_t(c[2]);
      p[1] = std::uint8_t(c[1]);
      p[2] = std::uint8_t(c[0]);
      p[3] = 255;
    }
  }
  return f;
}

class NativeStageGui : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    gtk_init(nullptr, nullptr);
    // Made once for the suite, since encoding both videos again for each test would be slow;
    // TearDownTestSuite() frees it.
    dir_ = new testsupport::TempDir();
    stagetest::writeVideo(*dir_ / "wand.mp4", platform::media::Codec::h264, 320, 180, 30, 30,
                          [](int) { return canvas(320, 180); });
    stagetest::writeVideo(*dir_ / "wand10.mp4", platform::media::Codec::hevc10, 320, 180, 30, 30,
                          [](int) { return canvas(320, 180); });
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // A destructor's body runs before the members are destroyed, so the window lets go of the
  // stage's widget while stage_ still exists. The window is null if show() was never called.
  ~NativeStageGui() override {
    if (window_) gtk_widget_destroy(window_);
  }

  void show(int width, int height) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
    gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
    // A window that cannot be resized takes its size from what its content requests, so the widget
    // itself has to ask for the wanted size.
    gtk_widget_set_size_request(stage_.widget(), width, height);
    gtk_container_add(GTK_CONTAINER(window_), stage_.widget());
    gtk_widget_show_all(window_);
    // GTK hands out sizes from the main loop, so the allocation is not there yet when
    // gtk_widget_show_all() returns.
    ASSERT_TRUE(testsupport::runUntil([&] {
      return gtk_widget_get_allocated_width(stage_.widget()) == width &&
             gtk_widget_get_allocated_height(stage_.widget()) == height;
    }));
  }

  void play(std::optional<WallViewport> viewport, const std::string& file = "wand.mp4") {
    auto resolve = [](const std::string& f) -> std::optional<std::filesystem::path> {
      return *dir_ / f;
    };
    testsupport::runTask(stage_.play({}, {{file, 0, 1, 0, 0}}, resolve, viewport, false, 0));
    const auto painted = stage_.framesPainted();
    // The count is taken after the start has finished, and at least six more paints must follow. A
    // picture left from an earlier play therefore cannot satisfy the wait.
    ASSERT_TRUE(testsupport::runUntil([&] { return stage_.framesPainted() > painted + 5; }));
  }

  // What the widget paints, read back through its own draw.
  Rgb pixel(int x, int y) {
    GtkWidget* w = stage_.widget();
    const int width = gtk_widget_get_allocated_width(w);
    const int height = gtk_widget_get_allocated_height(w);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(w, cr);
    cairo_destroy(cr);
    // Cairo may hold back drawing; the flush must come before the bytes are read directly.
    cairo_surface_flush(surface);
    const std::uint8_t* data = cairo_image_surface_get_data(surface);
    // Rows are a stride apart, which may be more than width × 4 bytes. The colours are copied out
    // before the surface, which owns the bytes, is destroyed.
    const std::uint8_t* p = data + y * cairo_image_surface_get_stride(surface) + x * 4;
    Rgb rgb{p[2], p[1], p[0]};
    cairo_surface_destroy(surface);
    return rgb;
  }

  static void expectNear(Rgb got, Rgb want, const char* where) {
    for (int i = 0; i < 3; ++i) {
      // Lossy encoding and colour conversion shift the values a little. With 40 to spare, a wanted
      // 220 accepts nothing below 180, so neither 20 nor 0 passes for it.
      EXPECT_NEAR(got[i], want[i], 40)
          << where << " Kanal " << i << ": " << got[0] << "," << got[1] << "," << got[2];
    }
  }

  static testsupport::TempDir* dir_;
  NativeStage stage_;
  GtkWidget* window_ = nullptr;
};

testsupport::TempDir* NativeStageGui::dir_ = nullptr;

TEST_F(NativeStageGui, AViewportFillsTheViewWithItsPartOfTheCanvas) {
  show(320, 180);
  // The top-right quarter of a 1920 × 1080 canvas.
  play(WallViewport{960, 0, 960, 540, 1920, 1080, 1, 4});
  // The viewport counts in canvas units: 960 of 1920 is half the width, so the video gives its
  // columns 160 to 319 and rows 0 to 89, doubled in size. Were the viewport ignored, the top left
  // would be red.
  const Rgb green{20, 220, 20};
  expectNear(pixel(10, 10), green, "oben links");
  expectNear(pixel(310, 10), green, "oben rechts");
  expectNear(pixel(160, 90), green, "Mitte");
  expectNear(pixel(10, 170), green, "unten links");
  expectNear(pixel(310, 170), green, "unten rechts");
}

TEST_F(NativeStageGui, WithoutAViewportThePictureIsFittedOnBlack) {
  show(320, 320);
  play(std::nullopt);
  // 320 × 180 centred: black above and below.
  expectNear(pixel(160, 20), {0, 0, 0}, "oben");
  expectNear(pixel(160, 300), {0, 0, 0}, "unten");
  // The black bars are (320 − 180) / 2 = 70 high, so the picture covers 70 to 250 with its middle
  // at 160: y 120 hits the upper quarters, y 200 the lower ones.
  expectNear(pixel(40, 120), {220, 20, 20}, "rot");
  expectNear(pixel(280, 120), {20, 220, 20}, "grün");
  expectNear(pixel(40, 200), {20, 20, 220}, "blau");
  expectNear(pixel(280, 200), {220, 220, 220}, "weiß");
}

// A picture of the view's size reaches the sink as the feeder made it: no converter of the
// pipeline passes over each picture again, for 8-bit H.264 and 10-bit HEVC alike, and the
// colours are still right.
TEST_F(NativeStageGui, PicturesOfTheViewsSizeReachTheSinkWithoutAnotherPass) {
  show(320, 180);
  // One stage plays both files in turn, so the second round also covers a change of codec while
  // something is playing.
  for (const char* file : {"wand.mp4", "wand10.mp4"}) {
    SCOPED_TRACE(file);
    play(std::nullopt, file);
    EXPECT_FALSE(stage_.pipelineConverts());
    expectNear(pixel(80, 45), {220, 20, 20}, "rot");
    expectNear(pixel(240, 45), {20, 220, 20}, "grün");
    expectNear(pixel(80, 135), {20, 20, 220}, "blau");
    expectNear(pixel(240, 135), {220, 220, 220}, "weiß");
  }
}

// A halted stage (nothing is scheduled) shows black, not its last picture.
TEST_F(NativeStageGui, AHaltedStageIsBlack) {
  show(320, 180);
  play(std::nullopt);
  // Seeing red first proves that the black below comes from the halt and not from a stage that
  // never painted.
  expectNear(pixel(80, 45), {220, 20, 20}, "spielt");
  stage_.halt();
  // The condition never holds, so this just runs the main loop for 200 ms and gives the widget
  // time to redraw.
  testsupport::runUntil([] { return false; }, std::chrono::milliseconds(200));
  expectNear(pixel(80, 45), {0, 0, 0}, "oben links");
  expectNear(pixel(240, 45), {0, 0, 0}, "oben rechts");
  expectNear(pixel(160, 135), {0, 0, 0}, "unten");
  // The next play shows pictures again.
  play(std::nullopt);
  expectNear(pixel(240, 45), {20, 220, 20}, "wieder");
}

}  // namespace
