/*
 * Drives PageVideoWriter from opening to the finished, aborted or failed file, and reads finished
 * files back with mediatest::probe. Most tests get their writer from makeWriter; those on waiting,
 * hanging and unfinished output build one around a VideoWriter they have prepared, so that they
 * can hold or cancel the encoder. Small coroutines do the awaiting and hand results back through
 * pointers to the test's locals, which must therefore outlive the task. Frames are appended with
 * rising indices, and finish or abort comes last.
 */
#include <clocale>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "async/Clock.h"
#include "async/Sleep.h"
#include "async/Spawn.h"
#include "media/MediaProbe.h"
#include "media/WriteVideo.h"
#include "platform/media/EncoderSettings.h"
#include "platform/media/MediaError.h"
#include "platform/media/VideoWriter.h"
#include "support/TempDir.h"

namespace {

using mediatest::job;
using pagevideo::PageVideoRenderer;
using pagevideo::PageVideoWriter;

// Runs the file tests under a German locale, as the program does: no number on the way to
// the encoders may pick up a decimal comma.
class PageVideoWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::media::setHardwareEncoders(false);
    // The string is copied because the next setlocale call may overwrite the buffer it came from.
    // TearDown also runs after a skip, so previous_ has to be set before the locale is tried.
    previous_ = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 not installed";
  }
  void TearDown() override { std::setlocale(LC_ALL, previous_.c_str()); }

  testsupport::TempDir dir_;
  std::string previous_;
};

TEST_F(PageVideoWriterTest, WritesBothCodecsWithTheirTags) {
  struct Row {
    bool hevc;
    const char* codec;
    const char* tag;
    int profile;
    const char* pixelFormat;
  };
  const Row rows[] = {
      {false, "h264", "avc1", FF_PROFILE_H264_HIGH, "yuv420p"},
      {true, "hevc", "hvc1", FF_PROFILE_HEVC_MAIN_10, "yuv420p10le"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.codec);
    const auto out = dir_ / (std::string(r.codec) + ".mp4");
    // 25 frames at 10 per second last 2.5 s, with key frames at 0, 10 and 20; the last group is
    // deliberately incomplete.
    mediatest::writeVideo(job(320, 180, 10, r.hevc), out, 25);
    const auto p = mediatest::probe(out);
    EXPECT_EQ(p.codec, r.codec);
    EXPECT_EQ(p.tag, r.tag);
    EXPECT_EQ(p.profile, r.profile);
    EXPECT_EQ(p.pixelFormat, r.pixelFormat);
    EXPECT_EQ(p.primaries, "bt709");
    EXPECT_EQ(p.transfer, "bt709");
    EXPECT_EQ(p.matrix, "bt709");
    EXPECT_EQ(p.range, "tv");
    EXPECT_EQ(p.width, 320);
    EXPECT_EQ(p.height, 180);
    EXPECT_TRUE(p.indexFirst) << "index not at the start of the file";
    // No B-frames: nothing is reordered.
    EXPECT_EQ(p.videoDelay, 0);
    EXPECT_TRUE(p.ptsEqualsDts);
    // Exactly the frames written, each 1/10 s, key frames every 10 frames.
    ASSERT_EQ(p.pts.size(), 25u);
    EXPECT_DOUBLE_EQ(p.duration, 2.5);
    for (std::size_t i = 0; i < p.pts.size(); ++i) {
      EXPECT_NEAR(p.pts[i], i / 10.0, 1e-9) << i;
      EXPECT_NEAR(p.durations[i], 0.1, 1e-9) << i;
      EXPECT_EQ(p.keys[i], i % 10 == 0) << i;
    }
  }
}

// Job and path are taken by value, so the coroutine keeps its own copies while it is suspended.
async::Task<void> checkSmoother(PageVideoRenderer::Job j, std::filesystem::path out, bool* has) {
  auto writer = co_await pagevideo::makeWriter(j, out);
  *has = writer->smoother() != nullptr;
  co_await writer->abort();
}

TEST_F(PageVideoWriterTest, OnlyHevcWritersSmooth) {
  bool has = false;
  testsupport::runTask(checkSmoother(job(320, 180, 10, true), dir_ / "a.mp4", &has));
  EXPECT_TRUE(has);
  testsupport::runTask(checkSmoother(job(320, 180, 10, false), dir_ / "b.mp4", &has));
  EXPECT_FALSE(has);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "a.mp4")) << "aborted output left behind";
}

