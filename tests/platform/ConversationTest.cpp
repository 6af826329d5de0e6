/*
 * Holds line-by-line talks with helper processes, small sh scripts that report on themselves, and
 * checks their priority, process group, errors and end. The receive and send helpers each run one
 * asynchronous step to its end, so a test reads as a sequence of turns that must match the order
 * of the script's reads and echoes. An empty result from receive means the helper's output has
 * ended; finish then reports how the process exited.
 */
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "async/WorkPriority.h"
#include "platform/process/Conversation.h"
#include "support/ProcessGroups.h"
#include "support/RunTask.h"

using namespace std::chrono_literals;
using platform::process::Conversation;
using platform::process::ProcessError;

namespace {

std::optional<std::string> receive(Conversation& helper) {
  return testsupport::runTask(helper.receive());
}

void send(Conversation& helper, std::string line) {
  testsupport::runTask(helper.send(std::move(line)));
}

// The fallback text contains none of the fragments the tests look for, so a step that does not
// throw fails its check.
std::string errorOf(std::function<void()> step) {
  try {
    step();
  } catch (const ProcessError& e) {
    return e.what();
  }
  return "(kein Fehler)";
}

}  // namespace

TEST(Conversation, TalksInLinesAtOurPriorityInAGroupOfItsOwn) {
  Conversation helper({"sh", "-c",
                       "read a; echo \"got $a\"; nice; cut -d' ' -f5 /proc/$$/stat; echo $$; "
                       "echo nur-fehler >&2; read b; echo \"got $b\""});
  // A long line arrives whole.
  const std::string longLine(300000, 'x');
  send(helper, "erste Zeile");
  EXPECT_EQ(receive(helper), "got erste Zeile");
  EXPECT_EQ(receive(helper), std::to_string(getpriority(PRIO_PROCESS, 0)));
  // Field 5 of the stat file is the process group, and the next line is the shell's own id; they
  // are equal only for a group's leader.
  const auto group = receive(helper);
  EXPECT_EQ(group, receive(helper));  // its own process group
  // Far more than a Linux pipe holds by default (64 KiB), so the line cannot pass in one piece.
  send(helper, longLine);
  EXPECT_EQ(receive(helper), "got " + longLine);  // standard error is not in the lines
  EXPECT_EQ(receive(helper), std::nullopt);
  testsupport::runTask(helper.finish());
}

TEST(Conversation, BelowThePlayersTheHelperAndItsChildrenCannotRiseAgain) {
  // The test runner keeps helpers at the ordinary priority; here they go below.
  const std::string keep =
      g_getenv(async::kOrdinaryPriority) ? g_getenv(async::kOrdinaryPriority) : "";
  // Unset only while the helper is started, then put back for the tests that follow.
  g_unsetenv(async::kOrdinaryPriority);
  // Each tries to return to the ordinary class at nice 0, as a library thread may, and says
  // its nice value and class (fields 19 and 41 of its stat file; 5 is the idle class).
  const std::string rise =
      "chrt -o -p 0 $$ 2>/dev/null; renice -n 0 -p $$ >/dev/null 2>&1; "
      "cut -d\" \" -f19,41 /proc/$$/stat";
  // The single quotes keep the outer shell from expanding $$, so the second report is about the
  // child shell itself. That works only while the script in rise has no single quotes.
  Conversation helper({"sh", "-c", rise + "; sh -c '" + rise + "'"},
                      Conversation::Priority::belowPlayers);
  if (!keep.empty()) g_setenv(async::kOrdinaryPriority, keep.c_str(), true);
  EXPECT_EQ(receive(helper), "19 5");
  EXPECT_EQ(receive(helper), "19 5");
  EXPECT_EQ(receive(helper), std::nullopt);
  testsupport::runTask(helper.finish());
}

TEST(Conversation, FailuresSayWhatHappened) {
  EXPECT_NE(
      errorOf([] { Conversation helper({"kein-solches-programm-xyz"}); }).find("startet nicht"),
      std::string::npos);
  EXPECT_NE(errorOf([] {
              Conversation helper({"sh", "-c", "exit 3"});
              testsupport::runTask(helper.finish());
            }).find("Status 3"),
            std::string::npos);
  EXPECT_NE(errorOf([] {
              Conversation helper({"sh", "-c", "exec true"});
              // Once the output has ended and finish has returned, nobody reads the helper's
              // input, so the error comes from send.
              EXPECT_EQ(receive(helper), std::nullopt);
              testsupport::runTask(helper.finish());
              send(helper, "niemand liest");
            }).find("nicht mehr erreichbar"),
            std::string::npos);
}

TEST(Conversation, DroppingItKillsTheHelpersWholeGroup) {
  auto helper = std::make_unique<Conversation>(
      std::vector<std::string>{"sh", "-c", "sleep 300 & echo $$; wait"});
  const auto line = receive(*helper);
  ASSERT_TRUE(line);
  const pid_t group = static_cast<pid_t>(std::stol(*line));
  // The shell and its sleep: the id is printed after sleep was put in the background, so both
  // exist by now.
  EXPECT_EQ(testsupport::livingMembers(group), 2);
  helper.reset();
  testsupport::groupEnded(group);
  EXPECT_EQ(testsupport::livingMembers(group), 0);
}
