/*
 * Turns the palette and font constants into what GTK, Pango and fontconfig take. `install` loads
 * the resources, pins the settings, adds the icons and then puts `styleSheet` on the default
 * screen; `addScreenStyle` layers a view's sheet over that. Both sheets start with `paletteSheet`,
 * which writes each colour through `cssColour`. Fonts are registered separately, from the folder
 * `resourceFolder` finds.
 */
#include "ui/kit/Theme.h"

#include <cmath>
#include <system_error>

#include <fontconfig/fontconfig.h>
#include <gio/gio.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/icontheme.h>
#include <gtkmm/settings.h>
#include <gtkmm/stylecontext.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include "ui/kit/Images.h"

namespace ui::kit {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFamily = "Barlow Semi Condensed";
constexpr int kDpi = 96;

// The face a weight maps to, with its OpenType weight class.
struct Face {
  const char* name;
  int weight;
};

// Folds the nine weights into five faces, so neighbours can look the same. The names are shifted:
// `bold` draws SemiBold at 600, and only `heavy` and `black` draw Bold at 700.
Face faceFor(FontWeight w) {
  switch (w) {
    case FontWeight::black:
    case FontWeight::heavy:
      return {"BarlowSemiCondensed-Bold", 700};
    case FontWeight::bold:
      return {"BarlowSemiCondensed-SemiBold", 600};
    case FontWeight::semibold:
    case FontWeight::medium:
      return {"BarlowSemiCondensed-Medium", 500};
    case FontWeight::light:
    case FontWeight::thin:
    case FontWeight::ultraLight:
      return {"BarlowSemiCondensed-Light", 300};
    case FontWeight::regular:
      break;
  }
  return {"BarlowSemiCondensed-Regular", 400};
}

// Follows the link to the real program, so starting it through a symlink still gives the folder it
// lies in. Empty when the link cannot be read.
fs::path executableFolder() {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe.parent_path();
}

}  // namespace

std::string cssColour(const Colour& c) {
  auto channel = [](double v) { return std::to_string(int(std::lround(v * 255))); };
  // The opacity is written from whole thousandths, because formatting a double could put a comma
  // in some locales. The fraction is padded to three digits: 0.06 becomes 60, then "060", giving
  // "0.060"; unpadded it would read as 0.60.
  long thousandths = std::lround(c.alpha * 1000);
  std::string fraction = std::to_string(thousandths % 1000);
  fraction.insert(0, 3 - fraction.size(), '0');
  return "rgba(" + channel(c.red) + "," + channel(c.green) + "," + channel(c.blue) + "," +
         std::to_string(thousandths / 1000) + "." + fraction + ")";
}

const std::vector<Theme::Named>& Theme::palette() {
  static const std::vector<Named> all = {
      {"kit_background", background},
      {"kit_panel", panel},
      {"kit_control", control},
      {"kit_inset", inset},
      {"kit_sidebar", sidebar},
      {"kit_accent", accent},
      {"kit_accent_soft", accentSoft},
      {"kit_on_accent", onAccent},
      {"kit_primary_fill", primaryFill},
      {"kit_on_primary", onPrimary},
      {"kit_text", text},
      {"kit_text_secondary", textSecondary},
      {"kit_text_tertiary", textTertiary},
      {"kit_border", border},
      {"kit_hairline", hairline},
      {"kit_danger", danger},
      {"kit_warning", warning},
      {"kit_neutral", neutral},
  };
  return all;
}

std::string Theme::fontName(FontWeight weight) { return faceFor(weight).name; }

int Theme::cssWeight(FontWeight weight) { return faceFor(weight).weight; }

Pango::FontDescription Theme::font(FontWeight weight, double nominal) {
  Pango::FontDescription d;
  d.set_family(kFamily);
  d.set_weight(static_cast<Pango::Weight>(faceFor(weight).weight));
  // Pixels in Pango units: nominal 14 is drawn at 15.12 px.
  d.set_absolute_size(drawnSize(nominal) * PANGO_SCALE);
  return d;
}

