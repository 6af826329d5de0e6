/*
 * Pins the exact string text() gives for each listed failure, including the unrounded number in
 * parentheses.
 */
#include <gtest/gtest.h>

#include "models3d/Failure.h"

using models3d::PhotogrammetryCore::Failure;

TEST(Failure, TextIsTheCaseNameWithItsNumberWhereItHasOne) {
  struct Case {
    Failure failure;
    const char* text;
  };
  // The noMesh entry carries a message that must stay out of text(), and 0.7499 must not turn into
  // 0.75.
  const Case cases[] = {
      {Failure::badAlignment(41.7), "badAlignment(41.7)"},
      {Failure::incomplete(0.7499), "incomplete(0.7499)"},
      {Failure::noMesh("Das Modell hat keine Eckpunkte."), "noMesh"},
      {Failure::noTexture(), "noTexture"},
      {Failure(Failure::Kind::tooFewPhotos), "tooFewPhotos"},
      {Failure(Failure::Kind::noPoses), "noPoses"},
      {Failure(Failure::Kind::unsupported), "unsupported"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.failure.text(), c.text);
}
