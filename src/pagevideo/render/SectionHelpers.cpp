// Sections of a whole-page render in helper processes: the renderer's side (starting the
// helpers, handing each its frames, following its progress) and the helper's side. They speak
// one JSON object per line:
//   to the helper:  {"open": {...}} once, then {"render": {...}} (with "patch": {"old", "box",
//                   "outer"} for a section of a patch), then {"breath": seconds} when the pause
//                   changes;
//   from a helper:  {"ready": bool, "setup": its page's answer to the set-up with loop
//                   reason, the page's length first}, then {"done": frames}
//                   per frame, {"whole": {"index", "mean", "points"}} per patched frame it
//                   rendered whole, and at the end
//                   {"finished": true, "still": frames} or {"error": text}; {"log": {...}}
//                   at any time for a line of the program's log.

#include "pagevideo/render/SectionHelpers.h"

#include <chrono>
#include <cmath>
#include <exception>
#include <string>
#include <tuple>
#include <utility>

#include <unistd.h>

#include "async/CancelToken.h"
#include "async/Event.h"
#include "async/Join.h"
#include "async/TaskGroup.h"
#include "async/Timeout.h"
#include "core/Log.h"
#include "pagevideo/render/FrameLoop.h"
#include "pagevideo/render/PagePatcher.h"
#include "pagevideo/render/PageVideoRenderer.h"
#include "pagevideo/render/RenderPlan.h"
#include "pagevideo/render/SectionPages.h"
#include "platform/process/Conversation.h"

