#pragma once

// The photo loader of the 3D worker: a job's photo addresses fetched with the server client.

#include <cstddef>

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

}  // namespace models3d::PhotogrammetryCore
