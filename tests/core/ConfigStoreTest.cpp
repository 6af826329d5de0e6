/*
 * Checks the configuration store against real files in a temporary folder, with the log telling
 * quiet outcomes from reported ones. Unusable content leads to defaults and a copy kept aside as
 * .defekt. A file that cannot be read at all stays where it is, and saving is held back until a
 * read succeeds. Saves go through a temporary file and a rename, so a failed one leaves no partial
 * file, and leftovers of killed saves are removed when a store is constructed.
 */
#include <optional>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include "core/ConfigStore.h"
#include "support/TempDir.h"

namespace {

using core::AppConfig;
using core::Assignment;
using core::ConfigStore;
using core::Log;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;
namespace fs = std::filesystem;

Assignment assignment(std::string id, std::uint32_t serial) {
  Assignment a;
  a.displayKey = "key-" + id;
  // The hexadecimal ids appear in the JSON as decimals: 0x10ac is 4268 and 0xd0e1 is 53473. The
  // negative x checks that positions keep their sign.
  a.fingerprint = {0x10ac, 0xd0e1, serial, "DELL U2720Q", 3840, 2160, -1920, 0};
  a.deviceID = id;
  a.deviceCode = "code-" + id;
  a.name = "Schaufenster " + id;
  a.enabled = true;
  a.playback = "auto";
  return a;
}

// A valid file to which each case below does one harmful thing.
const char* kValid = R"({
  "version": 1, "setupDone": true, "kioskEnabled": false,
  "assignments": [{"displayKey": "k", "deviceID": "d", "deviceCode": "c", "name": "n",
    "enabled": true, "playback": "video",
    "fingerprint": {"vendorID": 1, "modelID": 2, "serial": SERIAL, "name": "X",
                    "pixelWidth": 1920, "pixelHeight": 1080, "x": 0, "y": 0}}]
  EXTRA
})";

// Both placeholders are replaced as raw text, so serial may be any token, even one that is no
// valid serial such as 1.5. A non-empty extra has to begin with a comma, since it follows the last
// member of the object.
std::string variant(std::string serial, std::string extra = "") {
  std::string text = kValid;
  text.replace(text.find("SERIAL"), 6, serial);
  text.replace(text.find("EXTRA"), 5, extra);
  return text;
}

// The part has to occur in the text: otherwise find gives npos and erase throws std::out_of_range,
// so a stale pattern cannot pass unnoticed.
std::string without(std::string text, const std::string& part) {
  text.erase(text.find(part), part.size());
  return text;
}

// The order of the members matters. log and store take their paths from dir, and store takes log;
// destruction runs the other way round, so the folder goes last.
struct Fixture {
  TempDir dir;
  Log log{dir / "log"};
  ConfigStore store{dir / "app", log};
};

TEST(ConfigStore, SavesSortedPrettyJsonWithoutAbsentOptions) {
  Fixture f;
  AppConfig config;
  config.setupDone = true;
  // An option set to false is written, while one never set, such as render4K here, leaves no key
  // at all.
  config.renderVideos = false;
  config.accountEmail = "laden@example.de";
  config.assignments = {assignment("a", 7)};
  f.store.save(config);
  EXPECT_EQ(readFile(f.store.url()), R"({
  "accountEmail": "laden@example.de",
  "assignments": [
    {
      "deviceCode": "code-a",
      "deviceID": "a",
      "displayKey": "key-a",
      "enabled": true,
      "fingerprint": {
        "modelID": 53473,
        "name": "DELL U2720Q",
        "pixelHeight": 2160,
        "pixelWidth": 3840,
        "serial": 7,
        "vendorID": 4268,
        "x": -1920,
        "y": 0
      },
      "name": "Schaufenster a",
      "playback": "auto"
    }
  ],
  "kioskEnabled": false,
  "renderVideos": false,
  "setupDone": true,
  "version": 1
})");
  EXPECT_EQ(f.store.url(), f.dir / "app" / "config.json");
}

