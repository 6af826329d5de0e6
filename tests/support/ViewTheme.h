#pragma once

#include <filesystem>

#include <gtk/gtk.h>
#include <gtkmm/main.h>

#include "ui/kit/Theme.h"

namespace testsupport {

// What every test of the management window's views needs once before its first widget: GTK
// with gtkmm's wrappers, the application's fonts (from `sourceDir`, the source tree) and its
// theme.
inline void startViewTests(const std::filesystem::path& sourceDir) {
  gtk_init(nullptr, nullptr);
  Gtk::Main::init_gtkmm_internals();
  ui::kit::Theme::registerFonts(sourceDir / "resources/fonts");
  ui::kit::Theme::install();
}

}  // namespace testsupport
