// The patch attempt: whether an older video of a page can be patched where its layout
// changed, and the patch itself; or the older video unchanged when nothing changed.

#include "pagevideo/render/PagePatcher.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <system_error>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "async/Background.h"
#include "async/Clock.h"
#include "async/Join.h"
#include "async/Pools.h"
#include "async/TaskGroup.h"
#include "core/Log.h"
#include "pagevideo/render/FilmAnswers.h"
#include "pagevideo/render/FilmScripts.h"
#include "pagevideo/render/JobDownload.h"
#include "pagevideo/render/PageVideoRenderer.h"
#include "pagevideo/render/PatchPlan.h"
#include "pagevideo/render/RenderPlan.h"
#include "pagevideo/render/SectionHelpers.h"
#include "pagevideo/render/SectionPages.h"
#include "platform/Random.h"
#include "platform/media/EncoderSettings.h"
#include "platform/media/MediaError.h"
#include "platform/media/VideoReader.h"
#include "platform/process/Conversation.h"
#include "server/APIClient.h"
#include "server/VideoLoop.h"

namespace pagevideo {
namespace {

using Failure = RenderFailure;
using nlohmann::json;

std::string summary(async::Duration prepare, async::Duration load, std::int64_t frames,
                    std::size_t pages, async::Duration render, std::int64_t fromAreas) {
  auto s = [](async::Duration d) { return std::chrono::duration<double>(d).count(); };
  char line[240];
  std::snprintf(line, sizeof line,
                "vorbereiten %.0f s, laden %.0f s, %lld Bilder mit %zu "
                "Filmseiten %.0f s, davon %lld aus Ausschnitt-Filmseiten",
                s(prepare), s(load), static_cast<long long>(frames), pages, s(render),
                static_cast<long long>(fromAreas));
  return line;
}

// Moves `from` to `to`, also across file systems (the temporary folder may lie on another).
void moveFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  std::filesystem::rename(from, to, ec);
  if (!ec) return;
  if (ec != std::errc::cross_device_link)
    throw std::filesystem::filesystem_error("move", from, to, ec);
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::remove(from, ec);
}

// The size and codec of a video file, read from its header only.
struct VideoHead {
  int width = 0;
  int height = 0;
  std::string codec;
};
VideoHead headOf(const std::filesystem::path& file) {
  auto reader = platform::media::VideoReader::open(file, platform::media::PixelFormat::bgra);
  return {reader->width(), reader->height(), reader->codec()};
}

// The outcome of a task: its value or its error, so that a sibling's failure does not cut it
// short. Cancellation still ends it at once.
template <class T>
struct Settled {
  std::optional<T> value;
  std::exception_ptr error;
  T take() {
    if (error) std::rethrow_exception(error);
    return std::move(*value);
  }
};

// What a task settles as: its value, or std::monostate for a task without one.
template <class T>
using SettledAs = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <class T>
async::Task<Settled<SettledAs<T>>> settled(async::Task<T> task) {
  Settled<SettledAs<T>> out;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      out.value.emplace();
    } else {
      out.value = co_await std::move(task);
    }
  } catch (const async::Cancelled&) {
    throw;
  } catch (...) {
    out.error = std::current_exception();
  }
  co_return out;
}

}  // namespace

bool PagePatcher::patchable(const RenderJob& job) {
  return job.previous && job.loop && job.pages.is_array() && job.pages.size() == 1 && !job.clip &&
         job.extra.empty();
}

async::Task<std::filesystem::path> PagePatcher::fetchOldVideo(RenderJob job, OlderVideo previous) {
  if (!settings_.api) throw Failure("altes Video fehlt");
  // The server's loop text says how long the old video is; one far longer than this job's own
  // video is not fetched at all.
  if (patch::oldVideoTooLong(job, previous.loop)) throw Failure("altes Video zu lang");
  const auto file = platform::freshName(settings_.temporaryFolder, "alt-", ".mp4");
  patchFiles_.push_back(file);
  const std::uint64_t cap = patch::oldVideoCap(job, previous.loop);
  const auto trouble = co_await downloadJobVideo(*settings_.api, previous.url, file, cap,
                                                 settings_.oldVideoLimit, settings_.keepFree);
  if (trouble) {
    std::string refusal = "altes Video fehlt";
    if (trouble->kind == DownloadTrouble::Kind::tooLarge) refusal = "altes Video zu groß";
    if (trouble->kind == DownloadTrouble::Kind::noSpace) refusal = "zu wenig freier Speicher";
    removeOldVideo(file);
    std::erase(patchFiles_, file);
    core::logWarn(logName() + ": " + refusal + " (" + trouble->why + ")");
    throw Failure(refusal);
  }
  co_return file;
}