namespace pagevideo {
namespace {

using Failure = PageVideoRenderer::Failure;
using nlohmann::json;
using platform::process::Conversation;

constexpr const char* kSectionProgramName = "vistaro-render-section";

// One message as its line. Text that is not UTF-8 (a page's error message, say) is replaced,
// not thrown over.
std::string lineOf(const json& message) {
  return message.dump(-1, ' ', false, json::error_handler_t::replace);
}

json jobToJson(const PageVideoRenderer::Job& job) {
  json extra = json::array();
  for (const auto& e : job.extra) {
    extra.push_back({{"width", e.width}, {"height", e.height}, {"out", e.out.string()}});
  }
  return {{"width", job.width}, {"height", job.height}, {"fps", job.fps}, {"pages", job.pages},
          {"loop", job.loop},   {"hevc", job.hevc},     {"extra", extra}};
}

PageVideoRenderer::Job jobFromJson(const json& j) {
  PageVideoRenderer::Job job;
  job.width = j.at("width").get<std::int64_t>();
  job.height = j.at("height").get<std::int64_t>();
  job.fps = j.at("fps").get<std::int64_t>();
  job.pages = j.at("pages");
  job.loop = j.at("loop").get<bool>();
  job.hevc = j.at("hevc").get<bool>();
  for (const auto& e : j.at("extra")) {
    job.extra.push_back({e.at("width").get<std::int64_t>(), e.at("height").get<std::int64_t>(),
                         e.at("out").get<std::string>()});
  }
  return job;
}

json boxToJson(const Box& b) { return json::array({b.x, b.y, b.w, b.h}); }

Box boxFromJson(const json& j) {
  return {j.at(0).get<std::int64_t>(), j.at(1).get<std::int64_t>(), j.at(2).get<std::int64_t>(),
          j.at(3).get<std::int64_t>()};
}

// A log line from a helper goes into this program's log, beginning with `name` (the
// renderer's, which names the job) as every line of the render does; true when `message` was
// one.
bool forwardLog(const json& message, const std::string& name) {
  const auto entry = message.find("log");
  if (entry == message.end() || !entry->is_object()) return false;
  const auto level = core::levelFromText(entry->value("level", std::string()));
  std::string text = entry->value("text", std::string());
  if (text.rfind(name, 0) != 0) text = name + ": " + text;
  switch (level.value_or(core::Log::Level::info)) {
    case core::Log::Level::info:
      core::logInfo(std::move(text));
      break;
    case core::Log::Level::warn:
      core::logWarn(std::move(text));
      break;
    case core::Log::Level::error:
      core::logError(std::move(text));
      break;
  }
  return true;
}

// The helper's next message (log lines passed on); nothing once it closed its output.
async::Task<std::optional<json>> nextMessage(Conversation& helper, std::string name) {
  for (;;) {
    auto line = co_await helper.receive();
    if (!line) co_return std::nullopt;
    json message = json::parse(*line, nullptr, false);
    if (!message.is_object() || forwardLog(message, name)) continue;
    co_return message;
  }
}

// The longest text a helper's set-up reply may hold (the page's reason for rendering the whole
// page instead of a loop).
constexpr std::size_t kSetupTextLimit = 1000;

// Whether a helper's set-up reply has the film page's shape: at most four plain values, texts
// short.
bool setupFits(const json& setup) {
  if (!setup.is_array() || setup.size() > 4) return false;
  for (const auto& item : setup) {
    if (!item.is_primitive() || item.is_binary()) return false;
    if (item.is_string() && item.get_ref<const std::string&>().size() > kSetupTextLimit)
      return false;
  }
  return true;
}

// What the helper's ready line tells; nothing when its film page did not become ready.
async::Task<std::optional<HelperReadiness::Ready>> readyLine(Conversation& helper,
                                                             std::string name) {
  auto message = co_await nextMessage(helper, name);
  if (!message) co_return std::nullopt;
  const auto ready = message->find("ready");
  const auto setup = message->find("setup");
  const bool said = ready != message->end() && ready->is_boolean() && ready->get<bool>();
  if (said && setup != message->end() && setupFits(*setup)) {
    co_return HelperReadiness::Ready{SectionPages::setupDuration(*setup), *setup};
  }
  core::logWarn(name + ": Abschnitt-Filmseite nicht bereit (" +
                (said ? std::string("Antwort unlesbar")
                      : message->value("reason", std::string("ohne Grund"))) +
                ")");
  co_return std::nullopt;
}

}  // namespace

// What a section helper hears from the renderer while it works.
struct PageVideoRenderer::SectionOrders {
  std::optional<std::string> render;         // the render order's line
  async::Event came;                         // the order came, or the renderer's side closed
  std::optional<HelperArea> area;            // a patch's area, told before the render order
  async::Event heard;                        // any line came, or the renderer's side closed
  std::shared_ptr<async::CancelToken> work;  // the work's token
};

namespace {

// Runs `work` with a token of its own, which the end of the renderer's side cancels.
async::Task<int> untilClosed(async::Task<int> work, PageVideoRenderer::SectionOrders& orders) {
  orders.work = async::CancelToken::childOf(co_await async::currentToken());
  auto run = std::move(work).withToken(orders.work);  // named: see async::timeout
  co_return co_await run;
}

// The renderer's lines: the render order once, then pause changes. When its side closes, the
// work is cancelled; gives -1 then.
async::Task<int> listenToRenderer(platform::process::ParentLink& link, PageVideoRenderer& renderer,
                                  PageVideoRenderer::SectionOrders& orders) {
  for (;;) {
    const auto line = co_await link.receive();
    orders.heard.set();
    if (!line) {
      if (orders.work) orders.work->cancel();
      orders.came.set();
      co_return -1;
    }
    const json message = json::parse(*line, nullptr, false);
    if (!orders.render && message.is_object() && message.contains("area")) {
      try {
        const json& area = message.at("area");
        orders.area =
            HelperArea{boxFromJson(area.at("outer")), area.at("frames").get<std::int64_t>()};
      } catch (const std::exception&) {
        // no area page then: the section draws the area on its whole page
      }
      continue;
    }
    if (!orders.render) {
      orders.render = *line;
      orders.came.set();
      continue;
    }
    if (message.is_object() && message.contains("breath") && message["breath"].is_number()) {
      renderer.settings().breath = message["breath"].get<double>();
    }
  }
}

}  // namespace

std::filesystem::path defaultSectionProgram() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  auto program = self.parent_path() / kSectionProgramName;
  if (access(program.c_str(), X_OK) != 0) return {};
  return program;
}

std::string SectionHelpers::areaLine(const HelperArea& area) {
  return lineOf(json{{"area", {{"outer", boxToJson(area.outer)}, {"frames", area.frames}}}});
}

