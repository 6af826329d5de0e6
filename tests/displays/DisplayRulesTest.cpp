/*
 * Pins the rules that turn raw screen readings and hardware data into display descriptions. Keys
 * are built from vendor, model and serial or unit, then sorted by position and numbered where they
 * repeat. Vendor ids are unpacked into letter codes and names, and applyConnection picks a
 * connection and an adapter from transports and a hardware snapshot. The last test runs
 * describeScreens, where readings become keyed displays placed relative to the main one.
 */
#include <gtest/gtest.h>

#include "core/DisplayConnection.h"
#include "core/DisplayKeys.h"
#include "core/DisplayService.h"
#include "core/DisplayVendors.h"

using core::DisplayInfo;
using core::HardwareSnapshot;
using core::Transport;

namespace {

// Vendor, model and serial keep their defaults, because ordering and numbering are tested through
// key and position alone.
DisplayInfo at(std::string key, int x, int y) {
  DisplayInfo d;
  d.key = std::move(key);
  d.x = x;
  d.y = y;
  return d;
}

std::vector<std::string> keysOf(const std::vector<DisplayInfo>& ds) {
  std::vector<std::string> out;
  for (const auto& d : ds) out.push_back(d.key);
  return out;
}

}  // namespace

TEST(DisplayKeys, FormatsSerialOrUnit) {
  // A non-zero serial makes the unit (3 here) irrelevant to the key, so the key survives a change
  // of port.
  EXPECT_EQ(core::displayKey(0x10AC, 0xA0C4, 0x12345678, 3), "10AC-A0C4-12345678");
  EXPECT_EQ(core::displayKey(0x10AC, 0xA0C4, 0xAB, 3), "10AC-A0C4-000000AB");
  // Without a serial the unit takes its place, written in decimal after a "U", so it cannot be
  // mistaken for an eight-digit serial.
  EXPECT_EQ(core::displayKey(0x1E6D, 0x5B09, 0, 12), "1E6D-5B09-U12");
  EXPECT_EQ(core::displayKey(0, 0, 0, 0), "0000-0000-U0");
  // The four digits are a minimum width: a small model is padded to 0001, while a five-digit
  // vendor is kept whole instead of being cut.
  EXPECT_EQ(core::displayKey(0xFFFFF, 0x1, 0xFFFFFFFF, 0), "FFFFF-0001-FFFFFFFF");
}

TEST(DisplayKeys, SortsByPositionAndNumbersRepeatedKeys) {
  // Same serial side by side: the left one keeps the plain key. Same x: the upper one keeps it.
  // A third gets "#3"; other keys are untouched; equal positions keep the screen order.
  auto out = core::uniqueDisplayKeys({at("A", 1920, 0), at("A", 0, 0), at("B", 0, -1080),
                                      at("A", 1920, -1080), at("C", 3840, 0), at("C", 3840, 0)});
  EXPECT_EQ(keysOf(out), (std::vector<std::string>{"B", "A", "A#2", "A#3", "C", "C#2"}));
  // The two right-hand "A" displays share x = 1920, so y decides: the one at -1080 becomes "A#2"
  // and the one at 0 becomes "A#3".
  EXPECT_EQ(out[2].y, -1080);
  EXPECT_TRUE(core::uniqueDisplayKeys({}).empty());
}

TEST(DisplayVendors, CodesAndNames) {
  // The code packs three letters at five bits each, with A as 1. 0x10AC splits into 4, 5 and 12,
  // which gives D, E and L.
  EXPECT_EQ(core::pnpCode(0x10AC), "DEL");
  EXPECT_EQ(core::pnpCode(0x8000 | 0x10AC), "DEL");  // bit 15 is ignored
  EXPECT_EQ(core::pnpCode(0x0421), "AAA");
  EXPECT_EQ(core::pnpCode(0x6B5A), "ZZZ");
  // Letter values outside 1 to 26 give no code at all, not a partly filled one.
  EXPECT_EQ(core::pnpCode(0), std::nullopt);
  EXPECT_EQ(core::pnpCode(0x10A0), std::nullopt);  // last letter 0
  EXPECT_EQ(core::pnpCode(0x10BB), std::nullopt);  // last letter 27

  struct Case {
    std::uint32_t vendor;
    const char* name;
  } cases[] = {{0x10AC, "Dell"},
               {0x1E6D, "LG"},
               {0x0610, "Apple"},
               {0x4C2D, "Samsung"},
               {0x0DAE, "Chimei Innolux"},
               {0x0421, "AAA"},
               {0, "Hersteller unbekannt"},
               {0x10BB, "Hersteller unbekannt"}};
  // The name falls back in steps: a known vendor gets its name, an unknown one with valid letters
  // gets its code ("AAA"), and an id that does not decode gets the German text for an unknown
  // manufacturer.
  for (const auto& c : cases) {
    DisplayInfo d;
    d.vendorID = c.vendor;
    EXPECT_EQ(core::vendorName(d), c.name) << std::hex << c.vendor;
  }
}

