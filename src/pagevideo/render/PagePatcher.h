#pragma once

// Patching an older page video: which blocks of the page changed, sampling the old and the
// new layout, where the patch may go, fetching the old video, and the patched frames in
// sections on film pages of this process and in section helpers, each frame the old one with
// the changed area redrawn, or the whole page's frame where the seam shows. Main thread only;
// pixels are compared, composed and encoded on workers.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "async/Task.h"
#include "pagevideo/render/FilmPages.h"
#include "pagevideo/render/PatchArea.h"
#include "pagevideo/render/RenderJob.h"
#include "pagevideo/render/RenderResult.h"
#include "pagevideo/render/RenderSettings.h"
#include "platform/media/VideoFrame.h"
#include "platform/web/FilmView.h"

namespace platform::process {
class Conversation;
}  // namespace platform::process

namespace pagevideo {

class PagePatcher {
 public:
  using FilmView = platform::web::FilmView;
  // Is told the frames a section has finished so far.
  using Tick = std::function<void(std::int64_t finished)>;
  // Is told about every frame of a patch rendered whole (its index, the seam's mean and
  // points); throws when too many were.
  using WholeFrame = std::function<void(std::int64_t index, double mean, std::int64_t points)>;

  // What sampling a page for patching found.
  struct Sampled {
    std::string loop;              // the page's loop text
    std::int64_t frames = 1;       // the video's length in frames
    std::optional<Box> box;        // where the changed blocks were seen, in video pixels
    std::vector<std::int64_t> at;  // the sampled frames, ascending, the first 0
    std::vector<std::shared_ptr<const platform::media::VideoFrame>> shots;  // one per `at`
  };
  // The frames of one patch rendered whole, counted over all its sections.
  struct WholeCount {
    std::int64_t n = 0;
  };

  // Works on the renderer's film pages `pages`; `settings` are read at each step (the pause
  // may change while a section runs); `result` gets the note, the patch's times and the
  // frames that stood still or were drawn by area film pages; `encoderThreads` is the share
  // of each encoder, set while the patch's sections run; `sectionHelpers` counts the section
  // helpers the patch runs now.
  PagePatcher(FilmPages& pages, const RenderSettings& settings, RenderResult& result,
              int& encoderThreads, std::int64_t& sectionHelpers)
      : pages_(pages),
        settings_(settings),
        result_(result),
        encoderThreads_(encoderThreads),
        sectionHelpers_(sectionHelpers) {}
  ~PagePatcher() { removePatchFiles(); }
  PagePatcher(const PagePatcher&) = delete;
  PagePatcher& operator=(const PagePatcher&) = delete;

  // Whether a job may be patched: an older video, looping, one page, no clip, no extras.
  static bool patchable(const RenderJob& job);
  // Patches the job's older video into `out` when only an area of the page changed, or
  // delivers it unchanged when nothing did. Returns the new video's loop text. Every error
  // is a refusal; film pages, the old video and section files are gone afterwards.
  async::Task<std::string> tryPatch(RenderJob job, OlderVideo previous, std::string base,
                                    std::filesystem::path out);

