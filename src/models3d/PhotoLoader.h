#pragma once

// The photo loader of the 3D worker: a job's photo addresses fetched with the server client.

#include <cstddef>
#include <cstdint>

#include "models3d/PhotogrammetryRun.h"

namespace server {
class APIClient;
}

namespace models3d::PhotogrammetryCore {

// Larger photo bodies are refused while they arrive (the client's limit for bodies in memory).
inline constexpr std::size_t kMaxPhotoBytes = 64 * 1024 * 1024;

// Loads http(s) addresses (relative ones against the server base) through `api`, which must
// outlive every load; the token goes only to the server's own origin. Any failure gives
// nothing; cancellation is passed on.
PhotoLoader photoLoader(server::APIClient& api);

// `load` under a budget for all the photos it gives out together: a photo that would take the
// sum past `budget` bytes gives no data (and does not count). For one job's run.
PhotoLoader withByteBudget(PhotoLoader load, std::uint64_t budget);

}  // namespace models3d::PhotogrammetryCore
