#include "ui/kit/Theme.h"

#include <system_error>

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>
#include <unistd.h>

namespace ui::kit {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFamily = "Barlow Semi Condensed";

// The face a weight maps to, with its OpenType weight class.
struct Face {
  const char* name;
  Pango::Weight weight;
};

Face faceFor(FontWeight w) {
  switch (w) {
    case FontWeight::black:
    case FontWeight::heavy:
      return {"BarlowSemiCondensed-Bold", Pango::WEIGHT_BOLD};
    case FontWeight::bold:
      return {"BarlowSemiCondensed-SemiBold", Pango::WEIGHT_SEMIBOLD};
    case FontWeight::semibold:
    case FontWeight::medium:
      return {"BarlowSemiCondensed-Medium", Pango::WEIGHT_MEDIUM};
    case FontWeight::light:
    case FontWeight::thin:
    case FontWeight::ultraLight:
      return {"BarlowSemiCondensed-Light", Pango::WEIGHT_LIGHT};
    case FontWeight::regular:
      break;
  }
  return {"BarlowSemiCondensed-Regular", Pango::WEIGHT_NORMAL};
}

fs::path executableFolder() {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe.parent_path();
}

}  // namespace

std::string Theme::fontName(FontWeight weight) { return faceFor(weight).name; }

Pango::FontDescription Theme::font(FontWeight weight, double points) {
  Pango::FontDescription d;
  d.set_family(kFamily);
  d.set_weight(faceFor(weight).weight);
  d.set_absolute_size(points * PANGO_SCALE);
  return d;
}

void Theme::registerFonts(const fs::path& folder) {
  FcConfig* config = FcConfigGetCurrent();
  bool added = false;
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    if (it->path().extension() != ".ttf") continue;
    added |= FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(it->path().c_str())) ==
             FcTrue;
  }
  // Pango may have read the font list already; let it read it again.
  PangoFontMap* map = pango_cairo_font_map_get_default();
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
    if (!candidate.empty() && fs::is_directory(candidate / "fonts", ec)) return candidate;
  }
  return {};
}

}  // namespace ui::kit
