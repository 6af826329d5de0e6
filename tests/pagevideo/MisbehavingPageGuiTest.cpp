// Film pages that misbehave, rendered in sections with a section helper: a page that runs an
// endless loop (in its frames or in its set-up), or asks for an alert or a confirm. Every render
// ends within its limits, with the German text and nothing left behind: no helper, no web
// process, no partial file.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include "BlockPage.h"
#include "FailureText.h"
#include "core/Log.h"
#include "pagevideo/render/PageVideoRenderer.h"
#include "support/FakeServer.h"
#include "support/FilmPageFixture.h"
#include "support/ProcessGroups.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using pagevideo::PageVideoRenderer;

constexpr const char* kWebProcess = "WebKitWebProces";  // as /proc shortens it

struct Misbehaviour {
  const char* name;
  json page;         // what the page object adds to a moving 2 s page
  const char* text;  // how the render ends
};

PageVideoRenderer::Job jobOf(const json& page) {
  PageVideoRenderer::Job job;
  job.width = 320;
  job.height = 180;
  job.fps = 10;
  job.pages = json::array({page});
  return job;
}

json misbehaving(const char* how, bool inSetup) {
  json page = pagevideotest::blockPage(2000, 100);
  page["misbehave"] = how;
  page["misbehave_at_ms"] = 500;
  page["misbehave_in_setup"] = inSetup;
  return page;
}

const Misbehaviour kCases[] = {
    {"Schleife", misbehaving("loop", false), "Videos der Seite hängen"},
    {"Schleife_beim_Einrichten", misbehaving("loop", true), "Filmseite nicht bereit"},
    // Dialogs are answered at once: the page goes on and the render succeeds.
    {"Hinweis", misbehaving("alert", false), "kein Fehler"},
    {"Rueckfrage", misbehaving("confirm", false), "kein Fehler"},
};

class MisbehavingPageGui : public testing::Test {
 protected:
  static void SetUpTestSuite() { gtk_init(nullptr, nullptr); }

  void SetUp() override {
    testsupport::addFilmPages(server_);
    renderer_.settings().readinessInterval = 10ms;
    // A busy machine may take longer than the renderer's half minute to load a page; the
    // limits under test are the page's own.
    renderer_.settings().loadLimit = testsupport::kPatience;
    renderer_.settings().stepLimit = 2s;
    renderer_.settings().setupLimit = 2s;
    renderer_.settings().frameLimit = 2s;
    renderer_.settings().parallel = 2;
    useHelper("exec '" + std::string(VISTARO_SECTION_PROGRAM) + "'");
  }

  // The helper through a wrapper that notes its process (the leader of its own group) and
  // then runs `command`.
  void useHelper(const std::string& command) {
    renderer_.settings().sectionProgram = tools_ / "helfer.sh";
    std::ofstream script(renderer_.settings().sectionProgram);
    script << "#!/bin/sh\necho $$ >> '" << (tools_ / "helfer").string() << "'\n" << command << "\n";
    script.close();
    std::filesystem::permissions(renderer_.settings().sectionProgram,
                                 std::filesystem::perms::owner_all);
  }
  double noted(const char* name) const {
    std::ifstream in(tools_ / name);
    double seconds = 0;
    return (in >> seconds) ? seconds : -1;
  }

  std::vector<pid_t> helpers() const {
    std::vector<pid_t> found;
    std::ifstream in(tools_ / "helfer");
    for (long pid = 0; in >> pid;) found.push_back(pid_t(pid));
    return found;
  }
  // Web processes of this test, and every process of a helper's group (whose web processes
  // stay there even once the helper is gone).
  int leftOver() const {
    int count = testsupport::livingDescendants(getpid(), kWebProcess);
    for (pid_t helper : helpers()) count += testsupport::livingMembers(helper);
    return count;
  }

  testsupport::TempDir dir_;
  testsupport::TempDir tools_;
  testsupport::FakeServer server_;
  PageVideoRenderer renderer_;
};