async::Task<void> SectionHelpers::tellArea(Helpers& helpers, HelperArea area) {
  for (auto& helper : helpers) {
    try {
      co_await helper->send(areaLine(area));
    } catch (const platform::process::ProcessError&) {
      // a helper that is gone is found out when it should be ready
    }
  }
}

std::string PageVideoRenderer::sectionLogLine(std::string_view level, std::string_view text) {
  return lineOf(json{{"log", {{"level", level}, {"text", text}}}});
}

async::Task<SectionHelpers::Helpers> SectionHelpers::launch(RenderJob job, std::string base,
                                                            std::int64_t count,
                                                            std::optional<HelperArea> area) {
  const auto interval =
      std::chrono::duration_cast<std::chrono::milliseconds>(settings_.readinessInterval).count();
  json open = json::object();
  open["job"] = jobToJson(job);
  open["base"] = base;
  open["key"] = settings_.key;
  open["readiness_polls"] = settings_.readinessPolls;
  open["readiness_interval_ms"] = interval;
  open["load_limit_ms"] = settings_.loadLimit.count();
  auto ms = [](async::Duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  };
  open["step_limit_ms"] = ms(settings_.stepLimit);
  open["setup_limit_ms"] = ms(settings_.setupLimit);
  open["frame_limit_ms"] = ms(settings_.frameLimit);
  json order = json::object();
  order["open"] = std::move(open);
  const std::string line = lineOf(order);
  std::vector<std::unique_ptr<Conversation>> started;
  for (std::int64_t i = 0; i < count; ++i) {
    co_await async::checkCancelled();
    try {
      // A section is render work: the helper, its film page's web process and its encoders
      // yield the processor to the players.
      auto helper = std::make_unique<Conversation>(
          std::vector<std::string>{settings_.sectionProgram}, Conversation::Priority::belowPlayers);
      co_await helper->send(line);
      if (area) co_await helper->send(areaLine(*area));
      started.push_back(std::move(helper));
    } catch (const platform::process::ProcessError& e) {
      core::logWarn(logName() + ": Abschnitt-Helfer: " + e.what());
      break;
    }
  }
  co_return started;
}

async::Task<SectionHelpers::Helpers> SectionHelpers::ready(Helpers helpers, double durationMs,
                                                           std::int64_t count) {
  HelperReadiness readiness(settings_, std::move(helpers));
  co_return co_await readiness.take(durationMs, count);
}

HelperReadiness::HelperReadiness(const RenderSettings& settings, Helpers helpers)
    : helpers_(std::move(helpers)) {
  const auto limit =
      settings.loadLimit +
      std::chrono::duration_cast<std::chrono::milliseconds>(settings.readinessInterval) *
          settings.readinessPolls +
      std::chrono::seconds(30);
  for (std::size_t i = 0; i < helpers_.size(); ++i) {
    group_.add(hear(*helpers_[i], i, renderLogName(settings.key), limit));
  }
}

async::Task<HelperReadiness::Heard> HelperReadiness::hear(Conversation& helper, std::size_t index,
                                                          std::string name, async::Duration limit) {
  auto answer = readyLine(helper, std::move(name));  // named: see async::timeout
  auto ready = co_await async::timeout(limit, std::move(answer));
  co_return Heard{index, ready ? std::move(*ready) : std::nullopt};
}

async::Task<std::optional<json>> HelperReadiness::first() {
  if (!heard_.empty()) co_return heard_.front().ready->setup;
  while (auto heard = co_await group_.next()) {
    if (!heard->ready) {
      helpers_[heard->index].reset();
      continue;
    }
    heard_.push_back(std::move(*heard));
    co_return heard_.front().ready->setup;
  }
  co_return std::nullopt;
}

