// Display refresh, recognition, the player targets, memory relief and the render settings.

#include "app/AppFixture.h"

namespace {

using namespace std::chrono_literals;
using app::AppState;
using testsupport::AppFixture;
using testsupport::assignmentFor;
using testsupport::display;

class Displays : public AppFixture {
 protected:
  void setPressure(double someAvg10) {
    char line[128];
    std::snprintf(line, sizeof line, "some avg10=%.2f avg60=0.00 avg300=0.00 total=0\n", someAvg10);
    testsupport::writeFile(folder / "load/proc/pressure/memory", line);
  }
  // Opens the players of the saved assignments (one every 0.8 s).
  void openPlayers(std::size_t count) {
    for (int i = 0; i < 10 && state->players().windows().size() < count; ++i) {
      settle(20ms);
      clock.advance(playback::PlayerManager::kOpenInterval);
    }
    ASSERT_EQ(state->players().windows().size(), count);
  }
  int reloads(const std::string& reason) { return logged("neu laden: " + reason) + logged(reason); }
};

TEST_F(Displays, SavedScreensPlayOnTheirDisplaysWithTheirKeysAndAddresses) {
  auto left = display("10AC-A0C4-U1", "Links", 0, 0);
  auto right = display("10AC-A0C4-U2", "Rechts", 1920, 0);
  auto gone = display("10AC-A0C4-U9", "Weg", 5000, 0);
  core::AppConfig config;
  config.assignments = {assignmentFor(left, "dev-1", "EING4NG", "Eingang"),
                        assignmentFor(right, "dev-2", "K/ASSE", "Kasse"),
                        assignmentFor(gone, "dev-3", "WEG", "Weg")};
  config.assignments[1].playback = "live";
  saveConfig(config);
  storeSecret(core::Keychain::deviceKey("EING4NG"), "schluessel-1");
  present = {right, left};
  auto& s = started();
  openPlayers(2);

  EXPECT_EQ(s.displays().list->front().key, left.key);  // sorted by x
  EXPECT_EQ(s.displays().selectedDisplayKey.get(), left.key);
  EXPECT_EQ(logged("Displays: Links 1920×1080, Rechts 1920×1080"), 1);
  EXPECT_EQ(s.displays().playerStatuses->windows.size(), 2u);  // both opened players
  EXPECT_EQ(s.players().window("dev-1")->url(), server.base() + "/screen/EING4NG");
  EXPECT_EQ(s.players().window("dev-2")->url(), server.base() + "/screen/K%2FASSE?video=0");
  EXPECT_FALSE(s.players().window("dev-3"));
  EXPECT_EQ(s.screens().detachedAssignments().size(), 1u);
  EXPECT_EQ(s.displays().displayNumber(right.key), 2);
  EXPECT_EQ(s.displays().displayNumber("unbekannt"), 1);
  EXPECT_EQ(logged("Geräteschlüssel im Schlüsselbund nicht gefunden"), 1);  // only "Kasse"
  // With its key the screen plays natively.
  ASSERT_TRUE(world.natives.contains("dev-1"));
  EXPECT_EQ(world.natives.at("dev-1")->params.deviceKey, "schluessel-1");
  EXPECT_FALSE(world.natives.contains("dev-2"));

  // The identify cards: all displays, or one.
  s.displays().identify(std::nullopt);
  EXPECT_EQ(cards, (std::vector<int>{1, 2}));
  s.displays().identify(right.key);
  EXPECT_EQ(cards, (std::vector<int>{1, 2, 2}));
  s.displays().identify("unbekannt");
  EXPECT_EQ(s.identifyOverlay().shownCount(), 0u);
}

TEST_F(Displays, AKeyringThatAnswersLateStillGivesThePlayersTheirKeys) {
  auto left = display("10AC-A0C4-U1", "Links", 0, 0);
  core::AppConfig config;
  config.assignments = {assignmentFor(left, "dev-1", "EING4NG", "Eingang")};
  saveConfig(config);
  storeSecret(core::Keychain::deviceKey("EING4NG"), "schluessel-1");
  present = {left};
  storeSecret(core::Keychain::kToken, server.account().token);
  keyringDelay = 10s;
  auto& s = make();
  s.start();
  settle();
  EXPECT_TRUE(s.players().windows().empty());  // waiting for the keys
  // The player does not wait longer: it plays the web player without its key.
  clock.advance(AppState::kKeyringWait);
  openPlayers(1);
  EXPECT_FALSE(world.natives.contains("dev-1"));
  EXPECT_EQ(logged("Geräteschlüssel im Schlüsselbund nicht gefunden"), 0);
  EXPECT_EQ(s.session().auth.get(), AppState::Auth::unknown);
  // The keyring answers: the player opens again with its key, the session is restored.
  clock.advance(8s);
  ASSERT_TRUE(testsupport::runLoopUntil([&] { return s.keyringRead(); }));
  openPlayers(1);
  ASSERT_TRUE(world.natives.contains("dev-1"));
  EXPECT_EQ(world.natives.at("dev-1")->params.deviceKey, "schluessel-1");
  ASSERT_TRUE(testsupport::runLoopUntil(
      [&] { return s.session().auth.get() == AppState::Auth::signedIn; }));
  EXPECT_EQ(logged("Player „Eingang“ auf Display „Links“ geöffnet"), 2);
}

TEST_F(Displays, ADisplayRecognisedUnderANewKeyIsStoredOnceAndPlaysThere) {
  auto old = display("10AC-A0C4-U1", "Links", 0, 0);
  core::AppConfig config;
  config.assignments = {assignmentFor(old, "dev-1", "EING4NG", "Eingang")};
  saveConfig(config);
  // The display came back on another port: another unit number, another position.
  auto moved = display("10AC-A0C4-U3", "Links", 1920, 0);
  present = {display("0000-0000-U0", "Eingebaut", 0, 0), moved};
  present[0].vendorID = 0x1234;
  auto& s = started();
  openPlayers(1);
  EXPECT_EQ(logged("„Eingang“: Display erneut erkannt (10AC-A0C4-U1 → 10AC-A0C4-U3)"), 1);
  auto saved = core::ConfigStore(folder.path(), log).load();
  EXPECT_EQ(saved.assignments.at(0).displayKey, moved.key);
  EXPECT_EQ(saved.assignments.at(0).fingerprint.x, 1920);
  EXPECT_EQ(s.players().window("dev-1")->displayKey(), moved.key);

  // Only moved in the arrangement: the fingerprint follows without a log line.
  present[1].x = 2560;
  s.displays().refreshDisplays();
  EXPECT_EQ(logged("Display erneut erkannt"), 1);
  EXPECT_EQ(core::ConfigStore(folder.path(), log).load().assignments.at(0).fingerprint.x, 2560);

  // A disabled screen gets no player; one deleted in the account neither, once it is known.
  s.screens().setEnabled(false, "dev-1");
  EXPECT_TRUE(s.players().windows().empty());
  EXPECT_EQ(logged("Player gestoppt: dev-1"), 1);
  s.screens().setEnabled(true, "dev-1");
  openPlayers(1);
  s.session().remoteLoaded.set(true);
  s.displays().syncPlayers();
  EXPECT_TRUE(s.players().windows().empty());
  EXPECT_TRUE(s.session().isRemovedInAccount(s.config->assignments.at(0)));

  // No display at all: no selection, no players.
  present.clear();
  s.displays().refreshDisplays();
  EXPECT_FALSE(s.displays().selectedDisplayKey.get());
}

TEST_F(Displays, AChangedHardwareSnapshotIsPublishedAndScannedWith) {
  hardware->displayLinkDevices = {"DisplayLink Dock"};
  auto& s = started();
  // At start: once without a snapshot, once with the first one.
  ASSERT_EQ(scannedWith.size(), 2u);
  EXPECT_FALSE(scannedWith[0]);
  EXPECT_EQ(scannedWith[1], hardware);
  EXPECT_EQ(s.displays().hardware.get(), hardware);
  run(s.displays().refreshHardware());
  EXPECT_EQ(snapshotsTaken, 2);
  EXPECT_EQ(scannedWith.size(), 2u);  // the same snapshot: no new scan
  hardware->thunderboltDevices = {"TS4"};
  run(s.displays().refreshHardware());
  EXPECT_EQ(scannedWith.size(), 3u);
  EXPECT_EQ(s.displays().hardware.get(), hardware);

  // A device tree that cannot be read says nothing about the hardware: what was known stays.
  auto known = hardware;
  hardware.reset();
  run(s.displays().refreshHardware());
  EXPECT_EQ(s.displays().hardware.get(), known);
  EXPECT_EQ(scannedWith.size(), 3u);
  EXPECT_EQ(logged("Hardwareerkennung: Keine Daten aus dem Gerätebaum des Kernels erhalten"), 1);
}

TEST_F(Displays, SelectingAnotherDisplayClearsTheSelectedScreen) {
  auto left = display("A", "Links", 0, 0);
  auto right = display("B", "Rechts", 1920, 0);
  present = {left, right};
  auto& s = started();
  s.displays().selectedRemoteID.set("dev-1");
  s.displays().selectedDisplayKey.set(left.key);  // the same again
  EXPECT_EQ(s.displays().selectedRemoteID.get(), "dev-1");
  s.displays().selectedDisplayKey.set(std::nullopt);
  EXPECT_EQ(s.displays().selectedRemoteID.get(), "dev-1");
  s.displays().selectedDisplayKey.set(right.key);
  EXPECT_FALSE(s.displays().selectedRemoteID.get());

  // The selected display goes away: the leftmost is selected, the screen cleared.
  s.displays().selectedRemoteID.set("dev-1");
  present = {left};
  s.displays().refreshDisplays();
  EXPECT_EQ(s.displays().selectedDisplayKey.get(), left.key);
  EXPECT_FALSE(s.displays().selectedRemoteID.get());
}

TEST_F(Displays, MemoryReliefReloadsOnTheThirdStrainedSampleAtMostHourly) {
  auto left = display("A", "Links", 0, 0);
  core::AppConfig config;
  config.assignments = {assignmentFor(left, "dev-1", "EING4NG", "Eingang")};
  saveConfig(config);
  present = {left};
  auto& s = started();
  openPlayers(1);
  auto reliefs = [&] { return logged("Hohe Speicherauslastung"); };
  struct Step {
    double pressure;  // "some" stall share; 50 is critical (4), 15 a warning (2)
    async::Duration wait;
    int reliefs;
  } steps[] = {
      {50, 0s, 0},    {50, 0s, 0},    {50, 0s, 1},  // third strained sample
      {50, 0s, 1},    {50, 30min, 1},               // within the hour
      {15, 0s, 1},                                  // a warning resets the count
      {50, 40min, 1}, {50, 0s, 1},    {50, 0s, 2},  // the count again, more than an hour later
  };
  int i = 0;
  for (const auto& step : steps) {
    clock.advance(step.wait);
    setPressure(step.pressure);
    s.displays().sampleLoad();
    EXPECT_EQ(reliefs(), step.reliefs) << "Schritt " << i;
    ++i;
  }
  EXPECT_EQ(s.displays().load.get()->memoryPressure, 4);
}

TEST_F(Displays, RenderSettingsDriveTheServicesAndTheLimitOfTheLocalVideos) {
  auto& s = started();
  EXPECT_EQ(s.pageVideos().phase->kind, pagevideo::PageVideoService::Phase::Kind::off);
  EXPECT_EQ(videos.renderMax(), std::nullopt);
  s.setRenderVideos(true);
  EXPECT_EQ(videos.renderMax(), 2160);
  EXPECT_TRUE(s.pageVideos().started());
  EXPECT_EQ(logged("Seitenvideos: dieser Rechner rechnet mit (bis 4K)"), 1);
  s.setRender4K(false);
  EXPECT_EQ(videos.renderMax(), 1080);
  EXPECT_EQ(core::ConfigStore(folder.path(), log).load().render4K, false);
  s.setRenderVideos(false);
  EXPECT_FALSE(s.pageVideos().started());
  EXPECT_EQ(videos.renderMax(), std::nullopt);
  EXPECT_EQ(logged("Seitenvideos: Mitrechnen beendet"), 1);

  // Without a photogrammetry engine the 3D worker reports that it cannot compute.
  s.setRenderModels(true);
  testsupport::runLoopUntil(
      [&] { return s.models().phase->kind == models3d::ModelService::Phase::Kind::unsupported; });
  EXPECT_EQ(s.models().phase->kind, models3d::ModelService::Phase::Kind::unsupported);
  s.setRenderModels(false);
  EXPECT_EQ(s.models().phase->kind, models3d::ModelService::Phase::Kind::off);
}

}  // namespace
