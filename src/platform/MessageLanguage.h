#pragma once

namespace platform {

// Makes the libraries speak German in the log: the message catalogues of GLib, libsoup,
// GStreamer, WebKit and the C library's error texts are taken in German, in this process and
// in the processes it starts (WebKit's web and network processes), whatever language the
// session has. Only the messages and, where the session has no UTF-8 character set, the
// character set change; numbers, dates and sorting keep the session's settings (the program
// formats its numbers without locale anyway). Call first thing in main, before GTK sets the
// process locale from the environment; it sets it once itself.
void useGermanMessages();

}  // namespace platform