TEST_F(PageVideoWriterTest, ReplacesAnExistingFile) {
  const auto out = dir_ / "old.mp4";
  std::ofstream(out) << "not a video";
  // Reading back ten frames shows that the old text was replaced, not appended to.
  mediatest::writeVideo(job(320, 180, 10, false), out, 10);
  EXPECT_EQ(mediatest::probe(out).pts.size(), 10u);
}

// A frame appended again later (a page standing still) is encoded once more at its new time;
// the last frame lasts until the frame count given at the end.
async::Task<void> writeRepeated(std::filesystem::path out) {
  auto writer = co_await pagevideo::makeWriter(job(320, 180, 10, true), out);
  auto still = writer->pool()->take();
  *still = *mediatest::quadrantFrame(320, 180, 3);
  // The same frame object goes in five times, at 0.0 to 0.4 s. Ending at 8 stretches the last one
  // from index 4 to index 8, which is 0.4 s, for a total of 0.8 s.
  for (int i = 0; i < 5; ++i) co_await writer->append(still, i);
  co_await writer->finish(8);
}

TEST_F(PageVideoWriterTest, RepeatsFramesAndEndsAtTheFrameCount) {
  const auto out = dir_ / "still.mp4";
  testsupport::runTask(writeRepeated(out));
  const auto p = mediatest::probe(out);
  ASSERT_EQ(p.pts.size(), 5u);
  EXPECT_NEAR(p.durations.back(), 0.4, 1e-9);
  EXPECT_DOUBLE_EQ(p.duration, 0.8);
}

TEST_F(PageVideoWriterTest, RefusesSizesAndRatesNoEncoderTakes) {
  struct Row {
    // 64 bits wide, because 4'000'000'000 does not fit a 32-bit int.
    std::int64_t width, height, fps;
  };
  // Each row breaks one rule or more: zero, odd, negative or too large. In the last row the two
  // negative sides multiply to a positive area, so a check of the area alone would let it through.
  const Row rows[] = {{0, 180, 10},       {320, 0, 10},         {321, 180, 10},
                      {320, 181, 10},     {320, 180, 0},        {320, 180, -5},
                      {320, 180, 100000}, {100000, 100000, 30}, {4'000'000'000LL, 2, 30},
                      {-320, -180, 10}};
  for (const Row& r : rows) {
    for (bool hevc : {false, true}) {
      SCOPED_TRACE(std::to_string(r.width) + "x" + std::to_string(r.height) + "@" +
                   std::to_string(r.fps) + (hevc ? " hevc" : " h264"));
      const auto out = dir_ / "refused.mp4";
      PageVideoRenderer::Job j = job(0, 0, 0, hevc);
      j.width = r.width;
      j.height = r.height;
      j.fps = r.fps;
      try {
        // The refusal has to come from makeWriter itself, before a frame is appended and without
        // leaving a file.
        testsupport::runTask(pagevideo::makeWriter(j, out));
        ADD_FAILURE() << "accepted";
      } catch (const PageVideoRenderer::Failure& f) {
        EXPECT_STREQ(f.what(), "Encoder nimmt das Format nicht an");
      }
      EXPECT_FALSE(std::filesystem::exists(out));
    }
  }
}

async::Task<void> appendRefused(bool hevc, std::shared_ptr<platform::media::VideoFrame> frame,
                                std::filesystem::path out, std::string* error) {
  auto writer = co_await pagevideo::makeWriter(job(320, 180, 10, hevc), out);
  // A good frame goes in first, so the refusal hits a writer that is already in use and abort has
  // a started output to clear away.
  co_await writer->append(mediatest::quadrantFrame(320, 180, 0), 0);
  try {
    co_await writer->append(std::move(frame), 1);
  } catch (const PageVideoRenderer::Failure& f) {
    *error = f.what();
  }
  // Placed after the try block because co_await is not allowed inside a catch handler; it runs
  // whether or not the append failed.
  co_await writer->abort();
}

// A frame whose pixels do not fill its size is refused before the smoother or the colour
// conversion reads past its end.
TEST_F(PageVideoWriterTest, RefusesFramesThatDoNotFitAndLeavesNoFile) {
  using platform::media::PixelFormat;
  using platform::media::VideoFrame;
  // Width and height stay at 320x180 and only the pixel data is cut, so a comparison of sizes
  // alone cannot catch these frames. One BGRA row is 320 * 4 = 1280 bytes.
  auto shortened = [](PixelFormat format, auto cut) {
    auto f = std::make_shared<VideoFrame>(VideoFrame::make(format, 320, 180));
    cut(*f);
    return f;
  };
  const std::string size = "Encoder: Bild hat eine andere Größe als das Video";
  const std::string pixels = "Encoder: Bilddaten unvollständig";
  struct Row {
    const char* what;
    bool hevc;
    std::shared_ptr<VideoFrame> frame;
    std::string error;
  };
  const Row rows[] = {
      {"other size", true, mediatest::quadrantFrame(160, 90, 1), size},
      {"empty BGRA, smoother", true,
       shortened(PixelFormat::bgra, [](VideoFrame& f) { f.bgra.clear(); }), pixels},
      {"BGRA a row short, smoother", true,
       shortened(PixelFormat::bgra, [](VideoFrame& f) { f.bgra.resize(f.bgra.size() - 1280); }),
       pixels},
      {"empty BGRA, H.264", false,
       shortened(PixelFormat::bgra, [](VideoFrame& f) { f.bgra.clear(); }), pixels},
      {"10 bits without Cr", true,
       shortened(PixelFormat::yuv420p10, [](VideoFrame& f) { f.cr.clear(); }), pixels},
      {"10 bits, short luma", true,
       shortened(PixelFormat::yuv420p10, [](VideoFrame& f) { f.y.resize(100); }), pixels},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::string error;
    testsupport::runTask(appendRefused(row.hevc, row.frame, dir_ / "x.mp4", &error));
    EXPECT_EQ(error, row.error);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "x.mp4"));
  }
}

