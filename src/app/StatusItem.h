#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtkmm/menu.h>

#include "app/StatusMenu.h"
#include "async/GObjectPtr.h"

typedef struct _AppIndicator AppIndicator;

namespace app {

// An icon for the status item: `folder` holds "<name>.svg" (or the icon in an icon theme's
// layout), so that the desktop's panel, which loads it by name, finds it.
struct StatusIcon {
  std::filesystem::path folder;
  std::string name;
};

// The application's item in the desktop's status area (an Ayatana application indicator,
// where the desktop has no such area a tray icon) with its menu. The menu is rebuilt from the
// items handed to `update`; a chosen item is passed to `chosen`. Main thread only.
class StatusItem {
 public:
  // Without the icon's file the item has no picture and still works.
  StatusItem(const StatusIcon& icon, std::function<void(const StatusMenuItem&)> chosen);
  ~StatusItem();
  StatusItem(const StatusItem&) = delete;
  StatusItem& operator=(const StatusItem&) = delete;

  void update(const std::vector<StatusMenuItem>& items);
  // Hidden while the kiosk is active.
  void setVisible(bool visible);

  // The items the menu shows now (tests).
  const std::vector<StatusMenuItem>& items() const { return items_; }

 private:
  std::function<void(const StatusMenuItem&)> chosen_;
  std::vector<StatusMenuItem> items_;
  Gtk::Menu menu_;
  async::GObjectPtr<AppIndicator> indicator_;
};

}  // namespace app
