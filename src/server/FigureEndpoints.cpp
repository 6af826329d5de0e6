// 3D-model job endpoints: claim, figure, progress, giving inputs back, model upload.

#include "platform/http/Url.h"
#include "server/APIClient.h"
#include "server/Transport.h"

namespace server {

namespace {

using platform::http::encodeSegment;

// Worker kind and detail level of this worker, as the server knows them.
constexpr const char* kUploadQuery = "?by=mac&quality=full";

std::string masterPath(const std::string& id) { return "/api/masters/" + encodeSegment(id); }

Json parseOrThrow(const std::string& body) {
  auto parsed = json::parse(body);
  if (!parsed) throw DecodeError("kein JSON");
  return *parsed;
}

// The coroutines named "...On" take the connection and their arguments by value, so the coroutine
// frame owns them across suspensions. The member functions fetch connection() when called, and the
// coroutine does not touch the client object afterwards.
async::Task<std::optional<FigureJob>> nextFigureJobOn(APIClient::Connection c, std::string helper) {
  transport::Call call;
  call.method = "POST";
  call.path = "/api/masters/figure-v2/next";
  call.json = Json{{"helper", std::move(helper)}};
  call.timeout = 30;
  auto reply = co_await transport::perform(std::move(c), std::move(call));
  // No job is a normal answer, so this test must come before parsing; an empty body would
  // otherwise fail as "kein JSON".
  if (reply.status == 204 || reply.body.empty()) co_return std::nullopt;
  co_return FigureJob::fromJson(parseOrThrow(reply.body));
}

async::Task<Figure> figureOn(APIClient::Connection c, std::string id) {
  transport::Call call;
  call.path = masterPath(id) + "/figure";
  call.timeout = 120;
  auto reply = co_await transport::perform(std::move(c), std::move(call));
  co_return figureFromReply(parseOrThrow(reply.body));
}

// Progress reports and the drop request change nothing here when they are lost.
async::Task<void> quietly(APIClient::Connection c, transport::Call call) {
  call.maxReply = APIClient::kMaxRecordReply;
  try {
    // Only APIError is swallowed. Any other exception still reaches whoever awaits the task.
    co_await transport::perform(std::move(c), std::move(call));
  } catch (const APIError&) {
  }
}

// The upload of one file of a built model.
transport::Call modelPart(const std::string& path, std::string bytes) {
  transport::Call call;
  call.method = "PUT";
  // The constant brings its own "?", so the path passed in must not hold a query yet.
  call.path = path + kUploadQuery;
  call.data = std::move(bytes);
  call.timeout = 300;
  call.maxReply = APIClient::kMaxRecordReply;
  return call;
}

// Sends mesh, texture and record strictly one after the other. A failing step throws and skips the
// rest, so the record with the figures of the model goes out only after both file uploads have
// returned without an error.
async::Task<void> uploadFigureOn(APIClient::Connection c, std::string id, BuiltModel built,
                                 std::int64_t seconds) {
  // Only the mesh string is moved out of built; the texture and the numbers are still needed
  // further down.
  auto mesh = modelPart(masterPath(id) + "/figure-v2/mesh", std::move(built.mesh));
  // The connection is copied for the first two uploads and moved only into the last, since each
  // call consumes the one it gets.
  co_await transport::perform(c, std::move(mesh));
  auto texture = modelPart(masterPath(id) + "/figure-v2/texture", std::move(built.texture));
  co_await transport::perform(c, std::move(texture));

  transport::Call record;
  record.method = "PUT";
  record.path = masterPath(id) + "/figure-v2" + kUploadQuery;
  // A brace list made up of pairs that start with a string becomes a JSON object. "limits" needs
  // the explicit Json::array to be sent as a list with one text.
  record.json = Json{{"triangles", built.triangles},
                     {"source", "mac"},
                     {"alignMm", built.alignMm},
                     {"seconds", seconds},
                     {"pipeline", 3},
                     {"limits", Json::array({"Gerechnet auf dem Mac (Stufe full)"})}};
  record.timeout = 60;
  record.maxReply = APIClient::kMaxRecordReply;
  co_await transport::perform(std::move(c), std::move(record));
}

}  // namespace

async::Task<std::optional<FigureJob>> APIClient::nextFigureJob(std::string helper) {
  return nextFigureJobOn(connection(), std::move(helper));
}

async::Task<Figure> APIClient::figure(std::string id) {
  return figureOn(connection(), std::move(id));
}

// The task completes normally even when the report fails with an APIError, so awaiting it says
// nothing about delivery.
async::Task<void> APIClient::figureProgress(std::string id, double progress) {
  transport::Call call;
  call.method = "PUT";
  call.path = masterPath(id) + "/figure-v2/progress";
  call.json = Json{{"progress", progress}, {"by", "mac"}, {"quality", "full"}};
  call.timeout = 10;
  return quietly(connection(), std::move(call));
}

// Also runs through quietly: an APIError from the request is dropped and the caller learns nothing
// of it.
async::Task<void> APIClient::dropFailedInputs(std::string id) {
  transport::Call call;
  call.method = "DELETE";
  call.path = masterPath(id) + "/figure-v2/inputs?by=mac&failed=1";
  call.timeout = 10;
  return quietly(connection(), std::move(call));
}

async::Task<void> APIClient::uploadFigure(std::string id, BuiltModel built, std::int64_t seconds) {
  return uploadFigureOn(connection(), std::move(id), std::move(built), seconds);
}

}  // namespace server
