#include "diagnostics/HardwareProbe.h"

#include <algorithm>
#include <string_view>
#include <system_error>

#include "async/Background.h"
#include "platform/ReadFile.h"

namespace diagnostics {
namespace {

namespace fs = std::filesystem;

// The USB vendor number of DisplayLink.
constexpr std::string_view kDisplayLinkVendor = "17e9";

std::string trimmed(std::string text) {
  auto isBlank = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && isBlank(static_cast<unsigned char>(text.back()))) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && isBlank(static_cast<unsigned char>(text[start]))) ++start;
  return text.substr(start);
}

std::string line(const fs::path& file) {
  auto contents = platform::readFile(file);
  if (!contents) return "";
  auto text = contents.bytes.substr(0, contents.bytes.find('\n'));
  return trimmed(std::move(text));
}

std::vector<fs::path> entries(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

void addUnique(std::vector<std::string>& list, std::string name) {
  if (name.empty() || std::find(list.begin(), list.end(), name) != list.end()) return;
  list.push_back(std::move(name));
}

std::string usbName(const fs::path& device) {
  auto product = line(device / "product");
  auto maker = line(device / "manufacturer");
  if (product.empty()) return maker;
  if (maker.empty() || product.rfind(maker, 0) == 0) return product;
  return maker + " " + product;
}

std::string cpuModel(const fs::path& root) {
  auto contents = platform::readFile(root / "proc/cpuinfo");
  if (!contents) return "";
  std::string_view text = contents.bytes;
  for (std::string_view key : {"model name", "Hardware", "Model"}) {
    for (std::size_t at = 0; at < text.size();) {
      auto end = text.find('\n', at);
      if (end == std::string_view::npos) end = text.size();
      auto row = text.substr(at, end - at);
      at = end + 1;
      if (row.rfind(key, 0) != 0) continue;
      auto colon = row.find(':');
      if (colon == std::string_view::npos) continue;
      return trimmed(std::string(row.substr(colon + 1)));
    }
  }
  return "";
}

}  // namespace

core::HardwareSnapshot readHardwareSnapshot(const fs::path& root) {
  core::HardwareSnapshot s;
  for (const auto& device : entries(root / "sys/bus/thunderbolt/devices")) {
    // Domains ("domain0") and the host's own router ("0-0") are no attached devices.
    auto name = device.filename().string();
    if (name.rfind("domain", 0) == 0 || name.find(':') != std::string::npos) continue;
    if (name.size() >= 2 && name.compare(name.size() - 2, 2, "-0") == 0) continue;
    auto deviceName = line(device / "device_name");
    auto vendorName = line(device / "vendor_name");
    addUnique(s.thunderboltDevices, vendorName.empty() || deviceName.rfind(vendorName, 0) == 0
                                        ? deviceName
                                        : vendorName + " " + deviceName);
  }
  for (const auto& device : entries(root / "sys/bus/usb/devices")) {
    auto vendor = line(device / "idVendor");
    if (vendor.empty()) continue;  // interfaces, not devices
    auto deviceClass = line(device / "bDeviceClass");
    if (vendor == kDisplayLinkVendor) {
      addUnique(s.displayLinkDevices, usbName(device));
    } else if (deviceClass == "09" && !line(device / "product").empty() &&
               line(device / "maxchild") != "0" &&
               device.filename().string().find('-') != std::string::npos) {
      // A hub behind a port (not a root hub) with a product name: a dock or a hub.
      addUnique(s.usbDocks, usbName(device));
    }
  }
  for (const auto& card : entries(root / "sys/class/drm")) {
    auto name = card.filename().string();
    if (name.rfind("card", 0) != 0 || name.find('-') != std::string::npos) continue;
    std::error_code error;
    auto driver = fs::read_symlink(card / "device/driver", error);
    if (!error) addUnique(s.gpuNames, driver.filename().string());
  }
  s.macModel = line(root / "sys/class/dmi/id/product_name");
  s.chip = cpuModel(root);
  return s;
}

async::Task<core::HardwareSnapshot> takeHardwareSnapshot(fs::path root) {
  auto read = [root = std::move(root)] { return readHardwareSnapshot(root); };
  co_return co_await async::background(std::move(read));
}

}  // namespace diagnostics
