#include "async/WorkPriority.h"

#include <cstdlib>
#include <string_view>

#include <linux/capability.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace async {
namespace {

int threadId(int tid) { return tid != 0 ? tid : int(syscall(SYS_gettid)); }

}  // namespace

bool lowerThread(int tid) {
  if (const char* keep = std::getenv(kOrdinaryPriority); keep && std::string_view(keep) == "1") {
    return false;
  }
  // On Linux both calls act on one thread when given a thread id.
  const int id = threadId(tid);
  sched_param none{};
  const bool idle = sched_setscheduler(id, SCHED_IDLE, &none) == 0;
  const bool nice = setpriority(PRIO_PROCESS, id_t(id), 19) == 0;
  return idle || nice;
}

bool lowerForGood() {
  if (!lowerThread()) return false;
  // Without the privilege, the kernel lets a thread leave the idle class or lower its nice
  // value only within this limit; 0 allows neither. Dropping the privilege from the bounding
  // set takes it from what the program about to start would hold, though started by root
  // (refused for a process that is not root: a program it starts does not get it either).
  const rlimit none{0, 0};
  setrlimit(RLIMIT_NICE, &none);
  prctl(PR_CAPBSET_DROP, CAP_SYS_NICE, 0, 0, 0);
  return true;
}

}  // namespace async