TEST(ConfigStore, RoundTripsRecordsAndWritesTheSameBytesTwice) {
  Fixture f;
  AppConfig config;
  config.version = 7;
  config.kioskEnabled = true;
  config.render4K = true;
  config.renderOnBattery = false;
  config.renderModels = true;
  // The serials are both ends of the 32-bit range. The ids are not in alphabetical order, so the
  // comparison after loading also shows that sorting applies to keys and not to the list.
  config.assignments = {assignment("zweite", 4294967295u), assignment("erste", 0)};
  f.store.save(config);
  auto first = readFile(f.store.url());
  EXPECT_EQ(f.store.load(), config);
  // Saving what was just loaded has to reproduce the file, which fails if loading drops or alters
  // a field.
  f.store.save(f.store.load());
  EXPECT_EQ(readFile(f.store.url()), first);
  EXPECT_TRUE(f.log.entries().empty());
}

TEST(ConfigStore, MissingFileGivesDefaultsQuietly) {
  Fixture f;
  EXPECT_EQ(f.store.load(), AppConfig{});
  EXPECT_EQ(AppConfig{}.version, 1);
  EXPECT_TRUE(f.log.entries().empty());
  // A missing file is the normal first start, not damage, so nothing is put aside.
  EXPECT_FALSE(fs::exists(f.store.url().string() + ".defekt"));
}

TEST(ConfigStore, AcceptsUnknownKeysNullOptionsAndTheFullSerialRange) {
  Fixture f;
  writeFile(f.store.url(), variant("4294967295", R"(, "zukunft": {"a": 1}, "accountEmail": null,
                                      "renderVideos": null)"));
  auto config = f.store.load();
  ASSERT_EQ(config.assignments.size(), 1u);
  EXPECT_EQ(config.assignments[0].fingerprint.serial, 4294967295u);
  EXPECT_EQ(config.assignments[0].playback, "video");
  EXPECT_TRUE(config.setupDone);
  // A null option reads the same as an absent one.
  EXPECT_EQ(config.accountEmail, std::nullopt);
  f.store.save(config);
  // Unknown keys are tolerated on reading but not carried over into the next save.
  EXPECT_EQ(readFile(f.store.url()).find("zukunft"), std::string::npos);
}

TEST(ConfigStore, UnusableFileGivesDefaultsAndIsKeptAsideWithAWarning) {
  std::string noPlayback = without(variant("1"), R"("playback": "video",)");
  std::string noKiosk = without(variant("1"), R"("kioskEnabled": false,)");
  // Valid JSON in every other respect: a file past the size limit, and a list of assignments
  // no machine has.
  std::string huge =
      variant("1", R"(, "padding": ")" + std::string(core::kMaxConfigBytes, 'x') + "\"");
  std::string many = R"({"version": 1, "setupDone": true, "kioskEnabled": false,
                         "assignments": [)";
  // Cuts one assignment out of the valid text. It starts at the brace before displayKey, and the
  // loop below ends it after the first "}}", which closes the fingerprint and the assignment.
  const std::string one = variant("1").substr(variant("1").find(R"({"displayKey")"));
  // The <= yields kMaxAssignments + 1 entries, one more than allowed, with a comma before each but
  // the first.
  for (std::size_t i = 0; i <= core::kMaxAssignments; ++i) {
    many += (i ? "," : "") + one.substr(0, one.find("}}") + 2);
  }
  many += "]}";
  struct Case {
    const char* what;
    std::string text;
  };
  // Each text fails for one reason. 4294967296 is 2^32, one past the largest serial, and 1e999 and
  // 1e400 are well-formed JSON numbers that no double can hold.
  const Case cases[] = {
      {"ohne kioskEnabled", noKiosk},
      {"Zuordnung ohne playback", noPlayback},
      {"negative Seriennummer", variant("-1")},
      {"Seriennummer über 32 Bit", variant("4294967296")},
      {"Seriennummer als Kommazahl", variant("1.5")},
      {"Schalter mit falschem Typ", variant("1", R"(, "renderVideos": "ja")")},
      {"version als Text", R"({"version": "1", "assignments": [], "setupDone": true,
                                "kioskEnabled": false})"},
      {"version jenseits von double", R"({"version": 1e999, "assignments": [],
                                           "setupDone": true, "kioskEnabled": false})"},
      {"unbekannter Schlüssel jenseits von double", variant("1", R"(, "extra": 1e400)")},
      {"kein JSON", "{\"version\": 1,"},
      {"kein Objekt", "[1, 2]"},
      {"leer", ""},
      {"größer als die Grenze", huge},
      {"mehr Zuordnungen als die Grenze", many},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder and log for each case, so the count of one entry and the .defekt file belong to
    // this case alone.
    Fixture f;
    writeFile(f.store.url(), c.text);
    EXPECT_EQ(f.store.load(), AppConfig{});
    // Put aside byte for byte, even when the file is empty or far too large.
    EXPECT_EQ(readFile(f.store.url().string() + ".defekt"), c.text);
    auto entries = f.log.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, Log::Level::warn);
    EXPECT_NE(entries[0].text.find("config.json.defekt"), std::string::npos);

    // The next save writes the defaults and leaves the kept file alone.
    f.store.save(AppConfig{});
    EXPECT_EQ(f.store.load(), AppConfig{});
    EXPECT_EQ(readFile(f.store.url().string() + ".defekt"), c.text);
  }
}

