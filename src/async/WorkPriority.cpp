#include "async/WorkPriority.h"

#include <cstdlib>
#include <string_view>

#include <sched.h>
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

}  // namespace async
