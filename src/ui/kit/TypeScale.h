#pragma once

#include <pangomm/fontdescription.h>

#include "ui/kit/Theme.h"

namespace ui::kit {

// The management window's type scale: every text of the kit and of the views takes one of
// these styles, by name. Weights are the theme's (`FontWeight::medium` draws the Medium face,
// `bold` the SemiBold face); sizes are nominal, drawn at `Theme::drawnSize`.
enum class Type {
  caption,         // regular 12: details, counts, codes, notes, the version line
  footnote,        // regular 13: hints, explanations, errors, small headings
  body,            // regular 14: list rows, step titles, texts of their own
  bodyLarge,       // regular 15: the identify card's mode line
  footnoteMedium,  // medium 13: a small tile's screen name
  bodyMedium,      // medium 14: names in lists, a check's title
  headline,        // medium 15: display and screen names, switch titles
  figure,          // medium 17: a load tile's figure
  title3,          // medium 18: the inspector's display name
  title1,          // medium 22: the identify card's display name
  footnoteBold,    // bold 13: the step indicator's numbers
  headlineBold,    // bold 15: the account's name, a waiting title
  title2,          // bold 20: a screen's title, the PIN prompt's title
  number,          // bold 24: display numbers in rows
  numberLarge,     // bold 34: a display tile's number
  numberXLarge,    // bold 40: the inspector's display number
  poster,          // bold 180: the identify card's number
};

// Every style, in the order above.
inline constexpr Type kAllTypes[] = {
    Type::caption,      Type::footnote,     Type::body,   Type::bodyLarge, Type::footnoteMedium,
    Type::bodyMedium,   Type::headline,     Type::figure, Type::title3,    Type::title1,
    Type::footnoteBold, Type::headlineBold, Type::title2, Type::number,    Type::numberLarge,
    Type::numberXLarge, Type::poster};

// A style's weight and nominal size.
struct TypeFace {
  FontWeight weight;
  double nominal;
};
TypeFace typeFace(Type type);

// The style's face at its size, for Pango attributes and layouts.
Pango::FontDescription font(Type type);

// The style class that gives a widget's text the style through the kit's style sheet
// ("kit-type-footnote"); the sheet holds one rule per style.
const char* typeClass(Type type);

}  // namespace ui::kit
