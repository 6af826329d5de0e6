#pragma once

// pagevideo/render: the page-video renderer: its records and error, the off-screen film pages
// and their scripts, the page-video writer with its encoder settings, the frame smoother, the
// joining of section files, still images and page thumbnails. Includes server/, core/,
// platform/ (media, web, image) and async/ only; no FFmpeg or WebKit type passes through here.

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "async/CancelToken.h"
#include "async/Clock.h"
#include "async/Task.h"
#include "pagevideo/render/Continuation.h"
#include "platform/AppPaths.h"
#include "platform/media/EncoderSettings.h"
#include "platform/web/FilmView.h"
#include "server/VideoLoop.h"

namespace server {
class APIClient;
}  // namespace server

namespace platform::process {
class Conversation;
class ParentLink;
}  // namespace platform::process

namespace pagevideo {

class PageVideoWriter;

// Turns one signage page into an MP4 page video. One renderer serves one job (or one still
// image) at a time and owns the film pages it opens: the main one (`web`) and the extra ones
// of sections and probes (`extras`), all closed by `closeAll` and by its destructor. Main
// thread only; every operation interleaves with others only at its awaits. Its tasks must
// end (or be cancelled) before it is destroyed. A render (or still image) is stopped by
// cancelling the task that awaits it: every await in it then ends with async::Cancelled, and
// its film pages and files are gone when it has ended.
class PageVideoRenderer {
 public:
  using FilmView = platform::web::FilmView;

  // One extra film page and its pending load.
  struct ExtraPage {
    std::unique_ptr<FilmView> web;
    Continuation done;
  };

  PageVideoRenderer() = default;
  ~PageVideoRenderer() {
    closeAll();
    removePatchFiles();
  }
  PageVideoRenderer(const PageVideoRenderer&) = delete;
  PageVideoRenderer& operator=(const PageVideoRenderer&) = delete;

  // How the last render was made, and its other results; read after a render.
  std::string note = "ganz";
  bool wroteExtra = false;
  std::int64_t stillFrames = 0;  // frames that reused the previous frame
  bool patched = false;
  // Set by the caller before a render.
  std::function<void(std::int64_t done, std::int64_t total)> onProgress;  // in frames
  double breath = 0;                           // seconds of pause after every frame, when above 0
  std::int64_t parallel = 1;                   // most film pages one render may drive at once
  std::function<std::int64_t()> pagesAllowed;  // asked when sections are planned; else `parallel`
  // The film pages.
  std::unique_ptr<FilmView> web;  // the main film page with its window
  std::vector<std::unique_ptr<ExtraPage>> extras;
  Continuation loaded;  // the main film page's pending load
  // Section helpers running now for this renderer, each driving a film page of its own.
  std::int64_t sectionHelpers = 0;
  // The film pages it drives now: the main one, the extra ones and the section helpers'.
  std::int64_t filmPages() const {
    return (web ? 1 : 0) + std::int64_t(extras.size()) + sectionHelpers;
  }
  // The readiness poll of a film page: this often, this far apart. Tests shorten the interval.
  int readinessPolls = 200;
  async::Duration readinessInterval = std::chrono::milliseconds(100);
  // How long a film page may take to load.
  std::chrono::milliseconds loadLimit{30000};
  // How long a film page may take to answer: one step of opening it (each readiness
  // evaluation, the window size, the shim, the fonts), its set-up, and one frame or snapshot.
  // A page that takes longer hangs: while it opens or is set up the render ends with
  // "Filmseite nicht bereit", in its frames with "Videos der Seite hängen". Tests shorten them.
  static constexpr std::chrono::milliseconds kStepLimit{5000};
  static constexpr std::chrono::milliseconds kSetupLimit{15000};
  static constexpr std::chrono::milliseconds kFrameLimit{10000};
  async::Duration stepLimit = kStepLimit;
  async::Duration setupLimit = kSetupLimit;
  async::Duration frameLimit = kFrameLimit;
  // The section helper: a program that renders one section on a film page of its own, in a
  // process of its own, so that sections use several processors fully (a process's film pages
  // share its one main thread). Empty: sections on more film pages of this process.
  std::filesystem::path sectionProgram = defaultSectionProgram();
  // The job's key, named in the render's log lines so that two jobs at once can be told
  // apart; empty: none.
  std::string key;
  // "Seitenvideo", followed by the key when there is one: how the log lines begin.
  std::string logName() const { return key.empty() ? "Seitenvideo" : "Seitenvideo " + key; }
  // Where an older video of the page is fetched from for patching; none: no patching.
  server::APIClient* api = nullptr;
  // How long fetching an older video may take.
  async::Duration oldVideoLimit = std::chrono::minutes(5);
  // Pages shorter than this many seconds are rendered whole rather than patched: a patch's
  // preparation costs more than its frames save (tests lower it).
  double shortestPatch = 10;
  // Without a hardware HEVC encoder, 10-bit HEVC pages are rendered whole rather than
  // patched: the software encoder takes each frame whole either way and most of a whole
  // render's time, so the film page work a patch saves does not earn back its sampling and the
  // old video's decoding. True patches them anyway (the bench, to measure that path).
  bool patchHevc = false;
  // Downloads of a job (an older video here, the two videos of a transition) go to a
  // work folder: never more than kDownloadCeiling bytes each, whatever the server claims,
  // and never so much that fewer than kKeepFree bytes stay free there: room for the log, the
  // configuration and the players' own downloads.
  static constexpr std::uint64_t kDownloadCeiling = std::uint64_t{4} << 30;
  static constexpr std::uint64_t kKeepFree = std::uint64_t{2} << 30;
  std::uint64_t keepFree = kKeepFree;
  // Where a fetched older video is kept while it is patched (created when needed).
  std::filesystem::path temporaryFolder = platform::workFolder();

