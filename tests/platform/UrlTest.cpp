/*
 * Pins down the URL helpers with literal inputs and expected results; the cases share no state.
 */
#include <gtest/gtest.h>

#include "platform/http/Url.h"

using namespace platform::http;

TEST(Url, ResolvesAgainstTheBaseAndKeepsEscapes) {
  EXPECT_EQ(resolve("https://q.de/app/x?y=1", "/api/health"), "https://q.de/api/health");
  EXPECT_EQ(resolve("https://q.de:8443/a/", "/api/p/a%2Fb?note=a%20b&loop=1.5000,12.0000"),
            "https://q.de:8443/api/p/a%2Fb?note=a%20b&loop=1.5000,12.0000");
  // Two leading slashes name a new host, so only the base's scheme is kept.
  EXPECT_EQ(resolve("https://q.de/", "//other.de/x"), "https://other.de/x");
  EXPECT_EQ(resolve("https://q.de/", "videos/a.mp4"), "https://q.de/videos/a.mp4");
}

TEST(Url, OriginsAndLoopbackHosts) {
  // The host is lowercased and the missing port filled in from the scheme, 443 for https.
  EXPECT_EQ(originOf("https://Q.de/x"), (Origin{"https", "q.de", 443}));
  EXPECT_EQ(originOf("http://127.0.0.1:8080/x"), (Origin{"http", "127.0.0.1", 8080}));
  EXPECT_FALSE(originOf("ftp://q.de/x"));
  EXPECT_FALSE(originOf("/relative"));
  for (const char* host : {"localhost", "127.0.0.1", "127.9.8.7", "::1", "[::1]"}) {
    EXPECT_TRUE(isLoopbackHost(host)) << host;
  }
  for (const char* host : {"q.de", "10.0.0.1", "128.0.0.1", "localhost.evil.de", "::2"}) {
    EXPECT_FALSE(isLoopbackHost(host)) << host;
  }
}

TEST(Url, DotSegments) {
  // Escaped dots count like plain ones, in either letter case.
  for (const char* path : {"/a/../b", "/a/./b", "/a/%2E%2e/b", "/a/..", "/.", "/a/%2e"}) {
    EXPECT_TRUE(hasDotSegment(path)) << path;
  }
  for (const char* path : {"/a/b", "/a/v1.2/b", "/a/.../b", "/a/b?x=..", "/a/b#..", "/a..b/"}) {
    EXPECT_FALSE(hasDotSegment(path)) << path;
  }
}

TEST(Url, EncodesOneSegment) {
  EXPECT_EQ(encodeSegment("ab-_~9.z"), "ab-_~9.z");
  // The slash is escaped while the dots stay; ä becomes its two UTF-8 bytes, C3 and A4.
  EXPECT_EQ(encodeSegment("../a b/?#&ä"), "..%2Fa%20b%2F%3F%23%26%C3%A4");
  EXPECT_EQ(resolve("https://q.de/", "/api/devices/../x"), "https://q.de/api/x");
  EXPECT_EQ(percentEncode("a b:ä"), "a%20b%3A%C3%A4");
}
