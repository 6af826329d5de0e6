// The hardware snapshot read from a fixture of the kernel's device tree.

#include <filesystem>

#include <gtest/gtest.h>

#include "diagnostics/HardwareProbe.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

namespace {

using testsupport::writeFile;

TEST(HardwareProbe, ReadsDocksAdaptersGraphicsAndTheMachine) {
  testsupport::TempDir root;
  auto sys = root.path() / "sys";
  // Thunderbolt: the domain and the host's router are no devices; a dock is.
  writeFile(sys / "bus/thunderbolt/devices/domain0/uevent", "");
  writeFile(sys / "bus/thunderbolt/devices/0-0/device_name", "Host\n");
  writeFile(sys / "bus/thunderbolt/devices/0-1/device_name", "TS4 Dock\n");
  writeFile(sys / "bus/thunderbolt/devices/0-1/vendor_name", "CalDigit\n");
  writeFile(sys / "bus/thunderbolt/devices/0-1:1.1/device_name", "Port\n");
  // USB: a DisplayLink adapter twice (listed once), a hub behind a port, a root hub, a mouse.
  for (const char* port : {"1-2", "1-3"}) {
    writeFile(sys / "bus/usb/devices" / port / "idVendor", "17e9\n");
    writeFile(sys / "bus/usb/devices" / port / "product", "USB3.0 Dual Video Dock\n");
    writeFile(sys / "bus/usb/devices" / port / "manufacturer", "DisplayLink\n");
  }
  writeFile(sys / "bus/usb/devices/2-1/idVendor", "2109\n");
  writeFile(sys / "bus/usb/devices/2-1/bDeviceClass", "09\n");
  writeFile(sys / "bus/usb/devices/2-1/maxchild", "4\n");
  writeFile(sys / "bus/usb/devices/2-1/product", "USB2.0 Hub\n");
  writeFile(sys / "bus/usb/devices/usb2/idVendor", "1d6b\n");
  writeFile(sys / "bus/usb/devices/usb2/bDeviceClass", "09\n");
  writeFile(sys / "bus/usb/devices/usb2/product", "xHCI Host Controller\n");
  writeFile(sys / "bus/usb/devices/1-4/idVendor", "046d\n");
  writeFile(sys / "bus/usb/devices/1-4/bDeviceClass", "00\n");
  writeFile(sys / "bus/usb/devices/1-2:1.0/bInterfaceClass", "ff\n");
  // Graphics: the card's driver; connectors are no cards.
  std::filesystem::create_directories(root.path() / "drivers/i915");
  std::filesystem::create_directories(sys / "class/drm/card0/device");
  std::filesystem::create_symlink(root.path() / "drivers/i915",
                                  sys / "class/drm/card0/device/driver");
  std::filesystem::create_directories(sys / "class/drm/card0-HDMI-A-1");
  writeFile(sys / "class/dmi/id/product_name", "NUC12WSKi7\n");
  writeFile(root.path() / "proc/cpuinfo",
            "processor\t: 0\nmodel name\t: 12th Gen Intel(R) Core(TM) i7-1260P\n");

  auto s = testsupport::runTask(diagnostics::takeHardwareSnapshot(root.path()));
  EXPECT_EQ(s.thunderboltDevices, (std::vector<std::string>{"CalDigit TS4 Dock"}));
  EXPECT_EQ(s.displayLinkDevices, (std::vector<std::string>{"DisplayLink USB3.0 Dual Video Dock"}));
  EXPECT_EQ(s.usbDocks, (std::vector<std::string>{"USB2.0 Hub"}));
  EXPECT_EQ(s.gpuNames, (std::vector<std::string>{"i915"}));
  EXPECT_EQ(s.macModel, "NUC12WSKi7");
  EXPECT_EQ(s.chip, "12th Gen Intel(R) Core(TM) i7-1260P");

  // An empty tree: an empty snapshot, no error.
  testsupport::TempDir empty;
  EXPECT_EQ(diagnostics::readHardwareSnapshot(empty.path()), core::HardwareSnapshot{});
}

}  // namespace