async::Task<HelperReadiness::Helpers> HelperReadiness::take(double durationMs, std::int64_t count) {
  Helpers taken;
  auto keep = [&](const Heard& heard) {
    auto& helper = helpers_[heard.index];
    if (std::int64_t(taken.size()) < count && heard.ready &&
        plan::sameDuration(heard.ready->durationMs, durationMs)) {
      taken.push_back(std::move(helper));
    }
    helper.reset();
  };
  for (const auto& heard : std::exchange(heard_, {})) keep(heard);
  while (std::int64_t(taken.size()) < count) {
    auto heard = co_await group_.next();
    if (!heard) break;
    keep(*heard);
  }
  // The helpers not heard yet are no longer needed: they end once nobody hears them.
  group_ = async::TaskGroup<Heard>();
  helpers_.clear();
  co_return taken;
}

async::Task<void> SectionHelpers::renderSection(Conversation& helper, std::int64_t from,
                                                std::int64_t to, std::int64_t warmFrom,
                                                std::int64_t total,
                                                std::vector<std::filesystem::path> outputs,
                                                Tick tick) {
  json files = json::array();
  for (const auto& file : outputs) files.push_back(file.string());
  json render = json::object();
  render["from"] = from;
  render["to"] = to;
  render["warm_from"] = warmFrom;
  render["total"] = total;
  render["outputs"] = std::move(files);
  co_await follow(helper, std::move(render), std::move(tick), WholeFrame());
}

async::Task<void> SectionHelpers::renderPatch(Conversation& helper, std::filesystem::path old,
                                              std::int64_t from, std::int64_t to, PatchArea area,
                                              std::int64_t total, std::filesystem::path out,
                                              WholeFrame whole, Tick tick) {
  json render = json::object();
  render["from"] = from;
  render["to"] = to;
  render["warm_from"] = 0;
  render["total"] = total;
  render["outputs"] = json::array({out.string()});
  render["patch"] = {{"old", old.string()},
                     {"box", boxToJson(area.box)},
                     {"outer", boxToJson(area.outer)},
                     {"area_page", settings_.areaPages}};
  co_await follow(helper, std::move(render), std::move(tick), std::move(whole));
}

async::Task<void> SectionHelpers::follow(Conversation& helper, json render, Tick tick,
                                         WholeFrame whole) {
  double sentBreath = settings_.breath;
  render["encoder_threads"] = encoderThreads_;
  render["breath"] = sentBreath;
  json order = json::object();
  order["render"] = std::move(render);
  std::string line = lineOf(order);
  co_await helper.send(std::move(line));
  for (;;) {
    co_await async::checkCancelled();
    auto message = co_await nextMessage(helper, logName());
    if (!message) break;
    if (const auto error = message->find("error"); error != message->end()) {
      throw Failure(error->is_string() ? error->get<std::string>() : "Abschnitt fehlgeschlagen");
    }
    if (const auto done = message->find("done"); done != message->end() && done->is_number()) {
      if (tick) tick(done->get<std::int64_t>());
    }
    if (const auto w = message->find("whole"); w != message->end() && w->is_object() && whole) {
      whole(w->value("index", std::int64_t(0)), w->value("mean", 0.0),
            w->value("points", std::int64_t(0)));
    }
    if (message->contains("finished")) {
      result_.stillFrames += message->value("still", std::int64_t(0));
      result_.areaFrames += message->value("area", std::int64_t(0));
      co_await helper.finish();
      co_return;
    }
    if (settings_.breath != sentBreath &&
        !(std::isnan(settings_.breath) && std::isnan(sentBreath))) {
      sentBreath = settings_.breath;
      json change = json::object();
      change["breath"] = settings_.breath;
      co_await helper.send(lineOf(change));
    }
  }
  co_await helper.finish();
  throw Failure("Abschnitt endete vorzeitig");
}

