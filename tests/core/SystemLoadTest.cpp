/*
 * Gives the load sampler small proc and sys trees in a temporary folder and checks the figures it
 * derives from them. Root writes the files and hands out samplers that take the folder for the
 * root of the file system; what a test leaves out must show up as a fallback value. The processor
 * share compares two readings by the same sampler, so its test keeps one across all steps, while
 * tests of single figures can use a new one per reading. The last test reads the real machine and
 * therefore checks only lower bounds.
 */
#include <gtest/gtest.h>

#include "core/SystemLoad.h"
#include "support/TempDir.h"

namespace {

using core::LoadSample;
using core::SystemLoad;
using core::ThermalState;
using testsupport::TempDir;
using testsupport::writeFile;
namespace fs = std::filesystem;

// A fixture tree standing in for "/": each test writes only the files it is about.
struct Root {
  TempDir dir;
  void put(const std::string& path, const std::string& text) { writeFile(dir / path, text); }
  // The sampler works on this object's folder, so the Root has to outlive it.
  SystemLoad sampler() { return SystemLoad(dir.path()); }
};

TEST(SystemLoad, ProcessorShareSinceThePreviousCall) {
  Root root;
  auto load = root.sampler();
  // The columns are running totals, so one reading gives no share; it only sets the starting point
  // for the next.
  root.put("proc/stat", "cpu  100 0 100 800 0 0 0 0 0 0\ncpu0 1 2 3 4\n");
  EXPECT_EQ(load.sample().cpuPercent, std::nullopt);  // first call

  // busy +200 (user, nice, system); idle +150 and waiting for I/O +50 count as idle; the
  // interrupt columns count as neither
  root.put("proc/stat", "cpu  250 50 100 950 50 7 7 7 0 0\n");
  // 200 busy of 200 + 200 ticks is 50 %. Counting the three interrupt columns as busy would give
  // 221 of 421, about 52.5 %.
  EXPECT_DOUBLE_EQ(load.sample().cpuPercent.value_or(-1), 50.0);
  // The file is unchanged, so the difference is zero ticks and there is nothing to divide by.
  EXPECT_EQ(load.sample().cpuPercent, std::nullopt);  // no tick passed in between

  // A failed read keeps the previous ticks, so the next good read spans both intervals.
  root.put("proc/stat", "garbage\n");
  EXPECT_EQ(load.sample().cpuPercent, std::nullopt);
  root.put("proc/stat", "cpu  350 50 100 1050 50\n");
  // Measured from the last good reading: user +100 and idle +100 give 50 %. The line has just five
  // columns, so the later ones are not required.
  EXPECT_DOUBLE_EQ(load.sample().cpuPercent.value_or(-1), 50.0);
}

TEST(SystemLoad, MemoryFiguresFromMeminfo) {
  Root root;
  root.put("proc/meminfo",
           "MemTotal:       16777216 kB\nMemFree:         1000 kB\nMemAvailable:    4194304 kB\n");
  // 16777216 kB / 1048576 = 16 GB. Used memory is the total less MemAvailable, 16 - 4 = 12, and 4
  // of 16 is 25 %. Going by MemFree, the machine would look almost full.
  auto s = root.sampler().sample();
  EXPECT_DOUBLE_EQ(s.memoryTotalGB, 16.0);
  EXPECT_DOUBLE_EQ(s.memoryUsedGB, 12.0);
  EXPECT_EQ(s.memoryFreePercent, 25);

  Root empty;
  auto fallback = empty.sampler().sample();
  EXPECT_EQ(fallback.memoryTotalGB, 0);
  EXPECT_EQ(fallback.memoryUsedGB, 0);
  // Without a total there is no share to work out, so it is absent rather than 0, which would read
  // as "no memory left".
  EXPECT_EQ(fallback.memoryFreePercent, std::nullopt);
}

TEST(SystemLoad, MemoryPressureLevels) {
  struct Case {
    const char* text;  // nullptr: no file
    int level;
  };
  // Only the avg10 figures count: the 50.00 under avg60 stays at level 1. Level 2 starts at 10 for
  // "some" or 1 for "full", level 4 at 40 or 5, and either figure is enough. With some 12 and full
  // 5 the higher level wins.
  const Case cases[] = {
      {nullptr, 1},
      {"unlesbar", 1},
      {"some avg10=0.00 avg60=0.00 avg300=0.00 total=0\nfull avg10=0.00 avg60=0.00 avg300=0.00 "
       "total=0\n",
       1},
      {"some avg10=9.99 avg60=50.00 avg300=0.00 total=1\nfull avg10=0.99 avg60=0 avg300=0 "
       "total=1\n",
       1},
      {"some avg10=10.00 avg60=0 avg300=0 total=1\nfull avg10=0.00 avg60=0 avg300=0 total=1\n", 2},
      {"some avg10=3.00 avg60=0 avg300=0 total=1\nfull avg10=1.00 avg60=0 avg300=0 total=1\n", 2},
      {"some avg10=40.00 avg60=0 avg300=0 total=1\nfull avg10=0.00 avg60=0 avg300=0 total=1\n", 4},
      {"some avg10=12.00 avg60=0 avg300=0 total=1\nfull avg10=5.00 avg60=0 avg300=0 total=1\n", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "keine Datei");
    Root root;
    if (c.text) root.put("proc/pressure/memory", c.text);
    EXPECT_EQ(root.sampler().sample().memoryPressure, c.level);
  }
}

TEST(SystemLoad, HighestGraphicsLoadOverAllCards) {
  Root root;
  // No card gives no figure, which is different from a card reporting 0.
  EXPECT_EQ(root.sampler().sample().gpuPercent, std::nullopt);
  root.put("sys/class/drm/card0/device/gpu_busy_percent", "20\n");
  root.put("sys/class/drm/card1/device/gpu_busy_percent", "70\n");
  root.put("sys/class/drm/card1-HDMI-A-1/device/gpu_busy_percent", "99\n");  // a connector
  root.put("sys/class/drm/card2/device/vendor", "0x8086\n");                 // no load figure
  // The larger of 20 and 70. The connector's 99 would win if every folder starting with "card"
  // were read.
  EXPECT_EQ(root.sampler().sample().gpuPercent, 70.0);

  Root negative;
  negative.put("sys/class/drm/card0/device/gpu_busy_percent", "-5\n");
  // A negative reading is raised to 0 rather than dropped.
  EXPECT_EQ(negative.sampler().sample().gpuPercent, 0.0);
}

TEST(SystemLoad, ThermalStateFromTheTripPointsPassed) {
  struct Trip {
    const char* type;
    int temp;
  };
  struct Case {
    int temp;
    std::vector<Trip> trips;
    ThermalState state;
  };
  // Temperatures are in thousandths of a degree, as the kernel writes them: 50000 is 50 °C.
  const std::vector<Trip> laptop = {
      {"active", 50000}, {"passive", 80000}, {"hot", 95000}, {"critical", 105000}};
  // The most severe trip point reached decides, and reaching it exactly is enough: 50000 is
  // already fair. Passive gives serious, hot and critical both give critical. A trip point at 0 is
  // skipped; otherwise 45000 would count as past the passive one.
  const Case cases[] = {
      {45000, laptop, ThermalState::nominal},           {50000, laptop, ThermalState::fair},
      {85000, laptop, ThermalState::serious},           {95000, laptop, ThermalState::critical},
      {110000, laptop, ThermalState::critical},         {45000, {}, ThermalState::nominal},
      {45000, {{"passive", 0}}, ThermalState::nominal},  // an unset trip point
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.temp);
    Root root;
    root.put("sys/class/thermal/thermal_zone0/temp", std::to_string(c.temp) + "\n");
    for (std::size_t i = 0; i < c.trips.size(); ++i) {
      auto trip = "sys/class/thermal/thermal_zone0/trip_point_" + std::to_string(i);
      root.put(trip + "_type", std::string(c.trips[i].type) + "\n");
      root.put(trip + "_temp", std::to_string(c.trips[i].temp) + "\n");
    }
    // A cool second zone never lowers the state.
    root.put("sys/class/thermal/thermal_zone1/temp", "20000\n");
    root.put("sys/class/thermal/thermal_zone1/trip_point_0_type", "critical\n");
    root.put("sys/class/thermal/thermal_zone1/trip_point_0_temp", "100000\n");
    EXPECT_EQ(root.sampler().sample().thermal, c.state);
  }
}

