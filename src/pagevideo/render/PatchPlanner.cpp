// The patch planner: whether an older video of a page can be patched where its layout
// changed, and the patch itself; or the older video unchanged when nothing changed.

#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>
#include <system_error>

#include "async/Background.h"
#include "async/Clock.h"
#include "async/Join.h"
#include "async/Pools.h"
#include "core/Log.h"
#include "pagevideo/render/FilmAnswers.h"
#include "pagevideo/render/FilmScripts.h"
#include "pagevideo/render/JobDownload.h"
#include "pagevideo/render/PageVideoRenderer.h"
#include "pagevideo/render/PatchPlan.h"
#include "pagevideo/render/RenderPlan.h"
#include "platform/Random.h"
#include "platform/media/EncoderSettings.h"
#include "platform/media/MediaError.h"
#include "platform/media/VideoReader.h"
#include "platform/process/Conversation.h"
#include "server/APIClient.h"
#include "server/VideoLoop.h"

namespace pagevideo {
namespace {

using Failure = PageVideoRenderer::Failure;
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

// Removes the files of a patch attempt however it ends, also when its task is destroyed.
struct PatchFiles {
  std::vector<std::filesystem::path>& registry;
  std::vector<std::filesystem::path> files;
  void add(const std::filesystem::path& file) {
    files.push_back(file);
    registry.push_back(file);
  }
  ~PatchFiles() {
    for (const auto& file : files) {
      PageVideoRenderer::removeOldVideo(file);
      std::erase(registry, file);
    }
  }
};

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

template <class T>
async::Task<Settled<T>> settled(async::Task<T> task) {
  Settled<T> out;
  try {
    out.value = co_await std::move(task);
  } catch (const async::Cancelled&) {
    throw;
  } catch (...) {
    out.error = std::current_exception();
  }
  co_return out;
}

}  // namespace

bool PageVideoRenderer::patchable(const Job& job) {
  return job.previous && job.loop && job.pages.is_array() && job.pages.size() == 1 && !job.clip &&
         job.extra.empty();
}

async::Task<std::filesystem::path> PageVideoRenderer::fetchOldVideo(Job job, Previous previous) {
  if (!api) throw Failure("altes Video fehlt");
  // The server's loop text says how long the old video is; one far longer than this job's own
  // video is not fetched at all.
  if (patch::oldVideoTooLong(job, previous.loop)) throw Failure("altes Video zu lang");
  const auto file = platform::freshName(temporaryFolder, "alt-", ".mp4");
  patchFiles_.push_back(file);
  const std::uint64_t cap = patch::oldVideoCap(job, previous.loop);
  const auto trouble =
      co_await downloadJobVideo(*api, previous.url, file, cap, oldVideoLimit, keepFree);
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

async::Task<PageVideoRenderer::PatchArea> PageVideoRenderer::checkPatchArea(
    Job job, std::string oldLoop, const Sampled& older, const Sampled& newer, double scale) {
  if (!loopsMatch(newer.loop, oldLoop, job.fps) || newer.frames != older.frames) {
    throw Failure("Schleife neu " + newer.loop + " ≠ " + oldLoop);
  }
  const auto u = Box::unite(older.box, newer.box);
  if (!u) throw Failure("Blöcke unsichtbar");
  PatchArea area;
  area.box = patch::patchBox(*u, patch::margin(scale), job.width, job.height);
  if (patch::areaTooLarge(area.box, job.width, job.height)) throw Failure("Fläche zu groß");
  // The shots are compared by position: both samplings must have photographed the same frames.
  if (older.at != newer.at || older.shots.size() != newer.shots.size()) {
    throw Failure("Stichproben ungleich");
  }
  for (std::size_t i = 0; i < older.shots.size(); ++i) {
    const auto& a = older.shots[i];
    const auto& b = newer.shots[i];
    if (!a || !b || a->width != job.width || a->height != job.height || b->width != job.width ||
        b->height != job.height) {
      throw Failure("Foto leer");
    }
    auto counting = [a, b, box = area.box] { return patch::outsideCount(*a, *b, box); };
    const std::int64_t count = co_await async::background(std::move(counting));
    if (patch::outsideTooMany(count, job.width, job.height)) {
      throw Failure("außerhalb anders (" + std::to_string(count) + " Bildpunkte)");
    }
  }
  area.outer = patch::seamOuter(area.box, job.width, job.height);
  area.ringPixels = patch::ringPixels(area.outer, area.box);
  co_return area;
}

async::Task<std::string> PageVideoRenderer::tryPatch(Job job, Previous previous, std::string base,
                                                     std::filesystem::path out) {
  PatchFiles files{patchFiles_, {}};
  patchTimes = {};
  areaFrames = 0;
  std::exception_ptr failure;
  std::string result;
  std::vector<std::unique_ptr<platform::process::Conversation>> helpers;
  try {
    // A. Which blocks changed.
    const json& first = job.pages.at(0);
    if (!first.is_object() || first.empty() || !first.contains("layout")) {
      throw Failure("Seite ohne Layout");
    }
    const json newPage = first;
    json oldPage = first;
    oldPage["layout"] = previous.layout;
    const std::int64_t W = job.width;
    const std::int64_t H = job.height;
    const auto t0 = async::clock().now();
    FilmView* main = co_await open(W, H, base);
    json layouts = json::object();
    layouts["a"] = previous.layout;
    layouts["b"] = first.at("layout");
    const json diff = co_await film::answered(
        alive(main).call(std::string(film::kLayoutDiff), std::move(layouts)), setupLimit,
        film::kNotReady, logName());
    std::vector<std::string> ids;
    if (diff.is_object()) {
      if (const auto whole = diff.find("whole"); whole != diff.end() && whole->is_string()) {
        throw Failure(whole->get<std::string>());
      }
      if (const auto list = diff.find("ids"); list != diff.end() && list->is_array()) {
        for (const auto& id : *list) {
          if (id.is_string()) ids.push_back(id.get<std::string>());
        }
      }
    }

    if (ids.empty()) {
      // B. Nothing changed: the old video is the new one, once it is what the job asks for.
      closeAll();
      const auto old = co_await fetchOldVideo(job, previous);
      files.add(old);
      VideoHead head;
      try {
        auto reading = [old] { return headOf(old); };
        head = co_await async::background(std::move(reading));
      } catch (const platform::media::MediaError& e) {
        core::logWarn(logName() + ": altes Video unlesbar (" + e.what() + ")");
        throw Failure("altes Video lässt sich nicht lesen");
      }
      if (head.width != W || head.height != H) throw Failure("altes Video andere Größe");
      if (head.codec != (job.hevc ? "hevc" : "h264")) throw Failure("altes Video anders kodiert");
      std::error_code ignored;
      std::filesystem::remove(out, ignored);
      moveFile(old, out);
      note = "unverändert";
      if (onProgress) onProgress(1, 1);
      result = previous.loop;
    } else {
      // C. The loop must not have changed; both layouts are sampled. The new page's loop is
      // probed first on an extra film page. When this run may drive two film pages, that page
      // then samples the new layout while the main one samples the old; otherwise it is closed
      // and the new layout is sampled after the old on a fresh main page. Either way the
      // old layout's outcome decides before the new one's.
      if (job.hevc && !patchHevc) {
        auto hardware = [] {
          return platform::media::hardwareEncoderUsable(platform::media::Codec::hevc10);
        };
        if (!co_await async::background(std::move(hardware))) {
          throw Failure(patch::kHevcWontPay);
        }
      }
      double oldSeconds = 0;
      if (const auto loop = server::VideoLoop::parse(previous.loop)) {
        oldSeconds = loop->intro + loop->loop;
        if (auto why = patch::wontPay(oldSeconds, shortestPatch)) throw Failure(*why);
      }
      // Section helpers start opening their pages while the page is sampled, when the old
      // video is long enough for sections; those not needed are dropped later.
      if (!sectionProgram.empty()) {
        const std::int64_t allowed = pagesAllowed ? pagesAllowed() : parallel;
        const std::int64_t n = std::min(allowed, parallel);
        if (allowed >= 1 && n >= 2 && oldSeconds >= double(n)) {
          helpers = co_await launchSectionHelpers(job, base, n - 1);
          sectionHelpers = std::int64_t(helpers.size());
        }
      }
      FilmView* extra = co_await openExtraView(W, H, base);
      if (extra) {
        const std::string probed = co_await probeLoop(extra, newPage, job.fps, setupLimit);
        if (!loopsMatch(probed, previous.loop, job.fps)) {
          closeExtras();
          throw Failure("Schleife neu " + probed + " ≠ " + previous.loop);
        }
      }
      const bool together =
          extra && std::min(pagesAllowed ? pagesAllowed() : parallel, parallel) >= 2;
      if (!together) closeExtras();
      const double scale = double(W) / double(std::max(1, alive(main).width()));
      auto oldLoopMatches = [&](const Sampled& older) {
        if (!loopsMatch(older.loop, previous.loop, job.fps)) {
          throw Failure("Schleife alt " + older.loop + " ≠ Video " + previous.loop);
        }
      };
      Sampled older;
      Sampled newer;
      if (together) {
        auto both = async::whenAll(settled(sampleBoxes(main, oldPage, ids, job.fps, scale)),
                                   settled(sampleBoxes(extra, newPage, ids, job.fps, scale)));
        auto [o, n] = co_await std::move(both);
        closeExtras();
        older = o.take();
        oldLoopMatches(older);
        newer = n.take();
      } else {
        older = co_await sampleBoxes(main, oldPage, ids, job.fps, scale);
        oldLoopMatches(older);
        closeAll();
        main = co_await open(W, H, base);
        newer = co_await sampleBoxes(main, newPage, ids, job.fps, scale);
      }

      // D. Where the patch goes, and the old video.
      const auto t1 = async::clock().now();
      const PatchArea area = co_await checkPatchArea(job, previous.loop, older, newer, scale);
      if (auto why = patch::wontPay(area.box, W, H)) throw Failure(*why);
      // The helpers open their area film pages while the old video comes.
      std::optional<HelperArea> helperArea;
      if (areaPages) helperArea = HelperArea{area.outer, newer.frames};
      if (helperArea && !helpers.empty()) co_await tellArea(helpers, *helperArea);
      const auto old = co_await fetchOldVideo(job, previous);
      files.add(old);

      // E. The film pages of the sections.
      const auto t2 = async::clock().now();
      auto whole = std::make_shared<WholeCount>();
      const std::int64_t F = newer.frames;
      const std::int64_t allowed = pagesAllowed ? pagesAllowed() : parallel;
      const std::int64_t n = std::min(allowed, parallel);
      co_await async::checkCancelled();
      const bool sections = allowed >= 1 && n >= 2 && F >= n * job.fps;
      // Section helpers start opening their pages while the main page opens.
      // They, and this process for its own section, open the area film pages beside.
      if (!sections) helpers.clear();
      if (sections && !sectionProgram.empty() && helpers.empty()) {
        helpers = co_await launchSectionHelpers(job, base, n - 1, helperArea);
      }
      sectionHelpers = std::int64_t(helpers.size());
      closeAll();
      auto openMain = [&]() -> async::Task<void> {
        main = co_await open(W, H, base);
        json setup = json::object();
        setup["pages"] = json::array();
        setup["pages"].push_back(newPage);
        setup["fps"] = job.fps;
        co_await film::answered(alive(main).call(std::string(film::kSetupLoopDuration), setup),
                                setupLimit, film::kNotReady, logName());
      };
      FilmView* mainArea = nullptr;
      if (areaPages) {
        auto both = async::whenAll(openMain(), tryAreaView(job, base, area.outer, F));
        mainArea = (co_await std::move(both)).second;
      } else {
        co_await openMain();
      }
      std::vector<FilmView*> views{main};
      const double durationMs = double(F) * 1000.0 / double(job.fps);
      if (sections && !helpers.empty()) {
        helpers = co_await readySectionHelpers(std::move(helpers), durationMs, n - 1);
        sectionHelpers = std::int64_t(helpers.size());
      } else if (sections && sectionProgram.empty()) {
        for (std::int64_t i = 1; i < n; ++i) {
          co_await async::checkCancelled();
          try {
            if (FilmView* view = co_await openSectionView(job, base, durationMs)) {
              views.push_back(view);
            }
          } catch (const async::Cancelled&) {
            throw;
          } catch (const std::exception&) {
            // dropped: the next page is tried
          }
        }
      }
      const std::size_t k = views.size() + helpers.size();
      std::vector<std::filesystem::path> urls;
      if (k == 1) {
        urls.push_back(out);
      } else {
        for (std::size_t i = 0; i < k; ++i) {
          urls.push_back(patch::sectionFile(out, std::int64_t(i)));
          files.add(urls.back());
        }
      }
      auto counts = std::make_shared<std::vector<std::int64_t>>(k, 0);

      // F. The patched frames, then the sections joined. The sections' encoders share the
      // processors, one thread each at the least.
      const auto processors = async::poolSizes().processors;
      encoderThreads_ = int(std::max<std::size_t>(1, processors / std::max<std::size_t>(1, k)));
      auto seconds = [](async::Duration d) { return std::chrono::duration<double>(d).count(); };
      const auto t3 = async::clock().now();
      patchTimes.pages = seconds(t3 - t2);
      co_await runPatchSections(views, helpers, plan::sections(0, F, std::int64_t(k)), urls, job,
                                old, area, F, whole, counts, base, mainArea);
      const auto t4 = async::clock().now();
      patchTimes.sections = seconds(t4 - t3);
      if (k >= 2) co_await stitchSections(urls, out);
      patchTimes.stitch = seconds(async::clock().now() - t4);

      // G. Done.
      core::logInfo(logName() + " geflickt: " +
                    summary(t1 - t0, t2 - t1, F, k, async::clock().now() - t2, areaFrames));
      note = patch::note(area.box, W, H, whole->n, stillFrames);
      result = newer.loop;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  encoderThreads_ = 0;
  helpers.clear();
  sectionHelpers = 0;
  closeAll();
  if (failure) std::rethrow_exception(failure);
  co_return result;
}

}  // namespace pagevideo
