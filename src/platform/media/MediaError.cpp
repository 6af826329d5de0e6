/*
 * Builds the texts that media failures carry. The MediaError constructor joins the operation with
 * the text of its code, which ffmpegErrorText() takes from a German table first and from
 * av_strerror otherwise.
 */
#include "platform/media/MediaError.h"

#include <utility>

extern "C" {
#include <libavutil/error.h>
}

namespace platform::media {
namespace {

// Code 0 means that FFmpeg gave no code, so the operation stands alone; with AVERROR_EOF, "Video
// lesen" becomes "Video lesen (Dateiende)".
std::string describe(const std::string& operation, int code) {
  if (code == 0) return operation;
  return operation + " (" + ffmpegErrorText(code) + ")";
}

}  // namespace

// The base class is initialised before the members, so describe() still reads the full `operation`
// before it is moved into operation_.
MediaError::MediaError(Kind kind, std::string operation, int code)
    : std::runtime_error(describe(operation, code)),
      kind_(kind),
      operation_(std::move(operation)),
      code_(code) {}

std::string ffmpegErrorText(int code) {
  // FFmpeg's own codes have English texts only; those of the system (negative errno values)
  // come from the C library, in the process's message language.
  static const std::pair<int, const char*> kOwn[] = {
      {AVERROR_BSF_NOT_FOUND, "Bitstream-Filter nicht gefunden"},
      {AVERROR_BUG, "interner Fehler in FFmpeg"},
      {AVERROR_BUG2, "interner Fehler in FFmpeg"},
      {AVERROR_BUFFER_TOO_SMALL, "Puffer zu klein"},
      {AVERROR_DECODER_NOT_FOUND, "Decoder nicht gefunden"},
      {AVERROR_DEMUXER_NOT_FOUND, "Demuxer nicht gefunden"},
      {AVERROR_ENCODER_NOT_FOUND, "Encoder nicht gefunden"},
      {AVERROR_EOF, "Dateiende"},
      {AVERROR_EXIT, "Abbruch angefordert"},
      {AVERROR_EXTERNAL, "Fehler in einer externen Bibliothek"},
      {AVERROR_FILTER_NOT_FOUND, "Filter nicht gefunden"},
      {AVERROR_INVALIDDATA, "ungültige Daten in der Eingabe"},
      {AVERROR_MUXER_NOT_FOUND, "Muxer nicht gefunden"},
      {AVERROR_OPTION_NOT_FOUND, "Option nicht gefunden"},
      {AVERROR_PATCHWELCOME, "von FFmpeg noch nicht unterstützt"},
      {AVERROR_PROTOCOL_NOT_FOUND, "Protokoll nicht gefunden"},
      {AVERROR_STREAM_NOT_FOUND, "Datenstrom nicht gefunden"},
      {AVERROR_UNKNOWN, "unbekannter Fehler"},
      {AVERROR_EXPERIMENTAL, "experimentelle Funktion nicht freigegeben"},
      {AVERROR_INPUT_CHANGED, "Eingabe hat sich zwischen den Aufrufen geändert"},
      {AVERROR_OUTPUT_CHANGED, "Ausgabe hat sich zwischen den Aufrufen geändert"},
      {AVERROR_HTTP_BAD_REQUEST, "HTTP-Fehler 400 (ungültige Anfrage)"},
      {AVERROR_HTTP_UNAUTHORIZED, "HTTP-Fehler 401 (nicht angemeldet)"},
      {AVERROR_HTTP_FORBIDDEN, "HTTP-Fehler 403 (verboten)"},
      {AVERROR_HTTP_NOT_FOUND, "HTTP-Fehler 404 (nicht gefunden)"},
      {AVERROR_HTTP_OTHER_4XX, "HTTP-Fehler 4xx"},
      {AVERROR_HTTP_SERVER_ERROR, "HTTP-Fehler 5xx (Serverfehler)"},
  };
  // A linear search is enough for this short table, which is built once on the first call.
  for (const auto& [own, german] : kOwn) {
    if (own == code) return german;
  }
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  // av_strerror returns a negative value when it has no description for the code; the number
  // itself is then shown, so the caller gets a text that identifies the failure in either case.
  if (av_strerror(code, text, sizeof text) < 0) return "Fehler " + std::to_string(code);
  return text;
}

}  // namespace platform::media