// While the encoder is busy, a full queue waits on the main loop: other tasks keep running
// during the append. The encoder is held until the ticker has run a few times, so the third
// frame (one encoding, one queued) must wait however fast the machine is.
struct HeldEncoder {
  std::promise<void> release;
  // Needs release to be constructed already, so the order of the two members matters. The future
  // is shared because the encoder waits on it again for each frame; once open, those waits return
  // at once.
  std::shared_future<void> released = release.get_future().share();
  // Called by the ticker and again by OpenOnExit. A second set_value throws, which is swallowed
  // here so that the destructor can call this at any time.
  void open() {
    try {
      release.set_value();
    } catch (const std::future_error&) {
    }  // already open
  }
};

// A failed run must not leave the encoder held while the writer joins it.
struct OpenOnExit {
  HeldEncoder& held;
  ~OpenOnExit() { held.open(); }
};

platform::media::EncoderSettings heldSettings() {
  platform::media::EncoderSettings settings;
  settings.width = 320;
  settings.height = 180;
  settings.fps = 10;
  settings.bitRate = 500'000;
  settings.keyFrameInterval = 10;
  settings.allowHardware = false;
  return settings;
}

// Never returns by itself, so its owner has to end it. The comparison with exactly 5 opens the
// encoder once, while the counting goes on.
async::Task<void> tick(int* ticks, std::shared_ptr<HeldEncoder> held) {
  for (;;) {
    co_await async::sleep(std::chrono::milliseconds(1));
    if (++*ticks == 5) held->open();
  }
}

async::Task<void> appendWhileHeld(PageVideoWriter* writer, std::shared_ptr<HeldEncoder> held,
                                  std::vector<int>* ticksAtAppend, int* ticks) {
  // Tied to this coroutine's scope, since tick has no end of its own.
  async::ScopedTask ticker = async::spawn(tick(ticks, held));
  for (int i = 0; i < 6; ++i) {
    co_await writer->append(mediatest::quadrantFrame(320, 180, i), i);
    // Noted only after the append has come back, so the number shows how long the frame had to
    // wait.
    ticksAtAppend->push_back(*ticks);
  }
  co_await writer->finish(6);
}

