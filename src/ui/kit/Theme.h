#pragma once

// ui/kit: the theme (colours, fonts, the type scale, images and icons), the style sheets of the
// kit and of the views (resources/kit/*.css, compiled into the program), the text helpers and
// the small widgets every view of the management window shares. GTK and gtkmm; includes
// async/ only, though app/ and everything below it are open to it.

#include <filesystem>
#include <string>
#include <vector>

#include <pangomm/fontdescription.h>

namespace ui::kit {

struct Colour {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;

  // The same colour at `opacity` times its own opacity.
  constexpr Colour withOpacity(double opacity) const { return {red, green, blue, alpha * opacity}; }
  friend constexpr bool operator==(const Colour&, const Colour&) = default;
};

// A colour from 0-255 components.
constexpr Colour rgb(int r, int g, int b) { return {r / 255.0, g / 255.0, b / 255.0, 1}; }
// White at an opacity.
constexpr Colour white(double opacity) { return {1, 1, 1, opacity}; }

enum class FontWeight { ultraLight, thin, light, regular, medium, semibold, bold, heavy, black };

struct Theme {
  // The palette: near-black surfaces, white text at graded opacities, one lime accent.
  static constexpr Colour background = rgb(23, 24, 26);
  static constexpr Colour panel = rgb(35, 37, 40);
  static constexpr Colour control = rgb(42, 44, 48);
  static constexpr Colour inset = rgb(15, 16, 18);
  static constexpr Colour sidebar = rgb(18, 19, 21);
  static constexpr Colour accent = rgb(200, 250, 54);
  static constexpr Colour accentSoft = accent.withOpacity(0.14);
  static constexpr Colour onAccent = rgb(14, 16, 18);
  static constexpr Colour primaryFill = rgb(230, 232, 236);
  static constexpr Colour onPrimary = rgb(22, 24, 27);
  static constexpr Colour text = white(0.95);
  static constexpr Colour textSecondary = white(0.62);
  static constexpr Colour textTertiary = white(0.5);
  static constexpr Colour border = white(0.1);
  static constexpr Colour hairline = white(0.06);
  static constexpr Colour danger = rgb(255, 83, 74);
  static constexpr Colour warning = rgb(245, 174, 66);
  static constexpr Colour neutral = rgb(75, 77, 80);

  // Every colour with its name in the style sheet ("kit_accent_soft" is `accentSoft`).
  struct Named {
    const char* name;
    Colour colour;
  };
  static const std::vector<Named>& palette();

  // Texts are drawn at their nominal size times this factor.
  static constexpr double kTextScale = 1.08;
  static constexpr double drawnSize(double nominal) { return nominal * kTextScale; }

  // The face among the application's fonts for a weight ("BarlowSemiCondensed-Bold" ...).
  static std::string fontName(FontWeight weight);
  // That face for a nominal size: drawn at `drawnSize(nominal)` pixels, whatever the desktop's
  // text size or resolution.
  static Pango::FontDescription font(FontWeight weight, double nominal);
  // The CSS weight (100-900) of the face a weight maps to.
  static int cssWeight(FontWeight weight);

  // Registers every ".ttf" file in `folder` for this process; a file that cannot be registered
  // is skipped silently.
  static void registerFonts(const std::filesystem::path& folder);
  // The same for the application's own fonts folder.
  static void registerFonts();
  // The application's resources: next to the program, in the installed data folder, or in the
  // source tree of a development build. Empty when none is found.
  static std::filesystem::path resourceFolder();

  // Makes the kit's images and icons available (idempotent; the widgets call it themselves).
  static void loadResources();
  // Installs the management windows' style for the whole screen: one style sheet at
  // application priority with the palette and the kit's rules, the text resolution pinned at
  // 96 dpi, and the kit's icons in the icon theme. Once, before the first window.
  static void install();
  // The style sheet `install` loads (tests): the palette's definitions, then the kit's rules.
  static std::string styleSheet();
  // The palette as "@define-color" lines, for the front of every style sheet.
  static std::string paletteSheet();
};

// Adds a view's own style sheet from the kit's bundle ("displays.css") for the whole default
// screen, `above` levels over application priority (so it can refine the kit's rules); its
// rules name the palette's colours, defined in front of it (a view may be drawn on a screen
// that the kit's sheet was never installed for). Once per call site: the
// caller keeps the answer, false when there is no screen yet.
bool addScreenStyle(const std::string& sheet, unsigned above);

// The colour as CSS "rgba(r,g,b,a)", independent of the process's locale.
std::string cssColour(const Colour& c);

}  // namespace ui::kit