  // A film page of width × height pixels in its off-screen window, shown, not loading yet.
  static std::unique_ptr<FilmView> makeFilmWindow(std::int64_t width, std::int64_t height);
  // Opens the main film page for width × height pixels below the web player base `base` and
  // returns it once ready (also in `web`). Throws Failure: "Filmseite lädt nicht: " + reason,
  // "Web-Prozess beendet", "Filmseite nicht bereit" (also for a script error or a step past
  // its limit), "abgebrochen".
  async::Task<FilmView*> open(std::int64_t width, std::int64_t height, std::string base);
  // Opens one more film page (appended to `extras` at once) and returns it once ready, or
  // null when it never became ready (it stays in `extras`). A failed load throws the
  // navigation error itself (async::GioError), or Failure "Webprozess beendet"; a script error
  // or a step past its limit Failure "Filmseite nicht bereit".
  // With `area`, the film page shows only that area of a page laid out at the larger size
  // (FilmView's area view); one that does not open is closed again.
  async::Task<FilmView*> openExtraView(std::int64_t width, std::int64_t height, std::string base,
                                       std::optional<platform::web::PageArea> area = {});
  // Closes every film page. A main-page or extra-page load still pending fails with
  // "abgebrochen".
  void closeAll();
  // Closes one extra film page (nothing when it is not one).
  void closeExtra(FilmView* view);

  // A still image of one page object at width × height pixels: the film page is set up,
  // moved to a representative moment and snapshotted; JPEG data at quality 82. Closes all
  // film pages before it returns or fails. Throws what `open` throws, script and snapshot
  // errors unchanged, and Failure "Standbild leer".
  async::Task<std::vector<std::uint8_t>> still(nlohmann::json page, std::int64_t width,
                                               std::int64_t height, std::string base);

  // A further H.264 output written in the same pass.
  struct Extra {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::filesystem::path out;
  };

  // The older video of the same page offered for patching.
  struct Previous {
    std::string url;
    nlohmann::json layout;
    std::string loop;  // intro and loop length in seconds, "%.4f,%.4f"
    std::int64_t gen = 0;
  };

  // The render order.
  struct Job {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t fps = 0;
    double seconds = 0;  // the length the server gives the video; 0: not given
    nlohmann::json pages = nlohmann::json::array();  // passed to the film page unchanged
    bool loop = false;
    bool hevc = false;                              // 10-bit HEVC instead of H.264
    std::optional<std::pair<double, double>> clip;  // closed range of page seconds
    std::optional<Previous> previous;
    std::vector<Extra> extra;
  };

  // The renderer's own refusal; its text is the message shown or logged unchanged.
  class Failure : public std::runtime_error {
   public:
    explicit Failure(const std::string& description) : std::runtime_error(description) {}
    std::string description() const { return what(); }
  };