PatchArea PagePatcher::placeArea(const RenderJob& job, const std::string& oldLoop,
                                 const Sampled& older, const Sampled& newer, double scale) {
  if (!PageVideoRenderer::loopsMatch(newer.loop, oldLoop, job.fps) ||
      newer.frames != older.frames) {
    throw Failure("Schleife neu " + newer.loop + " ≠ " + oldLoop);
  }
  const auto u = Box::unite(older.box, newer.box);
  if (!u) throw Failure("Blöcke unsichtbar");
  PatchArea area;
  area.box = patch::patchBox(*u, patch::margin(scale), job.width, job.height);
  if (patch::areaTooLarge(area.box, job.width, job.height)) throw Failure("Fläche zu groß");
  // The shots are compared by position: both samplings must photograph the same frames.
  if (older.at != newer.at) throw Failure("Stichproben ungleich");
  area.outer = patch::seamOuter(area.box, job.width, job.height);
  area.ringPixels = patch::ringPixels(area.outer, area.box);
  return area;
}

async::Task<void> PagePatcher::checkOutside(const RenderJob& job, Box box, const Sampled& older,
                                            const Sampled& newer) {
  if (older.shots.size() != newer.shots.size()) throw Failure("Stichproben ungleich");
  for (std::size_t i = 0; i < older.shots.size(); ++i) {
    const auto& a = older.shots[i];
    const auto& b = newer.shots[i];
    if (!a || !b || a->width != job.width || a->height != job.height || b->width != job.width ||
        b->height != job.height) {
      throw Failure("Foto leer");
    }
    auto counting = [a, b, box] { return patch::outsideCount(*a, *b, box); };
    const std::int64_t count = co_await async::background(std::move(counting));
    if (patch::outsideTooMany(count, job.width, job.height)) {
      throw Failure("außerhalb anders (" + std::to_string(count) + " Bildpunkte)");
    }
  }
}

async::Task<PatchArea> PagePatcher::checkPatchArea(RenderJob job, std::string oldLoop,
                                                   const Sampled& older, const Sampled& newer,
                                                   double scale) {
  const PatchArea area = placeArea(job, oldLoop, older, newer, scale);
  co_await checkOutside(job, area.box, older, newer);
  co_return area;
}

// One patch attempt: the job, what its steps found so far and what it holds. Its files (the
// old video, section files) are removed however it ends, also when its task is destroyed;
// its section helpers go before them.
struct PagePatcher::PatchRun {
  PatchRun(std::vector<std::filesystem::path>& registry, RenderJob job, OlderVideo previous,
           std::string base, std::filesystem::path out)
      : registry(registry),
        job(std::move(job)),
        previous(std::move(previous)),
        base(std::move(base)),
        out(std::move(out)) {}
  PatchRun(const PatchRun&) = delete;
  PatchRun& operator=(const PatchRun&) = delete;
  ~PatchRun() {
    helpers.clear();
    for (const auto& file : files) {
      removeOldVideo(file);
      std::erase(registry, file);
    }
  }
  // Keeps `file` to be removed at the end.
  void add(const std::filesystem::path& file) {
    files.push_back(file);
    registry.push_back(file);
  }

