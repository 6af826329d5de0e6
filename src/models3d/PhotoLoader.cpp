#include "models3d/PhotoLoader.h"

#include <exception>
#include <optional>
#include <string>

#include "async/CancelToken.h"
#include "server/APIClient.h"

namespace models3d::PhotogrammetryCore {
namespace {

static_assert(kMaxPhotoBytes == server::APIClient::kMaxReply);

async::Task<std::optional<std::string>> loadPhoto(server::APIClient* api, std::string url) {
  try {
    auto fetching = api->fetch(std::move(url), 60);
    auto reply = co_await std::move(fetching);
    co_return std::move(reply.body);
  } catch (const async::Cancelled&) {
    throw;
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

}  // namespace

PhotoLoader photoLoader(server::APIClient& api) {
  return [api = &api](std::string url) { return loadPhoto(api, std::move(url)); };
}

}  // namespace models3d::PhotogrammetryCore