TEST(SystemLoad, OnBatteryOnlyWhenTheSystemBatteryDischargesWithoutExternalPower) {
  // One folder below power_supply. A null field means that file is not written, as real drivers
  // also leave out what does not apply.
  struct Supply {
    const char* name;
    const char* type;
    const char* status;  // batteries
    const char* online;  // mains and USB
    const char* scope;
  };
  struct Case {
    const char* what;
    std::vector<Supply> supplies;
    bool onBattery;
  };
  // A discharging battery is not enough: a USB supply that is online also counts as external
  // power. The scope "Device" marks the battery of a peripheral, which says nothing about the
  // computer's own supply.
  const Case cases[] = {
      {"Rechner ohne Akku", {}, false},
      {"Akku entlädt", {{"BAT0", "Battery", "Discharging", nullptr, nullptr}}, true},
      {"Netzteil angeschlossen",
       {{"AC", "Mains", nullptr, "1", nullptr}, {"BAT0", "Battery", "Charging", nullptr, nullptr}},
       false},
      {"Netzteil ab",
       {{"AC", "Mains", nullptr, "0", nullptr},
        {"BAT0", "Battery", "Discharging", nullptr, nullptr}},
       true},
      {"Strom über USB-C",
       {{"ucsi", "USB", nullptr, "1", nullptr},
        {"BAT0", "Battery", "Discharging", nullptr, nullptr}},
       false},
      {"nur der Akku einer Maus",
       {{"AC", "Mains", nullptr, "1", nullptr},
        {"hidpp_battery_0", "Battery", "Discharging", nullptr, "Device"}},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Root root;
    for (const auto& s : c.supplies) {
      auto folder = std::string("sys/class/power_supply/") + s.name + "/";
      root.put(folder + "type", std::string(s.type) + "\n");
      if (s.status) root.put(folder + "status", std::string(s.status) + "\n");
      if (s.online) root.put(folder + "online", std::string(s.online) + "\n");
      if (s.scope) root.put(folder + "scope", std::string(s.scope) + "\n");
    }
    EXPECT_EQ(root.sampler().sample().onBattery, c.onBattery);
  }
}

TEST(SystemLoad, OnlineProcessorsAndOwnMemory) {
  Root root;
  root.put("sys/devices/system/cpu/online", "0-3,6,8-9\n");
  root.put("proc/self/status",
           "Name:\tvistaro\nVmRSS:\t  99999 kB\nRssAnon:\t    2048 kB\nRssFile:\t   50000 "
           "kB\nRssShmem:\t    1024 kB\nVmSwap:\t    1024 kB\n");
  auto s = root.sampler().sample();
  // 0-3 is four, 6 is one and 8-9 is two: seven processors.
  EXPECT_EQ(s.cores, 7);
  // RssAnon 2048 + RssShmem 1024 + VmSwap 1024 = 4096 kB, or 4 MB. VmRSS and RssFile are left out,
  // so mapped files do not count as the program's own memory.
  EXPECT_DOUBLE_EQ(s.appMemoryMB, 4.0);
}

TEST(SystemLoad, EmptyTreeGivesTheFallbacks) {
  Root root;
  auto s = root.sampler().sample();
  EXPECT_EQ(s.cpuPercent, std::nullopt);
  EXPECT_EQ(s.gpuPercent, std::nullopt);
  EXPECT_EQ(s.memoryPressure, 1);
  EXPECT_EQ(s.appMemoryMB, 0);
  EXPECT_EQ(s.thermal, ThermalState::nominal);
  EXPECT_FALSE(s.onBattery);
  // The fallback for the processor count is not fixed here, but it must never be 0.
  EXPECT_GE(s.cores, 1);
}

TEST(SystemLoad, FilesThatFailToReadGiveTheFallbacks) {
  // A folder where a file should be opens but fails every read (EISDIR), as a sysfs file of a
  // driver that is down fails with EIO.
  Root root;
  for (auto path :
       {"proc/stat", "proc/meminfo", "proc/pressure/memory", "proc/self/status",
        "sys/class/drm/card0/device/gpu_busy_percent", "sys/class/thermal/thermal_zone0/temp",
        "sys/class/power_supply/BAT0/type", "sys/devices/system/cpu/online"}) {
    fs::create_directories(root.dir / path);
  }
  auto load = root.sampler();
  // The first call never has a processor share. Sampling twice makes sure the missing value below
  // comes from the failed reads.
  load.sample();
  auto s = load.sample();
  EXPECT_EQ(s.cpuPercent, std::nullopt);
  EXPECT_EQ(s.gpuPercent, std::nullopt);
  EXPECT_EQ(s.memoryTotalGB, 0);
  EXPECT_EQ(s.memoryPressure, 1);
  EXPECT_EQ(s.appMemoryMB, 0);
  EXPECT_EQ(s.thermal, ThermalState::nominal);
  EXPECT_FALSE(s.onBattery);
  EXPECT_GE(s.cores, 1);
}

TEST(SystemLoad, ReadsThisMachine) {
  SystemLoad load;
  load.sample();
  auto s = load.sample();
  // These figures differ from machine to machine, so only what holds on each is checked.
  EXPECT_GT(s.memoryTotalGB, 0);
  EXPECT_GT(s.appMemoryMB, 0);
  EXPECT_GE(s.cores, 1);
  EXPECT_GE(s.memoryPressure, 1);
}

}  // namespace
