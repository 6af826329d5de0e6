// The hardware snapshot read from fixtures of the kernel's device tree, /proc and the package
// database.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diagnostics/HardwareProbe.h"
#include "displays/EdidFixture.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using core::HardwareSnapshot;
using testsupport::writeFile;

// A fixture root with an (empty) device tree; the cases add what they need.
struct Tree {
  fs::path root;
  fs::path sys() const { return root / "sys"; }
  // Every attribute is written with a trailing newline, as sysfs delivers it. The expected names
  // have none, so the cases also check that the reader trims.
  void usb(const std::string& port, const std::string& vendor, const std::string& product,
           const std::optional<std::string>& maker = std::nullopt) const {
    auto d = sys() / "bus/usb/devices" / port;
    writeFile(d / "idVendor", vendor + "\n");
    // An empty product or an absent maker writes no file at all, so such cases test a missing
    // attribute, not an empty one.
    if (!product.empty()) writeFile(d / "product", product + "\n");
    if (maker) writeFile(d / "manufacturer", *maker + "\n");
  }
  void thunderbolt(const std::string& id, const std::string& name,
                   const std::string& vendor) const {
    auto d = sys() / "bus/thunderbolt/devices" / id;
    writeFile(d / "device_name", name + "\n");
    writeFile(d / "vendor_name", vendor + "\n");
  }
  void pci(const std::string& address, const std::string& cls, const std::string& vendor,
           const std::string& device, const std::string& driver) const {
    auto d = sys() / "bus/pci/devices" / address;
    writeFile(d / "class", cls + "\n");
    writeFile(d / "vendor", vendor + "\n");
    writeFile(d / "device", device + "\n");
    // Two cards may share a driver: create_directories accepts a directory that already exists.
    // The link comes after the writes above because its parent directory must exist by then.
    fs::create_directories(root / "drivers" / driver);
    fs::create_symlink(root / "drivers" / driver, d / "driver");
  }
  void connector(const std::string& name, const std::vector<std::uint8_t>& edid) const {
    auto d = sys() / "class/drm" / name;
    writeFile(d / "status", "connected\n");
    // Building the string from iterators keeps the zero bytes of the EDID; going through a C
    // string would stop at the first one.
    writeFile(d / "edid", std::string(edid.begin(), edid.end()));
  }
  void process(int pid, const std::string& comm) const {
    writeFile(root / "proc" / std::to_string(pid) / "comm", comm + "\n");
  }
};

// One fixture and the whole snapshot it must give. Fields left out of the expected initializer
// keep their defaults, so each case also asserts that nothing else was found.
struct Case {
  const char* name;
  std::function<void(const Tree&)> build;
  HardwareSnapshot expected;
};