  std::vector<std::filesystem::path>& registry;  // the patcher's list of patch files
  std::vector<std::filesystem::path> files;
  const RenderJob job;
  const OlderVideo previous;
  const std::string base;
  const std::filesystem::path out;
  std::vector<std::unique_ptr<platform::process::Conversation>> helpers;
  FilmView* main = nullptr;
  // Why a patch cannot pay here, when it cannot.
  std::optional<std::string> wontPay;
  // Whether the second film page and the section helpers were started.
  bool besideStarted = false;
  // The second film page, which sampled the new layout; while `shotsPending`, both layouts
  // are still to be photographed (the old one on the main page, the new one on this).
  FilmView* beside = nullptr;
  bool shotsPending = false;
  // Which blocks changed, on which pages.
  std::vector<std::string> ids;
  json newPage;
  json oldPage;
  // The samplings of both layouts and the video pixels per page point.
  double scale = 1;
  Sampled older;
  Sampled newer;
  // Where the patch goes, and the old video.
  PatchArea area;
  std::optional<HelperArea> helperArea;  // told to section helpers, with area film pages
  std::filesystem::path old;
  // The sections: film pages of this process (the main one first) and section helpers.
  std::vector<FilmView*> views;
  FilmView* mainArea = nullptr;
  // The area opened once the old layout was sampled, from where its changed blocks went.
  std::optional<Box> earlyOuter;
  // The second film page, opening while the old layout is sampled, and the main area page
  // opening for `earlyOuter`.
  async::TaskGroup<FilmView*> extraOpening{};
  async::TaskGroup<FilmView*> areaOpening{};
  // When sampling began, the old video was sought and the section pages were opened.
  async::MonoTime started{};
  async::MonoTime sampled{};
  async::MonoTime fetched{};
};

async::Task<void> PagePatcher::findChangedBlocks(PatchRun& run) {
  const json& first = run.job.pages.at(0);
  if (!first.is_object() || first.empty() || !first.contains("layout")) {
    throw Failure("Seite ohne Layout");
  }
  run.newPage = first;
  run.oldPage = first;
  run.oldPage["layout"] = run.previous.layout;
  run.started = async::clock().now();
  // A layout unchanged as written is asked about all the same: the old video may then be
  // delivered as it is, whether a patch could pay or not. A layout written otherwise is
  // rendered whole at once when a patch cannot pay, without a film page; else the pages that
  // sample and draw the patch start opening beside the main one.
  const bool rewritten = run.previous.layout != first.at("layout");
  run.wontPay = co_await whyItWontPay(run);
  if (run.wontPay && rewritten) throw Failure(*run.wontPay);
  if (rewritten) co_await startBeside(run);
  run.main = co_await pages_.openMain(run.job.width, run.job.height, run.base);
  json layouts = json::object();
  layouts["a"] = run.previous.layout;
  layouts["b"] = first.at("layout");
  const json diff = co_await film::answered(
      pages_.alive(run.main).call(std::string(film::kLayoutDiff), std::move(layouts)),
      settings_.setupLimit, film::kNotReady, logName());
  if (diff.is_object()) {
    if (const auto whole = diff.find("whole"); whole != diff.end() && whole->is_string()) {
      throw Failure(whole->get<std::string>());
    }
    if (const auto list = diff.find("ids"); list != diff.end() && list->is_array()) {
      for (const auto& id : *list) {
        if (id.is_string()) run.ids.push_back(id.get<std::string>());
      }
    }
  }
}

async::Task<std::string> PagePatcher::deliverUnchanged(PatchRun& run) {
  pages_.closeAll();
  const auto old = co_await fetchOldVideo(run.job, run.previous);
  run.add(old);
  VideoHead head;
  try {
    auto reading = [old] { return headOf(old); };
    head = co_await async::background(std::move(reading));
  } catch (const platform::media::MediaError& e) {
    core::logWarn(logName() + ": altes Video unlesbar (" + e.what() + ")");
    throw Failure("altes Video lässt sich nicht lesen");
  }
  if (head.width != run.job.width || head.height != run.job.height) {
    throw Failure("altes Video andere Größe");
  }
  if (head.codec != (run.job.hevc ? "hevc" : "h264")) throw Failure("altes Video anders kodiert");
  std::error_code ignored;
  std::filesystem::remove(run.out, ignored);
  moveFile(old, run.out);
  result_.note = "unverändert";
  if (settings_.onProgress) settings_.onProgress(1, 1);
  co_return run.previous.loop;
}

async::Task<std::optional<std::string>> PagePatcher::whyItWontPay(const PatchRun& run) {
  if (run.job.hevc && !settings_.patchHevc) {
    auto hardware = [] {
      return platform::media::hardwareEncoderUsable(platform::media::Codec::hevc10);
    };
    if (!co_await async::background(std::move(hardware))) {
      co_return std::string(patch::kHevcWontPay);
    }
  }
  co_return patch::wontPay(oldSeconds(run), settings_.shortestPatch);
}

