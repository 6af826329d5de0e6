/*
 * Checks how a monitor is identified and how its connection is labelled. The EDID test hands byte
 * blocks straight to parseEdid. The connector test builds a throwaway directory with DrmTree,
 * reads it with readDrmConnectors and turns each result into a core::Transport, so reading and
 * labelling are checked as one chain. In that tree a connector belongs to its card only through
 * the name prefix, as in card0-HDMI-A-1.
 */
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/DisplayService.h"
#include "displays/EdidFixture.h"
#include "platform/x11/DrmConnectors.h"
#include "platform/x11/Edid.h"
#include "platform/x11/Screens.h"

using platform::x11::EdidIdentity;
using platform::x11::parseEdid;
using testsupport::edidBlock;

TEST(Edid, ReadsIdentityFromBaseBlock) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::optional<EdidIdentity> expected;
  };
  auto withExtension = edidBlock("DEL", 0xA0C4, 0x12345678, "DELL U2720Q");
  withExtension.resize(256, 0xAB);  // an extension block does not disturb the base block
  // The manufacturer id packs three letters at five bits each, with A as 1: DEL is 4, 5, 12, so 4
  // * 1024 + 5 * 32 + 12 = 0x10AC. "SyncMaster T2" fills all 13 bytes of the name field, leaving
  // no room for a terminator. A damaged block gives nullopt, a missing name only an empty string.
  const Case cases[] = {
      {"normal", edidBlock("DEL", 0xA0C4, 0x12345678, "DELL U2720Q"),
       EdidIdentity{0x10AC, 0xA0C4, 0x12345678, "DELL U2720Q"}},
      {"with extension", withExtension, EdidIdentity{0x10AC, 0xA0C4, 0x12345678, "DELL U2720Q"}},
      {"serial 0", edidBlock("GSM", 0x5B09, 0, "LG HDR 4K"),
       EdidIdentity{0x1E6D, 0x5B09, 0, "LG HDR 4K"}},
      {"13-letter name", edidBlock("SAM", 0x0F35, 7, "SyncMaster T2"),
       EdidIdentity{0x4C2D, 0x0F35, 7, "SyncMaster T2"}},
      {"no name descriptor", edidBlock("AUO", 0x203D, 0, ""), EdidIdentity{0x06AF, 0x203D, 0, ""}},
      {"bad checksum", edidBlock("DEL", 0xA0C4, 0x12345678, "DELL U2720Q", true), std::nullopt},
      {"short", std::vector<std::uint8_t>(100, 0), std::nullopt},
      {"empty", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseEdid(c.bytes), c.expected) << c.what;
  }
  // The 128 bytes of a block must sum to 0 modulo 256, so raising byte 0 by one is offset in byte
  // 127. That leaves the header as the reason to refuse.
  auto badHeader = edidBlock("DEL", 1, 2, "X");
  badHeader[0] = 0x01;
  badHeader[127] -= 1;  // checksum still right
  EXPECT_EQ(parseEdid(badHeader), std::nullopt);
}

