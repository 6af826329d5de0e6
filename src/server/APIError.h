#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace server {

// The error of every server call: the HTTP status (0 when no HTTP reply was received) and a
// short code, either the server's "error" text or one of the client's own codes ("offline",
// "missing_token", "unexpected_response", "too_many_requests", "http_" + status,
// "file_unreadable", "bad_figure", "too_large", "no_space", and the refusals "insecure_server",
// "invalid_address", "invalid_key"). `description()` is the German text shown and logged unchanged.
class APIError : public std::exception {
 public:
  // An error with the text the code has in the server's table: a server reply whose "error"
  // happens to read like one of the client's refusals keeps the general text.
  APIError(std::int64_t status, std::string code);
  // The client's own refusal of a call before anything is sent (status 0), with its own text.
  static APIError refusal(std::string code);

  std::int64_t status() const { return status_; }
  const std::string& code() const { return code_; }
  const std::string& description() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }
  // The server rejected the sign-in token: status 401 with a token code.
  bool rejectsToken() const { return status_ == 401 && isTokenCode(code_); }

  // "missing_token" or "invalid_token": the codes of a missing or rejected sign-in token.
  static bool isTokenCode(const std::string& code);

  // The German text for a status and code.
  static std::string describe(std::int64_t status, const std::string& code);
  // The error code of a failed reply: the body's "error" text when it is a JSON object with a
  // text member "error", else "too_many_requests" for 429, else "http_" + status.
  static std::string codeFromBody(std::int64_t status, const std::string& body);

 private:
  std::int64_t status_;
  std::string code_;
  std::string description_;
};

}  // namespace server
