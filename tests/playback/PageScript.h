#pragma once

#include <string>

#include <webkit2/webkit2.h>

#include "async/Gio.h"

namespace testsupport {

// Runs `body` as an async function in the page of `view`; the result as JSON text, or as
// the page's own text form with `asJSON` false. `world` names a script world other than the
// page's own.
inline async::Task<std::string> pageScript(WebKitWebView* view, std::string body,
                                           bool asJSON = true, std::string world = "") {
  auto start = [view, body, world](GCancellable* cancellable, GAsyncReadyCallback done,
                                   gpointer data) {
    webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr,
                                                   world.empty() ? nullptr : world.c_str(), nullptr,
                                                   cancellable, done, data);
  };
  auto finish = [asJSON](GObject* source, GAsyncResult* result, GError** error) {
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            result, error);
    if (!value) return std::string();
    char* text = asJSON ? jsc_value_to_json(value, 0) : jsc_value_to_string(value);
    std::string out = text ? text : "";
    g_free(text);
    g_object_unref(value);
    return out;
  };
  std::string result = co_await async::gio(start, finish);
  co_return result;
}

}  // namespace testsupport