namespace {

namespace fs = std::filesystem;

// A small /sys/class/drm tree.
class DrmTree {
 public:
  DrmTree() {
    // The process id keeps parallel runs apart, the counter separates trees within one process.
    root_ = fs::temp_directory_path() /
            ("drm-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    fs::create_directories(root_);
  }
  // Links are removed without being followed, so the typec link back to the root causes no loop.
  ~DrmTree() { fs::remove_all(root_); }
  const fs::path& root() const { return root_; }

  void card(const std::string& card, const std::string& driver) {
    // The driver's name exists only as the last part of the link's target. Both parents come
    // first, because creating a link does not create directories.
    fs::create_directories(root_ / card / "device");
    fs::create_directories(root_ / "drivers" / driver);
    fs::create_directory_symlink(root_ / "drivers" / driver, root_ / card / "device" / "driver");
  }
  // A card that evdi made for a dock on USB: its device sits below the dock's USB device.
  void displayLinkCard(const std::string& card, const std::string& product) {
    // The card's device link leads below this directory, so the USB files are found above the
    // link's target, not above the card. The path is fixed: a second call on the same tree would
    // throw on the existing driver link.
    const fs::path usb = root_ / "devices" / "usb3" / "3-1";
    fs::create_directories(usb / "evdi.0");
    std::ofstream(usb / "idVendor") << "17e9\n";
    std::ofstream(usb / "product") << product << "\n";
    fs::create_directories(root_ / "drivers" / "evdi");
    fs::create_directory_symlink(root_ / "drivers" / "evdi", usb / "evdi.0" / "driver");
    fs::create_directories(root_ / card);
    fs::create_directory_symlink(usb / "evdi.0", root_ / card / "device");
  }
  void connector(const std::string& name, const std::string& status,
                 const std::vector<std::uint8_t>& edid, bool typec = false) {
    fs::create_directories(root_ / name);
    std::ofstream(root_ / name / "status") << status << "\n";
    std::ofstream out(root_ / name / "edid", std::ios::binary);
    out.write(reinterpret_cast<const char*>(edid.data()),
              static_cast<std::streamsize>(edid.size()));
    if (typec) fs::create_directory_symlink(root_, root_ / name / "typec_connector");
  }

 private:
  static inline int counter_ = 0;
  fs::path root_;
};

}  // namespace

TEST(DrmConnectors, ConnectedConnectorsBecomeLabelledTransports) {
  DrmTree tree;
  tree.card("card0", "i915");
  tree.displayLinkCard("card1", "Dell D6000");
  tree.card("card2", "evdi");  // an evdi card on no USB device
  tree.connector("card0-HDMI-A-1", "connected", edidBlock("DEL", 0xA0C4, 0x11, "DELL"));
  tree.connector("card0-HDMI-A-2", "disconnected", {});
  tree.connector("card0-DP-1", "connected", edidBlock("GSM", 0x5B09, 0, "LG"));
  tree.connector("card0-DP-2", "connected", edidBlock("BNQ", 0x7F2D, 0x22, "BenQ"), true);
  tree.connector("card0-eDP-1", "connected", edidBlock("BOE", 0x0A1B, 0, ""));
  tree.connector("card0-DVI-D-1", "connected", {});
  tree.connector("card0-Unknown-1", "connected", edidBlock("DEL", 1, 0, "", true));
  tree.connector("card1-DVI-I-1", "connected", edidBlock("PHL", 0x0906, 0x33, "PHL"));
  tree.connector("card2-DVI-I-1", "connected", edidBlock("PHL", 0x0907, 0x34, "PHL"));
  std::ofstream(tree.root() / "version") << "drm 1.1.0\n";

  std::vector<core::Transport> got;
  for (const auto& c : platform::x11::readDrmConnectors(tree.root())) {
    got.push_back(core::transportFrom(c));
  }
  // Sorted by name in byte order, not by creation, so lower-case eDP follows Unknown. The
  // disconnected HDMI-A-2 is absent, while a connected port with an empty or damaged EDID stays,
  // with zero ids.
  const std::vector<core::Transport> expected = {
      {0x1E6D, 0x5B09, 0, "DisplayPort"},                              // card0-DP-1
      {0x09D1, 0x7F2D, 0x22, "DisplayPort über USB-C / Thunderbolt"},  // card0-DP-2
      {0, 0, 0, "DVI"},                                                // card0-DVI-D-1
      {0x10AC, 0xA0C4, 0x11, "HDMI"},                                  // card0-HDMI-A-1
      {0, 0, 0, "Unbekannt"},                                          // card0-Unknown-1
      {0x09E5, 0x0A1B, 0, "eDP"},                                      // card0-eDP-1
      {0x410C, 0x0906, 0x33, "DisplayLink", "Dell D6000"},             // card1-DVI-I-1
      {0x410C, 0x0907, 0x34, "DisplayLink"},                           // card2-DVI-I-1
  };
  EXPECT_EQ(got, expected);
  EXPECT_TRUE(platform::x11::readDrmConnectors(tree.root() / "missing").empty());
}

TEST(Screens, RandRRotationInClockwiseDegrees) {
  // RandR's bits: 1 normal, 2 left (90 counter-clockwise), 4 inverted, 8 right; 16 and 32 are
  // reflections and do not change the angle.
  const std::pair<unsigned, int> cases[] = {{1, 0}, {2, 270}, {4, 180}, {8, 90}, {2 | 16, 270}};
  // Left is 90 counter-clockwise, so 360 - 90 = 270 clockwise; with reflection 16 added the value
  // is 18 and the angle stays 270.
  for (auto [bits, degrees] : cases) EXPECT_EQ(platform::x11::clockwiseDegrees(bits), degrees);
}