namespace {

void tell(platform::process::ParentLink& link, const json& message) { link.send(lineOf(message)); }

// The helper's open order: the job and the web player base; `settings` takes the limits.
PageVideoRenderer::Job readOpenOrder(const json& open, RenderSettings& settings,
                                     std::string& base) {
  PageVideoRenderer::Job job = jobFromJson(open.at("job"));
  base = open.at("base").get<std::string>();
  settings.key = open.value("key", std::string());
  settings.readinessPolls = open.at("readiness_polls").get<int>();
  settings.readinessInterval =
      std::chrono::milliseconds(open.at("readiness_interval_ms").get<std::int64_t>());
  settings.loadLimit = std::chrono::milliseconds(open.at("load_limit_ms").get<std::int64_t>());
  settings.stepLimit = std::chrono::milliseconds(open.at("step_limit_ms").get<std::int64_t>());
  settings.setupLimit = std::chrono::milliseconds(open.at("setup_limit_ms").get<std::int64_t>());
  settings.frameLimit = std::chrono::milliseconds(open.at("frame_limit_ms").get<std::int64_t>());
  return job;
}

// The render order a helper was given.
struct RenderOrder {
  std::int64_t from = 0;
  std::int64_t to = 0;
  std::int64_t warmFrom = 0;
  std::int64_t total = 0;
  std::vector<std::filesystem::path> outputs;
  int encoderThreads = 0;
  double breath = 0;
  std::optional<json> patch;
};

// Throws when the order cannot be read or its range or outputs do not fit the job.
RenderOrder readRenderOrder(const std::string& line, const PageVideoRenderer::Job& job) {
  const json render = json::parse(line).at("render");
  RenderOrder order;
  order.from = render.at("from").get<std::int64_t>();
  order.to = render.at("to").get<std::int64_t>();
  order.warmFrom = render.at("warm_from").get<std::int64_t>();
  order.total = render.at("total").get<std::int64_t>();
  for (const auto& file : render.at("outputs")) order.outputs.emplace_back(file.get<std::string>());
  order.encoderThreads = render.at("encoder_threads").get<int>();
  order.breath = render.at("breath").get<double>();
  if (render.contains("patch")) order.patch = render.at("patch");
  if (!(order.warmFrom <= order.from && order.from < order.to &&
        order.outputs.size() == job.extra.size() + 1)) {
    throw std::invalid_argument("Bereich oder Ausgaben passen nicht");
  }
  return order;
}

}  // namespace

// A section helper's work: its film page, then the render order and the frames.
struct PageVideoRenderer::SectionWork {
  platform::process::ParentLink& link;
  PageVideoRenderer& renderer;
  const Job job;
  const std::string base;
  SectionOrders& orders;
  FilmView* view = nullptr;
  FilmView* areaPage = nullptr;  // a patch's area film page, once told the area
  std::optional<Box> areaFor{};  // the area it was opened for (also when it did not open)
  // The renderer's parts that open the section's page and render a patch on it.
  SectionPages sectionPages{renderer.pages_, renderer.settings_, renderer.result_,
                            renderer.encoderThreads_, renderer.sectionHelpers_};
  PagePatcher patcher{renderer.pages_, renderer.settings_, renderer.result_,
                      renderer.encoderThreads_, renderer.sectionHelpers_};

  void reply(const json& message) { tell(link, message); }

  // Opens the section's film page and tells whether it is ready, how long its page is and the
  // page's whole set-up reply.
  async::Task<bool> openPage() {
    json setup;
    try {
      std::tie(view, setup) = co_await sectionPages.openPage(job, base);
    } catch (const async::Cancelled&) {
      throw;
    } catch (const std::exception& e) {
      reply({{"ready", false}, {"reason", e.what()}});
      co_return false;
    }
    if (!view) {
      reply({{"ready", false}, {"reason", "Filmseite nicht bereit"}});
      co_return false;
    }
    reply({{"ready", true}, {"setup", std::move(setup)}});
    co_return true;
  }

  // Waits for the render order; a patch's area, once told, gets its area film page meanwhile,
  // and another area told later one of its own instead.
  async::Task<void> awaitOrder() {
    while (!orders.came.isSet()) {
      if (orders.area && areaFor != orders.area->outer) {
        if (areaPage) renderer.closeExtra(std::exchange(areaPage, nullptr));
        areaFor = orders.area->outer;
        areaPage = co_await patcher.tryAreaView(job, base, orders.area->outer, orders.area->frames);
        continue;
      }
      orders.heard.reset();
      co_await orders.heard.wait();
    }
  }