  // How the ring between `outer` and `box` differs between two frames.
  static RingDiff ringDiff(const platform::media::VideoFrame& older,
                           const platform::media::VideoFrame& newer, Box outer, Box box);
  // The first part of `checkPatchArea`: all but the comparison of the shots.
  static PatchArea placeArea(const RenderJob& job, const std::string& oldLoop, const Sampled& older,
                             const Sampled& newer, double scale);
  // The second part: nothing outside `box` may differ between the samplings' shots. Throws
  // RenderFailure ("Stichproben ungleich", "Foto leer", "außerhalb anders (N Bildpunkte)").
  async::Task<void> checkOutside(const RenderJob& job, Box box, const Sampled& older,
                                 const Sampled& newer);
  // Where a patch may go: the patch box around both samplings' boxes, its seam ring and the
  // ring's pixel count, once nothing outside the box differs between the samplings. Throws
  // RenderFailure ("Schleife neu …", "Blöcke unsichtbar", "Fläche zu groß", "Stichproben
  // ungleich", "außerhalb anders (N Bildpunkte)").
  async::Task<PatchArea> checkPatchArea(RenderJob job, std::string oldLoop, const Sampled& older,
                                        const Sampled& newer, double scale);
  // Counts one frame rendered whole; RenderFailure "Kante sichtbar bei …" once more than a
  // quarter of `total` were.
  static void countWhole(WholeCount& whole, std::int64_t total, std::int64_t index, double mean,
                         std::int64_t points);
  // Records `done` frames of section `index` and reports the sum every `step` frames and at
  // `total`.
  void patchTick(std::int64_t done, std::vector<std::int64_t>& counts, std::size_t index,
                 std::int64_t step, std::int64_t total);
  // Fetches the older video into a new file in the settings' `temporaryFolder` (removed at
  // the latest with this patcher), within the limits of patch::oldVideoCap and `keepFree`.
  // Throws RenderFailure "altes Video zu lang" (before anything is fetched), "altes Video zu
  // groß", "zu wenig freier Speicher" or "altes Video fehlt".
  async::Task<std::filesystem::path> fetchOldVideo(RenderJob job, OlderVideo previous);

  // Renders frames `from` … `to` − 1 of a patched video into `out`: each is the frame of the
  // old video `old` with the area `outer` of the page on `web` pasted in, or the page's whole
  // frame where the seam around `box` shows. With a web player base `base`, the area is drawn
  // by a film page of the area's size (`tryAreaView`) while it draws what `web` draws there:
  // a snapshot then paints only the area. The file is complete on success and gone on
  // failure. Throws RenderFailure ("abgebrochen", "altes Video ohne Bild", "altes Video andere
  // Größe", "altes Video zu kurz (i)", "Bild i leer", "Encoder ohne Bildspeicher", "kein
  // Bildspeicher", "Encoder: …"), what `whole` throws, script and media errors unchanged.
  // An area film page opened already may be handed over as `areaPage` (it is closed at the
  // end).
  async::Task<void> renderPatched(FilmView* web, RenderJob job, std::filesystem::path old,
                                  std::int64_t from, std::int64_t to, Box outer, Box box,
                                  std::int64_t total, std::filesystem::path out, WholeFrame whole,
                                  Tick progress, std::string base = {},
                                  FilmView* areaPage = nullptr);
  // An extra film page that shows only `outer` of the job's page, set up for the job; null
  // (and closed) when it does not become ready or its page is not `frames` frames long, or
  // when it fails to open (logged).
  async::Task<FilmView*> tryAreaView(RenderJob job, std::string base, Box outer,
                                     std::int64_t frames);