  // Bit rates in bits per second for a width × height video at fps.
  static std::int64_t h264Bitrate(std::int64_t width, std::int64_t height, std::int64_t fps);
  static std::int64_t hevcBitrate(std::int64_t width, std::int64_t height, std::int64_t fps);
  // The encoder settings of the two codecs: bit rate, a key frame every fps frames, no frame
  // reordering; H.264 High or HEVC Main 10.
  static platform::media::EncoderSettings h264Settings(const Job& job);
  static platform::media::EncoderSettings hevcSettings(const Job& job);

  // Creates the writer for `out` (replacing a file there) with the job's size, fps and codec;
  // HEVC writers get a frame smoother when one can be made. Throws Failure ("Encoder nimmt
  // das Format nicht an", "Encoder: " + description) or, when the file cannot be created, the
  // platform's error unchanged.
  // `encoderThreads` above 0 bounds the encoder's threads (several encoders at once).
  // Without `smooth` an HEVC writer gets no smoother: its frames go in as 10-bit frames.
  static async::Task<std::unique_ptr<PageVideoWriter>> makeWriter(Job job,
                                                                  std::filesystem::path out,
                                                                  int encoderThreads = 0,
                                                                  bool smooth = true);

  // Joins the section files, in order, into one MP4 at `out` without re-encoding; each
  // section continues where the previous one ended. The sections are left as they are. On
  // failure `out` is removed. Throws Failure with the texts of the join.
  static async::Task<void> stitchSections(std::vector<std::filesystem::path> sections,
                                          std::filesystem::path out);

  // Whether the encoders could take this size and frame rate at all.
  static bool formatAcceptable(std::int64_t width, std::int64_t height, std::int64_t fps);

  // Renders frames `from` … `to` − 1 of the page set up on `web` into `outputs` (index 0 in
  // the job's codec and size, index k + 1 the k-th extra as H.264), from the same snapshots;
  // with `warm`, plays the page from `warmFrom` first. `tick` gets the frames finished so far.
  // Every file is complete on success and gone on failure. Throws Failure ("abgebrochen",
  // "Videos der Seite hängen", "Bild N leer", "Encoder ohne Bildspeicher", "kein
  // Bildspeicher", "Encoder: …"); script, snapshot and writer errors pass unchanged.
  using Tick = std::function<void(std::int64_t finished)>;
  async::Task<void> renderFrames(FilmView* web, Job job, std::int64_t from, std::int64_t to,
                                 std::int64_t warmFrom, std::int64_t total,
                                 std::vector<std::filesystem::path> outputs, bool warm, Tick tick);
  // Stops the writers made so far (waiting for their encoders) and removes every file.
  static void abortOutputs(std::vector<std::unique_ptr<PageVideoWriter>>& writers,
                           const std::vector<std::filesystem::path>& outputs);
  // A snapshot of `web` in a frame of `pool`. Throws the snapshot's error, or Failure "Bild
  // leer" when none came.
  static async::Task<std::shared_ptr<platform::media::VideoFrame>> snapshot(
      FilmView* web, std::shared_ptr<platform::media::FramePool> pool);

