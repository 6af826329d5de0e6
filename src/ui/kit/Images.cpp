/*
 * Serves pictures, icons and text from the resource bundle compiled into the program. Every path
 * into the bundle first runs loadKitResources, so callers need no set-up call. Pictures are
 * decoded to pixbufs at the wanted height, while icons are only named here and resolved by the
 * icon theme. The export functions copy a bundled SVG to disk through a partial file that is
 * renamed once complete.
 */
#include "ui/kit/Images.h"

#include <fstream>
#include <system_error>

#include <atkmm/object.h>
#include <gio/gio.h>
#include <giomm/resource.h>

extern "C" void vistaro_kit_register_resource(void);

namespace ui::kit {
namespace {

constexpr const char* kBundle = "/de/quorvel/Vistaro/kit/";

std::string pictureFile(Picture picture) {
  switch (picture) {
    case Picture::logo:
      return "Logo.svg";
    case Picture::logoMark:
      return "LogoMark.svg";
    case Picture::googleG:
      return "GoogleG.svg";
  }
  return {};
}

// The bundle's bytes of `path`, or none.
GBytes* lookup(const std::string& path) {
  // Registering here makes a lookup work however early it comes. The caller owns the returned
  // reference and must release it with g_bytes_unref.
  loadKitResources();
  return g_resources_lookup_data(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
}

}  // namespace

void loadKitResources() {
  // A function-local static is initialised once, even with concurrent first calls, so the bundle
  // is registered a single time.
  static bool loaded = [] {
    vistaro_kit_register_resource();
    return true;
  }();
  (void)loaded;
}

std::string kitResourceText(const std::string& name) {
  GBytes* bytes = lookup(kBundle + name);
  if (!bytes) return {};
  gsize size = 0;
  auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  // Copied with its explicit size before the unref, since `data` points into `bytes` and need not
  // end in a null.
  std::string text(data, size);
  g_bytes_unref(bytes);
  return text;
}

std::string iconName(Icon icon) {
  switch (icon) {
    case Icon::display:
      return "vistaro-display-symbolic";
    case Icon::waveform:
      return "vistaro-waveform-symbolic";
    case Icon::gear:
      return "vistaro-gear-symbolic";
    case Icon::close:
      return "vistaro-close-symbolic";
    case Icon::circlingArrows:
      return "vistaro-circling-arrows-symbolic";
    case Icon::check:
      return "vistaro-check-symbolic";
    case Icon::statusOk:
      return "vistaro-status-ok-symbolic";
    case Icon::statusInfo:
      return "vistaro-status-info-symbolic";
    case Icon::statusWarn:
      return "vistaro-status-warn-symbolic";
    case Icon::statusFail:
      return "vistaro-status-fail-symbolic";
    case Icon::logoMark:
      return "vistaro-logomark-symbolic";
  }
  return {};
}

Glib::RefPtr<Gdk::Pixbuf> pictureAt(Picture picture, int height) {
  loadKitResources();
  try {
    // Width -1 leaves the width to the aspect ratio: a 200 × 100 picture at height 40 comes out 80
    // wide. A missing resource and a failed decode both throw Glib::Error, which becomes a null
    // pointer.
    return Gdk::Pixbuf::create_from_resource(
        kBundle + std::string("images/") + pictureFile(picture), -1, height, true);
  } catch (const Glib::Error&) {
    return {};
  }
}

Gtk::Image* makePicture(Picture picture, int height) {
  auto* image = Gtk::make_managed<Gtk::Image>();
  if (auto pixbuf = pictureAt(picture, height)) image->set(pixbuf);
  return image;
}

Gtk::Image* makeIcon(Icon icon, int pixels, const std::string& accessibleName) {
  loadKitResources();
  auto* image = Gtk::make_managed<Gtk::Image>();
  image->set_from_icon_name(iconName(icon), Gtk::ICON_SIZE_BUTTON);
  // Overrides the size that ICON_SIZE_BUTTON stands for, so `pixels` alone decides.
  image->set_pixel_size(pixels);
  if (!accessibleName.empty()) {
    if (auto accessible = image->get_accessible()) accessible->set_name(accessibleName);
  }
  return image;
}

Gtk::Image* makeMark(Mark mark, int pixels, const std::string& accessibleName) {
  struct Look {
    Icon icon;
    const char* style;
  };
  // Starts as the ok look, which is why that case below only breaks.
  Look look = {Icon::statusOk, "kit-mark-ok"};
  switch (mark) {
    case Mark::ok:
      break;
    case Mark::info:
      look = {Icon::statusInfo, "kit-mark-info"};
      break;
    case Mark::warn:
      look = {Icon::statusWarn, "kit-mark-warn"};
      break;
    case Mark::fail:
      look = {Icon::statusFail, "kit-mark-fail"};
      break;
  }
  Gtk::Image* image = makeIcon(look.icon, pixels, accessibleName);
  image->get_style_context()->add_class(look.style);
  return image;
}

namespace {

// Writes the bundle's file at `path` to `folder`/`name`.svg, whole or not at all.
bool exportSvg(const std::string& path, const std::filesystem::path& folder,
               const std::string& name) {
  GBytes* bytes = lookup(path);
  if (!bytes) return false;
  gsize size = 0;
  auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string svg(data, size);
  g_bytes_unref(bytes);
  std::error_code ec;
  // The error code is not read here: if the folder cannot be made, opening the file fails and the
  // flush check reports it.
  std::filesystem::create_directories(folder, ec);
  const auto file = folder / (name + ".svg");
  // Kept in the target folder so the rename stays within one file system and a reader of the final
  // name never meets a half-written file.
  const auto partial = folder / (name + ".svg.teil");
  {
    // The enclosing block closes the stream before the rename.
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << svg;
    // Flushing brings out write errors such as a full disk while they can still be reported; a
    // stream that failed to open ends here too.
    if (!out.flush()) return false;
  }
  std::filesystem::rename(partial, file, ec);
  return !ec;
}

}  // namespace

std::optional<std::string> exportIcon(Icon icon, const std::filesystem::path& folder) {
  const std::string name = iconName(icon);
  // For Icon::gear the path ends in "/scalable/actions/vistaro-gear-symbolic.svg", and the same
  // name without the extension is returned.
  if (!exportSvg(std::string(kKitIconPath) + "/scalable/actions/" + name + ".svg", folder, name)) {
    return std::nullopt;
  }
  return name;
}

bool exportPicture(Picture picture, const std::filesystem::path& folder, const std::string& name) {
  return exportSvg(kBundle + std::string("images/") + pictureFile(picture), folder, name);
}

}  // namespace ui::kit
