/*
 * Repairs, case-folds and then composes a text, with GLib's buffers freed on return.
 */
#include "app/FoldedText.h"

#include <memory>

#include <glib.h>

#include "core/LogText.h"

namespace app {

std::string foldedText(std::string_view text) {
  using Owned = std::unique_ptr<gchar, decltype(&g_free)>;
  const std::string valid = core::validUtf8(text);
  Owned folded(g_utf8_casefold(valid.c_str(), -1), &g_free);
  Owned composed(g_utf8_normalize(folded.get(), -1, G_NORMALIZE_DEFAULT_COMPOSE), &g_free);
  // g_utf8_normalize returns null for invalid UTF-8; the folded text is used then.
  return composed ? std::string(composed.get()) : std::string(folded.get());
}

}  // namespace app