TEST_F(PageVideoWriterTest, AFullQueueWaitsWithoutBlockingTheMainLoop) {
  const auto out = dir_ / "busy.mp4";
  auto held = std::make_shared<HeldEncoder>();
  // The queue holds one frame: frame 0 is stuck in the encoder, frame 1 fills the queue, and frame
  // 2 can enter only after the fifth tick. Its count must therefore be at least 5, while frame 0
  // goes in before the first tick.
  auto video = platform::media::VideoWriter::open(out, heldSettings(), 1);
  // The callback shares ownership of held, so the promise stays alive as long as the encoder may
  // wait on it.
  video->setBeforeEncode([held] { held->released.wait(); });
  PageVideoWriter writer(std::move(video), nullptr, 320, 180, 10);
  // Declared after the writer and so destroyed before it: the encoder is released first, and
  // joining it cannot block forever.
  OpenOnExit openOnExit{*held};
  std::vector<int> ticksAtAppend;
  int ticks = 0;
  testsupport::runTask(appendWhileHeld(&writer, held, &ticksAtAppend, &ticks));
  ASSERT_EQ(ticksAtAppend.size(), 6u);
  EXPECT_EQ(ticksAtAppend[0], 0);
  EXPECT_GE(ticksAtAppend[2], 5) << "the third frame went in while the encoder was held";
  EXPECT_EQ(mediatest::probe(out).pts.size(), 6u);
}

async::Task<void> appendThree(PageVideoWriter* writer) {
  for (int i = 0; i < 3; ++i) co_await writer->append(mediatest::quadrantFrame(320, 180, i), i);
}

TEST_F(PageVideoWriterTest, AnEncoderHeldForThirtySecondsCountsAsHung) {
  async::ManualClock clock;
  // The manual clock is in place before the writer exists, so the timeout can be reached without
  // really waiting thirty seconds.
  async::ScopedClock use(clock);
  auto held = std::make_shared<HeldEncoder>();
  auto video = platform::media::VideoWriter::open(dir_ / "hung.mp4", heldSettings(), 1);
  video->setBeforeEncode([held] { held->released.wait(); });
  PageVideoWriter writer(std::move(video), nullptr, 320, 180, 10);
  // Nothing else opens the encoder in this test, so it is still held at the end even when all
  // checks pass.
  OpenOnExit openOnExit{*held};
  testsupport::Started<void> t(appendThree(&writer));
  // Gives the first two frames time to go in and the third time to start waiting before the clock
  // is moved.
  EXPECT_FALSE(t.runUntilDone(std::chrono::milliseconds(50)));
  // Tests both sides of the limit: after 29 s the append still waits, and at exactly 30 s it has
  // ended.
  clock.advance(std::chrono::seconds(29));
  EXPECT_FALSE(t.done());
  clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(t.done());
  try {
    t.get();
    ADD_FAILURE() << "no failure";
  } catch (const PageVideoRenderer::Failure& f) {
    EXPECT_STREQ(f.what(), "Encoder: hängt");
  }
}

async::Task<void> finishInto(PageVideoWriter* writer, std::string* error) {
  try {
    co_await writer->finish(1);
  } catch (const PageVideoRenderer::Failure& f) {
    *error = f.what();
  }
}

// An output that ends unfinished without an error of the encoder is named by its user's word:
// the page videos' by default, the transition clips' when set.
TEST_F(PageVideoWriterTest, AnUnfinishedOutputWithoutAnErrorIsNamedByItsUser) {
  for (const bool transition : {false, true}) {
    SCOPED_TRACE(transition ? "Übergang" : "Seitenvideo");
    auto video = platform::media::VideoWriter::open(dir_ / "halb.mp4", heldSettings(), 1);
    // Cancelled before any frame, so finish meets an output that has ended without the encoder
    // reporting an error.
    video->cancel();
    PageVideoWriter writer(std::move(video), nullptr, 320, 180, 10);
    // finish reports the second of the two words.
    if (transition) writer.setUnexplained("append", "fertig");
    std::string error;
    testsupport::runTask(finishInto(&writer, &error));
    EXPECT_EQ(error, transition ? "Encoder: fertig" : "Encoder: Abschluss");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "halb.mp4"));
  }
}

TEST_F(PageVideoWriterTest, PassesOnTheErrorOfAnUncreatableFile) {
  try {
    // The parent folder does not exist, so opening fails. The MediaError arrives unchanged, not
    // turned into a PageVideoRenderer::Failure.
    mediatest::writeVideo(job(320, 180, 10, false), dir_ / "missing" / "x.mp4", 1);
    ADD_FAILURE() << "wrote into a missing folder";
  } catch (const platform::media::MediaError& e) {
    EXPECT_EQ(e.kind(), platform::media::MediaError::Kind::open);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the rest of the message open.
    EXPECT_EQ(std::string(e.what()).rfind("Videodatei lässt sich nicht anlegen", 0), 0u)
        << e.what();
  }
}

}  // namespace
