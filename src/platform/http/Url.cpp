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
  if (origin.port < 0) origin.port = origin.scheme == "https" ? 443 : 80;
  return origin;
}

std::optional<std::string> resolve(std::string_view base, std::string_view reference) {
  std::string b(base), r(reference);
  GError* error = nullptr;
  char* out = g_uri_resolve_relative(b.c_str(), r.c_str(), G_URI_FLAGS_ENCODED, &error);
  if (!out) {
    if (error) g_error_free(error);
    return std::nullopt;
  }
  std::string result(out);
  g_free(out);
  return result;
}

bool isLoopbackHost(std::string_view host) {
  std::string h = lower(std::string(host));
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (h == "localhost" || h == "::1") return true;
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
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view raw = path.substr(start, slash - start);
    std::string segment;
    for (std::size_t i = 0; i < raw.size(); ++i) {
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

std::optional<std::string> appendPath(std::string_view base, std::string_view components) {
  std::string text(base);
  std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(
      g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr), g_uri_unref);
  if (!uri) return std::nullopt;
  std::string scheme = g_uri_get_scheme(uri.get());
  for (char& c : scheme) c = static_cast<char>(g_ascii_tolower(c));
  const bool web = scheme == "http" || scheme == "https";
  const char* host = g_uri_get_host(uri.get());
  if ((!web && scheme != "file") || (web && (!host || !*host))) return std::nullopt;
  std::string path = g_uri_get_path(uri.get());
  if (path.empty() || path.back() != '/') path += '/';
  path += components;
  char* joined =
      g_uri_join(G_URI_FLAGS_ENCODED, g_uri_get_scheme(uri.get()), g_uri_get_userinfo(uri.get()),
                 host, g_uri_get_port(uri.get()), path.c_str(), g_uri_get_query(uri.get()),
                 g_uri_get_fragment(uri.get()));
  std::string out = joined;
  g_free(joined);
  return out;
}

}  // namespace platform::http
