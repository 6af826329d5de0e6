#include "ui/shell/ShellStyle.h"

#include <gtkmm/stylecontext.h>

#include "ui/kit/Theme.h"

namespace ui::shell {

using kit::cssColour;
using kit::Theme;

std::string shellStyleSheet() {
  return
      // Text styles; the tone classes of the kit give the colour. The switch title overrides
      // the kit's toggle label.
      "label.shell-regular12 { font-weight: 400; font-size: 12.96px; }\n"
      "label.shell-regular13 { font-weight: 400; font-size: 14.04px; }\n"
      "label.shell-medium15, label.kit-toggle-label.shell-medium15 "
      "{ font-weight: 500; font-size: 16.2px; }\n"
      "label.shell-semibold15 { font-weight: 600; font-size: 16.2px; }\n"
      "label.shell-semibold20 { font-weight: 600; font-size: 21.6px; }\n"
      // The divider of the sign-in form.
      ".shell-rule { background-color: " +
      cssColour(Theme::border) +
      "; min-height: 1px; }\n"
      // Provider buttons: 38 high, corners of 6, medium 14; pressed at 85 %.
      "button.shell-provider { min-height: 38px; padding: 0 12px; border-radius: 6px; "
      "background-image: none; box-shadow: none; text-shadow: none; outline-width: 0; "
      "transition: none; font-weight: 500; font-size: 15.12px; }\n"
      "button.shell-provider label { color: inherit; }\n"
      "button.shell-provider:active { opacity: 0.85; }\n"
      "button.shell-apple { background-color: #ffffff; color: #000000; border: none; }\n"
      "button.shell-google { min-height: 36px; background-color: rgb(26,26,26); color: " +
      cssColour(Theme::text) + "; border: 1px solid " + cssColour(Theme::border) +
      "; }\n"
      // The PIN prompt: the background with a hairline of the border colour along its edge,
      // its content 24 inside the edge (the line included).
      ".shell-unlock { background-color: " +
      cssColour(Theme::background) + "; border: 1px solid " + cssColour(Theme::border) +
      "; padding: 23px; }\n";
}

void installShellStyle() {
  static bool installed = false;
  if (!installed) installed = kit::addScreenStyle(shellStyleSheet(), 1);
}

void setTextStyle(Gtk::Widget& widget, TextStyle style) {
  // In the order of `TextStyle`.
  static constexpr const char* kClasses[] = {"shell-regular12", "shell-regular13", "shell-medium15",
                                             "shell-semibold15", "shell-semibold20"};
  auto context = widget.get_style_context();
  for (const char* c : kClasses) context->remove_class(c);
  context->add_class(kClasses[static_cast<int>(style)]);
}

}  // namespace ui::shell