TEST(DisplayConnection, LabelsOfTransports) {
  EXPECT_EQ(core::transportLabel("HDMI", ""), "HDMI");
  // The short form "DP" gets the longer label, while "DisplayPort" stays as it is. The second
  // argument does not matter once the first one has text.
  EXPECT_EQ(core::transportLabel("DP", "x"), "DisplayPort über USB-C / Thunderbolt");
  EXPECT_EQ(core::transportLabel("DisplayPort", ""), "DisplayPort");
  // With the first argument empty, the second is taken as the label.
  EXPECT_EQ(core::transportLabel("", "Thunderbolt"), "Thunderbolt");
  EXPECT_EQ(core::transportLabel("", ""), "Unbekannt");
}

TEST(DisplayConnection, RulesTable) {
  const std::vector<Transport> hdmi = {{0x10AC, 0xA0C4, 0x11, "HDMI"}};
  // Differs from the tested display in vendor and model. The list is not empty yet says nothing
  // about this display, which is what the elimination rule needs.
  const std::vector<Transport> other = {{0x1E6D, 1, 0, "HDMI"}};
  // Same vendor and model but serial 0x99. It fits a display that reports serial 0, and does not
  // fit one that reports 0x12.
  const std::vector<Transport> anySerial = {{0x10AC, 0xA0C4, 0x99, "DisplayPort"}};
  const std::vector<Transport> viaDisplayLink = {{0x10AC, 0xA0C4, 0x11, "DisplayLink"}};
  const std::vector<Transport> viaNamedDock = {{0x10AC, 0xA0C4, 0x11, "DisplayLink", "Dell D6000"}};
  // An empty snapshot is a different input from std::nullopt, where there is no snapshot at all.
  HardwareSnapshot none;
  HardwareSnapshot oneTB{.thunderboltDevices = {"CalDigit TS3"}};
  HardwareSnapshot twoTB{.thunderboltDevices = {"Dock A", "Dock B"}};
  HardwareSnapshot oneDL{.displayLinkDevices = {"Dell D6000"}};
  HardwareSnapshot twoDLoneTB{.thunderboltDevices = {"Dock"},
                              .displayLinkDevices = {"DL A", "DL B"}};
  // The map is keyed by vendor and model in lower-case hex without the serial, so the display with
  // serial 0x12 still finds its entry.
  HardwareSnapshot mapped{.thunderboltDevices = {"Dock"},
                          .displayConnections = {{"10ac-a0c4", "DisplayPort"}}};

  struct Case {
    const char* what;
    bool builtin;
    std::uint32_t serial;
    std::vector<Transport> transports;
    std::optional<HardwareSnapshot> snapshot;
    std::optional<std::string> connection;
    std::optional<std::string> adapter;
    // True when the adapter is inferred, not established: a lone Thunderbolt device, or the first
    // of several DisplayLink devices. A single DisplayLink device or a dock named by the transport
    // is not a guess.
    bool guess;
  };
  // Rows differ by one input at a time. With two Thunderbolt devices no adapter is named, since
  // neither is more likely. "DisplayLink by elimination" needs transports that list other
  // displays: with an empty list and the same DisplayLink devices the connection stays unknown,
  // and just the lone Thunderbolt dock is offered as a guess.
  const Case cases[] = {
      {"built in", true, 0x11, hdmi, oneTB, "Integriert", std::nullopt, false},
      {"transport", false, 0x11, hdmi, std::nullopt, "HDMI", std::nullopt, false},
      {"transport, one TB", false, 0x11, hdmi, oneTB, "HDMI", "CalDigit TS3", true},
      {"transport, two TB", false, 0x11, hdmi, twoTB, "HDMI", std::nullopt, false},
      {"display serial 0 takes any", false, 0, anySerial, none, "DisplayPort", std::nullopt, false},
      {"other serial, no snapshot", false, 0x12, anySerial, std::nullopt, std::nullopt,
       std::nullopt, false},
      {"DisplayLink transport, no adapter", false, 0x11, viaDisplayLink, oneTB, "DisplayLink",
       std::nullopt, false},
      {"DisplayLink transport names its dock", false, 0x11, viaNamedDock, twoDLoneTB, "DisplayLink",
       "Dell D6000", false},
      {"DisplayLink transport, dock unnamed", false, 0x11, viaDisplayLink, oneDL, "DisplayLink",
       "Dell D6000", false},
      {"DisplayLink transport, several docks", false, 0x11, viaDisplayLink, twoDLoneTB,
       "DisplayLink", "DL A", true},
      {"snapshot map", false, 0x12, other, mapped, "DisplayPort", "Dock", true},
      {"DisplayLink by elimination", false, 0x12, other, oneDL, "DisplayLink", "Dell D6000", false},
      {"several DisplayLink", false, 0x12, other, twoDLoneTB, "DisplayLink", "DL A", true},
      {"no transports: not DisplayLink", false, 0x12, {}, twoDLoneTB, std::nullopt, "Dock", true},
      {"nothing known", false, 0x12, other, none, std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    DisplayInfo d;
    d.vendorID = 0x10AC;
    d.modelID = 0xA0C4;
    d.serial = c.serial;
    d.isBuiltin = c.builtin;
    // A leftover adapter from an earlier run. The rows that expect no adapter fail unless
    // applyConnection clears it.
    d.adapter = "stale";
    core::applyConnection(d, c.transports, c.snapshot);
    EXPECT_EQ(d.connection, c.connection) << c.what;
    EXPECT_EQ(d.adapter, c.adapter) << c.what;
    EXPECT_EQ(d.adapterIsGuess, c.guess) << c.what;
  }
}

TEST(DisplayService, DescribesReadingsInTheTopLeftSpace) {
  using platform::x11::ScreenReading;
  // The primary display is not first and not at the root origin; one display lies left of it,
  // one above it. Two identical monitors without a serial differ by their unit.
  ScreenReading left{.systemID = 70,
                     .unit = 2,
                     .name = "LG HDR 4K",
                     .vendor = 0x1E6D,
                     .product = 0x5B09,
                     .x = 100,
                     .y = 300,
                     .width = 1920.6,
                     .height = 1080.9,
                     .pixelWidth = 3840,
                     .pixelHeight = 2160,
                     .refreshHz = 59.94,
                     .maxRefreshHz = 60};
  // The origin for the results: 2020.5 and 300 are subtracted from the positions of the other
  // screens.
  ScreenReading primary{.systemID = 71,
                        .unit = 0,
                        .name = "DELL U2720Q",
                        .vendor = 0x10AC,
                        .product = 0xA0C4,
                        .serial = 0x11,
                        .x = 2020.5,
                        .y = 300,
                        .width = 2560,
                        .height = 1440,
                        .pixelWidth = 2560,
                        .pixelHeight = 1440,
                        .refreshHz = 0,
                        .maxRefreshHz = 75,
                        .isPrimary = true};
  ScreenReading above{.systemID = 72,
                      .unit = 3,
                      .name = "LG HDR 4K",
                      .vendor = 0x1E6D,
                      .product = 0x5B09,
                      .x = 2020,
                      .y = 0,
                      .width = 1920,
                      .height = 300,
                      .pixelWidth = 1920,
                      .pixelHeight = 300,
                      .refreshHz = 30,
                      .rotation = 90,
                      .isMirrored = true};
  auto out = core::describeScreens({left, primary, above}, {}, std::nullopt);
  ASSERT_EQ(out.size(), 3u);
  // The order follows the computed x: -1921, -1, 0. Both LG screens have no serial, so their units
  // 2 and 3 keep the keys apart without a "#2".
  EXPECT_EQ(keysOf(out),
            (std::vector<std::string>{"1E6D-5B09-U2", "1E6D-5B09-U3", "10AC-A0C4-00000011"}));
  // left: x = 100 - 2020.5 = -1920.5 rounds away from zero; sizes are cut.
  EXPECT_EQ(out[0].x, -1921);
  EXPECT_EQ(out[0].y, 0);
  EXPECT_EQ(out[0].width, 1920);
  EXPECT_EQ(out[0].height, 1080);
  // The mode's own rate is kept even though the monitor's maximum is 60.
  EXPECT_DOUBLE_EQ(out[0].refreshHz, 59.94);
  EXPECT_FALSE(out[0].isMain);
  // above: x = -0.5 rounds to -1, so it sorts before the primary one.
  EXPECT_EQ(out[1].x, -1);
  // 0 - 300: y grows downwards, so a screen above the main one gets a negative y.
  EXPECT_EQ(out[1].y, -300);
  EXPECT_EQ(out[1].rotation, 90);
  EXPECT_TRUE(out[1].isMirrored);
  EXPECT_EQ(out[2].x, 0);
  EXPECT_EQ(out[2].y, 0);
  EXPECT_TRUE(out[2].isMain);
  EXPECT_DOUBLE_EQ(out[2].refreshHz, 75);  // no mode rate: the monitor's rate
  EXPECT_EQ(out[2].systemID, 71u);

  // Without a primary output the first screen is the origin and the main display. A screen
  // without an output number is left out.
  primary.isPrimary = false;
  // Stands first in the list but has no systemID. It must be dropped before the origin is chosen,
  // or the other positions would be relative to (50, 50).
  ScreenReading unnumbered{.x = 50, .y = 50, .width = 100, .height = 100};
  out = core::describeScreens({unnumbered, left, primary}, {}, std::nullopt);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(out[0].isMain);
  // The left screen is now the origin, so the former primary lies at 2020.5 - 100 = 1920.5, which
  // rounds to 1921.
  EXPECT_EQ(out[1].x, 1921);
  EXPECT_TRUE(core::describeScreens({}, {}, std::nullopt).empty());
}
