/*
 * Keeps an indicator in the desktop's status area and fills its one GTK menu from plain item
 * values. The menu object stays the same for the indicator's whole life; an update replaces just
 * its entries. Activating an entry hands a copy of its item to the callback given at construction,
 * which decides what happens.
 */
#include "app/StatusItem.h"

#include <gtkmm/menuitem.h>
#include <gtkmm/separatormenuitem.h>
#include <libayatana-appindicator/app-indicator.h>

#include "app/ContainerChildren.h"
#include "platform/AppPaths.h"
#include "platform/StatusIndicator.h"

namespace app {

StatusItem::StatusItem(const StatusIcon& icon, std::function<void(const StatusMenuItem&)> chosen)
    : chosen_(std::move(chosen)) {
  indicator_ = async::GObjectPtr<AppIndicator>::adopt(
      platform::newStatusIndicator(platform::kAppId, icon.name.c_str()));
  if (!icon.folder.empty()) {
    app_indicator_set_icon_theme_path(indicator_.get(), icon.folder.c_str());
  }
  app_indicator_set_icon_full(indicator_.get(), icon.name.c_str(), "QUORVEL Vistaro");
  app_indicator_set_title(indicator_.get(), "QUORVEL Vistaro");
  app_indicator_set_menu(indicator_.get(), menu_.gobj());
  app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_ACTIVE);
}

StatusItem::~StatusItem() {
  if (indicator_) app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_PASSIVE);
}

void StatusItem::update(const std::vector<StatusMenuItem>& items) {
  // Equal items, compared field by field, leave the widgets untouched, so frequent updates cost no
  // rebuild.
  if (items == items_) return;
  items_ = items;
  destroyChildren(menu_);
  for (const auto& item : items_) {
    if (item.kind == StatusMenuItem::Kind::separator) {
      menu_.append(*Gtk::make_managed<Gtk::SeparatorMenuItem>());
      continue;
    }
    auto* entry = Gtk::make_managed<Gtk::MenuItem>(item.title);
    entry->set_sensitive(item.enabled);
    if (item.enabled && item.action != StatusAction::none) {
      // The item is captured by value because the next update overwrites items_, and a reference
      // into it would not last.
      entry->signal_activate().connect([this, item] {
        if (chosen_) chosen_(item);
      });
    }
    menu_.append(*entry);
  }
  // GTK 3 creates widgets hidden, so the new entries need this after each rebuild.
  menu_.show_all();
}

void StatusItem::setVisible(bool visible) {
  app_indicator_set_status(indicator_.get(),
                           visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
}

}  // namespace app