class MisbehavingPages : public MisbehavingPageGui,
                         public testing::WithParamInterface<Misbehaviour> {};

INSTANTIATE_TEST_SUITE_P(Seiten, MisbehavingPages, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(MisbehavingPages, TheRenderEndsInItsLimitsAndLeavesNothing) {
  const Misbehaviour& c = GetParam();
  const auto job = jobOf(c.page);
  const auto out = dir_ / "seite.teil";
  // A hanging render would never end: the watchdog stands for "within its limits".
  EXPECT_EQ(pagevideotest::failureText([&] {
              testsupport::runTask(renderer_.render(job, server_.base() + "/", out),
                                   testsupport::kLongPatience);
            }),
            c.text);
  if (std::string(c.text) == "kein Fehler") {
    EXPECT_TRUE(std::filesystem::exists(out));
    std::filesystem::remove(out);
  }
  EXPECT_FALSE(helpers().empty());
  EXPECT_TRUE(testsupport::runLoopUntil([&] { return leftOver() == 0; }, testsupport::kPatience))
      << leftOver() << " Prozesse übrig";
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    ADD_FAILURE() << "übrig: " << entry.path();
  }
}

// The section helper's side: once its input closes, it ends at once and leaves no web process,
// even while its page hangs. The page hangs from frame 10 on, in the helper's section only; one
// second after the render order the wrapper closes the helper's input.
TEST_F(MisbehavingPageGui, AHelperWhoseInputClosesEndsAtOnce) {
  const std::string closed = (tools_ / "zu").string();
  const std::string ended = (tools_ / "ende").string();
  useHelper(
      "{ read -r a; printf '%s\\n' \"$a\"; read -r b; printf '%s\\n' \"$b\"; sleep 1; "
      "date +%s.%N > '" +
      closed + "'; } | '" + VISTARO_SECTION_PROGRAM + "'; date +%s.%N > '" + ended + "'");
  renderer_.settings().frameLimit =
      4s;  // longer than the helper may take to end once its input closed
  json page = misbehaving("loop", false);
  page["misbehave_at_ms"] = 1000;
  const auto job = jobOf(page);
  EXPECT_EQ(pagevideotest::failureText([&] {
              testsupport::runTask(renderer_.render(job, server_.base() + "/", dir_ / "a.teil"),
                                   testsupport::kLongPatience);
            }),
            "Videos der Seite hängen");
  ASSERT_GT(noted("zu"), 0);
  ASSERT_GT(noted("ende"), 0);
  EXPECT_LT(noted("ende") - noted("zu"), 2.0);
  EXPECT_TRUE(testsupport::runLoopUntil([&] { return leftOver() == 0; }, testsupport::kPatience))
      << leftOver() << " Prozesse übrig";
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    ADD_FAILURE() << "übrig: " << entry.path();
  }
}

// A render whose task is dropped midway, as an owner that goes away drops it: its helper, its
// web processes and its files go with it.
TEST_F(MisbehavingPageGui, ARenderDroppedMidwayLeavesNothing) {
  bool started = false;
  renderer_.settings().onProgress = [&](std::int64_t, std::int64_t) { started = true; };
  auto render = std::make_unique<testsupport::Started<pagevideo::RenderResult>>(renderer_.render(
      jobOf(pagevideotest::blockPage(3000, 100)), server_.base() + "/", dir_ / "b.teil"));
  ASSERT_TRUE(testsupport::runLoopUntil([&] { return started; }, testsupport::kPatience));
  render.reset();
  renderer_.closeAll();
  EXPECT_FALSE(helpers().empty());
  EXPECT_TRUE(testsupport::runLoopUntil([&] { return leftOver() == 0; }, testsupport::kPatience))
      << leftOver() << " Prozesse übrig";
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    ADD_FAILURE() << "übrig: " << entry.path();
  }
}

}  // namespace