double PagePatcher::oldSeconds(const PatchRun& run) {
  const auto loop = server::VideoLoop::parse(run.previous.loop);
  return loop ? loop->intro + loop->loop : 0.0;
}

async::Task<void> PagePatcher::startBeside(PatchRun& run) {
  run.besideStarted = true;
  const RenderJob& job = run.job;
  const std::int64_t n = settings_.pagesNow();
  // A second film page samples the new layout while the main one samples the old, when the
  // run may drive two.
  if (n >= 2) {
    run.extraOpening = co_await async::TaskGroup<FilmView*>::start();
    run.extraOpening.add(pages_.openExtra(job.width, job.height, run.base));
  }
  // Section helpers open their pages meanwhile, when the old video is long enough for
  // sections; those not needed are dropped later.
  if (!settings_.sectionProgram.empty() && n >= 2 && oldSeconds(run) >= double(n)) {
    SectionHelpers helperSide{settings_, result_, encoderThreads_};
    run.helpers = co_await helperSide.launch(job, run.base, n - 1);
    sectionHelpers_ = std::int64_t(run.helpers.size());
  }
}

async::Task<void> PagePatcher::sampleLayouts(PatchRun& run) {
  // The new page's loop is probed first on the main film page (each set-up starts the page
  // afresh), so that a changed loop refuses before any sampling.
  const RenderJob& job = run.job;
  if (run.wontPay) throw Failure(*run.wontPay);
  if (!run.besideStarted) co_await startBeside(run);
  const std::string probed = co_await PageVideoRenderer::probeLoop(
      &pages_.alive(run.main), run.newPage, job.fps, settings_.setupLimit);
  if (!PageVideoRenderer::loopsMatch(probed, run.previous.loop, job.fps)) {
    throw Failure("Schleife neu " + probed + " ≠ " + run.previous.loop);
  }
  run.scale = double(job.width) / double(std::max(1, pages_.alive(run.main).width()));
  // The old layout is sampled on the main film page; the new one beside it on the second
  // film page once that is open, else after the old one on the main page. The old layout's
  // outcome decides before the new one's. With two pages, both layouts' blocks are followed
  // at once, and both are photographed later, while the old video comes (`lookAlike`).
  if (!run.extraOpening.empty()) {
    auto older = settled(sampleOlder(run, false));
    auto newer = settled(sampleBeside(run));
    auto both = async::whenAll(std::move(older), std::move(newer));
    auto [o, n] = co_await std::move(both);
    o.take();
    if (auto beside = n.take()) {
      run.newer = std::move(*beside);
      run.shotsPending = true;
      co_return;
    }
    co_await sampleShots(run.main, run.older, job.fps);
  } else {
    co_await sampleOlder(run, true);
  }
  run.newer = co_await sampleBoxes(run.main, run.newPage, run.ids, job.fps, run.scale);
}

async::Task<void> PagePatcher::sampleOlder(PatchRun& run, bool shots) {
  run.older = co_await sampleRects(run.main, run.oldPage, run.ids, run.job.fps, run.scale);
  if (!PageVideoRenderer::loopsMatch(run.older.loop, run.previous.loop, run.job.fps)) {
    throw Failure("Schleife alt " + run.older.loop + " ≠ Video " + run.previous.loop);
  }
  // Changed blocks mostly stay where they were (a new colour, a new text): the area film
  // pages for where the old layout's blocks went open while the snapshots are taken, and are
  // kept where the patch goes there after all.
  if (const auto early = earlyOuter(run)) {
    run.earlyOuter = early;
    if (!run.helpers.empty()) {
      co_await SectionHelpers::tellArea(run.helpers, HelperArea{*early, run.older.frames});
    }
    run.areaOpening = co_await async::TaskGroup<FilmView*>::start();
    run.areaOpening.add(tryAreaView(run.job, run.base, *early, run.older.frames));
  }
  if (shots) co_await sampleShots(run.main, run.older, run.job.fps);
}

