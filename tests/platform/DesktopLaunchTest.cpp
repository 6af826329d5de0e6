// Settings panels by their desktop entry, and the file manager over the session bus (the test
// session's private bus; a file manager of the test's own answers there).

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "platform/DesktopLaunch.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

namespace {

// The argument types have to match the format string in call, which unpacks an array of strings
// and one string.
constexpr const char* kFileManagerXml =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' name='uris' direction='in'/>"
    "<arg type='s' name='startupId' direction='in'/></method>"
    "</interface></node>";

// Records the addresses a caller asks it to show.
class FakeFileManager {
 public:
  // Without a session bus the object stays empty: ready remains false and the destructor has
  // nothing to release. The object is registered before the name is requested, so whoever finds
  // the name also finds the object.
  FakeFileManager() {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus_) return;
    info_ = g_dbus_node_info_new_for_xml(kFileManagerXml, nullptr);
    static const GDBusInterfaceVTable vtable = {&FakeFileManager::call, nullptr, nullptr, {}};
    object_ =
        g_dbus_connection_register_object(bus_, "/org/freedesktop/FileManager1",
                                          info_->interfaces[0], &vtable, this, nullptr, nullptr);
    // The name arrives through a callback on the main loop, not within this call, so a test has to
    // run the loop until ready is set. No handler is given for losing the name; if another owner
    // holds it, ready just stays false.
    owner_ = g_bus_own_name_on_connection(bus_, "org.freedesktop.FileManager1",
                                          G_BUS_NAME_OWNER_FLAGS_NONE, &FakeFileManager::acquired,
                                          nullptr, this, nullptr);
  }
  // An id of 0 means that step was never reached. The connection goes last, as the calls before it
  // still use it.
  ~FakeFileManager() {
    if (owner_) g_bus_unown_name(owner_);
    if (object_) g_dbus_connection_unregister_object(bus_, object_);
    if (info_) g_dbus_node_info_unref(info_);
    if (bus_) g_object_unref(bus_);
  }
  // GDBus holds the address of this object for its callbacks, and a copy would release the same
  // ids and references a second time.
  FakeFileManager(const FakeFileManager&) = delete;
  FakeFileManager& operator=(const FakeFileManager&) = delete;

  bool ready = false;
  std::vector<std::string> shown;

 private:
  static void acquired(GDBusConnection*, const char*, gpointer self) {
    static_cast<FakeFileManager*>(self)->ready = true;
  }
  static void call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                   GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeFileManager*>(data);
    if (std::string(method) == "ShowItems") {
      GVariantIter* uris = nullptr;
      const char* startup = nullptr;
      // The iterator is allocated here and freed below, while the strings taken with & point into
      // the parameters, so each address is copied into shown.
      g_variant_get(parameters, "(as&s)", &uris, &startup);
      const char* uri = nullptr;
      while (g_variant_iter_next(uris, "&s", &uri)) self->shown.emplace_back(uri);
      g_variant_iter_free(uris);
    }
    // Every call gets an empty reply, whatever its method, so no caller is left waiting. This also
    // gives up the invocation, which must not be used afterwards.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  unsigned object_ = 0;
  unsigned owner_ = 0;
};

TEST(DesktopLaunch, ShowsAFileInTheFileManager) {
  FakeFileManager manager;
  ASSERT_TRUE(testsupport::runLoopUntil([&] { return manager.ready; }, testsupport::kPatience));
  testsupport::TempDir folder;
  auto file = folder.path() / "vistaro.log";
  auto error = testsupport::runTask(platform::showInFileManager(file));
  EXPECT_FALSE(error) << *error;
  EXPECT_EQ(manager.shown, (std::vector<std::string>{"file://" + file.string()}));
}

TEST(DesktopLaunch, SettingsPanelsByTheirDesktopEntry) {
  const char* data = std::getenv("XDG_DATA_HOME");
  ASSERT_TRUE(data) << "runs in the test session";
  auto folder = std::filesystem::path(data) / "applications";
  std::filesystem::create_directories(folder);
  // The temporary stream closes at the end of this statement, so the entry is complete on disk
  // before it is looked up. Its command is true, which exits at once.
  std::ofstream(folder / "vistaro-test-panel.desktop")
      << "[Desktop Entry]\nType=Application\nName=Testfeld\nExec=true\nNoDisplay=true\n";
  EXPECT_TRUE(platform::desktopAppInstalled("vistaro-test-panel.desktop"));
  EXPECT_FALSE(platform::desktopAppInstalled("vistaro-no-such-panel.desktop"));
  EXPECT_EQ(platform::launchDesktopApp("vistaro-test-panel.desktop"), std::nullopt);
  EXPECT_EQ(platform::launchDesktopApp("vistaro-no-such-panel.desktop"), "nicht installiert");
}

}  // namespace
