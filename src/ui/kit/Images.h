#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <gdkmm/pixbuf.h>
#include <gtkmm/image.h>

namespace ui::kit {

// The kit's own images and symbolic icons live in a resource bundle compiled into the program,
// so no view reads a file. A missing or broken image leaves its widget empty.

// Where the kit's symbolic icons lie in the bundle (added to the icon theme by Theme::install).
inline constexpr const char* kKitIconPath = "/de/quorvel/Vistaro/kit/icons";

// The colour images.
enum class Picture { logo, logoMark, googleG };
// The symbolic icons; they take the colour of the text around them.
enum class Icon {
  display,
  waveform,
  gear,
  close,
  circlingArrows,
  check,
  statusOk,
  statusInfo,
  statusWarn,
  statusFail,
  logoMark,
};

// Registers the bundle with the process (idempotent).
void loadKitResources();
// A text file of the bundle ("kit.css"); empty when it is missing.
std::string kitResourceText(const std::string& name);

// The icon's name in the icon theme ("vistaro-gear-symbolic").
std::string iconName(Icon icon);
// The picture scaled to `height` pixels, its width following the aspect; none when missing.
Glib::RefPtr<Gdk::Pixbuf> pictureAt(Picture picture, int height);
// A managed image widget showing the picture at `height`; empty when the picture is missing.
Gtk::Image* makePicture(Picture picture, int height);
// A managed image widget showing the symbolic icon at `pixels`, in the colour of its CSS
// `color`; `accessibleName` names it for assistive technology when given.
Gtk::Image* makeIcon(Icon icon, int pixels, const std::string& accessibleName = {});

// The four status marks, each in its colour: ok lime, info grey, warn amber, fail red.
enum class Mark { ok, info, warn, fail };
Gtk::Image* makeMark(Mark mark, int pixels, const std::string& accessibleName = {});

// Writes the symbolic icon as an SVG file named after `iconName(icon)` into `folder` (for a
// desktop panel that loads icons by file), and returns the icon's name; none when it could not
// be written.
std::optional<std::string> exportIcon(Icon icon, const std::filesystem::path& folder);
// Writes the colour picture as `folder`/`name`.svg; false when it could not be written.
bool exportPicture(Picture picture, const std::filesystem::path& folder, const std::string& name);

}  // namespace ui::kit