async::Task<std::optional<PagePatcher::Sampled>> PagePatcher::sampleBeside(PatchRun& run) {
  FilmView* extra = nullptr;
  try {
    if (auto opened = co_await run.extraOpening.next()) extra = *opened;
  } catch (const async::Cancelled&) {
    throw;
  } catch (const std::exception&) {
    // the new layout is sampled on the main page then
  }
  if (!extra) co_return std::nullopt;
  run.beside = extra;
  co_return co_await sampleRects(extra, run.newPage, run.ids, run.job.fps, run.scale);
}

async::Task<PagePatcher::FilmView*> PagePatcher::patchAreaPage(PatchRun& run, bool early) {
  FilmView* opened = nullptr;
  if (!run.areaOpening.empty()) {
    if (auto view = co_await run.areaOpening.next()) opened = *view;
  }
  // One that did not open for the patch's area is not tried again.
  if (early) co_return opened;
  if (opened) pages_.closeExtra(opened);
  co_return co_await tryAreaView(run.job, run.base, run.area.outer, run.newer.frames);
}

std::optional<Box> PagePatcher::earlyOuter(const PatchRun& run) const {
  if (!settings_.areaPages || !run.older.box) return std::nullopt;
  const RenderJob& job = run.job;
  const Box box = patch::patchBox(*run.older.box, patch::margin(run.scale), job.width, job.height);
  if (patch::areaTooLarge(box, job.width, job.height) ||
      patch::wontPay(box, job.width, job.height)) {
    return std::nullopt;
  }
  return patch::seamOuter(box, job.width, job.height);
}

async::Task<void> PagePatcher::placePatch(PatchRun& run) {
  run.sampled = async::clock().now();
  run.area = placeArea(run.job, run.previous.loop, run.older, run.newer, run.scale);
  if (auto why = patch::wontPay(run.area.box, run.job.width, run.job.height)) throw Failure(*why);
  // The helpers open their area film pages while the old video comes, and so does this
  // process beside setting its main page up for the patch; those opened early are kept when
  // the patch goes where they show.
  const bool early = run.earlyOuter == run.area.outer;
  if (settings_.areaPages) run.helperArea = HelperArea{run.area.outer, run.newer.frames};
  if (run.helperArea && !run.helpers.empty() && !early) {
    co_await SectionHelpers::tellArea(run.helpers, *run.helperArea);
  }
  auto fetching = settled(fetchOldVideo(run.job, run.previous));
  auto setting = settled(lookAlike(run));
  auto both = async::whenAll(std::move(fetching), std::move(setting));
  std::pair<Settled<std::filesystem::path>, Settled<std::monostate>> done;
  if (settings_.areaPages) {
    auto area = patchAreaPage(run, early);
    auto all = async::whenAll(std::move(both), std::move(area));
    std::tie(done, run.mainArea) = co_await std::move(all);
  } else {
    done = co_await std::move(both);
  }
  // Whether both layouts look alike outside the patch decides before the old video's fate.
  if (done.first.value) run.add(*done.first.value);
  done.second.take();
  run.old = done.first.take();
}

async::Task<void> PagePatcher::lookAlike(PatchRun& run) {
  if (run.shotsPending) {
    auto older = settled(sampleShots(run.main, run.older, run.job.fps));
    auto newer = settled(sampleShots(run.beside, run.newer, run.job.fps));
    auto both = async::whenAll(std::move(older), std::move(newer));
    auto [o, n] = co_await std::move(both);
    o.take();
    n.take();
    run.shotsPending = false;
  }
  if (run.beside) pages_.closeExtra(std::exchange(run.beside, nullptr));
  co_await checkOutside(run.job, run.area.box, run.older, run.newer);
  co_await setUpPatchMain(run);
}

async::Task<void> PagePatcher::setUpPatchMain(PatchRun& run) {
  json setup = json::object();
  setup["pages"] = json::array();
  setup["pages"].push_back(run.newPage);
  setup["fps"] = run.job.fps;
  co_await film::answered(pages_.alive(run.main).call(std::string(film::kSetupLoopDuration), setup),
                          settings_.setupLimit, film::kNotReady, logName());
}

