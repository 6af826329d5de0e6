#pragma once

#include <string>

namespace server {

// "QUORVELVistaro/" + version + " (Linux; " + system + ")", e.g.
// "QUORVELVistaro/1.0 (Linux; Debian GNU/Linux 12)". An empty version gives "1.0"; an empty
// system gives "Linux". Characters that would end the comment or the header are dropped.
std::string makeUserAgent(const std::string& version, const std::string& system);

// The running system's name and version from os-release ("NAME VERSION_ID"), else from
// uname ("Linux 6.1.0-...").
std::string systemNameAndVersion();

}  // namespace server
