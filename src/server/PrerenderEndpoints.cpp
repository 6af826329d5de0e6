// Page-video job endpoints: long poll, whole and part upload, local announcement, yield and
// failure report.

#include <cstdio>
#include <functional>
#include <memory>
#include <system_error>

#include "async/Background.h"
#include "async/Runtime.h"
#include "core/LogText.h"
#include "platform/http/Url.h"
#include "server/APIClient.h"
#include "server/Transport.h"

namespace server {

namespace {

using platform::http::encodeSegment;

// Sent under "codecs" with each request for a job.
const std::vector<std::string> kCapabilities = {"hevc10", "clip", "dual", "seam", "patch2"};

std::string jobPath(const std::string& key) { return "/api/prerender/" + encodeSegment(key); }

async::Task<std::optional<PrerenderJob>> nextJobOn(APIClient::Connection c, Json body, int wait) {
  transport::Call call;
  call.method = "POST";
  call.path = "/api/prerender/next";
  call.json = std::move(body);
  // The client waits 15 longer than the wait it asks the server for, so a long poll can run its
  // full time before the call times out: 25 gives 40, and a negative wait counts as 0 and gives
  // 15.
  call.timeout = std::max(wait, 0) + 15;
  // Taken before c is moved into the call, because fromReply needs the base once the reply is
  // there.
  std::string base = c.base;
  auto reply = co_await transport::perform(std::move(c), std::move(call));
  if (reply.status == 204 || reply.body.empty()) co_return std::nullopt;
  try {
    auto parsed = json::parse(reply.body);
    if (!parsed) throw DecodeError("kein JSON");
    co_return PrerenderJob::fromReply(*parsed, base);
  } catch (const JobKeyError& e) {
    // A refused key keeps its own error type and carries the key along, so the caller can tell
    // which job was meant; other unreadable replies become the general code below.
    throw JobKeyRefused(reply.status, e.key);
  } catch (const DecodeError&) {
    throw APIError(reply.status, "unexpected_response");
  }
}

// Reads the next `size` bytes of `file` on a worker thread; fewer bytes mean a read error or
// an early end. The reader owns the file with the upload.
std::function<std::string()> partReader(std::shared_ptr<std::FILE> file, std::int64_t size) {
  // Each reader continues where the previous one left the file position, so the readers must run
  // one at a time and in part order.
  return [file, size] {
    std::string part(static_cast<std::size_t>(size), '\0');
    std::size_t got = std::fread(part.data(), 1, part.size(), file.get());
    // Shrinking the buffer to what was read is how a short read is reported: the caller compares
    // the length with what it asked for.
    part.resize(got);
    return part;
  };
}

// Sends a file of up to kPartSize bytes as one request, and a larger one as numbered parts. Each
// part is read and sent before the next is read, so one part at a time is held here. The first
// failure throws and leaves the remaining parts unsent.
async::Task<void> uploadOn(APIClient::Connection c, std::string key, std::filesystem::path file,
                           std::string query) {
  std::error_code ec;
  auto fileSize = std::filesystem::file_size(file, ec);
  // A failed size lookup counts as 0 and so takes the single-request path, which leaves the file
  // to the transport call.
  std::int64_t size = ec ? 0 : static_cast<std::int64_t>(fileSize);
  const std::int64_t part = APIClient::kPartSize;
  if (size <= part) {
    transport::Call call;
    call.method = "PUT";
    call.path = jobPath(key) + (query.empty() ? "" : "?" + query);
    call.file = std::move(file);
    call.timeout = 600;
    call.maxReply = APIClient::kMaxRecordReply;
    co_await transport::perform(std::move(c), std::move(call));
    co_return;
  }
  // Rounds up: with a part size of 10, 25 bytes give 34 / 10 = 3 parts and 20 bytes give 29 / 10 =
  // 2.
  std::int64_t parts = (size + part - 1) / part;
  // The shared pointer calls its deleter even for a null handle from a failed open, and fclose
  // must not be given null, hence the test inside.
  std::shared_ptr<std::FILE> handle(std::fopen(file.c_str(), "rb"), [](std::FILE* f) {
    if (f) std::fclose(f);
  });
  if (!handle) throw APIError(0, "file_unreadable");
  for (std::int64_t i = 0; i < parts; ++i) {
    // The last part is the remainder: for 25 bytes in parts of 10, part 2 wants min(10, 25 - 20) =
    // 5.
    std::int64_t want = std::min(part, size - i * part);
    std::string bytes = co_await async::background(partReader(handle, want));
    // The number of parts is fixed by the size taken above; a file that shrank fails.
    if (static_cast<std::int64_t>(bytes.size()) != want) throw APIError(0, "file_unreadable");
    transport::Call call;
    call.method = "PUT";
    // Parts count from 0. "of" always opens the query here, so the caller's items follow with "&",
    // whereas the single request above puts "?" in front of them.
    call.path = jobPath(key) + "/part/" + std::to_string(i) + "?of=" + std::to_string(parts) +
                (query.empty() ? "" : "&" + query);
    call.data = std::move(bytes);
    call.timeout = 600;
    call.maxReply = APIClient::kMaxRecordReply;
    // The connection is copied because the following parts need it again.
    co_await transport::perform(c, std::move(call));
  }
}

async::Task<bool> keepLocalOn(APIClient::Connection c, std::string key, std::string helper) {
  transport::Call call;
  call.method = "POST";
  call.path = jobPath(key) + "/local";
  call.json = Json{{"helper", std::move(helper)}};
  call.maxReply = APIClient::kMaxRecordReply;
  auto reply = co_await transport::perform(std::move(c), std::move(call));
  auto parsed = json::parse(reply.body);
  if (parsed && parsed->is_object()) {
    // Only a boolean "upload" is believed. A body of any other form means false rather than an
    // error, while a failed call still throws.
    auto it = parsed->find("upload");
    if (it != parsed->end() && it->is_boolean()) co_return it->get<bool>();
  }
  co_return false;
}

async::Task<bool> yieldOn(APIClient::Connection c, std::string key, Json body) {
  // A malformed key answers false here instead of failing as in the other job calls, in line with
  // the APIErrors below, which also mean "do not yield".
  if (!isJobKey(key)) co_return false;
  transport::Call call;
  call.method = "POST";
  call.path = jobPath(key) + "/yield";
  call.json = std::move(body);
  call.timeout = 8;
  call.maxReply = APIClient::kMaxRecordReply;
  try {
    auto reply = co_await transport::perform(std::move(c), std::move(call));
    if (reply.status != 200) co_return false;
    auto parsed = json::parse(reply.body);
    // value() throws on anything but an object, so the type is tested first. A missing member
    // reads as null, and the comparison accepts only the boolean true, not 1 or "true".
    co_return parsed && parsed->is_object() && parsed->value("yield", Json()) == Json(true);
  } catch (const APIError&) {
    co_return false;
  }
}

async::Task<void> failOn(APIClient::Connection c, std::string key, std::string reason) {
  transport::Call call;
  call.method = "POST";
  call.path = jobPath(key) + "/fail";
  // The reason is shortened to 200 characters before it is sent.
  call.json = Json{{"reason", core::firstCharacters(reason, 200)}};
  call.maxReply = APIClient::kMaxRecordReply;
  co_await transport::perform(std::move(c), std::move(call));
}

// A task that fails with `error` when awaited: refusals surface where the call is awaited.
template <class T>
async::Task<T> refuse(APIError error) {
  // The co_return statements below are never reached, but they make this function a coroutine.
  // Without one the throw would happen at the call itself, not when the task is awaited.
  throw error;
  if constexpr (std::is_void_v<T>) {
    co_return;
  } else {
    co_return T{};
  }
}

}  // namespace

async::Task<std::optional<PrerenderJob>> APIClient::nextPrerenderJob(int maxShort,
                                                                     std::string helper, int wait,
                                                                     bool urgent,
                                                                     std::vector<std::string> busy,
                                                                     int slots) {
  // wait is used twice: in the body for the server and, through nextJobOn, for the client's own
  // timeout.
  Json body{{"max_short", maxShort},   {"helper", std::move(helper)},
            {"codecs", kCapabilities}, {"wait", wait},
            {"urgent", urgent},        {"busy", std::move(busy)},
            {"slots", slots}};
  return nextJobOn(connection(), std::move(body), wait);
}

async::Task<void> APIClient::uploadPageVideo(std::string key, std::filesystem::path file,
                                             std::optional<VideoLoop> loop, std::int64_t gen,
                                             std::string note) {
  // This function is not a coroutine, so the key is checked at once and nothing is sent for a bad
  // one; the error still appears only when the returned task is awaited.
  if (!isJobKey(key)) return refuse<void>(APIError::refusal("invalid_key"));
  std::vector<std::string> items;
  if (loop) items.push_back("loop=" + loop->text());
  // Generations below 1 are left out of the query instead of being sent.
  if (gen >= 1) items.push_back("gen=" + std::to_string(gen));
  if (!note.empty()) {
    // Cut first, then encoded, so the cut cannot split a percent escape; the encoded note may be
    // longer than 120.
    items.push_back("note=" + platform::http::percentEncode(core::firstCharacters(note, 120)));
  }
  std::string query;
  // Joins the items without a leading sign, for example "gen=3&note=ab", because uploadOn decides
  // between "?" and "&".
  for (const auto& item : items) query += (query.empty() ? "" : "&") + item;
  return uploadOn(connection(), std::move(key), std::move(file), std::move(query));
}

async::Task<bool> APIClient::keepLocal(std::string key, std::string helper) {
  if (!isJobKey(key)) {
    return refuse<bool>(APIError::refusal("invalid_key"));
  }
  return keepLocalOn(connection(), std::move(key), std::move(helper));
}

async::Task<bool> APIClient::yieldJob(std::string key, std::string helper, std::int64_t done,
                                      std::int64_t of) {
  // The key is not checked here because yieldOn does it and answers false.
  return yieldOn(connection(), std::move(key),
                 Json{{"helper", std::move(helper)}, {"done", done}, {"of", of}});
}

async::Task<void> APIClient::failJob(std::string key, std::string reason) {
  if (!isJobKey(key)) return refuse<void>(APIError::refusal("invalid_key"));
  return failOn(connection(), std::move(key), std::move(reason));
}

}  // namespace server
