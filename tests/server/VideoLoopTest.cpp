/*
 * Checks reading and writing of a loop's start and end as text, including that a written loop
 * reads back as the same value.
 */
#include <clocale>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "server/VideoLoop.h"

using server::VideoLoop;

TEST(VideoLoop, ParsesTheLoopText) {
  struct Case {
    const char* text;
    std::optional<VideoLoop> expected;
  };
  // Empty pieces and pieces that are no number are skipped; exactly two numbers must remain, the
  // start not negative and the end after it. So ",,2,,4," gives 2 to 4, while "0,0" fails.
  const Case cases[] = {
      {"1.5000,12.0000", VideoLoop{1.5, 12}},
      {"  0,3\n", VideoLoop{0, 3}},
      {",,2,,4,", VideoLoop{2, 4}},
      {"1,x,2", VideoLoop{1, 2}},
      {"1e0,2.5", VideoLoop{1, 2.5}},
      {"1, 2", std::nullopt},  // a blank inside a piece: "2" alone is left
      {"0,0", std::nullopt},
      {"-1,5", std::nullopt},
      {"nan,5", std::nullopt},
      {"1,inf", std::nullopt},
      {"1,2,3", std::nullopt},
      {"7", std::nullopt},
      {"", std::nullopt},
      {"1,5 ,", std::nullopt},
      // Not-a-number and infinite pieces are numbers that count, but never make a loop.
      {"nan,1,2", std::nullopt},
      {"1.5,inf,12", std::nullopt},
      {"1.5,-Infinity,12", std::nullopt},
      {"1.5,1e999,12", std::nullopt},
      {"NaN,3", std::nullopt},
      {"1e-999,3", VideoLoop{0, 3}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VideoLoop::parse(c.text), c.expected) << c.text;
  }
}

TEST(VideoLoop, TextHasFourDecimalsAndAPointUnderTheGermanLocale) {
  auto* old = std::setlocale(LC_NUMERIC, nullptr);
  // Copied because a later setlocale() may overwrite the returned string.
  std::string saved = old ? old : "C";
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  EXPECT_EQ((VideoLoop{1.5, 12}).text(), "1.5000,12.0000");
  // Both values fit into four decimals exactly, so the comparison needs no tolerance.
  EXPECT_EQ(VideoLoop::parse((VideoLoop{0.25, 7.125}).text()), (VideoLoop{0.25, 7.125}));
  std::setlocale(LC_NUMERIC, saved.c_str());
}
