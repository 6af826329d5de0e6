#include <chrono>
#include <string>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "platform/process/ChildProcess.h"
#include "support/ProcessGroups.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

using namespace std::chrono_literals;
using platform::process::Command;
using platform::process::ProcessError;

namespace {

void runCommand(Command command, std::vector<std::string>* lines = nullptr) {
  auto task = platform::process::run(std::move(command), [lines](std::string_view line) {
    if (lines) lines->emplace_back(line);
  });
  testsupport::runTask(std::move(task));
}

std::string errorOf(std::vector<std::string> argv) {
  try {
    Command command;
    command.argv = std::move(argv);
    runCommand(std::move(command));
  } catch (const ProcessError& e) {
    return e.what();
  }
  return "(kein Fehler)";
}

}  // namespace

TEST(ChildProcess, ReadsLinesInItsFolderAtLowPriorityInAGroupOfItsOwn) {
  testsupport::TempDir folder;
  std::vector<std::string> lines;
  // No shell between us and the program: the argument stays one word, quotes and all.
  runCommand(
      {{"sh", "-c", "pwd; echo \"$1\"; nice; cut -d' ' -f5 /proc/$$/stat; echo $$; echo fehlt >&2",
        "sh", "a b; rm -rf /"},
       folder.path()},
      &lines);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], folder.path().string());
  EXPECT_EQ(lines[1], "a b; rm -rf /");
  EXPECT_EQ(lines[2], "19");
  EXPECT_EQ(std::stol(lines[3]), std::stol(lines[4]));  // its own process group
  EXPECT_EQ(lines[5], "fehlt");
}

TEST(ChildProcess, FailuresSayWhatHappened) {
  EXPECT_NE(errorOf({"sh", "-c", "echo kaputt; exit 3"}).find("Status 3\nkaputt"),
            std::string::npos);
  EXPECT_NE(errorOf({"kein-solches-programm-xyz"}).find("startet nicht"), std::string::npos);
  EXPECT_NE(errorOf({"sh", "-c", "kill -9 $$"}).find("Signal 9"), std::string::npos);
}

TEST(ChildProcess, TimeLimitKillsTheWholeGroup) {
  std::vector<std::string> lines;
  // Long enough for the first line to arrive on a busy machine (two cores, each shared with a
  // processor-bound process, took more than 2 s to start the shell).
  Command command{{"sh", "-c", "sleep 300 & echo $$; wait"}, {}, 8s};
  try {
    runCommand(command, &lines);
    ADD_FAILURE() << "no time-out";
  } catch (const ProcessError& e) {
    EXPECT_NE(std::string(e.what()).find("Zeitlimit"), std::string::npos);
  }
  ASSERT_EQ(lines.size(), 1u);
  const pid_t group = static_cast<pid_t>(std::stol(lines[0]));
  testsupport::groupEnded(group);
  EXPECT_EQ(testsupport::livingMembers(group), 0);
}
