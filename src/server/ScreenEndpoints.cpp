// Screen, page and page-sequence endpoints.

#include "platform/http/Url.h"
#include "server/APIClient.h"
#include "server/Transport.h"

namespace server {

namespace {

using platform::http::encodeSegment;

// Takes the task by value so that it lives in this coroutine's frame until it has been awaited.
// What the request throws passes through unchanged.
async::Task<RemoteDevice> deviceOf(async::Task<DeviceResponse> reply) {
  co_return (co_await std::move(reply)).device;
}

// Both parameters are values for the coroutine's frame to keep: references could dangle once
// `sequence` has returned and this task is suspended.
async::Task<Sequence> sequenceOn(APIClient::Connection c, std::string id) {
  transport::Call call;
  call.path = "/api/wall/sequence?kind=device&id=" + encodeSegment(id);
  // The defaults of `Call` apply: GET, with the token, 60 seconds before scaling and the full
  // `kMaxReply`.
  auto reply = co_await transport::perform(std::move(c), std::move(call));
  // Only the decoding is inside the try, so errors from `perform` keep their own code. Text that
  // is no JSON and JSON that is no object end alike, as "unexpected_response" with the reply's
  // status.
  try {
    auto body = json::parse(reply.body);
    if (!body) throw DecodeError("kein JSON");
    co_return Sequence::fromJson(*body);
  } catch (const DecodeError&) {
    throw APIError(reply.status, "unexpected_response");
  }
}

}  // namespace

async::Task<Registered> APIClient::registerScreen(std::string orientation) {
  return request<Registered>("POST", "/api/screen/register",
                             Json{{"orientation", std::move(orientation)}}, false, kMaxRecordReply);
}

async::Task<RemoteDevice> APIClient::claim(std::string deviceCode, std::string name) {
  // Hands on the bare device, unlike `setOrientation` and `rename`, which return the whole
  // `DeviceResponse`.
  return deviceOf(request<DeviceResponse>(
      "POST", "/api/devices/claim",
      Json{{"device_code", std::move(deviceCode)}, {"name", std::move(name)}}, true,
      kMaxRecordReply));
}

async::Task<Takeover> APIClient::takeover(std::string id) {
  // The ID is encoded as one path segment, so a slash in it cannot split the path. The body is an
  // empty object, not absent.
  return request<Takeover>("POST", "/api/devices/" + encodeSegment(id) + "/takeover",
                           Json::object(), true, kMaxRecordReply);
}

async::Task<DeviceResponse> APIClient::setOrientation(std::string id, std::string orientation) {
  return request<DeviceResponse>("PATCH", "/api/devices/" + encodeSegment(id),
                                 Json{{"orientation", std::move(orientation)}}, true,
                                 kMaxRecordReply);
}

async::Task<DeviceResponse> APIClient::rename(std::string id, std::string name) {
  // Same method and address as `setOrientation`; the member in the body tells the two changes
  // apart.
  return request<DeviceResponse>("PATCH", "/api/devices/" + encodeSegment(id),
                                 Json{{"name", std::move(name)}}, true, kMaxRecordReply);
}

async::Task<OK> APIClient::deleteDevice(std::string id) {
  return request<OK>("DELETE", "/api/devices/" + encodeSegment(id), std::nullopt, true,
                     kMaxRecordReply);
}

async::Task<DevicesResponse> APIClient::devices() {
  // No reply limit is passed here or in `pages`, as both return lists; the calls for single
  // records pass `kMaxRecordReply`.
  return request<DevicesResponse>("GET", "/api/devices", std::nullopt, true);
}

async::Task<PagesResponse> APIClient::pages() {
  return request<PagesResponse>("GET", "/api/pages", std::nullopt, true);
}

async::Task<Sequence> APIClient::sequence(std::string id) {
  // This is no coroutine itself, so `connection()` runs at the call and not at the first await.
  return sequenceOn(connection(), std::move(id));
}

}  // namespace server