  // A patch section: each frame rendered whole is told to the renderer, which counts them
  // over all sections.
  async::Task<void> renderPatch(const RenderOrder& order, Tick tick) {
    auto& l = link;
    PagePatcher::WholeFrame whole = [&l](std::int64_t index, double mean, std::int64_t points) {
      tell(l, {{"whole", {{"index", index}, {"mean", mean}, {"points", points}}}});
    };
    const json& patch = *order.patch;
    const std::filesystem::path old = patch.at("old").get<std::string>();
    const Box box = boxFromJson(patch.at("box"));
    const Box outer = boxFromJson(patch.at("outer"));
    // Named: a temporary chosen by a conditional within a co_await is destroyed twice by
    // this compiler.
    // An area film page opened for another area goes; the section opens one of its own then,
    // but does not try again where one for its area did not open.
    std::string areaBase;
    if (patch.value("area_page", true) && areaFor != outer) areaBase = base;
    if (areaPage && areaFor != outer) renderer.closeExtra(std::exchange(areaPage, nullptr));
    co_await patcher.renderPatched(view, job, old, order.from, order.to, outer, box, order.total,
                                   order.outputs.at(0), std::move(whole), std::move(tick), areaBase,
                                   areaPage);
  }

  async::Task<int> run() {
    // A patch's area film page, once told the area, opens while the page itself does.
    auto opening = openPage();
    auto waiting = awaitOrder();
    auto both = async::whenAll(std::move(opening), std::move(waiting));
    if (!(co_await std::move(both)).first) co_return 0;
    // Not needed after all: the renderer planned without this page and closed its side.
    if (!orders.render) co_return 0;
    RenderOrder order;
    try {
      order = readRenderOrder(*orders.render, job);
    } catch (const std::exception& e) {
      reply({{"error", std::string("Abschnitt: Auftrag unlesbar: ") + e.what()}});
      co_return 2;
    }
    renderer.encoderThreads_ = order.encoderThreads;
    renderer.settings_.breath = order.breath;
    auto& l = link;
    Tick tick = [&l](std::int64_t done) { tell(l, {{"done", done}}); };
    try {
      if (order.patch) {
        co_await renderPatch(order, std::move(tick));
      } else {
        FrameLoop frameLoop{renderer.settings_, renderer.result_, renderer.encoderThreads_};
        co_await frameLoop.run(view, job, order.from, order.to, order.warmFrom, order.total,
                               order.outputs, order.warmFrom < order.from, std::move(tick));
      }
    } catch (const async::Cancelled&) {
      throw;
    } catch (const std::exception& e) {
      reply({{"error", e.what()}});
      co_return 1;
    }
    reply({{"finished", true},
           {"still", renderer.result_.stillFrames},
           {"area", renderer.result_.areaFrames}});
    co_return 0;
  }
};

async::Task<int> PageVideoRenderer::serveSection(platform::process::ParentLink& link) {
  const auto first = co_await link.receive();
  if (!first) co_return 0;
  // A helper renders its section on its own film page: it starts no helpers itself.
  RenderSettings settings;
  settings.sectionProgram.clear();
  Job job;
  std::string base;
  try {
    job = readOpenOrder(json::parse(*first).at("open"), settings, base);
    checkJob(job, 0);
  } catch (const std::exception& e) {
    tell(link, {{"ready", false}, {"reason", std::string("Auftrag unlesbar: ") + e.what()}});
    co_return 2;
  }
  PageVideoRenderer renderer(std::move(settings));

  // Meanwhile every line from the renderer's side is heard: the render order, pause changes,
  // and the end of that side, which stops the work at once wherever it is (its files are
  // removed on the way out).
  SectionOrders orders;
  SectionWork work{.link = link,
                   .renderer = renderer,
                   .job = std::move(job),
                   .base = std::move(base),
                   .orders = orders};
  auto group = co_await async::TaskGroup<int>::start();
  group.add(untilClosed(work.run(), orders));
  group.add(listenToRenderer(link, renderer, orders));
  int status = 1;
  try {
    while (auto ended = co_await group.next()) {
      if (*ended >= 0) {
        status = *ended;
        break;
      }
    }
  } catch (...) {
    status = 1;  // the work was stopped
  }
  co_return status;
}

}  // namespace pagevideo