TEST(HardwareProbe, ReadsEachPartOfTheSnapshot) {
  const std::vector<Case> cases = {
      {"a dock on both USB buses is listed once; a hub is no dock",
       [](const Tree& t) {
         t.usb("1-2", "0bda", "Dell Dock WD19", "Dell");  // USB 2 side of the dock
         t.usb("2-2", "0bda", "Dell Dock WD19", "Dell");  // USB 3 side
         // Left out because nothing in its product name says dock.
         t.usb("1-3", "2109", "USB2.0 Hub", "VIA Labs, Inc.");
         t.usb("usb1", "1d6b", "xHCI Host Controller", "Linux 6.1.0 xhci-hcd");
         // The maker already contains the product name, so it stands alone. The check does not run
         // the other way: "Dell" with "Dell Dock WD19" gives "Dell Dell Dock WD19".
         t.usb("1-4", "17ef", "ThinkPad Dock", "Lenovo ThinkPad Dock");  // vendor contains it
         // The word is matched regardless of case, and without a maker the product name stands
         // alone.
         t.usb("1-5", "05e3", "Hybrid DOCK");                            // no vendor name
         // An interface directory sits beside the devices but has no vendor or product file; it
         // must add no entry.
         writeFile(t.sys() / "bus/usb/devices/1-2:1.0/bInterfaceClass", "09\n");
       },
       {.usbDocks = {"Dell Dell Dock WD19", "Lenovo ThinkPad Dock", "Hybrid DOCK"}}},
      {"DisplayLink by vendor number, nameless as DisplayLink, never also a dock",
       [](const Tree& t) {
         // The vendor number is matched in either case. The two ports give one entry, and "Dock"
         // in the product name must not put it into usbDocks.
         t.usb("1-6", "17E9", "USB3.0 Dual Video Dock", "DisplayLink");
         t.usb("2-6", "17e9", "USB3.0 Dual Video Dock", "DisplayLink");
         t.usb("1-7", "17e9", "");
       },
       {.displayLinkDevices = {"USB3.0 Dual Video Dock", "DisplayLink"}}},
      {"Thunderbolt devices with their vendor unless the name holds it; no buses or hosts",
       [](const Tree& t) {
         writeFile(t.sys() / "bus/thunderbolt/devices/domain0/uevent", "");
         // This entry and the "0-1:1.1" one below have both name files, so having names is not
         // enough to be listed.
         t.thunderbolt("0-0", "Host Router", "Intel");
         t.thunderbolt("0-1", "TS4 Dock", "CalDigit, Inc.");
         // The vendor is found inside the name regardless of case, so it is not put in front a
         // second time.
         t.thunderbolt("0-3", "OWC Thunderbolt Hub", "owc");
         t.thunderbolt("0-1:1.1", "Port", "CalDigit, Inc.");
       },
       {.thunderboltDevices = {"CalDigit, Inc. TS4 Dock", "OWC Thunderbolt Hub"}}},
      {"twin graphics devices are both named; an unknown one by its driver; no network card",
       [](const Tree& t) {
         // Vendor lines start at the margin, their devices are indented by a tab, and the ids lack
         // the 0x that the device files carry. 8086 is missing on purpose, so that card falls back
         // to its driver name.
         writeFile(t.root / "usr/share/misc/pci.ids",
                   "# fixture\n1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
                   "\t73ff  Navi 23 [Radeon RX 6600]\n");
         // Unlike docks, equal names are kept here, since two addresses are two cards. The
         // expected order follows the address, not creation: 00:02.0 comes first although it is
         // written last.
         t.pci("0000:03:00.0", "0x030000", "0x1002", "0x73ff", "amdgpu");
         t.pci("0000:04:00.0", "0x030000", "0x1002", "0x73ff", "amdgpu");
         t.pci("0000:00:02.0", "0x030000", "0x8086", "0x46a6", "i915");
         t.pci("0000:00:1f.6", "0x020000", "0x8086", "0x15fc", "e1000e");
       },
       {.gpuNames = {"i915", "Advanced Micro Devices, Inc. [AMD/ATI] Navi 23 [Radeon RX 6600]",
                     "Advanced Micro Devices, Inc. [AMD/ATI] Navi 23 [Radeon RX 6600]"}}},
      {"display connections by EDID ids; a cut EDID adds none",
       [](const Tree& t) {
         // The maker id packs three letters into five bits each: D=4, E=5, L=12 gives 4*1024 +
         // 5*32 + 12 = 0x10ac. Both ids are printed in hex without leading zeros, so 0x0a1b below
         // becomes a1b.
         t.connector("card0-HDMI-A-1", testsupport::edidBlock("DEL", 0xa0c4, 7, "DELL U2720Q"));
         t.connector("card0-eDP-1", testsupport::edidBlock("BOE", 0x0a1b, 0, ""));
         auto cut = testsupport::edidBlock("GSM", 0x5b7f, 1, "LG");
         // An EDID base block has 128 bytes. The ids near its start survive the cut, so the length
         // has to rule it out.
         cut.resize(100);
         t.connector("card0-DP-2", cut);
       },
       {.displayConnections = {{"10ac-a0c4", "HDMI"}, {"9e5-a1b", "Integriert"}}}},
      {"the DisplayLink agent: packaged, running",
       [](const Tree& t) {
         // Another package with its own version comes first, so the version must be taken from the
         // right paragraph.
         writeFile(t.root / "var/lib/dpkg/status",
                   "Package: evdi-dkms\nStatus: install ok installed\nVersion: 1.14.1\n\n"
                   "Package: displaylink-driver\nStatus: install ok installed\n"
                   "Priority: optional\nVersion: 5.8.0-63.33\nDescription: driver\n x\n");
         t.process(1, "systemd");
         // The kernel keeps only 15 characters of a process name in comm, so DisplayLinkManager
         // appears shortened.
         t.process(812, "DisplayLinkMana");
       },
       {.displayLinkVersion = "5.8.0-63.33", .displayLinkRunning = true}},
      {"the DisplayLink agent: removed package, program installed by hand, not running",
       [](const Tree& t) {
         // A removed package keeps its paragraph and version while its configuration remains.
         // 5.6.1 must not be reported; the program file alone gives "?".
         writeFile(t.root / "var/lib/dpkg/status",
                   "Package: displaylink-driver\nStatus: deinstall ok config-files\n"
                   "Version: 5.6.1\n");
         writeFile(t.root / "opt/displaylink/DisplayLinkManager", "");
         t.process(1, "systemd");
       },
       {.displayLinkVersion = "?"}},
      {"the machine: product name and processor, within the read bound",
       [](const Tree& t) {
         writeFile(t.sys() / "class/dmi/id/product_name", "NUC12WSKi7\n");
         // The model name stands at the front and the padding runs past twice the bound, so a file
         // that is too long must still yield what its first part holds.
         std::string cpuinfo = "processor\t: 0\nmodel name\t: 12th Gen Intel(R) Core(TM) i7\n";
         while (cpuinfo.size() < 2 * diagnostics::kMaxProbeFile) cpuinfo += "flags\t\t: fpu vme\n";
         writeFile(t.root / "proc/cpuinfo", cpuinfo);
         // An attribute beyond the bound is no name.
         t.usb("1-8", "0bda", std::string(diagnostics::kMaxProbeFile, 'x') + " Dock");
       },
       {.macModel = "NUC12WSKi7", .chip = "12th Gen Intel(R) Core(TM) i7"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    Tree tree{dir.path()};
    // Without sys/bus there would be no snapshot at all, so even cases that add no bus device need
    // it.
    fs::create_directories(tree.sys() / "bus");
    c.build(tree);
    auto snapshot = diagnostics::readHardwareSnapshot(dir.path());
    // A failed ASSERT leaves the whole test, which keeps the dereference below valid but also
    // skips the remaining cases.
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(*snapshot, c.expected);
  }
}

TEST(HardwareProbe, WithoutADeviceTreeThereIsNoSnapshot) {
  testsupport::TempDir empty;
  EXPECT_FALSE(testsupport::runTask(diagnostics::takeHardwareSnapshot(empty.path())));
  // An empty device tree is a snapshot with nothing in it.
  std::filesystem::create_directories(empty.path() / "sys/bus");
  EXPECT_EQ(testsupport::runTask(diagnostics::takeHardwareSnapshot(empty.path())),
            HardwareSnapshot{});
}

TEST(HardwareProbe, ReadsThisMachine) {
  // The real device tree, package database and processes: whatever they hold, a snapshot.
  std::error_code error;
  // The overload with an error code reports a failure as false instead of throwing.
  if (!std::filesystem::is_directory("/sys/bus", error)) GTEST_SKIP() << "no device tree";
  auto snapshot = diagnostics::readHardwareSnapshot("/");
  ASSERT_TRUE(snapshot);
  for (const auto& name : snapshot->gpuNames) EXPECT_FALSE(name.empty());
}

TEST(HardwareProbe, ConnectionLabels) {
  // Internal panels have to be recognised first: "eDP" also contains "DP", and "internal hdmi"
  // contains "hdmi", yet both are "Integriert".
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"HDMI", "HDMI"},       {"DisplayPort", "DisplayPort"},   {"DISPLAYPORT", "DisplayPort"},
      {"DP", "DisplayPort"},  {"spdisplays_dp", "DisplayPort"}, {"eDP", "Integriert"},
      {"LVDS", "Integriert"}, {"internal hdmi", "Integriert"},  {"DVI", "DVI"},
      {"VGA", "VGA"},         {"Thunderbolt", "Thunderbolt"},   {"DisplayLink", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [type, label] : cases) {
    EXPECT_EQ(diagnostics::connectionLabel(type), label) << type;
  }
}

TEST(HardwareProbe, TheDisplayLinkAgentComesFromTheSnapshot) {
  EXPECT_EQ(diagnostics::displayLinkAgent(std::nullopt), diagnostics::DisplayLinkAgent{});
  HardwareSnapshot s;
  s.displayLinkVersion = "?";
  s.displayLinkRunning = true;
  // An installed and running agent does not imply an adapter; that flag stays false until the
  // device list has an entry.
  EXPECT_EQ(diagnostics::displayLinkAgent(s), (diagnostics::DisplayLinkAgent{false, "?", true}));
  s.displayLinkDevices = {"DisplayLink"};
  EXPECT_TRUE(diagnostics::displayLinkAgent(s).adapters);
}

}  // namespace
