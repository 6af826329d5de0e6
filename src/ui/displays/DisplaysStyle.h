#pragma once

namespace ui::displays {

// The page's own style sheet (boxes, cards, the pane, the segmented choice), from the kit's
// bundle. Installed once for the screen by the first view that needs it.
void installDisplaysStyle();

}  // namespace ui::displays
