// The German texts that describe an account screen: the kind of device that plays it and the
// state of the preparation of its page videos.

#include <memory>
#include <string>
#include <vector>

#include <glib.h>

#include "core/LogText.h"
#include "server/Records.h"

namespace server {
namespace {

struct RegexDeleter {
  void operator()(GRegex* r) const { g_regex_unref(r); }
};
using Regex = std::unique_ptr<GRegex, RegexDeleter>;

// No GError is asked for, so a pattern that does not compile shows only as a null result. The
// patterns must therefore be valid literals.
Regex caseless(const char* pattern) {
  return Regex(g_regex_new(pattern, G_REGEX_CASELESS, GRegexMatchFlags(0), nullptr));
}

bool occurs(const std::string& text, const char* pattern) {
  // The temporary regex lives to the end of this expression, long enough for the match. It is
  // compiled anew on each call.
  return g_regex_match(caseless(pattern).get(), text.c_str(), GRegexMatchFlags(0), nullptr);
}

// The first text `pattern` matches in `text`, or none.
std::optional<std::string> firstMatch(const std::string& text, const char* pattern) {
  GMatchInfo* info = nullptr;
  std::optional<std::string> out;
  if (g_regex_match(caseless(pattern).get(), text.c_str(), GRegexMatchFlags(0), &info)) {
    // The temporary regex is gone by now, but the match info holds its own reference to it. The
    // fetched text is a copy that must be freed with `g_free`.
    char* whole = g_match_info_fetch(info, 0);
    out = whole;
    g_free(whole);
  }
  // GLib creates the match info even when nothing matches, so it is freed outside the branch.
  g_match_info_free(info);
  return out;
}

// Any other height, and the 0 that stands for an absent tier, gives an empty label, which
// `statusText` takes as a sign to leave out the brackets.
std::string tierLabel(std::int64_t tier) {
  switch (tier) {
    case 2160:
      return "4K";
    case 1440:
      return "1440p";
    case 1080:
      return "Full HD";
    default:
      return "";
  }
}

// Gives the name one spelling and keeps the model: "raspberry pi 4" loses the name, leaves " 4",
// is trimmed to "4" and becomes "Raspberry Pi 4". Trailing blanks can come from the "Zero"
// pattern, which runs on to the next ";" or ")".
std::string raspberryModel(const std::string& matched) {
  char* replaced = g_regex_replace_literal(caseless("Raspberry Pi").get(), matched.c_str(), -1, 0,
                                           "", GRegexMatchFlags(0), nullptr);
  std::string rest = replaced ? replaced : matched;
  g_free(replaced);
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!rest.empty() && blank(rest.front())) rest.erase(rest.begin());
  while (!rest.empty() && blank(rest.back())) rest.pop_back();
  return "Raspberry Pi " + rest;
}

}  // namespace

std::string RemoteDevice::kindLabel(const std::optional<std::string>& userAgent) {
  if (!userAgent || userAgent->empty()) return "Gerät";
  // The patterns run on valid UTF-8; a broken byte becomes U+FFFD first.
  const std::string ua = core::validUtf8(*userAgent);
  // Tested before the table, whose "Linux" rule would otherwise claim a Raspberry Pi that names
  // its system too.
  if (auto model = firstMatch(ua, "Raspberry Pi (\\d+|Zero[^;)]*)")) return raspberryModel(*model);
  if (occurs(ua, "QUORVELVistaro")) {
    return occurs(ua, "Windows") ? "PC mit Vistaro" : "Rechner mit Vistaro";
  }
  struct Rule {
    const char* pattern;
    const char* label;
  };
  // The first match wins, so the order carries meaning: Android user agents also contain "Linux",
  // and Fire TV ones often contain "Android". Moving "Linux" up would turn an Android phone into
  // "Linux-Gerät". A null label marks the rule that needs a second look.
  static const Rule rules[] = {
      {"AFT\\w*|Silk", "Fire TV"},
      {"Tizen", "Samsung-Fernseher"},
      {"Web0S|webOS", "LG-Fernseher"},
      {"Android", nullptr},
      {"iPad", "iPad"},
      {"iPhone", "iPhone"},
      {"Macintosh", "Mac (Browser)"},
      {"Windows", "PC (Browser)"},
      {"Linux", "Linux-Gerät"},
  };
  for (const auto& rule : rules) {
    if (!occurs(ua, rule.pattern)) continue;
    // Browsers on Android phones put "Mobile" into their user agent; those on tablets usually do
    // not.
    if (!rule.label) return occurs(ua, "Mobile") ? "Android-Handy" : "Android-Gerät";
    return rule.label;
  }
  return "Browser";
}

std::string RemoteDevice::Prerender::statusText(const Prerender& p) {
  std::string tier = tierLabel(p.tier.value_or(0));
  // 0 of 0 counts as ready too. Work, waiting and estimate are ignored from here on.
  if (p.ready >= p.total)
    return tier.empty() ? "Alle Seiten bereit" : "Alle Seiten bereit (" + tier + ")";

  std::vector<std::string> parts;
  parts.push_back(std::to_string(p.ready) + " von " + std::to_string(p.total) + " Seiten fertig");
  if (p.working) {
    // An absent `by` equals no text, so the server is named as the one at work.
    bool helper = p.working->by == "helper";
    std::string part = std::string(helper ? "Vistaro" : "QUORVEL-Server") + " rechnet „" +
                       p.working->name.value_or("Seite") + "“";
    if (helper && !tier.empty()) part += " (" + tier + ")";
    parts.push_back(std::move(part));
  } else if (p.waiting_for) {
    parts.push_back(std::string("wartet auf: ") +
                    (*p.waiting_for == "helper" ? "Vistaro" : "QUORVEL-Server"));
  }
  std::int64_t eta = p.eta_sec.value_or(0);
  // Rounded up to whole minutes: 61 seconds give (61 + 59) / 60 = 2, and 60 give 1. An absent,
  // zero or negative estimate gives 0 and reads as one minute below.
  std::int64_t minutes = eta > 0 ? (eta + 59) / 60 : 0;
  parts.push_back(minutes > 1 ? "noch etwa " + std::to_string(minutes) + " Minuten"
                              : "noch etwa 1 Minute");

  std::string line;
  // The separator goes before each part but the first, as in "3 von 8 Seiten fertig · noch etwa 2
  // Minuten".
  for (const auto& part : parts) {
    if (!line.empty()) line += " · ";
    line += part;
  }
  return line;
}

}  // namespace server