  // Intro and loop length in seconds.
  using LoopInfo = std::optional<std::pair<double, double>>;
  // Renders the whole page job into `output` and its extras, in sections on several film
  // pages when allowed (falling back to one pass), and closes every film page at the end.
  // Returns the page's loop, if any. Throws Failure ("Seite ohne Dauer", "Ausschnitt außerhalb
  // der Seiten", the job's refusals, the frame loop's texts) or a step's error unchanged.
  async::Task<LoopInfo> renderWhole(Job job, std::string base, std::filesystem::path output);
  // One more film page set up for the job; null when it is not ready or reports another
  // length than `expectedDurationMs`.
  async::Task<FilmView*> openSectionView(Job job, std::string base, double expectedDurationMs);
  // One more film page set up for the job and the length it reports in milliseconds (0 when
  // it reports none); null when it is not ready.
  async::Task<std::pair<FilmView*, double>> openSectionPage(Job job, std::string base);
  // Whether a section page's length matches the main page's, within a millisecond.
  static bool sameDuration(double a, double b) { return std::fabs(a - b) < 1.0; }
  // The section helper installed beside the running program ("vistaro-render-section"), or
  // empty when there is none.
  static std::filesystem::path defaultSectionProgram();
  // A rectangle in video pixels, origin top left.
  struct Box {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t w = 0;
    std::int64_t h = 0;
    bool operator==(const Box&) const = default;
    // The smallest box holding both; none and b give b.
    static std::optional<Box> unite(std::optional<Box> a, std::optional<Box> b);
  };
  // Where a patch goes, for section helpers: its area `outer` and its length in frames.
  struct HelperArea {
    Box outer;
    std::int64_t frames = 0;
  };
  // Starts up to `count` section helpers, each at once opening its own film page for the job.
  // Helpers that do not start are left out (a warning in the log). With `area`, each helper
  // is told it at once (`tellArea`).
  async::Task<std::vector<std::unique_ptr<platform::process::Conversation>>> launchSectionHelpers(
      Job job, std::string base, std::int64_t count, std::optional<HelperArea> area = {});
  // Tells section helpers before their render order where a patch goes: each opens an area
  // film page for it (`openAreaView`) while it waits. Helpers that are gone are skipped.
  static async::Task<void> tellArea(
      std::vector<std::unique_ptr<platform::process::Conversation>>& helpers, HelperArea area);
  static std::string areaLine(const HelperArea& area);
  // Those of `helpers` whose film page became ready and reports `durationMs`; at most `count`.
  async::Task<std::vector<std::unique_ptr<platform::process::Conversation>>> readySectionHelpers(
      std::vector<std::unique_ptr<platform::process::Conversation>> helpers, double durationMs,
      std::int64_t count);
  // Has a ready section helper render frames `from` … `to` − 1 into `outputs`, as
  // `renderFrames` would, passing on progress, `breath` changes and cancellation. Throws
  // Failure with the helper's own error text, "abgebrochen" or "Abschnitt endete vorzeitig",
  // and ProcessError when the helper died.
  async::Task<void> renderSectionInHelper(platform::process::Conversation& helper,
                                          std::int64_t from, std::int64_t to, std::int64_t warmFrom,
                                          std::int64_t total,
                                          std::vector<std::filesystem::path> outputs, Tick tick);
  // The section helper's side of the conversation, run by its `main`: opens the film page,
  // says whether it is ready, renders the section it is given and reports back. When the
  // renderer's side closes, whatever runs stops at once and its files are removed. Returns
  // the process's exit status.
  static async::Task<int> serveSection(platform::process::ParentLink& link);
  // What a section helper hears from the renderer while it works (its own business).
  struct SectionOrders;
  // The line a section helper sends for one log entry.
  static std::string sectionLogLine(std::string_view level, std::string_view text);
  // Removes every section file; errors are ignored.
  static void deleteSectionFiles(const std::vector<std::vector<std::filesystem::path>>& files);
  // Refuses a job the renderer cannot take, before anything is allocated: Failure with the
  // German reason.
  static void checkJob(const Job& job, double breath);

  // The loop text ("%.4f,%.4f", intro and loop seconds) of `page` set up on `web` with
  // looping. Throws Failure "keine Schleife", or "Filmseite nicht bereit" when the set-up
  // fails or takes longer than `limit`.
  static async::Task<std::string> probeLoop(FilmView* web, nlohmann::json page, std::int64_t fps,
                                            async::Duration limit = kSetupLimit);
  // Whether two loop texts agree within half a frame at `fps`, intro and loop each.
  static bool loopsMatch(std::string_view a, std::string_view b, std::int64_t fps);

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
  // The pixels of the ring between `outer` and `box` that differ between two frames: `points`
  // with a channel difference of 25 or more, `mean` of all channel differences.
  struct RingDiff {
    std::int64_t points = 0;
    double mean = 0;
  };
  static RingDiff ringDiff(const platform::media::VideoFrame& older,
                           const platform::media::VideoFrame& newer, Box outer, Box box);

  // Plays `page` on `web` (at `fps`, looping) and visits about ten frames a second: the area
  // the blocks `ids` cover (page points × `scale` = video pixels) and snapshots of up to five
  // frames spread over intro and loop. Throws Failure "keine Schleife", "abgebrochen", "Foto
  // leer", "Filmseite nicht bereit", "Videos der Seite hängen".
  async::Task<Sampled> sampleBoxes(FilmView* web, nlohmann::json page, std::vector<std::string> ids,
                                   std::int64_t fps, double scale);

