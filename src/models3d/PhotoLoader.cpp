/*
 * Turns a server client into the photo loader a job's run calls, and can wrap a loader so that one
 * job's photos share a byte limit. A load that fails and a photo refused by the limit look the
 * same to the caller: no data.
 */
#include "models3d/PhotoLoader.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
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
    // Cancelled has a handler of its own ahead of the general one, so that a stop is never
    // mistaken for a photo that could not be loaded.
    co_return std::move(reply.body);
  } catch (const async::Cancelled&) {
    throw;
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

async::Task<std::optional<std::string>> loadWithin(PhotoLoader load, std::string url,
                                                   std::shared_ptr<std::uint64_t> used,
                                                   std::uint64_t budget) {
  auto loading = load(std::move(url));
  std::optional<std::string> bytes = co_await std::move(loading);
  if (!bytes) co_return std::nullopt;
  // Taking the smaller of sum and budget keeps the unsigned subtraction from wrapping. With a
  // budget of 100 and 70 used, a photo of 40 is refused and the sum stays 70, so a later one of 30
  // still fits.
  if (bytes->size() > budget - std::min(*used, budget)) co_return std::nullopt;
  *used += bytes->size();
  co_return bytes;
}

}  // namespace

PhotoLoader withByteBudget(PhotoLoader load, std::uint64_t budget) {
  // The counter is shared by copies of the returned loader, so they draw on one budget; a new job
  // needs a new call.
  auto used = std::make_shared<std::uint64_t>(0);
  return [load = std::move(load), used, budget](std::string url) {
    return loadWithin(load, std::move(url), used, budget);
  };
}

PhotoLoader photoLoader(server::APIClient& api) {
  return [api = &api](std::string url) { return loadPhoto(api, std::move(url)); };
}

}  // namespace models3d::PhotogrammetryCore