 private:
  // One patch attempt's state, and its steps.
  struct PatchRun;
  // Opens the main film page and finds which blocks of the page changed (`ids`). Throws the
  // page's reason when the whole page must be rendered, and why a patch cannot pay, without a
  // film page, when it cannot and the layout is written otherwise.
  async::Task<void> findChangedBlocks(PatchRun& run);
  // Why a patch of this run cannot pay (10-bit HEVC without a hardware encoder, an old video
  // shorter than `shortestPatch`); none when it may.
  async::Task<std::optional<std::string>> whyItWontPay(const PatchRun& run);
  // The old video's length in seconds by its loop text; 0 when that is unreadable.
  static double oldSeconds(const PatchRun& run);
  // Starts opening the second film page and the section helpers the patch may use.
  async::Task<void> startBeside(PatchRun& run);
  // Nothing changed: the old video becomes the output once it has the job's size and codec.
  // Returns its loop text.
  async::Task<std::string> deliverUnchanged(PatchRun& run);
  // Throws why a patch cannot pay when it cannot; checks that the loop did not change and
  // samples the old and the new layout (on the main film page and a second one where
  // `startBeside` opened it).
  async::Task<void> sampleLayouts(PatchRun& run);
  // Samples the old layout on the main film page; once its loop is checked and its blocks'
  // area known, the area film pages for where they went (`earlyOuter`) start opening. With
  // `shots`, its snapshots are taken then too.
  async::Task<void> sampleOlder(PatchRun& run, bool shots);
  // Follows the new layout's blocks on the second film page once that opened (kept as
  // `beside` for its snapshots); none without one.
  async::Task<std::optional<Sampled>> sampleBeside(PatchRun& run);
  // Takes the snapshots still pending of both layouts, checks that they differ nowhere
  // outside the patch box, and sets the main film page up for the patch.
  async::Task<void> lookAlike(PatchRun& run);
  // The main area film page for the patch: the one opened early when `early` (the patch goes
  // where it shows; null when it did not open), else a new one.
  async::Task<FilmView*> patchAreaPage(PatchRun& run, bool early);
  // The seam ring's outer box of a patch around where the old layout's changed blocks went,
  // when that patch would be placed and pay (and area film pages are used); else none.
  std::optional<Box> earlyOuter(const PatchRun& run) const;
  // Where the patch goes, told to the section helpers; meanwhile the old video is fetched,
  // both layouts photographed and compared (`lookAlike`) and the main area page opened.
  async::Task<void> placePatch(PatchRun& run);
  // Sets the new page up afresh on the main film page, for the patch.
  async::Task<void> setUpPatchMain(PatchRun& run);
  // The film pages and section helpers of the patch's sections.
  async::Task<void> openPatchSections(PatchRun& run);
  // Renders the patch's sections and joins them into the output; notes how. Returns the new
  // video's loop text.
  async::Task<std::string> renderPatchSections(PatchRun& run);

  // Plays `page` on `web` (at `fps`, looping; set up afresh) and visits about ten frames a
  // second, many in one call: the area the blocks `ids` cover (page points × `scale` = video
  // pixels); then takes snapshots of up to five frames spread over intro and loop. Throws
  // RenderFailure "keine Schleife", "abgebrochen", "Foto leer", "Filmseite nicht bereit",
  // "Videos der Seite hängen".
  async::Task<Sampled> sampleBoxes(FilmView* web, nlohmann::json page, std::vector<std::string> ids,
                                   std::int64_t fps, double scale);
  // The first part of `sampleBoxes`: all but the snapshots.
  async::Task<Sampled> sampleRects(FilmView* web, nlohmann::json page, std::vector<std::string> ids,
                                   std::int64_t fps, double scale);
  // The second part: the snapshots of the frames `sampled.at`, into `sampled.shots`.
  async::Task<void> sampleShots(FilmView* web, Sampled& sampled, std::int64_t fps);
  // An extra film page that shows only `outer` of the job's page, set up for the job; null
  // (and closed) when it does not become ready or its page is not `frames` frames long.
  async::Task<FilmView*> openAreaView(RenderJob job, std::string base, Box outer,
                                      std::int64_t frames);
  // Runs section i of the patch (frames ranges[i] into urls[i]) on views[i] (a film page, or
  // null for a section helper `helpers`), all at once; all are awaited, none stops another,
  // the first error is thrown.
  async::Task<void> runPatchSections(
      std::vector<FilmView*> views,
      std::vector<std::unique_ptr<platform::process::Conversation>>& helpers,
      std::vector<std::pair<std::int64_t, std::int64_t>> ranges,
      std::vector<std::filesystem::path> urls, RenderJob job, std::filesystem::path old,
      PatchArea area, std::int64_t total, std::shared_ptr<WholeCount> whole,
      std::shared_ptr<std::vector<std::int64_t>> counts, std::string base,
      FilmView* mainArea = nullptr);
  // One section of a patch frame by frame, run by `renderPatched`.
  struct PatchPass;

  // Removes a file; errors are ignored.
  static void removeOldVideo(const std::filesystem::path& file);
  void removePatchFiles();
  std::string logName() const { return renderLogName(settings_.key); }

  FilmPages& pages_;
  const RenderSettings& settings_;
  RenderResult& result_;
  int& encoderThreads_;
  std::int64_t& sectionHelpers_;
  // The patch's files still on disk: the old video and section files.
  std::vector<std::filesystem::path> patchFiles_;
};

}  // namespace pagevideo
