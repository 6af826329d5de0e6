/*
 * Takes web addresses apart, resolves them and builds them again on GLib's GUri, next to a few
 * plain text helpers for headers, path segments and escapes. Each function that calls GLib copies
 * its string_view first, because GLib reads up to a terminating zero, and hands back its own
 * strings. Text that does not parse ends in an empty result or false, not an exception.
 * isSecureAddress builds on originOf and isLoopbackHost, and splitAddress and joinAddress form a
 * pair around AddressParts. No state is kept between calls.
 */
#include "platform/http/Url.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include <gio/gio.h>

#include "platform/http/Http.h"

namespace platform::http {
namespace {

struct UriDeleter {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using UriPtr = std::unique_ptr<GUri, UriDeleter>;

// Null when the text is no absolute address. The encoded flag keeps escapes such as "%2F" as
// written, so an escaped slash does not turn into a path separator when the parts are joined
// again. The GUri holds its own strings, so `copy` may end here.
UriPtr parse(std::string_view text) {
  std::string copy(text);
  return UriPtr(g_uri_parse(copy.c_str(), G_URI_FLAGS_ENCODED, nullptr));
}

// ASCII only: the process locale must not change how names compare.
char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string text) {
  for (char& c : text) c = asciiLower(c);
  return text;
}

}  // namespace

std::optional<std::string> findHeader(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    // The sizes must be compared first: std::equal walks the whole key and would read past a
    // shorter `name`. The first matching header wins, and its value is returned as a copy.
    if (key.size() == name.size() &&
        std::equal(key.begin(), key.end(), name.begin(),
                   [](char a, char b) { return asciiLower(a) == asciiLower(b); })) {
      return value;
    }
  }
  return std::nullopt;
}

std::optional<Origin> originOf(std::string_view url) {
  auto uri = parse(url);
  if (!uri) return std::nullopt;
  const char* scheme = g_uri_get_scheme(uri.get());
  const char* host = g_uri_get_host(uri.get());
  if (!scheme || !host || !*host) return std::nullopt;
  Origin origin{lower(scheme), lower(host), g_uri_get_port(uri.get())};
  if (origin.scheme != "http" && origin.scheme != "https") return std::nullopt;
  // GLib reports -1 when no port is written.
  if (origin.port < 0) origin.port = origin.scheme == "https" ? 443 : 80;
  return origin;
}

std::optional<std::string> resolve(std::string_view base, std::string_view reference) {
  std::string b(base), r(reference);
  GError* error = nullptr;
  // The returned text belongs to the caller, so it is copied into a std::string and then released
  // with g_free.
  char* out = g_uri_resolve_relative(b.c_str(), r.c_str(), G_URI_FLAGS_ENCODED, &error);
  if (!out) {
    if (error) g_error_free(error);
    return std::nullopt;
  }
  std::string result(out);
  g_free(out);
  return result;
}

std::optional<std::string> appendToPath(std::string_view base, std::string_view segments) {
  UriPtr uri = parse(base);
  if (!uri) return std::nullopt;
  const std::string scheme = lower(g_uri_get_scheme(uri.get()));
  const bool web = scheme == "http" || scheme == "https";
  const char* host = g_uri_get_host(uri.get());
  // A web address needs a host, while a file address may go without one.
  if ((!web && scheme != "file") || (web && (!host || !*host))) return std::nullopt;
  std::string path = g_uri_get_path(uri.get());
  if (path.empty() || path.back() != '/') path += '/';
  path += segments;
  char* joined =
      g_uri_join(G_URI_FLAGS_ENCODED, g_uri_get_scheme(uri.get()), g_uri_get_userinfo(uri.get()),
                 g_uri_get_host(uri.get()), g_uri_get_port(uri.get()), path.c_str(),
                 g_uri_get_query(uri.get()), g_uri_get_fragment(uri.get()));
  std::string out = joined;
  g_free(joined);
  return out;
}

std::vector<std::pair<std::string, std::string>> queryItems(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> items;
  std::string text(query);
  GUriParamsIter iter;
  // The iterator points into `text`, which must therefore outlive the loop. Without the form flag
  // a "+" stays a plus: "a=1+2" yields the value "1+2".
  g_uri_params_iter_init(&iter, text.c_str(), -1, "&", G_URI_PARAMS_NONE);
  char* name = nullptr;
  char* value = nullptr;
  while (g_uri_params_iter_next(&iter, &name, &value, nullptr)) {
    if (name && value) items.emplace_back(name, value);
    // Each step hands over newly allocated strings, which are copied into `items` before they are
    // freed.
    g_free(name);
    g_free(value);
  }
  return items;
}

