#include "platform/MessageLanguage.h"

#include <clocale>
#include <cstdlib>
#include <string>

#include <langinfo.h>

namespace platform {
namespace {

// The categories LC_ALL stands for; LC_MESSAGES is set on its own below.
constexpr const char* kCategories[] = {
    "LC_CTYPE", "LC_NUMERIC", "LC_TIME",      "LC_COLLATE",     "LC_MONETARY",       "LC_PAPER",
    "LC_NAME",  "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION",
};

bool localeExists(const char* name) {
  locale_t probe = newlocale(LC_MESSAGES_MASK, name, nullptr);
  if (!probe) return false;
  freelocale(probe);
  return true;
}

}  // namespace

void useGermanMessages() {
  // LC_ALL would win over LC_MESSAGES: it is spread over the other categories instead.
  if (const char* all = std::getenv("LC_ALL"); all && *all) {
    std::string value = all;
    for (const char* category : kCategories) setenv(category, value.c_str(), 1);
    unsetenv("LC_ALL");
  }
  // Translations are handed out in the character set of LC_CTYPE: plain ASCII would turn
  // every umlaut into a question mark.
  if (std::setlocale(LC_CTYPE, "") == nullptr || std::string(nl_langinfo(CODESET)) != "UTF-8") {
    setenv("LC_CTYPE", "C.UTF-8", 1);
  }
  // Without a German locale on the system, LANGUAGE picks the catalogues; it is ignored only
  // under the plain "C" locale, which C.UTF-8 is not.
  setenv("LC_MESSAGES", localeExists("de_DE.UTF-8") ? "de_DE.UTF-8" : "C.UTF-8", 1);
  setenv("LANGUAGE", "de", 1);
  std::setlocale(LC_ALL, "");
}

}  // namespace platform
