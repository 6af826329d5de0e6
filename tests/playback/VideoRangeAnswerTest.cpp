/*
 * Checks how a Range header, a path and a file size turn into a status, headers and a body slice.
 * The tests create no file: the path is just a value passed through, and the size of 1000 is an
 * argument. One loop runs a table of header forms against a GET, then HEAD is compared with GET,
 * and the not-found answer is looked at alone.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "playback/VideoRangeAnswer.h"

namespace {

using platform::FileSlice;

struct Row {
  const char* range;  // nullptr: no header
  int status;
  const char* contentRange;   // nullptr: none
  const char* contentLength;  // nullptr: none
  // Left out in the 416 rows, where the default 0 is not read because those answers have no body.
  std::uint64_t start = 0;    // of the body, for 200 and 206
};

TEST(VideoRangeAnswer, AnswersEachRangeFormForAThousandByteFile) {
  const Row rows[] = {
      {nullptr, 200, nullptr, "1000", 0},
      {"bytes=0-", 206, "bytes 0-999/1000", "1000", 0},
      {"bytes=-500", 206, "bytes 500-999/1000", "500", 500},
      {"bytes=-5000", 206, "bytes 0-999/1000", "1000", 0},
      {"bytes=100-99999", 206, "bytes 100-999/1000", "900", 100},
      {"bytes=-0", 416, "bytes */1000", nullptr},
      {"bytes=1000-", 416, "bytes */1000", nullptr},
      {"bytes=500-100", 416, "bytes */1000", nullptr},
      {"bytes=5", 200, nullptr, "1000", 0},
      {"items=0-10", 200, nullptr, "1000", 0},
      {"bytes=x-10", 206, "bytes 0-999/1000", "1000", 0},
      {"bytes=-", 206, "bytes 0-999/1000", "1000", 0},
      {"bytes=0-10,20-30", 206, "bytes 0-999/1000", "1000", 0},
      // Beyond the list: a small exact range, a signed first position, numbers that do not
      // fit 64 bits, and a negative suffix length (which must not overflow).
      {"bytes=10-19", 206, "bytes 10-19/1000", "10", 10},
      {"bytes=+7-8", 206, "bytes 7-8/1000", "2", 7},
      {"bytes=99999999999999999999-", 206, "bytes 0-999/1000", "1000", 0},
      {"bytes=-9223372036854775808", 206, "bytes 0-999/1000", "1000", 0},
      {"bytes=--9223372036854775808", 416, "bytes */1000", nullptr},
      {"bytes=5--3", 416, "bytes */1000", nullptr},
  };
  const std::filesystem::path file = "/videos/a.mp4";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.range ? row.range : "(none)");
    std::optional<std::string_view> range;
    // A null pointer must not reach string_view, so the row without a header leaves the optional
    // empty.
    if (row.range) range = row.range;
    auto answer = playback::rangeAnswer("GET", range, file, 1000);
    EXPECT_EQ(answer.status, row.status);
    EXPECT_EQ(answer.header("Content-Range"),
              row.contentRange ? std::optional<std::string>(row.contentRange) : std::nullopt);
    EXPECT_EQ(answer.header("Content-Length"),
              row.contentLength ? std::optional<std::string>(row.contentLength) : std::nullopt);
    EXPECT_EQ(answer.header("Content-Type"), "video/mp4");
    EXPECT_EQ(answer.header("Accept-Ranges"), "bytes");
    EXPECT_EQ(answer.header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(answer.header("Cache-Control"), "no-store");
    // The 416 rows have a null contentLength, so they must stay out of the branch that hands it to
    // std::stoull.
    if (row.status == 416) {
      EXPECT_FALSE(answer.body);
    } else {
      ASSERT_TRUE(answer.body);
      // For "bytes=100-99999" the last position is cut to 999, so the slice starts at 100 and
      // holds 999 - 100 + 1 = 900 bytes.
      EXPECT_EQ(*answer.body, (FileSlice{file, row.start, std::stoull(row.contentLength)}));
    }
  }
}

TEST(VideoRangeAnswer, HeadGetsTheHeadersOfTheGetWithoutABody) {
  auto get = playback::rangeAnswer("GET", "bytes=-500", "/v/a.mp4", 1000);
  auto head = playback::rangeAnswer("HEAD", "bytes=-500", "/v/a.mp4", 1000);
  EXPECT_EQ(head.status, get.status);
  EXPECT_EQ(head.headers, get.headers);
  // The headers still announce the 500 bytes that the GET would send.
  EXPECT_FALSE(head.body);
}

TEST(VideoRangeAnswer, NotFoundCarriesOnlyTheCrossOriginHeader) {
  auto answer = playback::notFoundAnswer();
  EXPECT_EQ(answer.status, 404);
  ASSERT_EQ(answer.headers.size(), 1u);
  EXPECT_EQ(answer.header("Access-Control-Allow-Origin"), "*");
  EXPECT_FALSE(answer.body);
}

}  // namespace
