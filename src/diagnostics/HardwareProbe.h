#pragma once

#include <filesystem>

#include "async/Task.h"
#include "core/HardwareSnapshot.h"

namespace diagnostics {

// Collects a new hardware snapshot from the kernel's device tree (Thunderbolt devices, USB
// docks and DisplayLink adapters, graphics devices, the machine's model and processor) on a
// worker thread. Never throws: what cannot be read stays empty. `root` replaces "/" for every
// path read (tests point it at a fixture tree).
async::Task<core::HardwareSnapshot> takeHardwareSnapshot(std::filesystem::path root = "/");

// The same reading, synchronously; for the worker and for tests.
core::HardwareSnapshot readHardwareSnapshot(const std::filesystem::path& root);

}  // namespace diagnostics
