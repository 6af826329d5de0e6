/*
 * Assembles the client's user agent text from two sources: the version compiled in and the name
 * the running system gives itself. The system name is looked up in os-release first and from uname
 * only when that yields no name. Both parts are filtered before they are joined, and
 * APIClient::userAgent does all this once, on its first call, then hands out the same string.
 */
#include "server/UserAgent.h"

#include <fstream>
#include <map>

#include <sys/utsname.h>

#include "server/APIClient.h"

#ifndef VISTARO_VERSION
#define VISTARO_VERSION ""
#endif

namespace server {

namespace {

std::string clean(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    // Bytes from 0x80 up pass, so UTF-8 names stay whole; as a signed char they could compare
    // below 0x20 and vanish. "Foo (x)" becomes "Foo x".
    if (c < 0x20 || c == 0x7F || c == '(' || c == ')' || c == ';') continue;
    out += static_cast<char>(c);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  while (!out.empty() && out.front() == ' ') out.erase(out.begin());
  return out;
}

std::map<std::string, std::string> readOsRelease() {
  std::map<std::string, std::string> values;
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(path);
    if (!in) continue;
    std::string line;
    while (std::getline(in, line)) {
      auto eq = line.find('=');
      if (eq == std::string::npos || line.empty() || line[0] == '#') continue;
      std::string value = line.substr(eq + 1);
      // The length check keeps a single quote character from counting as both ends of a pair.
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
          value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
      }
      values[line.substr(0, eq)] = value;
    }
    // The first file that opens is the only one read, even if it has no usable line.
    break;
  }
  return values;
}

}  // namespace

std::string makeUserAgent(const std::string& version, const std::string& system) {
  std::string v = clean(version);
  std::string s = clean(system);
  return "QUORVELVistaro/" + (v.empty() ? std::string("1.0") : v) + " (Linux; " +
         (s.empty() ? std::string("Linux") : s) + ")";
}

std::string systemNameAndVersion() {
  auto os = readOsRelease();
  std::string name = os.count("NAME") ? os["NAME"] : "";
  std::string version = os.count("VERSION_ID") ? os["VERSION_ID"] : "";
  if (!name.empty()) return version.empty() ? name : name + " " + version;
  // Reached whenever NAME is missing or empty, even if VERSION_ID was found.
  struct utsname u {};
  if (uname(&u) == 0) return std::string(u.sysname) + " " + u.release;
  return "";
}

const std::string& APIClient::userAgent() {
  static const std::string agent = makeUserAgent(VISTARO_VERSION, systemNameAndVersion());
  return agent;
}

}  // namespace server
