/*
 * Maps each text style to a weight, a nominal size and a style class through one constant table.
 * The public functions all look up their row with `entry`, so the Pango font and the class name
 * for a style come from the same place.
 */
#include "ui/kit/TypeScale.h"

namespace ui::kit {
namespace {

struct Entry {
  TypeFace face;
  const char* styleClass;
};

// In the order of `Type`. The style sheet's "kit-type-..." rules say the same in CSS pixels.
constexpr Entry kScale[] = {
    {{FontWeight::regular, 12}, "kit-type-caption"},
    {{FontWeight::regular, 13}, "kit-type-footnote"},
    {{FontWeight::regular, 14}, "kit-type-body"},
    {{FontWeight::regular, 15}, "kit-type-body-large"},
    {{FontWeight::medium, 13}, "kit-type-footnote-medium"},
    {{FontWeight::medium, 14}, "kit-type-body-medium"},
    {{FontWeight::medium, 15}, "kit-type-headline"},
    {{FontWeight::medium, 17}, "kit-type-figure"},
    {{FontWeight::medium, 18}, "kit-type-title3"},
    {{FontWeight::medium, 22}, "kit-type-title1"},
    {{FontWeight::bold, 13}, "kit-type-footnote-bold"},
    {{FontWeight::bold, 15}, "kit-type-headline-bold"},
    {{FontWeight::bold, 20}, "kit-type-title2"},
    {{FontWeight::bold, 24}, "kit-type-number"},
    {{FontWeight::bold, 34}, "kit-type-number-large"},
    {{FontWeight::bold, 40}, "kit-type-number-xlarge"},
    {{FontWeight::bold, 180}, "kit-type-poster"},
};
// Catches a missing or extra row, but not two swapped ones: those would compile and give styles
// each other's look.
static_assert(std::size(kScale) == std::size(kAllTypes));

// The enum counts from 0 without gaps, so its value is the row index.
const Entry& entry(Type type) { return kScale[static_cast<int>(type)]; }

}  // namespace

TypeFace typeFace(Type type) { return entry(type).face; }

Pango::FontDescription font(Type type) {
  const TypeFace face = typeFace(type);
  // The theme applies the text scale: `headline`, medium 15, becomes the Medium face at 16.2 px.
  return Theme::font(face.weight, face.nominal);
}

const char* typeClass(Type type) { return entry(type).styleClass; }

}  // namespace ui::kit
