// The libraries' error texts in German, whatever language the session has.

#include <clocale>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/MessageLanguage.h"
#include "platform/http/Session.h"
#include "support/RunTask.h"

namespace {

using namespace std::chrono_literals;

// The session's language settings, put back when the test ends.
class SavedLanguage {
 public:
  // Variables that are not set get no entry, which is how the destructor knows to unset them
  // instead of setting them to empty.
  SavedLanguage() {
    for (const char* name : kNames) {
      if (const char* value = std::getenv(name)) saved_[name] = value;
    }
  }
  ~SavedLanguage() {
    for (const char* name : kNames) {
      auto it = saved_.find(name);
      if (it == saved_.end()) {
        unsetenv(name);
      } else {
        setenv(name, it->second.c_str(), 1);
      }
    }
    // Must come after the loop: the empty name makes `setlocale` read the environment, which has
    // to be restored by then.
    std::setlocale(LC_ALL, "");
  }

 private:
  static constexpr const char* kNames[] = {"LANGUAGE", "LANG", "LC_ALL", "LC_MESSAGES", "LC_CTYPE"};
  std::map<std::string, std::string> saved_;
};

// A loopback port nobody listens on.
int closedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still 0 here, so the system picks a free one.
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  // Fetches the chosen port. The socket never listens and is closed before use, so a connection to
  // that port is refused.
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

TEST(MessageLanguage, ARefusedConnectionIsReportedInGermanUnderAnEnglishSession) {
  SavedLanguage saved;
  // A session in English, or none at all.
  for (const char* language : {"C", "en_US.UTF-8"}) {
    // Set again in each round, as `useGermanMessages` is expected to have removed it. `LC_ALL`
    // outranks the other locale variables, so German could not take effect through them while it
    // stays.
    setenv("LC_ALL", language, 1);
    unsetenv("LANGUAGE");
    platform::useGermanMessages();
    EXPECT_EQ(std::getenv("LC_ALL"), nullptr);

    platform::http::Session session{"Prüfling/1.0"};
    platform::http::Request request;
    request.url = "http://127.0.0.1:" + std::to_string(closedPort()) + "/";
    // Stays empty if nothing is thrown, which the `ASSERT_TRUE` below tells from an error with an
    // empty text.
    std::optional<std::string> message;
    try {
      testsupport::runTask(session.send(std::move(request)), 10s);
    } catch (const platform::http::TransportError& e) {
      message = e.what();
    }
    ASSERT_TRUE(message) << language;
    // Looks for fragments only, as the full wording belongs to the libraries.
    EXPECT_EQ(message->find("Could not connect"), std::string::npos) << *message;
    EXPECT_EQ(message->find("refused"), std::string::npos) << *message;
    EXPECT_NE(message->find("Verbindung"), std::string::npos) << *message;
  }
  // Numbers keep the point.
  EXPECT_EQ(std::to_string(1.5).substr(0, 3), "1.5");
}

}  // namespace
