#include "diagnostics/HardwareProbe.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <system_error>
#include <vector>

extern "C" {
#include <pci/pci.h>
}

#include "async/Background.h"
#include "platform/ReadFile.h"
#include "platform/x11/DrmConnectors.h"

namespace diagnostics {
namespace {

namespace fs = std::filesystem;

// The USB vendor number of DisplayLink, as "0x" and the device's idVendor begin.
constexpr std::string_view kDisplayLinkVendor = "0x17e9";
// The DisplayLink driver's package, its user agent's program, and the agent's process name as
// /proc shows it (cut to 15 characters).
constexpr std::string_view kAgentPackage = "displaylink-driver";
constexpr std::string_view kAgentProgram = "opt/displaylink/DisplayLinkManager";
constexpr std::string_view kAgentProcess = "DisplayLinkMana";
// The package database holds every installed package: it is read as a stream up to this much.
constexpr std::size_t kMaxPackageDatabase = 64 * 1024 * 1024;

std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool containsIgnoringCase(std::string_view text, std::string_view part) {
  return lower(text).find(lower(part)) != std::string::npos;
}

std::string trimmed(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  return std::string(text);
}

// The file's text, none when it is missing, unreadable or longer than the bound.
std::optional<std::string> text(const fs::path& file) {
  auto contents = platform::readFile(file, kMaxProbeFile);
  if (!contents || contents.truncated) return std::nullopt;
  return std::move(contents.bytes);
}

// The first line of a sysfs attribute, trimmed; empty when it cannot be read.
std::string line(const fs::path& file) {
  auto contents = text(file);
  if (!contents) return "";
  return trimmed(std::string_view(*contents).substr(0, contents->find('\n')));
}

// A sysfs attribute that is set: none when it is missing or empty.
std::optional<std::string> attribute(const fs::path& file) {
  auto value = line(file);
  if (value.empty()) return std::nullopt;
  return value;
}

// The folder's entries in name order; none when the folder cannot be listed.
std::optional<std::vector<fs::path>> entries(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return std::nullopt;
  for (fs::directory_iterator end; !error && it != end; it.increment(error)) {
    out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<fs::path> entriesOrNone(const fs::path& folder) {
  return entries(folder).value_or(std::vector<fs::path>{});
}

void addUnique(std::vector<std::string>& list, std::string name) {
  if (name.empty() || std::find(list.begin(), list.end(), name) != list.end()) return;
  list.push_back(std::move(name));
}

std::optional<unsigned> hexNumber(std::string_view text) {
  if (text.rfind("0x", 0) == 0) text.remove_prefix(2);
  unsigned value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return {};
  return value;
}

std::string driverOf(const fs::path& device) {
  std::error_code error;
  auto driver = fs::read_symlink(device / "driver", error);
  return error ? std::string() : driver.filename().string();
}

void readThunderbolt(const fs::path& root, core::HardwareSnapshot& s) {
  for (const auto& device : entriesOrNone(root / "sys/bus/thunderbolt/devices")) {
    // Domains ("domain0"), the host's own router ("0-0") and services ("0-1:1.1") are no
    // attached devices.
    auto name = device.filename().string();
    if (name.rfind("domain", 0) == 0 || name.find(':') != std::string::npos) continue;
    if (name.size() >= 2 && name.compare(name.size() - 2, 2, "-0") == 0) continue;
    auto deviceName = line(device / "device_name");
    if (deviceName.empty()) continue;
    auto vendor = attribute(device / "vendor_name");
    if (vendor && !containsIgnoringCase(deviceName, *vendor))
      deviceName = *vendor + " " + deviceName;
    addUnique(s.thunderboltDevices, std::move(deviceName));
  }
}

// A dock's label: the vendor's name and the product's, each only when no part before it
// already contains it.
std::string dockLabel(const std::optional<std::string>& vendor, const std::string& name) {
  std::vector<std::string> kept;
  for (const auto* part : {vendor ? &*vendor : nullptr, &name}) {
    if (!part || part->empty()) continue;
    bool known = std::any_of(kept.begin(), kept.end(),
                             [&](const std::string& k) { return containsIgnoringCase(k, *part); });
    if (!known) kept.push_back(*part);
  }
  std::string label;
  for (const auto& k : kept) label += (label.empty() ? "" : " ") + k;
  return label;
}

void readUSB(const fs::path& root, core::HardwareSnapshot& s) {
  // Every device of every bus, hubs and root hubs included; interfaces ("1-2:1.0") have no
  // vendor number. A device seen on both the USB 2 and the USB 3 bus is listed once.
  for (const auto& device : entriesOrNone(root / "sys/bus/usb/devices")) {
    auto vendorID = attribute(device / "idVendor");
    if (!vendorID) continue;
    auto name = line(device / "product");
    if (lower("0x" + *vendorID).rfind(kDisplayLinkVendor, 0) == 0) {
      addUnique(s.displayLinkDevices, name.empty() ? "DisplayLink" : name);
    } else if (containsIgnoringCase(name, "dock")) {
      addUnique(s.usbDocks, dockLabel(attribute(device / "manufacturer"), name));
    }
  }
}

struct PciAccessFree {
  void operator()(pci_access* access) const { pci_cleanup(access); }
};

// The library's messages; only name lookups are used, without its device scan (`pci_init`
// would probe the real machine), so its handlers are set here.
void quiet(char*, ...) {}
[[noreturn]] void failed(char*, ...) { std::abort(); }  // out of memory only

// One name per graphics device (PCI class 0x03), from the PCI ID list, else its driver.
void readGraphics(const fs::path& root, core::HardwareSnapshot& s) {
  auto devices = entriesOrNone(root / "sys/bus/pci/devices");
  std::unique_ptr<pci_access, PciAccessFree> access(pci_alloc());
  std::string ids = (root / "usr/share/misc/pci.ids").string();
  if (access) {
    access->error = failed;
    access->warning = quiet;
    access->debug = quiet;
    pci_set_name_list_path(access.get(), ids.data(), 0);
  }
  for (const auto& device : devices) {
    if (line(device / "class").rfind("0x03", 0) != 0) continue;
    auto vendor = hexNumber(line(device / "vendor"));
    auto product = hexNumber(line(device / "device"));
    std::string name;
    if (access && vendor && product) {
      std::array<char, 256> buffer{};
      const char* found = pci_lookup_name(
          access.get(), buffer.data(), int(buffer.size()),
          PCI_LOOKUP_VENDOR | PCI_LOOKUP_DEVICE | PCI_LOOKUP_NO_NUMBERS | PCI_LOOKUP_NO_HWDB,
          *vendor, *product);
      if (found) name = found;
    }
    if (name.empty()) name = driverOf(device);
    if (!name.empty()) s.gpuNames.push_back(std::move(name));
  }
}

void readConnections(const fs::path& root, core::HardwareSnapshot& s) {
  for (const auto& c : platform::x11::readDrmConnectors(root / "sys/class/drm")) {
    // A connector without a whole EDID cannot be matched to a display.
    if (c.vendor == 0 && c.product == 0) continue;
    auto label = connectionLabel(c.downstream);
    if (!label) continue;
    char key[24];
    std::snprintf(key, sizeof key, "%x-%x", c.vendor, c.product);
    s.displayConnections[key] = *label;
  }
}

std::string cpuModel(const fs::path& root) {
  auto contents = platform::readFile(root / "proc/cpuinfo", kMaxProbeFile);
  if (!contents) return "";
  std::string_view all = contents.bytes;
  // A line cut off by the bound is no line.
  if (contents.truncated) all = all.substr(0, all.rfind('\n') + 1);
  for (std::string_view key : {"model name", "Hardware", "Model"}) {
    for (std::size_t at = 0; at < all.size();) {
      auto end = all.find('\n', at);
      if (end == std::string_view::npos) end = all.size();
      auto row = all.substr(at, end - at);
      at = end + 1;
      if (row.rfind(key, 0) != 0) continue;
      auto colon = row.find(':');
      if (colon == std::string_view::npos) continue;
      return trimmed(row.substr(colon + 1));
    }
  }
  return "";
}

// The version of an installed package from dpkg's database, none when it is not installed.
std::optional<std::string> packageVersion(const fs::path& database, std::string_view package) {
  std::ifstream in(database, std::ios::binary);
  std::string row;
  std::size_t read = 0;
  bool match = false;
  bool installed = false;
  std::string version;
  auto stanzaEnd = [&]() -> std::optional<std::string> {
    if (match && installed && !version.empty()) return version;
    match = installed = false;
    version.clear();
    return std::nullopt;
  };
  while (read < kMaxPackageDatabase && std::getline(in, row)) {
    read += row.size() + 1;
    if (row.size() > kMaxProbeFile) continue;  // malformed: skipped
    if (!row.empty() && row.back() == '\r') row.pop_back();
    if (row.empty()) {
      if (auto found = stanzaEnd()) return found;
      continue;
    }
    auto colon = row.find(':');
    if (colon == std::string::npos || row[0] == ' ') continue;
    auto key = std::string_view(row).substr(0, colon);
    auto value = trimmed(std::string_view(row).substr(colon + 1));
    if (key == "Package") match = value == package;
    if (key == "Status") installed = value.ends_with(" ok installed");
    if (key == "Version") version = value;
  }
  return stanzaEnd();
}

bool processRuns(const fs::path& root, std::string_view name) {
  for (const auto& process : entriesOrNone(root / "proc")) {
    auto id = process.filename().string();
    if (id.empty() ||
        !std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isdigit(c); })) {
      continue;
    }
    if (line(process / "comm") == name) return true;
  }
  return false;
}

void readDisplayLinkAgent(const fs::path& root, core::HardwareSnapshot& s) {
  auto version = packageVersion(root / "var/lib/dpkg/status", kAgentPackage);
  std::error_code error;
  if (version) {
    s.displayLinkVersion = version;
  } else if (fs::exists(root / kAgentProgram, error)) {
    s.displayLinkVersion = "?";  // installed by hand, without the package database
  }
  s.displayLinkRunning = processRuns(root, kAgentProcess);
}

}  // namespace

std::optional<std::string> connectionLabel(std::string_view type) {
  auto t = lower(type);
  // The kernel's types of built-in panels, and its plain DisplayPort type.
  if (t == "edp" || t == "lvds" || t == "dsi") return "Integriert";
  if (t == "dp") return "DisplayPort";
  static const std::array<std::pair<std::string_view, std::string_view>, 8> table{{
      {"internal", "Integriert"},
      {"hdmi", "HDMI"},
      {"displayport", "DisplayPort"},
      {"_dp", "DisplayPort"},
      {"thunderbolt", "Thunderbolt"},
      {"dvi", "DVI"},
      {"vga", "VGA"},
      {"airplay", "AirPlay"},
  }};
  for (const auto& [part, label] : table) {
    if (t.find(part) != std::string::npos) return std::string(label);
  }
  return std::nullopt;
}

DisplayLinkAgent displayLinkAgent(const std::optional<core::HardwareSnapshot>& snapshot) {
  if (!snapshot) return {};
  return {!snapshot->displayLinkDevices.empty(), snapshot->displayLinkVersion,
          snapshot->displayLinkRunning};
}

std::optional<core::HardwareSnapshot> readHardwareSnapshot(const fs::path& root) {
  if (!entries(root / "sys/bus")) return std::nullopt;
  core::HardwareSnapshot s;
  readThunderbolt(root, s);
  readUSB(root, s);
  readGraphics(root, s);
  readConnections(root, s);
  s.macModel = line(root / "sys/class/dmi/id/product_name");
  s.chip = cpuModel(root);
  readDisplayLinkAgent(root, s);
  return s;
}

async::Task<std::optional<core::HardwareSnapshot>> takeHardwareSnapshot(fs::path root) {
  auto read = [root = std::move(root)] { return readHardwareSnapshot(root); };
  co_return co_await async::background(async::Lane::app, std::move(read));
}

}  // namespace diagnostics
