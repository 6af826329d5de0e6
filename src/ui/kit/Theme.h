#pragma once

// ui/kit: the theme (colours, fonts) and the small widgets every view of the management window
// shares. GTK and gtkmm; includes core/ and lower.

#include <filesystem>
#include <string>

#include <pangomm/fontdescription.h>

namespace ui::kit {

struct Colour {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;
};

enum class FontWeight { ultraLight, thin, light, regular, medium, semibold, bold, heavy, black };

struct Theme {
  static constexpr Colour background{23 / 255.0, 24 / 255.0, 26 / 255.0, 1};
  static constexpr Colour accent{200 / 255.0, 250 / 255.0, 54 / 255.0, 1};
  static constexpr Colour text{1, 1, 1, 0.95};
  static constexpr Colour textSecondary{1, 1, 1, 0.62};

  // The face among the application's fonts for a weight ("BarlowSemiCondensed-Bold" ...).
  static std::string fontName(FontWeight weight);
  // That face at a fixed size in points (logical pixels).
  static Pango::FontDescription font(FontWeight weight, double points);

  // Registers every ".ttf" file in `folder` for this process; failures are ignored.
  static void registerFonts(const std::filesystem::path& folder);
  // The same for the application's own fonts folder.
  static void registerFonts();
  // The application's resources: next to the program, in the installed data folder, or in the
  // source tree of a development build. Empty when none is found.
  static std::filesystem::path resourceFolder();
};

}  // namespace ui::kit