async::Task<void> PagePatcher::openPatchSections(PatchRun& run) {
  run.fetched = async::clock().now();
  const RenderJob& job = run.job;
  const std::int64_t frames = run.newer.frames;
  const std::int64_t n = settings_.pagesNow();
  co_await async::checkCancelled();
  const bool sections = plan::sectionsPay(n, frames, job.fps);
  // Section helpers not started yet open their pages and area film pages now.
  if (!sections) run.helpers.clear();
  if (sections && !settings_.sectionProgram.empty() && run.helpers.empty()) {
    SectionHelpers helperSide{settings_, result_, encoderThreads_};
    run.helpers = co_await helperSide.launch(job, run.base, n - 1, run.helperArea);
  }
  sectionHelpers_ = std::int64_t(run.helpers.size());
  // The main page draws the first section; the others run beside it.
  const double durationMs = double(frames) * 1000.0 / double(job.fps);
  SectionPages sectionPages{pages_, settings_, result_, encoderThreads_, sectionHelpers_};
  auto opened = co_await sectionPages.open(job, run.base, durationMs, std::move(run.helpers), n - 1,
                                           sections ? n - 1 : 0);
  run.helpers = std::move(opened.helpers);
  run.views = {run.main};
  run.views.insert(run.views.end(), opened.views.begin(), opened.views.end());
}

async::Task<std::string> PagePatcher::renderPatchSections(PatchRun& run) {
  const RenderJob& job = run.job;
  const std::int64_t frames = run.newer.frames;
  const std::size_t k = run.views.size() + run.helpers.size();
  std::vector<std::filesystem::path> urls;
  if (k == 1) {
    urls.push_back(run.out);
  } else {
    for (std::size_t i = 0; i < k; ++i) {
      urls.push_back(patch::sectionFile(run.out, std::int64_t(i)));
      run.add(urls.back());
    }
  }
  auto counts = std::make_shared<std::vector<std::int64_t>>(k, 0);
  auto whole = std::make_shared<WholeCount>();

  // The patched frames, then the sections joined. The sections' encoders share the
  // processors, one thread each at the least.
  const auto processors = async::poolSizes().processors;
  encoderThreads_ = int(std::max<std::size_t>(1, processors / std::max<std::size_t>(1, k)));
  auto seconds = [](async::Duration d) { return std::chrono::duration<double>(d).count(); };
  const auto sectionsStart = async::clock().now();
  result_.patchTimes.pages = seconds(sectionsStart - run.fetched);
  co_await runPatchSections(run.views, run.helpers, plan::sections(0, frames, std::int64_t(k)),
                            urls, job, run.old, run.area, frames, whole, counts, run.base,
                            run.mainArea);
  const auto sectionsEnd = async::clock().now();
  result_.patchTimes.sections = seconds(sectionsEnd - sectionsStart);
  if (k >= 2) co_await PageVideoRenderer::stitchSections(urls, run.out);
  result_.patchTimes.stitch = seconds(async::clock().now() - sectionsEnd);

  core::logInfo(logName() + " geflickt: " +
                summary(run.sampled - run.started, run.fetched - run.sampled, frames, k,
                        async::clock().now() - run.fetched, result_.areaFrames));
  result_.note = patch::note(run.area.box, job.width, job.height, whole->n, result_.stillFrames);
  co_return run.newer.loop;
}

async::Task<std::string> PagePatcher::tryPatch(RenderJob job, OlderVideo previous, std::string base,
                                               std::filesystem::path out) {
  PatchRun run{patchFiles_, std::move(job), std::move(previous), std::move(base), std::move(out)};
  result_.patchTimes = {};
  result_.areaFrames = 0;
  std::exception_ptr failure;
  std::string result;
  try {
    co_await findChangedBlocks(run);
    if (run.ids.empty()) {
      // Nothing changed: the old video is the new one, once it is what the job asks for.
      result = co_await deliverUnchanged(run);
    } else {
      // The loop must not have changed; both layouts are sampled, the patch area is found
      // from them, and the patch is rendered in sections over the old video.
      co_await sampleLayouts(run);
      co_await placePatch(run);
      co_await openPatchSections(run);
      result = co_await renderPatchSections(run);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  encoderThreads_ = 0;
  run.helpers.clear();
  sectionHelpers_ = 0;
  pages_.closeAll();
  if (failure) std::rethrow_exception(failure);
  co_return result;
}

}  // namespace pagevideo
