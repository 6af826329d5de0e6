// The whole-page render: every frame of a page job afresh, in one pass or in parallel
// sections on several film pages that are joined afterwards, the extra outputs in the same
// pass.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <system_error>

#include "async/CancelToken.h"
#include "async/Clock.h"
#include "async/Pools.h"
#include "async/TaskGroup.h"
#include "core/Log.h"
#include "pagevideo/render/FilmAnswers.h"
#include "pagevideo/render/FilmScripts.h"
#include "pagevideo/render/FrameLoop.h"
#include "pagevideo/render/PageVideoRenderer.h"
#include "pagevideo/render/RenderPlan.h"
#include "pagevideo/render/SectionHelpers.h"
#include "pagevideo/render/SectionPages.h"
#include "platform/process/Conversation.h"

namespace pagevideo {
namespace {

using Failure = PageVideoRenderer::Failure;
using nlohmann::json;

// Removes every section file; errors are ignored.
void deleteSectionFiles(const std::vector<std::vector<std::filesystem::path>>& files) {
  for (const auto& section : files) {
    for (const auto& file : section) {
      std::error_code ignored;
      std::filesystem::remove(file, ignored);
    }
  }
}

// Removes the section files when a render ends, however it ends (also when its task is
// destroyed midway).
struct SectionFiles {
  std::vector<std::vector<std::filesystem::path>> files;
  ~SectionFiles() { deleteSectionFiles(files); }
};

// Clears the renderer's share of encoder threads when a pass ends, however it ends.
struct ThreadShare {
  int& share;
  ~ThreadShare() { share = 0; }
};

std::string summary(std::int64_t total, std::size_t pages, double seconds, std::int64_t still,
                    std::size_t extras) {
  char text[256];
  const std::string extra =
      extras > 0 ? ", + " + std::to_string(extras) + "× H.264" : std::string();
  std::snprintf(text, sizeof text,
                "%lld Bilder mit %zu Filmseiten in %.0f s "
                "(%.0f ms je Bild, %lld standen still%s)",
                static_cast<long long>(total), pages, seconds,
                seconds * 1000.0 / double(std::max<std::int64_t>(1, total)),
                static_cast<long long>(still), extra.c_str());
  return text;
}

// The page's length and loop, and the frames of it a job renders, from the film page's set-up
// reply.
struct PageSpan {
  double durationMs = 0;
  PageVideoRenderer::LoopInfo loop;
  std::int64_t from = 0;
  std::int64_t to = 0;
  std::int64_t total() const { return to - from; }
};

PageSpan readSpan(const json& reply, const PageVideoRenderer::Job& job, const std::string& name) {
  const auto numbers = plan::leadingNumbers(reply, 3);
  if (numbers.size() != 3 || !(numbers[0] > 0)) throw Failure("Seite ohne Dauer");
  PageSpan span;
  span.durationMs = numbers[0];
  if (job.loop && reply.is_array() && !reply.empty() && reply.back().is_string() &&
      !reply.back().get<std::string>().empty()) {
    core::logInfo(name + ": ganze Seite statt Schleife (" + reply.back().get<std::string>() + ")");
  }
  if (!job.clip && numbers[1] >= 0 && numbers[2] > 0) {
    span.loop = std::make_pair(numbers[1] / 1000.0, numbers[2] / 1000.0);
  }
  const auto frames = plan::frameCount(span.durationMs, job.fps);
  if (!frames) throw Failure("Seite zu lang");
  span.to = *frames;
  if (job.clip) {
    span.from = plan::frameAt(job.clip->first, job.fps).value_or(plan::kMaxFrames);
    span.to = std::min(*frames, plan::frameAt(job.clip->second, job.fps).value_or(*frames));
    if (span.from >= span.to) throw Failure("Ausschnitt außerhalb der Seiten");
  }
  return span;
}

}  // namespace

async::Task<void> PageVideoRenderer::runSections(
    const std::vector<FilmView*>& pages,
    std::vector<std::unique_ptr<platform::process::Conversation>>& helpers, Job job,
    std::int64_t from, std::int64_t total, std::vector<std::filesystem::path> outputs,
    std::vector<std::vector<std::filesystem::path>>& sectionFiles) {
  const std::int64_t k = std::int64_t(pages.size() + helpers.size());
  // The encoders of all sections share the processors: the pages' own work is done in
  // their web processes (and section helpers), which mostly wait on each other, so the
  // encoders may take every processor between them, one thread each at the least.
  const auto encoders = std::size_t(k) * outputs.size();
  ThreadShare share{encoderThreads_};
  if (k >= 2) {
    encoderThreads_ = int(std::max<std::size_t>(
        1, async::poolSizes().processors / std::max<std::size_t>(1, encoders)));
  }
  const auto ranges = plan::sections(from, total, k);
  for (std::int64_t i = 0; i < k; ++i) {
    std::vector<std::filesystem::path> files;
    for (std::size_t j = 0; j < outputs.size(); ++j) {
      files.push_back(plan::sectionFile(outputs[j], i, std::int64_t(j)));
    }
    sectionFiles.push_back(std::move(files));
  }
  auto progress = std::make_shared<std::vector<std::int64_t>>(std::size_t(k), 0);
  SectionHelpers helperSide{settings_, result_, encoderThreads_};
  FrameLoop frameLoop{settings_, result_, encoderThreads_};
  auto group = co_await async::TaskGroup<void>::start();
  for (std::int64_t i = 0; i < k; ++i) {
    Tick tick = [this, progress, i, total, fps = job.fps](std::int64_t d) {
      (*progress)[std::size_t(i)] = d;
      std::int64_t sum = 0;
      for (auto p : *progress) sum += p;
      if ((sum % fps == 0 || sum == total) && settings_.onProgress)
        settings_.onProgress(sum, total);
    };
    const auto [lo, hi] = ranges[std::size_t(i)];
    if (i < std::int64_t(pages.size())) {
      group.add(frameLoop.run(pages[std::size_t(i)], job, lo, hi, from, total,
                              sectionFiles[std::size_t(i)], from < lo, std::move(tick)));
    } else {
      group.add(helperSide.renderSection(*helpers[std::size_t(i) - pages.size()], lo, hi, from,
                                         total, sectionFiles[std::size_t(i)], std::move(tick)));
    }
  }
  // The first failure ends the pass at once: the other sections are stopped with the group.
  while (co_await group.next()) {
  }
  for (std::size_t j = 0; j < outputs.size(); ++j) {
    std::vector<std::filesystem::path> parts;
    for (const auto& files : sectionFiles) parts.push_back(files[j]);
    co_await stitchSections(std::move(parts), outputs[j]);
  }
  deleteSectionFiles(sectionFiles);
}

async::Task<bool> PageVideoRenderer::renderInSections(
    const std::vector<FilmView*>& pages,
    std::vector<std::unique_ptr<platform::process::Conversation>>& helpers, Job job,
    std::int64_t from, std::int64_t total, std::vector<std::filesystem::path> outputs,
    std::vector<std::vector<std::filesystem::path>>& sectionFiles) {
  const auto stop = co_await async::currentToken();
  std::exception_ptr sectionError;
  try {
    co_await runSections(pages, helpers, std::move(job), from, total, std::move(outputs),
                         sectionFiles);
    co_return true;
  } catch (...) {
    sectionError = std::current_exception();
  }
  // A stopped render ends here, whatever its sections failed with.
  if (stop && stop->cancelled()) std::rethrow_exception(sectionError);
  try {
    std::rethrow_exception(sectionError);
  } catch (const async::Cancelled&) {
    throw;
  } catch (const std::exception& e) {
    core::logWarn(logName() + ": Abschnitte gingen nicht (" + e.what() +
                  ") – rechne mit einer Seite");
  }
  for (std::size_t i = 1; i < pages.size(); ++i) pages[i]->stopLoading();
  helpers.clear();
  sectionHelpers_ = 0;
  result_.stillFrames = 0;
  co_return false;
}

async::Task<PageVideoRenderer::LoopInfo> PageVideoRenderer::renderWhole(
    Job job, std::string base, std::filesystem::path output) {
  checkJob(job, settings_.breath);
  std::exception_ptr failure;
  LoopInfo loop;
  SectionFiles sectionGuard;
  auto& sectionFiles = sectionGuard.files;
  std::vector<std::unique_ptr<platform::process::Conversation>> helpers;
  try {
    // Every section runs in a section helper when there is one, also a single one: this
    // process hosts the players, so it drives no film page and encodes nothing while a
    // helper can. The first helper whose page becomes ready tells the page's length and loop;
    // only when none does, a film page of this process is opened for them.
    std::optional<HelperReadiness> readiness;
    std::optional<json> setup;
    if (!settings_.sectionProgram.empty()) {
      const std::int64_t early = job.clip ? 1 : settings_.pagesNow();
      SectionHelpers helperSide{settings_, result_, encoderThreads_};
      auto launched = co_await helperSide.launch(job, base, std::max<std::int64_t>(1, early));
      sectionHelpers_ = std::int64_t(launched.size());
      if (!launched.empty()) {
        readiness.emplace(settings_, std::move(launched));
        setup = co_await readiness->first();
        if (!setup) readiness.reset();
      }
    }
    FilmView* main = nullptr;
    if (!setup) {
      sectionHelpers_ = 0;
      main = co_await open(job.width, job.height, base);
      setup = co_await film::answered(
          main->call(std::string(film::kSetupWithLoopReason), SectionPages::setupArgs(job)),
          settings_.setupLimit, film::kNotReady, logName());
    }
    const PageSpan span = readSpan(*setup, job, logName());
    loop = span.loop;
    const std::int64_t total = span.total();

    // Sections, when the service allows several film pages and there is at least a second of
    // frames for each: in section helpers when there are, else on more pages of this process.
    const std::int64_t n = settings_.pagesNow();
    const bool sections = !job.clip && plan::sectionsPay(n, total, job.fps);
    std::vector<FilmView*> pages;
    if (readiness) {
      helpers = co_await readiness->take(span.durationMs, sections ? n : 1);
      readiness.reset();
    } else {
      SectionPages sectionPages{pages_, settings_, result_, encoderThreads_, sectionHelpers_};
      auto opened =
          co_await sectionPages.open(job, base, span.durationMs, {}, 0, sections ? n - 1 : 0);
      pages.push_back(main);
      pages.insert(pages.end(), opened.views.begin(), opened.views.end());
    }
    sectionHelpers_ = std::int64_t(helpers.size());

    const auto start = async::clock().now();
    std::vector<std::filesystem::path> outputs{output};
    for (const auto& extra : job.extra) outputs.push_back(extra.out);
    const std::int64_t k = std::int64_t(pages.size() + helpers.size());
    bool done = false;
    if (k >= 2 || !helpers.empty()) {
      done =
          co_await renderInSections(pages, helpers, job, span.from, total, outputs, sectionFiles);
    }
    if (!done) {
      // One pass here: on the page that told the length, or on one opened now when the
      // helpers told it.
      if (!main) {
        main = co_await open(job.width, job.height, base);
        co_await film::answered(
            main->call(std::string(film::kSetupWithLoopReason), SectionPages::setupArgs(job)),
            settings_.setupLimit, film::kNotReady, logName());
      }
      FrameLoop frameLoop{settings_, result_, encoderThreads_};
      co_await frameLoop.run(main, job, span.from, span.to, span.from, total, outputs, false,
                             Tick());
      deleteSectionFiles(sectionFiles);
    }

    result_.wroteExtra = !job.extra.empty();
    const double seconds = std::chrono::duration<double>(async::clock().now() - start).count();
    core::logInfo(
        logName() + ": " +
        summary(total, done ? std::size_t(k) : 1, seconds, result_.stillFrames, job.extra.size()));
  } catch (...) {
    failure = std::current_exception();
  }
  helpers.clear();
  sectionHelpers_ = 0;
  deleteSectionFiles(sectionFiles);
  closeAll();
  if (failure) std::rethrow_exception(failure);
  co_return loop;
}

}  // namespace pagevideo