  // Where a patch may go: the patch box around both samplings' boxes, its seam ring and the
  // ring's pixel count, once nothing outside the box differs between the samplings. Throws
  // Failure ("Schleife neu …", "Blöcke unsichtbar", "Fläche zu groß", "Stichproben
  // ungleich", "außerhalb anders (N Bildpunkte)").
  struct PatchArea {
    Box box;
    Box outer;
    std::int64_t ringPixels = 0;
  };
  async::Task<PatchArea> checkPatchArea(Job job, std::string oldLoop, const Sampled& older,
                                        const Sampled& newer, double scale);

  // Is told about every frame of a patch rendered whole (its index, the seam's mean and
  // points); throws when too many were.
  using WholeFrame = std::function<void(std::int64_t index, double mean, std::int64_t points)>;
  // Renders frames `from` … `to` − 1 of a patched video into `out`: each is the frame of the
  // old video `old` with the area `outer` of the page on `web` pasted in, or the page's whole
  // frame where the seam around `box` shows. With a web player base `base`, the area is drawn
  // by a film page of the area's size (`openAreaView`) while it draws what `web` draws there:
  // a snapshot then paints only the area. The file is complete on success and gone on
  // failure. Throws Failure ("abgebrochen", "altes Video ohne Bild", "altes Video andere
  // Größe", "altes Video zu kurz (i)", "Bild i leer", "Encoder ohne Bildspeicher", "kein
  // Bildspeicher", "Encoder: …"), what `whole` throws, script and media errors unchanged.
  // An area film page opened already may be handed over as `areaPage` (it is closed at the
  // end).
  async::Task<void> renderPatched(FilmView* web, Job job, std::filesystem::path old,
                                  std::int64_t from, std::int64_t to, Box outer, Box box,
                                  std::int64_t total, std::filesystem::path out, WholeFrame whole,
                                  Tick progress, std::string base = {},
                                  FilmView* areaPage = nullptr);
  // An extra film page that shows only `outer` of the job's page, set up for the job; null
  // (and closed) when it does not become ready or its page is not `frames` frames long.
  async::Task<FilmView*> openAreaView(Job job, std::string base, Box outer, std::int64_t frames);
  // `openAreaView`, where a page that does not open is logged and gives null.
  async::Task<FilmView*> tryAreaView(Job job, std::string base, Box outer, std::int64_t frames);
  // Patched frames drawn by area film pages, summed over every section (for measurements and
  // the log); reset by `tryPatch`.
  std::int64_t areaFrames = 0;
  // Whether patched areas may be drawn by area film pages (measurements compare without).
  bool areaPages = true;
  // Has a ready section helper render frames `from` … `to` − 1 of a patch into `out`, as
  // `renderPatched` would; each frame it rendered whole goes to `whole` here. Throws as
  // `renderSectionInHelper`, and what `whole` throws.
  async::Task<void> renderPatchInHelper(platform::process::Conversation& helper,
                                        std::filesystem::path old, std::int64_t from,
                                        std::int64_t to, PatchArea area, std::int64_t total,
                                        std::filesystem::path out, WholeFrame whole, Tick tick);
  // Where the time of the patched frames went, in seconds summed over the sections run on
  // film pages of this process (for measurements): opening and warming up, waiting for the page's
  // frame scripts, for snapshots and for the old video's next frame (decoded ahead on a worker),
  // pasting and the seam check, and handing frames to the encoder (waiting for room included).
  // Reset by `tryPatch`.
  struct PatchTimes {
    double pages = 0;     // from the old video's fetch until the sections start (wall clock)
    double sections = 0;  // the sections, all at once (wall clock)
    double stitch = 0;    // joining the sections (wall clock)
    double open = 0;      // opening the area film pages and playing the pages up to the sections
    double page = 0;
    double snapshot = 0;
    double decode = 0;
    double compose = 0;
    double encode = 0;
  };
  PatchTimes patchTimes;
  // Counts one frame rendered whole; Failure "Kante sichtbar bei …" once more than a quarter
  // of `total` were.
  static void countWhole(WholeCount& whole, std::int64_t total, std::int64_t index, double mean,
                         std::int64_t points);
  // Runs section i of the patch (frames ranges[i] into urls[i]) on views[i] (a film page, or
  // null for a section helper `helpers`), all at once; all are awaited, none stops another,
  // the first error is thrown.
  async::Task<void> runPatchSections(
      std::vector<FilmView*> views,
      std::vector<std::unique_ptr<platform::process::Conversation>>& helpers,
      std::vector<std::pair<std::int64_t, std::int64_t>> ranges,
      std::vector<std::filesystem::path> urls, Job job, std::filesystem::path old, PatchArea area,
      std::int64_t total, std::shared_ptr<WholeCount> whole,
      std::shared_ptr<std::vector<std::int64_t>> counts, std::string base,
      FilmView* mainArea = nullptr);
  // Records `done` frames of section `index` and reports the sum every `step` frames and at
  // `total`.
  void patchTick(std::int64_t done, std::vector<std::int64_t>& counts, std::size_t index,
                 std::int64_t step, std::int64_t total);
  // Closes the extra film pages.
  void closeExtras();
  // Removes a file; errors are ignored.
  static void removeOldVideo(const std::filesystem::path& file);
  // Removes the section files of a patch of two or more sections; errors are ignored.
  static void removePatchSections(std::size_t k, const std::vector<std::filesystem::path>& urls);
  // Patches the job's older video into `out` when only an area of the page changed, or
  // delivers it unchanged when nothing did. Returns the new video's loop text. Every error
  // is a refusal; film pages, the old video and section files are gone afterwards.
  async::Task<std::string> tryPatch(Job job, Previous previous, std::string base,
                                    std::filesystem::path out);
  // Whether a job may be patched: an older video, looping, one page, no clip, no extras.
  static bool patchable(const Job& job);
  // Fetches the older video into a new file in `temporaryFolder` (kept in `patchFiles_` until
  // removed), within the limits of patch::oldVideoCap and `keepFree`. Throws Failure "altes
  // Video zu lang" (before anything is fetched), "altes Video zu groß", "zu wenig freier
  // Speicher" or "altes Video fehlt".
  async::Task<std::filesystem::path> fetchOldVideo(Job job, Previous previous);

