#include "platform/x11/DrmConnectors.h"

#include <algorithm>
#include <regex>
#include <system_error>

#include "platform/ReadFile.h"
#include "platform/x11/Edid.h"

namespace platform::x11 {

namespace fs = std::filesystem;

namespace {

// The first line of a sysfs file; empty when it is missing or its driver fails the read.
std::string readText(const fs::path& file) {
  auto read = platform::readFile(file);
  return read.bytes.substr(0, read.bytes.find('\n'));
}

std::vector<std::uint8_t> readBytes(const fs::path& file) {
  auto read = platform::readFile(file);
  return {read.bytes.begin(), read.bytes.end()};
}

// The kernel driver of a card ("i915", "amdgpu", "evdi"), empty when unknown.
std::string cardDriver(const fs::path& card) {
  std::error_code ec;
  auto target = fs::read_symlink(card / "device" / "driver", ec);
  return ec ? std::string() : target.filename().string();
}

// The product name of the USB device a card hangs on (evdi binds its card to the dock's USB
// device): the first folder above the card's device that has a USB vendor id.
std::string usbProductOf(const fs::path& card) {
  std::error_code ec;
  fs::path device = fs::canonical(card / "device", ec);
  if (ec) return "";
  for (; !device.empty() && device != device.root_path(); device = device.parent_path()) {
    if (fs::exists(device / "idVendor", ec)) return readText(device / "product");
  }
  return "";
}

std::string downstreamOf(const std::string& type, const fs::path& connector,
                         const std::string& driver) {
  if (driver == "evdi") return "DisplayLink";
  if (type == "HDMI-A" || type == "HDMI-B") return "HDMI";
  if (type == "DP") {
    // Only a DisplayPort connector routed through a Type-C port links to that port (kernels from
    // 6.5 on with a Type-C port driver). Without the link a USB-C port cannot be told from a
    // plain DisplayPort socket, so the label stays "DisplayPort".
    std::error_code ec;
    return fs::exists(connector / "typec_connector", ec) ? "DP" : "DisplayPort";
  }
  if (type.rfind("DVI", 0) == 0) return "DVI";
  if (type == "Unknown") return "";
  return type;
}

}  // namespace

std::vector<DrmConnector> readDrmConnectors(const fs::path& root) {
  // Connector folders are named "card<N>-<type>-<index>", e.g. "card1-HDMI-A-2".
  static const std::regex pattern(R"((card\d+)-(.+)-\d+)");
  std::vector<DrmConnector> out;
  std::error_code ec;
  for (auto it = fs::directory_iterator(root, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    std::smatch m;
    if (!std::regex_match(name, m, pattern)) continue;
    if (readText(it->path() / "status") != "connected") continue;
    DrmConnector c;
    c.name = name;
    if (auto id = parseEdid(readBytes(it->path() / "edid"))) {
      c.vendor = id->vendor;
      c.product = id->product;
      c.serial = id->serial;
    }
    const fs::path card = root / m[1].str();
    const std::string driver = cardDriver(card);
    c.downstream = downstreamOf(m[2].str(), it->path(), driver);
    if (driver == "evdi") c.adapter = usbProductOf(card);
    out.push_back(std::move(c));
  }
  std::sort(out.begin(), out.end(),
            [](const DrmConnector& a, const DrmConnector& b) { return a.name < b.name; });
  return out;
}

}  // namespace platform::x11