std::optional<AddressParts> splitAddress(std::string_view address) {
  UriPtr uri = parse(address);
  if (!uri) return std::nullopt;
  auto text = [](const char* value) {
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
  AddressParts parts;
  parts.scheme = g_uri_get_scheme(uri.get());
  parts.userinfo = text(g_uri_get_userinfo(uri.get()));
  parts.host = text(g_uri_get_host(uri.get())).value_or("");
  parts.port = g_uri_get_port(uri.get());
  parts.path = g_uri_get_path(uri.get());
  parts.query = text(g_uri_get_query(uri.get()));
  parts.fragment = text(g_uri_get_fragment(uri.get()));
  return parts;
}

std::optional<std::string> joinAddress(const AddressParts& parts) {
  if (parts.scheme.empty()) return std::nullopt;
  auto raw = [](const std::optional<std::string>& value) {
    return value ? value->c_str() : nullptr;
  };
  char* joined = g_uri_join(G_URI_FLAGS_ENCODED, parts.scheme.c_str(), raw(parts.userinfo),
                            parts.host.empty() ? nullptr : parts.host.c_str(), parts.port,
                            parts.path.c_str(), raw(parts.query), raw(parts.fragment));
  if (!joined) return std::nullopt;
  std::string out = joined;
  g_free(joined);
  // Joining only strings the parts together, so the result is parsed once more to reject
  // combinations that form no address.
  if (!g_uri_is_valid(out.c_str(), G_URI_FLAGS_ENCODED, nullptr)) return std::nullopt;
  return out;
}

bool isSecureAddress(std::string_view address) {
  auto origin = originOf(address);
  if (!origin) return false;
  return origin->scheme == "https" || isLoopbackHost(origin->host);
}

std::string hostOf(std::string_view address) {
  const std::string copy(address);
  UriPtr uri(g_uri_parse(copy.c_str(), G_URI_FLAGS_NONE, nullptr));
  if (!uri) return "";
  const char* host = g_uri_get_host(uri.get());
  return host ? host : "";
}

bool isAddress(std::string_view text) {
  const std::string copy(text);
  // Relaxed parsing tolerates slips such as a stray "%", which the parsers elsewhere here reject.
  return g_uri_is_valid(copy.c_str(), G_URI_FLAGS_PARSE_RELAXED, nullptr);
}

bool hasHost(std::string_view address) {
  if (address.empty()) return false;
  const std::string copy(address);
  UriPtr uri(g_uri_parse(copy.c_str(), G_URI_FLAGS_NONE, nullptr));
  if (!uri) return false;
  const char* host = g_uri_get_host(uri.get());
  return host && *host;
}

bool isLoopbackHost(std::string_view host) {
  std::string h = lower(std::string(host));
  // Accepts the bracketed form "[::1]" as well as the bare one that originOf delivers.
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (h == "localhost" || h == "::1") return true;
  // Parses numeric addresses only and does no name lookup, so a name such as "127.example.com"
  // gives null. IPv6 counts only in the spelling "::1" matched above.
  GInetAddress* address = g_inet_address_new_from_string(h.c_str());
  if (!address) return false;
  bool loopback = g_inet_address_get_family(address) == G_SOCKET_FAMILY_IPV4 &&
                  g_inet_address_get_is_loopback(address);
  g_object_unref(address);
  return loopback;
}

bool hasDotSegment(std::string_view path) {
  path = path.substr(0, path.find_first_of("?#"));
  std::size_t start = 0;
  // The bound includes path.size(), so the segment after a final "/" is looked at too. The last
  // round sets `start` to size + 1, which ends the loop.
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view raw = path.substr(start, slash - start);
    std::string segment;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      // Only an escaped dot is decoded, since no other escape can form a dot segment: "a/%2E./b"
      // gives the segment "..", whereas "..." passes.
      if (raw[i] == '%' && i + 2 < raw.size() && raw[i + 1] == '2' &&
          (raw[i + 2] == 'e' || raw[i + 2] == 'E')) {
        segment += '.';
        i += 2;
      } else {
        segment += raw[i];
      }
    }
    if (segment == "." || segment == "..") return true;
    start = slash + 1;
  }
  return false;
}

std::string percentEncode(std::string_view text, std::string_view keep) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  // The unsigned type keeps bytes from 0x80 up positive, so c >> 4 and c & 15 stay within the 16
  // digits: "ä" (C3 A4) becomes "%C3%A4".
  for (unsigned char c : text) {
    bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (alnum) {
      out += static_cast<char>(c);
    } else if (c < 0x80 && keep.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace platform::http
