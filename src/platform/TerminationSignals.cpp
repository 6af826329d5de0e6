/*
 * Runs one callback from the GLib main loop when SIGTERM or SIGINT arrives, rather than inside a
 * signal handler, so the callback may do ordinary work.
 */
#include "platform/TerminationSignals.h"

#include <csignal>

#include <glib-unix.h>

namespace platform {

TerminationSignals::TerminationSignals(std::function<void()> terminate)
    : terminate_(std::move(terminate)) {
  term_ = g_unix_signal_add(SIGTERM, &TerminationSignals::relay, this);
  interrupt_ = g_unix_signal_add(SIGINT, &TerminationSignals::relay, this);
}

TerminationSignals::~TerminationSignals() {
  if (term_) g_source_remove(term_);
  if (interrupt_) g_source_remove(interrupt_);
}

int TerminationSignals::relay(void* self) {
  auto* signals = static_cast<TerminationSignals*>(self);
  if (signals->terminate_) signals->terminate_();
  // Keeping the source lets a later signal call again and keeps the stored ids valid for the
  // destructor.
  return G_SOURCE_CONTINUE;
}

}  // namespace platform
