#include "ui/shell/ShellStyle.h"

#include <string>

#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

#include "ui/kit/Theme.h"

namespace ui::shell {
namespace {

// Written without the process's locale, which would put a comma into the alpha.
std::string css(const kit::Colour& c) {
  auto channel = [](double v) { return std::to_string(int(v * 255 + 0.5)); };
  int alpha = int(c.alpha * 100 + 0.5);
  std::string hundredths = std::to_string(alpha % 100);
  if (hundredths.size() < 2) hundredths.insert(0, "0");
  return "rgba(" + channel(c.red) + "," + channel(c.green) + "," + channel(c.blue) + "," +
         std::to_string(alpha / 100) + "." + hundredths + ")";
}

}  // namespace

void installShellStyle() {
  using kit::Theme;
  std::string style = "#main-window, #unlock-panel { background-color: " + css(Theme::background) +
                      "; color: " + css(Theme::text) +
                      "; font-family: \"Barlow Semi Condensed\"; }\n"
                      ".shell-title { font-size: 20pt; font-weight: 600; }\n"
                      ".shell-secondary { color: " +
                      css(Theme::textSecondary) +
                      "; }\n"
                      ".shell-error { color: #ff6b5a; }\n"
                      ".shell-accent { color: " +
                      css(Theme::accent) + "; }\n";
  auto provider = Gtk::CssProvider::create();
  provider->load_from_data(style);
  Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), provider,
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void makeErrorLine(Gtk::Label& label) {
  label.get_style_context()->add_class("shell-error");
  label.set_line_wrap(true);
  label.set_max_width_chars(40);
  label.set_xalign(0);
  label.set_no_show_all(true);
  label.property_label().signal_changed().connect(
      [&label] { label.set_visible(!label.get_text().empty()); });
}

}  // namespace ui::shell
