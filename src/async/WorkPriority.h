#pragma once

namespace async {

// Render work yields the processor to the players. The kernel's idle class (SCHED_IDLE) runs a
// thread only where nothing else wants the processor, and a thread of the ordinary class that
// wakes up takes the processor from it at once: so a player's decode or paint never waits
// behind an encoder, a frame smoother or a render's film page. The nice value goes to the
// lowest as well, for tools that read only that. A thread or process that starts another
// passes both on (threads of a library, a program's children). Neither can be raised again
// without privileges: lowered threads stay lowered for good. A program run by root has them,
// and some libraries use them (WebKit starts a few threads of its own in the ordinary class
// where it may): a helper started below the players gives them up (`lowerForGood`).

// Lowers the thread `tid` (0: the calling thread). False when the system refused, or when the
// environment variable `kOrdinaryPriority` is "1": the test runner sets it, so that render tests
// keep their time limits beside the other tests of a run on a busy machine (in the idle class a
// render there takes many times as long); the test of these priorities clears it.
bool lowerThread(int tid = 0);
inline constexpr const char* kOrdinaryPriority = "VISTARO_ORDINARY_PRIORITY";

// Lowers the calling thread as `lowerThread` does, then gives up the means to rise again for
// this process and every program it starts: its nice limit goes to 0 and the privilege to
// raise priorities leaves the set that a started program can hold. For a child between fork
// and exec (only async-signal-safe calls). False where `lowerThread` is.
bool lowerForGood();

}  // namespace async
