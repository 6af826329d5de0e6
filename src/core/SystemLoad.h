#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>

#include "core/LoadSample.h"

namespace core {

// Takes load samples from /proc and /sys. The processor figure covers the time since this
// sampler's previous call, so every user owns its own sampler. Never fails: each figure falls
// back on its own. Main thread; a sample costs a handful of small file reads.
class SystemLoad {
 public:
  // `root` replaces "/" for every path read (tests point it at a fixture tree).
  explicit SystemLoad(std::filesystem::path root = "/");

  LoadSample sample();

 private:
  std::filesystem::path root_;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> lastTicks_;  // (busy, total)
};

}  // namespace core
