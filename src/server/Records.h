#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/Json.h"

namespace server {

// The server's records. Each reads itself from a JSON object whose member names are the
// field names (`fromJson`, throws DecodeError): other members are ignored; an optional field
// is absent when its member is missing or null; a required field that is missing, null or of
// another type, or a number out of range, fails the whole record (one bad screen fails the
// whole list); only a screen's preparation state with a count out of range is dropped alone.

// The signed-in account.
struct Tenant {
  std::string id;
  std::optional<std::string> name;
  std::string email;
  static Tenant fromJson(const Json& j);
  bool operator==(const Tenant&) const = default;
};

// The server's sign-in configuration.
struct AuthConfig {
  std::optional<std::string> play_url;
  static AuthConfig fromJson(const Json& j);
  bool operator==(const AuthConfig&) const = default;
};

// A screen of the account (the server calls it a device).
struct RemoteDevice {
  struct Prerender {
    struct Working {
      std::optional<std::string> name;
      std::optional<std::string> by;
      bool operator==(const Working&) const = default;
    };
    std::int64_t total = 0;
    std::int64_t ready = 0;
    std::optional<std::int64_t> showing;
    std::optional<std::int64_t> tier;
    std::optional<Working> working;
    std::optional<std::string> waiting_for;
    std::optional<std::int64_t> eta_sec;

    static Prerender fromJson(const Json& j);
    // The one-line state of the preparation of the screen's page videos.
    static std::string statusText(const Prerender& p);
    bool operator==(const Prerender&) const = default;
  };

  std::string id;
  std::string device_code;
  std::optional<std::string> name;
  bool online = false;
  std::optional<std::vector<std::string>> page_ids;
  std::optional<std::string> orientation;
  std::optional<std::string> group_id;
  std::optional<std::string> player_id;
  std::optional<std::string> user_agent;
  std::optional<Prerender> prerender;

  static RemoteDevice fromJson(const Json& j);
  // The kind of device that plays the screen, read from its player's user agent.
  static std::string kindLabel(const std::optional<std::string>& userAgent);
  bool operator==(const RemoteDevice&) const = default;
};

// A content page of the account.
struct RemotePage {
  std::string id;
  std::optional<std::string> name;
  static RemotePage fromJson(const Json& j);
  bool operator==(const RemotePage&) const = default;
};

// Replies.
struct AuthResponse {
  std::string token;
  Tenant tenant;
  static AuthResponse fromJson(const Json& j);
};
struct TenantResponse {
  Tenant tenant;
  static TenantResponse fromJson(const Json& j);
};
struct Health {
  bool ok = false;
  static Health fromJson(const Json& j);
};
struct Registered {
  std::string device_code;
  std::string device_key;
  static Registered fromJson(const Json& j);
};
struct DeviceResponse {
  RemoteDevice device;
  static DeviceResponse fromJson(const Json& j);
};
struct DevicesResponse {
  std::vector<RemoteDevice> devices;
  static DevicesResponse fromJson(const Json& j);
};
struct PagesResponse {
  std::vector<RemotePage> pages;
  static PagesResponse fromJson(const Json& j);
};
struct OK {
  std::optional<bool> ok;
  static OK fromJson(const Json& j);
};
struct Takeover {
  RemoteDevice device;
  std::string device_key;
  static Takeover fromJson(const Json& j);
};

}  // namespace server
