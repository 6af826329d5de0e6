/*
 * Joins short MP4 sections into one file and checks the result frame by frame, and checks that
 * sections which do not fit, are cut short or are no video are refused. writeVideo makes the
 * sections in a temporary directory, stitch() runs the joining task to its end, and probe() reads
 * back times, key frames and format. The refusal tests also check that no output file is left
 * behind.
 */
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "media/MediaProbe.h"
#include "media/WriteVideo.h"
#include "platform/media/EncoderSettings.h"
#include "platform/media/MediaError.h"
#include "support/TempDir.h"

namespace {

using mediatest::job;
using pagevideo::PageVideoRenderer;

class StitchSectionsTest : public ::testing::Test {
 protected:
  // Software encoding keeps the sections independent of the encoders a machine happens to have.
  void SetUp() override { platform::media::setHardwareEncoders(false); }

  testsupport::TempDir dir_;
};

// An error raised inside the task comes out of this call, which is what the try blocks below rely
// on.
void stitch(std::vector<std::filesystem::path> sections, std::filesystem::path out) {
  testsupport::runTask(PageVideoRenderer::stitchSections(std::move(sections), std::move(out)));
}

TEST_F(StitchSectionsTest, JoinsSectionsWithoutGapOrOverlap) {
  const auto a = dir_ / "teil0-0.mp4";
  const auto b = dir_ / "teil1-0.mp4";
  const auto out = dir_ / "ganz.mp4";
  // The last two arguments are frame count and first index: 150 frames from 0, then 151 from 150,
  // so the joined file runs through 0 to 300.
  mediatest::writeVideo(job(320, 180, 30, false), a, 150, 0);
  mediatest::writeVideo(job(320, 180, 30, false), b, 151, 150);
  // An older file at the output path has to be replaced by the join.
  std::ofstream(out) << "old";

  stitch({a, b}, out);

  const auto p = mediatest::probe(out);
  // Stops the test on a wrong count, since pts[150] is read below.
  ASSERT_EQ(p.pts.size(), 301u);
  EXPECT_EQ(p.codec, "h264");
  EXPECT_EQ(p.matrix, "bt709");
  EXPECT_TRUE(p.indexFirst);
  EXPECT_NEAR(p.duration, 301.0 / 30.0, 1e-9);
  EXPECT_NEAR(p.pts[150], 5.0, 1e-9) << "second section does not start at 5 s";
  for (std::size_t i = 0; i < p.pts.size(); ++i) {
    ASSERT_NEAR(p.pts[i], i / 30.0, 1e-9) << i;
    // Each section opens with its own key frame. As 150 is 5 × 30, the rhythm runs on across the
    // seam: 0, 30, … 150, … 300.
    EXPECT_EQ(p.keys[i], i % 30 == 0 || i == 150) << i;
  }
  // The sections stay as they were.
  EXPECT_EQ(mediatest::probe(a).pts.size(), 150u);
  EXPECT_EQ(mediatest::probe(b).pts.size(), 151u);
}

TEST_F(StitchSectionsTest, JoinsHevcSectionsKeepingTheTag) {
  const auto a = dir_ / "a.mp4";
  const auto b = dir_ / "b.mp4";
  const auto out = dir_ / "out.mp4";
  mediatest::writeVideo(job(320, 180, 10, true), a, 12);
  mediatest::writeVideo(job(320, 180, 10, true), b, 8);
  stitch({a, b}, out);
  const auto p = mediatest::probe(out);
  EXPECT_EQ(p.tag, "hvc1");
  EXPECT_EQ(p.pixelFormat, "yuv420p10le");
  ASSERT_EQ(p.pts.size(), 20u);
  // Frame 12 is the first of the second section: 12 frames at 10 per second put it at 1.2 s.
  EXPECT_NEAR(p.pts[12], 1.2, 1e-9);
  EXPECT_NEAR(p.duration, 2.0, 1e-9);
}

TEST_F(StitchSectionsTest, RefusesSectionsItCannotJoin) {
  const auto base = dir_ / "base.mp4";
  const auto small = dir_ / "small.mp4";
  const auto hevc = dir_ / "hevc.mp4";
  const auto wav = dir_ / "ton.mp4";
  mediatest::writeVideo(job(320, 180, 10, false), base, 5);
  mediatest::writeVideo(job(160, 90, 10, false), small, 5);
  mediatest::writeVideo(job(320, 180, 10, true), hevc, 5);
  // WAV data under an .mp4 name, so the section has sound but no picture.
  mediatest::writeSilentWav(wav);
  struct Row {
    std::filesystem::path second;
    const char* text;
  };
  const Row rows[] = {
      {small, "Abschnitte unterschiedlich kodiert"},
      {hevc, "Abschnitte unterschiedlich kodiert"},
      {wav, "Abschnitt ohne Bild"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.second.filename().string());
    const auto out = dir_ / "out.mp4";
    try {
      stitch({base, r.second}, out);
      ADD_FAILURE() << "joined";
    } catch (const PageVideoRenderer::Failure& f) {
      EXPECT_STREQ(f.what(), r.text);
    }
    // The rows share one output path, so a file left by one row would also fail the next.
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

// Where the frames of an MP4 file begin: just after the header of its "mdat" box.
std::uintmax_t frameDataStart(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::uintmax_t at = 0;
  unsigned char head[8];
  while (in.read(reinterpret_cast<char*>(head), 8)) {
    // Box sizes are big-endian and count the 8 header bytes: 00 00 00 20 means 32, so the next box
    // starts 32 bytes on. The first byte is widened before the shift because 128 or more shifted
    // by 24 would not fit an int.
    const std::uintmax_t size =
        (std::uintmax_t(head[0]) << 24) | (head[1] << 16) | (head[2] << 8) | head[3];
    if (std::string(reinterpret_cast<char*>(head) + 4, 4) == "mdat") return at + 8;
    // A size below 8 cannot cover its own header; with 0 the walk would stay on the same box
    // forever.
    if (size < 8) break;
    at += size;
    in.seekg(static_cast<std::streamoff>(at));
  }
  ADD_FAILURE() << "no mdat box in " << file;
  return 0;
}

// A section cut short (its index at the start names samples the file no longer holds) is
// refused as unreadable instead of being joined with frames missing or damaged.
TEST_F(StitchSectionsTest, RefusesASectionCutShort) {
  const auto base = dir_ / "base.mp4";
  mediatest::writeVideo(job(320, 180, 10, false), base, 20);
  struct Row {
    const char* what;
    // A function of the file, because the length to keep is known only once the section is
    // written.
    std::function<std::uintmax_t(const std::filesystem::path&)> keep;
  };
  const Row rows[] = {
      {"a third cut away", [](const auto& f) { return std::filesystem::file_size(f) * 2 / 3; }},
      {"one byte cut away", [](const auto& f) { return std::filesystem::file_size(f) - 1; }},
      {"all frames cut away", [](const auto& f) { return frameDataStart(f); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const auto cut = dir_ / "cut.mp4";
    // Written anew for each row, since the previous row shortened it.
    mediatest::writeVideo(job(320, 180, 10, false), cut, 20);
    std::filesystem::resize_file(cut, row.keep(cut));
    try {
      stitch({base, cut}, dir_ / "out.mp4");
      ADD_FAILURE() << "joined";
    } catch (const PageVideoRenderer::Failure& f) {
      EXPECT_STREQ(f.what(), "Abschnitt: Lesen");
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ / "out.mp4"));
  }
}

// The error from opening the section arrives as a MediaError with its kind intact, where the tests
// above expect a Failure.
TEST_F(StitchSectionsTest, PassesOnTheErrorOfAnUnreadableSection) {
  const auto base = dir_ / "base.mp4";
  const auto junk = dir_ / "junk.mp4";
  mediatest::writeVideo(job(320, 180, 10, false), base, 3);
  std::ofstream(junk) << "kein Video";
  try {
    stitch({base, junk}, dir_ / "out.mp4");
    ADD_FAILURE() << "joined";
  } catch (const platform::media::MediaError& e) {
    EXPECT_EQ(e.kind(), platform::media::MediaError::Kind::open);
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "out.mp4"));
}

}  // namespace
