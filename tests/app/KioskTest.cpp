// The kiosk: its start (by hand and at launch), leaving it with the admin PIN and the
// lock-out, the unlock hot key, and the autostart switch.

#include "app/AppFixture.h"

namespace {

using namespace std::chrono_literals;
using app::AppState;
using testsupport::AppFixture;
using testsupport::assignmentFor;
using testsupport::display;

class Kiosk : public AppFixture {
 protected:
  void kioskSetup(bool withAssignment) {
    core::AppConfig config;
    config.setupDone = true;
    config.kioskEnabled = true;
    auto d = display("A", "Links", 0, 0);
    if (withAssignment) config.assignments = {assignmentFor(d, "dev-1", "EING4NG", "Eingang")};
    saveConfig(config);
    present = {d};
    storePIN("4711");
  }
  int windowsOpened = 0;
};

TEST_F(Kiosk, ItStartsAtLaunchOnlyWithSetupPINAndAScreen) {
  kioskSetup(false);
  auto& s = started();
  clock.advance(AppState::kKioskDelay);
  settle();
  EXPECT_FALSE(s.kiosk().active.get());
  state.reset();

  kioskSetup(true);
  auto& t = started();
  t.openMainWindow = [this] { ++windowsOpened; };
  clock.advance(AppState::kKioskDelay - 1ms);
  EXPECT_FALSE(t.kiosk().active.get());
  clock.advance(1ms);
  testsupport::runLoopUntil([&] { return t.kiosk().active.get(); });
  EXPECT_TRUE(t.kiosk().active.get());
  EXPECT_TRUE(kioskState->active);
  EXPECT_TRUE(t.thumbnails().paused);
  EXPECT_TRUE(world.shells.begin()->second->kiosk);

  // The hot key: the unlock panel with the cursor shown.
  kioskState->onUnlockRequest();
  EXPECT_TRUE(t.kiosk().showUnlock.get());
  EXPECT_FALSE(kioskState->cursorHidden);
  EXPECT_EQ(windowsOpened, 0);
}

TEST_F(Kiosk, WithoutAPINTheKioskDoesNotStart) {
  auto& s = started();
  int closed = 0;
  s.closeMainWindow = [&] { ++closed; };
  run(s.kiosk().start());
  EXPECT_EQ(s.notice.get(), "Legen Sie zunächst eine Verwaltungs-PIN fest.");
  EXPECT_FALSE(s.kiosk().active.get());
  EXPECT_EQ(closed, 0);
  // The hot key outside the kiosk opens the management window.
  s.openMainWindow = [this] { ++windowsOpened; };
  kioskState->onUnlockRequest();
  EXPECT_EQ(windowsOpened, 1);
  EXPECT_FALSE(s.kiosk().showUnlock.get());

  storePIN("4711");
  run(s.kiosk().start());
  EXPECT_TRUE(s.kiosk().active.get());
  EXPECT_EQ(closed, 1);
  EXPECT_TRUE(core::ConfigStore(folder.path(), log).load().kioskEnabled);
}

TEST_F(Kiosk, FiveWrongPINsBlockEveryAttemptForAMinute) {
  kioskSetup(true);
  auto& s = started();
  run(s.kiosk().start());
  ASSERT_TRUE(s.kiosk().active.get());
  struct Attempt {
    const char* pin;
    async::Duration waitBefore;
    bool unlocks;
    const char* logLine;  // the warning logged, or none
  } attempts[] = {
      {"1", 0s, false, "Kiosk-Modus: ungültige PIN (1 Versuch)"},
      {"", 0s, false, nullptr},  // nothing entered: not counted, nothing logged
      {"2", 0s, false, "Kiosk-Modus: ungültige PIN (2 Versuche)"},
      {"3", 0s, false, "Kiosk-Modus: ungültige PIN (3 Versuche)"},
      {"4", 0s, false, "Kiosk-Modus: ungültige PIN (4 Versuche)"},
      {"5", 0s, false, "Kiosk-Modus: ungültige PIN (5 Versuche)"},
      {"4711", 59s, false, nullptr},  // blocked: not even the right PIN, nothing logged
      {"6", 0s, false, nullptr},
      {"7", 1s, false, "Kiosk-Modus: ungültige PIN (1 Versuch)"},  // the count starts anew
      {"4711", 0s, true, nullptr},
  };
  for (const auto& a : attempts) {
    clock.advance(a.waitBefore);
    int before = logged("Kiosk-Modus: ungültige PIN");
    EXPECT_EQ(run(s.kiosk().unlock(a.pin)), a.unlocks) << a.pin;
    if (a.logLine) {
      EXPECT_EQ(logged(a.logLine), a.pin == std::string("7") ? 2 : 1) << a.pin;
    } else {
      EXPECT_EQ(logged("Kiosk-Modus: ungültige PIN"), before) << a.pin;
    }
  }
  EXPECT_FALSE(s.kiosk().active.get());
  EXPECT_FALSE(kioskState->active);
  EXPECT_FALSE(s.thumbnails().paused);
  EXPECT_FALSE(world.shells.begin()->second->kiosk);
  EXPECT_FALSE(core::ConfigStore(folder.path(), log).load().kioskEnabled);
}

TEST_F(Kiosk, AKeyringThatLocksDuringTheKioskCannotKeepItClosed) {
  kioskSetup(true);
  auto& s = started();
  run(s.kiosk().start());
  ASSERT_TRUE(s.kiosk().active.get());
  secrets->failWith(1, platform::SecretStoreError::Reason::locked);
  EXPECT_FALSE(run(s.kiosk().unlock("0000")));
  s.openMainWindow = [this] { ++windowsOpened; };
  EXPECT_TRUE(run(s.kiosk().unlock("4711")));
  EXPECT_FALSE(s.kiosk().active.get());
  EXPECT_EQ(windowsOpened, 1);

  // Outside the kiosk the keyring decides: a locked one makes every PIN wrong.
  EXPECT_FALSE(run(s.kiosk().unlock("4711")));
}

TEST_F(Kiosk, TheAutostartSwitchShowsTheRealState) {
  autostart = true;
  auto& s = started();
  EXPECT_TRUE(s.autostartOn.get());
  run(s.setAutostart(false));
  EXPECT_FALSE(s.autostartOn.get());
  autostartError = "Zugriff verweigert";
  run(s.setAutostart(true));
  EXPECT_FALSE(s.autostartOn.get());
  EXPECT_EQ(s.notice.get(), "Autostart konnte nicht geändert werden: Zugriff verweigert");
}

// The login item's closures may own what they use: the reads on a worker copy them and let go
// of each copy exactly once.
TEST_F(Kiosk, TheLoginItemsClosuresAreReleasedOnceEach) {
  auto owned = std::make_shared<std::string>("der Eintrag, den die Schließungen halten");
  auto env = environment();
  env.autostartEnabled = [this, owned] { return autostart; };
  env.setAutostart = [this, owned](bool on) -> std::optional<std::string> {
    autostart = on;
    return std::nullopt;
  };
  state = std::make_unique<app::AppState>(std::move(env));
  // A worker lets go of its copies just after it has handed its answer back: the count is read
  // once it has come down (or the patience is up, when a copy is kept).
  auto held = [&] {
    testsupport::runLoopUntil([&] { return owned.use_count() <= 3; });
    return owned.use_count();
  };
  auto& s = *state;
  s.start();
  ASSERT_TRUE(testsupport::runLoopUntil([&] { return s.keyringRead(); }));
  settle();
  EXPECT_EQ(held(), 3);
  run(s.setAutostart(true));
  EXPECT_TRUE(s.autostartOn.get());
  EXPECT_EQ(held(), 3);
  // The system check reads the login item too (its load samples wait one second apart).
  testsupport::Started<void> checks(s.checks().run());
  for (int i = 0; i < 20 && !checks.done(); ++i) {
    quiet();
    if (!checks.done()) clock.advance(1s);
  }
  ASSERT_TRUE(checks.done());
  checks.get();
  EXPECT_EQ(held(), 3);
}

TEST_F(Kiosk, EveryFurtherBlockDoublesUpToAnHourAndSurvivesARestart) {
  kioskSetup(true);
  auto* s = &started();
  run(s->kiosk().start());
  // Five wrong PINs: the block they cause, as its log line names it (logged once).
  auto fiveWrong = [&] {
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(run(s->kiosk().unlock("0000")));
    auto entries = log.entries();
    EXPECT_EQ(entries[entries.size() - 2].text, "Kiosk-Modus: ungültige PIN (5 Versuche)");
    const auto& text = entries.back().text;
    EXPECT_EQ(text.rfind("Kiosk-Modus: PIN-Eingabe nach zu vielen ungültigen PINs für ", 0), 0u);
    const std::string marker = " für ";
    auto from = text.find(marker) + marker.size();
    return text.substr(from, text.rfind(" gesperrt") - from);
  };
  EXPECT_EQ(fiveWrong(), "1 Minute");
  clock.advance(60s);
  EXPECT_EQ(fiveWrong(), "2 Minuten");

  // A restart within the block keeps it: the right PIN is refused without a line.
  clock.advance(100s);
  state.reset();
  s = &started();
  int lines = logged("Kiosk-Modus: ungültige PIN");
  EXPECT_FALSE(run(s->kiosk().unlock("4711")));
  EXPECT_TRUE(s->kiosk().unlockBlocked());
  EXPECT_EQ(logged("Kiosk-Modus: ungültige PIN"), lines);
  // ... and the count of blocks: the next one is longer still.
  clock.advance(20s);
  EXPECT_EQ(fiveWrong(), "4 Minuten");
  for (const char* minutes : {"8 Minuten", "16 Minuten", "32 Minuten", "60 Minuten"}) {
    clock.advance(app::KioskState::kUnlockBlockMax);
    EXPECT_EQ(fiveWrong(), minutes);
  }
  clock.advance(app::KioskState::kUnlockBlockMax - 1s);
  EXPECT_FALSE(run(s->kiosk().unlock("4711")));
  clock.advance(1s);
  EXPECT_EQ(fiveWrong(), "60 Minuten");  // never longer than an hour

  // The right PIN ends it all: the next block is a minute again, nothing is kept.
  clock.advance(app::KioskState::kUnlockBlockMax);
  EXPECT_TRUE(run(s->kiosk().unlock("4711")));
  EXPECT_FALSE(core::ConfigStore(folder.path(), log).load().pinLock);
  EXPECT_EQ(fiveWrong(), "1 Minute");
}

TEST_F(Kiosk, AKeyringThatCannotBeReadIsNotAMissingPIN) {
  for (auto reason :
       {platform::SecretStoreError::Reason::locked, platform::SecretStoreError::Reason::noAnswer}) {
    kioskSetup(true);
    auto& s = started();
    secrets->failWith(1, reason);
    run(s.kiosk().start());
    EXPECT_EQ(s.notice.get(), "Schlüsselbund gesperrt – Kiosk-Modus kann nicht starten.");
    EXPECT_FALSE(s.kiosk().active.get());
    secrets->failWith(std::nullopt);
    state.reset();
  }
}

}  // namespace
