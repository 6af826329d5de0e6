#pragma once

namespace async {

// Render work yields the processor to the players. The kernel's idle class (SCHED_IDLE) runs a
// thread only where nothing else wants the processor, and a thread of the ordinary class that
// wakes up takes the processor from it at once: so a player's decode or paint never waits
// behind an encoder, a frame smoother or a render's film page. The nice value goes to the
// lowest as well, for tools that read only that. A thread or process that starts another
// passes both on (threads of a library, a program's children). Neither can be raised again
// without privileges: lowered threads stay lowered for good.

// Lowers the thread `tid` (0: the calling thread). False when the system refused, or when the
// environment variable `kOrdinaryPriority` is "1": the test runner sets it, so that render tests
// keep their time limits beside the other tests of a run on a busy machine (in the idle class a
// render there takes many times as long); the test of these priorities clears it.
bool lowerThread(int tid = 0);
inline constexpr const char* kOrdinaryPriority = "VISTARO_ORDINARY_PRIORITY";

}  // namespace async