// Sets the soft limit of open descriptors to the lowest free one, so that no file can be
// opened until the object goes.
class NoFreeDescriptors {
 public:
  // open returns the lowest free descriptor, and the soft limit is one above the highest number
  // allowed. With 0 to 5 in use the probe gets 6, and a limit of 6 then refuses 6 and above, while
  // descriptors already open keep working.
  NoFreeDescriptors() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(lowest);
    rlimit tight = saved_;
    tight.rlim_cur = rlim_t(lowest);
    setrlimit(RLIMIT_NOFILE, &tight);
  }
  // Raising the soft limit again needs no privilege, because the hard limit was passed through
  // unchanged.
  ~NoFreeDescriptors() { setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

TEST(ConfigStore, AFileThatCannotBeReadStaysAndIsNotSavedOver) {
  struct Case {
    const char* what;
    bool folder;  // a folder in the file's place: opens, then every read fails
  };
  for (auto c : {Case{"kein Deskriptor frei", false}, Case{"Ordner statt Datei", true}}) {
    SCOPED_TRACE(c.what);
    Fixture f;
    AppConfig saved;
    saved.setupDone = true;
    saved.assignments = {assignment("a", 1)};
    if (c.folder) {
      fs::create_directories(f.store.url());
    } else {
      f.store.save(saved);
    }
    // A folder has no content to compare, so that case later checks just that it is still a
    // folder.
    auto before = c.folder ? std::string() : readFile(f.store.url());

    AppConfig loaded;
    {
      // The optional applies the limit in one case only and lifts it at the end of the block,
      // before the checks below open files again.
      std::optional<NoFreeDescriptors> limit;
      if (!c.folder) limit.emplace();
      loaded = f.store.load();
    }
    EXPECT_EQ(loaded, AppConfig{});
    // Unlike broken content, a file that could not be read may be perfectly good, so it is not
    // moved away.
    EXPECT_FALSE(fs::exists(f.store.url().string() + ".defekt"));
    ASSERT_EQ(f.log.entries().size(), 1u);
    EXPECT_EQ(f.log.entries()[0].level, Log::Level::warn);
    EXPECT_NE(f.log.entries()[0].text.find("nicht lesbar"), std::string::npos);

    // This run goes on with the defaults, but nothing replaces the file.
    AppConfig changed;
    changed.kioskEnabled = true;
    // Writing now would replace the stored assignments with settings built on defaults.
    f.store.save(changed);
    f.store.save(changed);
    // One warning from the load plus one for both skipped saves.
    EXPECT_EQ(f.log.entries().size(), 2u);  // the skipped saves are logged once
    if (c.folder) {
      EXPECT_TRUE(fs::is_directory(f.store.url()));
    } else {
      EXPECT_EQ(readFile(f.store.url()), before);
      // Once a read succeeds, the file is the store's again.
      EXPECT_EQ(f.store.load(), saved);
      f.store.save(changed);
      EXPECT_EQ(f.store.load(), changed);
    }
  }
}

TEST(ConfigStore, RemovesTheTemporaryFilesOfKilledSavesAtStart) {
  TempDir dir;
  auto app = dir / "app";
  // A leftover is the file's name, ".tmp." and exactly six letters or digits. The kept names each
  // miss this in one way: five or seven characters, a hyphen, another base name, or no such
  // suffix.
  const char* removed[] = {"config.json.tmp.Ab12Cd", "config.json.tmp.000000"};
  const char* kept[] = {
      "config.json",           "config.json.defekt",      "config.json.backup",
      "config.json.tmp.Ab12C", "config.json.tmp.Ab12Cde", "config.json.tmp.Ab-2Cd",
      "andere.json.tmp.Ab12Cd"};
  for (auto name : removed) writeFile(app / name, "{");
  for (auto name : kept) writeFile(app / name, "{");
  Log log(dir / "log");
  // The clean-up happens in this constructor, so the files have to exist before it and are checked
  // right after it.
  ConfigStore store(app, log);
  for (auto name : removed) EXPECT_FALSE(fs::exists(app / name)) << name;
  for (auto name : kept) EXPECT_TRUE(fs::exists(app / name)) << name;
}

TEST(ConfigStore, FailedSaveIsLoggedAsErrorAndKeepsTheOldFile) {
  Fixture f;
  AppConfig old;
  old.setupDone = true;
  f.store.save(old);
  // A folder in the way of the file's name makes the final rename fail.
  ConfigStore blocked(f.dir / "blockiert", f.log);
  fs::create_directories(blocked.url() / "belegt");
  blocked.save(old);
  auto entries = f.log.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].level, Log::Level::error);
  // rfind with position 0 can match just at the start, so this tests for a prefix; the reason that
  // follows is left open.
  EXPECT_EQ(entries[0].text.rfind("Konfiguration konnte nicht gespeichert werden: ", 0), 0u);
  EXPECT_TRUE(fs::is_directory(blocked.url()));
  EXPECT_EQ(std::distance(fs::directory_iterator(f.dir / "blockiert"), {}), 1);  // no temp left

  EXPECT_EQ(f.store.load(), old);
}

TEST(ConfigStore, BrokenUtf8InANameDoesNotStopSaving) {
  Fixture f;
  AppConfig config;
  config.assignments = {assignment("a", 1)};
  // The bytes 0xff and 0xfe occur nowhere in valid UTF-8. Each is replaced by U+FFFD on saving,
  // which gives the two replacement characters below, and the rest of the configuration is still
  // written.
  config.assignments[0].fingerprint.name = "Monitor \xff\xfe";
  f.store.save(config);
  auto loaded = f.store.load();
  ASSERT_EQ(loaded.assignments.size(), 1u);
  EXPECT_EQ(loaded.assignments[0].fingerprint.name, "Monitor \uFFFD\uFFFD");
  EXPECT_TRUE(f.log.entries().empty());
}

TEST(ConfigStore, DefaultFolderIsTheApplicationFolder) {
  // Just the last component is compared, so the test does not depend on where the folder lies.
  EXPECT_EQ(ConfigStore::defaultFolder().filename(), "QUORVEL Vistaro");
}

}  // namespace
