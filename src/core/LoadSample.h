#pragma once

#include <optional>

namespace core {

// How hot the machine runs, from cool to about to shut down.
enum class ThermalState { nominal, fair, serious, critical };

// One picture of the machine's load. Figures that cannot be read take the fallback given.
struct LoadSample {
  std::optional<double> cpuPercent;  // busy share since the sampler's previous call, 0...100
  std::optional<double> gpuPercent;  // highest busy share over all graphics devices
  double memoryUsedGB = 0;           // in 2^30 bytes; 0 when unreadable
  double memoryTotalGB = 0;          // in 2^30 bytes; 0 when unreadable
  int memoryPressure = 1;            // 1 normal, 2 warning, 4 critical; 1 when unreadable
  double appMemoryMB = 0;            // this process's own memory in 2^20 bytes; 0 when unreadable
  ThermalState thermal = ThermalState::nominal;
  bool onBattery = false;
  int cores = 1;                         // online processors
  std::optional<int> memoryFreePercent;  // share of memory still available
  bool operator==(const LoadSample&) const = default;
};

}  // namespace core