void Theme::registerFonts(const fs::path& folder) {
  FcConfig* config = FcConfigGetCurrent();
  bool added = false;
  std::error_code ec;
  // A missing or unreadable folder sets `ec` and ends the loop instead of throwing; so does an
  // error while advancing.
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    if (it->path().extension() != ".ttf") continue;
    // `|=` does not short-circuit, so the remaining files are still registered after the first
    // success.
    added |= FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(it->path().c_str())) ==
             FcTrue;
  }
  // Pango may have read the font list already; let it read it again.
  PangoFontMap* map = pango_cairo_font_map_get_default();
  // The change call is valid only for a fontconfig-based map, hence the type check before the
  // cast.
  if (added && PANGO_IS_FC_FONT_MAP(map)) pango_fc_font_map_config_changed(PANGO_FC_FONT_MAP(map));
}

void Theme::registerFonts() {
  auto folder = resourceFolder();
  if (!folder.empty()) registerFonts(folder / "fonts");
}

fs::path Theme::resourceFolder() {
  auto exe = executableFolder();
  std::error_code ec;
  for (const fs::path& candidate :
       {exe / "resources", exe / ".." / "share" / "quorvel-vistaro", fs::path(VISTARO_DATA_DIR),
        fs::path(VISTARO_SOURCE_RESOURCES)}) {
    // A candidate counts only when it contains a "fonts" folder, and the first match wins. With
    // `ec`, a path that does not exist is simply false.
    if (!candidate.empty() && fs::is_directory(candidate / "fonts", ec)) return candidate;
  }
  return {};
}

void Theme::loadResources() { loadKitResources(); }

std::string Theme::styleSheet() { return paletteSheet() + kitResourceText("kit.css"); }

std::string Theme::paletteSheet() {
  std::string sheet;
  for (const auto& [name, colour] : palette()) {
    sheet += "@define-color " + std::string(name) + " " + cssColour(colour) + ";\n";
  }
  // GTK draws a field's placeholder in the named colour "placeholder_text_color", a mid grey
  // where the theme has none, and it draws it without opacity. The kit's fields lie on the
  // control colour: the tertiary text colour composited on it is what a placeholder shows.
  const Colour& top = Theme::textTertiary;
  const Colour& below = Theme::control;
  // Source-over blending on an opaque ground. For red, white at 0.5 over 42/255 gives 0.5 + 0.165
  // * 0.5, about 0.58.
  auto mix = [&](double t, double b) { return t * top.alpha + b * (1 - top.alpha); };
  sheet += "@define-color placeholder_text_color " +
           cssColour({mix(top.red, below.red), mix(top.green, below.green),
                      mix(top.blue, below.blue), 1}) +
           ";\n";
  return sheet;
}

bool addScreenStyle(const std::string& sheet, unsigned above) {
  auto screen = Gdk::Screen::get_default();
  // Leaves before anything is loaded, so the caller can try again once a screen exists.
  if (!screen) return false;
  auto provider = Gtk::CssProvider::create();
  provider->load_from_data(Theme::paletteSheet() + kitResourceText(sheet));
  // A higher priority wins over the kit's sheet whatever the order in which the two are added.
  // Each call adds another provider.
  Gtk::StyleContext::add_provider_for_screen(screen, provider,
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + above);
  return true;
}

void Theme::install() {
  // Comes first, since the icons and "kit.css" used below are read from these resources.
  loadResources();
  auto settings = Gtk::Settings::get_default();
  if (settings) {
    // The setting counts in 1024ths of a dot per inch, so 96 is stored as 98304.
    settings->property_gtk_xft_dpi() = kDpi * 1024;
    settings->property_gtk_application_prefer_dark_theme() = true;
  }
  auto screen = Gdk::Screen::get_default();
  if (!screen) return;
  auto icons = Gtk::IconTheme::get_for_screen(screen);
  gtk_icon_theme_add_resource_path(icons->gobj(), kKitIconPath);
  auto provider = Gtk::CssProvider::create();
  try {
    provider->load_from_data(styleSheet());
  } catch (const Glib::Error&) {
    // The settings and the icon path are already in place at this point and stay so.
    return;  // a broken sheet leaves the default look; nothing stops
  }
  Gtk::StyleContext::add_provider_for_screen(screen, provider,
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}  // namespace ui::kit
