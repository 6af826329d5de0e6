/*
 * Copies the GError's fields into the exception first, because freeing it invalidates them.
 */
#include "async/Gio.h"

namespace async {

void throwIfError(GError* error) {
  if (!error) return;
  GioError e(error->domain, error->code, error->message ? error->message : "");
  g_error_free(error);
  throw e;
}

}  // namespace async