  // Renders `job` into `out`: resets the results, tries patching the older video when the
  // job offers one, else renders the whole page. Returns the written video's loop, if any.
  // Errors as `renderWhole`; a refused patch is no error (it is noted in `note`).
  async::Task<std::optional<server::VideoLoop>> render(Job job, std::string base,
                                                       std::filesystem::path out);

 private:
  // The film page `view` if it is still open here; else throws Failure "abgebrochen".
  FilmView& alive(FilmView* view) const;
  // The readiness poll of `view` with this renderer's settings.
  async::Task<bool> pollReadiness(FilmView* view);
  // The steps after readiness: the window size (only when asked), the frame-callback shim
  // and the fonts catalogue `fontsScript`, each within `stepLimit`.
  async::Task<void> prepare(FilmView* view, std::string_view fontsScript, bool windowSize);
  // The patch's files still on disk: the old video and section files.
  std::vector<std::filesystem::path> patchFiles_;
  void removePatchFiles();
  // Sends a helper its render order `order` and follows it to the end: progress to `tick`,
  // frames rendered whole to `whole`, pause changes to the helper.
  async::Task<void> followHelper(platform::process::Conversation& helper, nlohmann::json order,
                                 Tick tick, WholeFrame whole);
  // Runs `body` under a token of its own, a child of the awaiting task's: a stop of that task
  // ends it as usual, and so does the end of the main film page's web content process, which
  // it then reports as Failure "Web-Prozess beendet".
  template <class T>
  async::Task<T> stoppable(async::Task<T> body) {
    const auto outer = co_await async::currentToken();
    const auto stop = async::CancelToken::childOf(outer);
    stop_ = stop;
    webProcessEnded_ = false;
    try {
      auto run = std::move(body).withToken(stop);  // named: see async::timeout
      co_return co_await run;
    } catch (...) {
      if (webProcessEnded_ && !(outer && outer->cancelled())) throw Failure("Web-Prozess beendet");
      throw;
    }
  }
  // The token of the running render or still image; the main film page's process ending
  // cancels it.
  std::weak_ptr<async::CancelToken> stop_;
  bool webProcessEnded_ = false;
  // Threads each encoder of the running pass may use; 0: the default.
  int encoderThreads_ = 0;
  async::Task<std::optional<server::VideoLoop>> renderBody(Job job, std::string base,
                                                           std::filesystem::path out);
  async::Task<std::vector<std::uint8_t>> takeStill(nlohmann::json page, std::int64_t width,
                                                   std::int64_t height, std::string base);
};

}  // namespace pagevideo
