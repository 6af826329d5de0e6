#pragma once

// What the two ways of running a program share: its process group, reading its lines, and
// waiting for its end.

#include <optional>
#include <string>

#include <gio/gio.h>
#include <sys/types.h>

#include "async/GObjectPtr.h"
#include "async/Task.h"

namespace platform::process {

// In the child between fork and exec: a process group of its own, so that the whole tree can
// be killed at once; with `lowest`, the lowest scheduling priority.
void joinOwnGroup(bool lowest);

// Kills a child's process group on destruction unless the child was seen to end.
struct GroupKiller {
  pid_t group = 0;
  bool ended = false;
  // The group of `child`, once spawned.
  void watch(GSubprocess* child);
  ~GroupKiller();
};

// A line reader over `stream` that accepts every kind of line end.
async::GObjectPtr<GDataInputStream> lineReader(GInputStream* stream);

// The next line of `lines`, without its line end; nothing at the end of the stream. Read
// errors throw async::GioError.
async::Task<std::optional<std::string>> readLine(GDataInputStream* lines);

// Waits until `child` has ended, then kills what it left behind in its group.
async::Task<void> waitForEnd(GSubprocess* child, GroupKiller& killer);

// What was wrong with the end of `child` (called `name`): a signal or a status other than 0,
// in German; nothing for a clean end.
std::optional<std::string> endProblem(GSubprocess* child, const std::string& name);

}  // namespace platform::process
