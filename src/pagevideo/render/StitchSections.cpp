// Joining the section files of a render into one page video.

#include "async/Background.h"
#include "pagevideo/render/PageVideoRenderer.h"
#include "platform/media/Concatenate.h"

namespace pagevideo {

namespace {

using Failure = RenderFailure;

// Joins on a worker; the platform's refusals become the join's texts.
void join(const std::vector<std::filesystem::path>& sections, const std::filesystem::path& out) {
  using platform::media::MediaError;
  using Kind = MediaError::Kind;
  try {
    platform::media::concatenateVideos(sections, out);
  } catch (const MediaError& e) {
    const std::string detail = e.code() != 0 ? std::string(e.what()) : std::string();
    auto join = [&](const char* fallback) {
      return Failure("Zusammenfügen: " + (detail.empty() ? std::string(fallback) : detail));
    };
    switch (e.kind()) {
      case Kind::noVideo:
        throw Failure("Abschnitt ohne Bild");
      case Kind::unreadable:
        throw Failure("Abschnitt nicht lesbar");
      case Kind::formatsDiffer:
        throw Failure("Abschnitte unterschiedlich kodiert");
      case Kind::formatRefused:
        throw Failure("Zusammenfügen: Format");
      case Kind::start:
        throw join("Start");
      case Kind::timing:
        throw Failure("Zusammenfügen: Zeiten");
      case Kind::encode:
        throw join("abgelehnt");
      case Kind::decode:
        throw Failure("Abschnitt: " + (detail.empty() ? std::string("Lesen") : detail));
      case Kind::finish:
        throw join("Abschluss");
      default:
        throw;  // opening a section or creating the output: the platform's error as it is
    }
  }
}

}  // namespace

async::Task<void> PageVideoRenderer::stitchSections(std::vector<std::filesystem::path> sections,
                                                    std::filesystem::path out) {
  // Named, not a temporary inside the co_await: GCC 12 destroys such temporaries twice.
  auto work = [sections, out] { join(sections, out); };
  co_await async::background(std::move(work));
}

}  // namespace pagevideo
