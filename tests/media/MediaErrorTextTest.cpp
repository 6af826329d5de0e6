// FFmpeg's own error codes, which come with English texts only, read in German.

#include <gtest/gtest.h>

#include "platform/media/MediaError.h"

extern "C" {
#include <libavutil/error.h>
}

namespace {

TEST(MediaErrorText, FFmpegsOwnCodesAreGerman) {
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {AVERROR_INVALIDDATA, "ungültige Daten in der Eingabe"},
      {AVERROR_EOF, "Dateiende"},
      {AVERROR_DECODER_NOT_FOUND, "Decoder nicht gefunden"},
      {AVERROR_HTTP_NOT_FOUND, "HTTP-Fehler 404 (nicht gefunden)"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::media::ffmpegErrorText(c.code), c.text);
  // A system error keeps the C library's text.
  char system[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(AVERROR(ENOENT), system, sizeof system);
  EXPECT_EQ(platform::media::ffmpegErrorText(AVERROR(ENOENT)), system);
  EXPECT_EQ(platform::media::MediaError(platform::media::MediaError::Kind::open, "Öffnen",
                                        AVERROR_INVALIDDATA)
                .what(),
            std::string("Öffnen (ungültige Daten in der Eingabe)"));
}

}  // namespace
