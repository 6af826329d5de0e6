#include "XServerTime.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <gdk/gdkx.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bench {

namespace {

pid_t serverProcess() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return 0;
  ucred peer{};
  socklen_t size = sizeof peer;
  const int fd = ConnectionNumber(gdk_x11_display_get_xdisplay(display));
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return 0;
  return peer.pid;
}

}  // namespace

double xServerSeconds() {
  static const pid_t server = serverProcess();
  if (server <= 0) return -1;
  std::ifstream in("/proc/" + std::to_string(server) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The fields after the command's closing parenthesis begin with the 3rd (state); user and
  // system time are the 14th and 15th, in clock ticks.
  const auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 > text.size()) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(field);
  }
  return ticks / double(sysconf(_SC_CLK_TCK));
}

}  // namespace bench
