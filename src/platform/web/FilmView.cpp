#include "platform/web/FilmView.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <list>
#include <optional>
#include <stdexcept>
#include <utility>

#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "async/Background.h"
#include "async/GObjectPtr.h"
#include "async/Gio.h"
#include "async/Signal.h"
#include "async/Timer.h"
#include "platform/web/PagePolicies.h"
#include "platform/web/RacedCall.h"
#include "platform/web/WebProcesses.h"

namespace platform::web {
namespace {

using async::GObjectPtr;

struct WidgetDestroyer {
  void operator()(GtkWidget* widget) const { gtk_widget_destroy(widget); }
};
using WindowPtr = std::unique_ptr<GtkWidget, WidgetDestroyer>;

using SurfacePtr = std::shared_ptr<cairo_surface_t>;

// The message handler through which a page tells that it needs to be drawn for its window.
constexpr const char* kDrawHandler = "filmDraw";
constexpr const char* kDrawSignal = "script-message-received::filmDraw";

// Runs at the start of every document of a film page, before the page's own scripts, and
// reports through `kDrawHandler` when the page uses something that works only in a page that
// is drawn for its window: a <video> (its pictures stay out of the snapshots otherwise), or
// what WebKit runs only in the updates before a drawing: lazily loaded images and frames,
// intersection and resize observers, animation and transition events and promises. It tells
// once that drawing is needed ("draw") and once more when the page has a video ("video").
constexpr const char* kDrawWatch = R"JS((function () {
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.filmDraw;
  if (!handler) { return; }
  var told = {};
  function tell(what) {
    what = what || 'draw';
    if (told[what]) { return; }
    told[what] = true;
    told.draw = true;
    handler.postMessage(what);
  }
  function wrapMethod(proto, name) {
    var real = proto && proto[name];
    if (typeof real !== 'function') { return; }
    proto[name] = function () { tell(); return real.apply(this, arguments); };
  }
  function wrapSetter(proto, name) {
    var d = proto && Object.getOwnPropertyDescriptor(proto, name);
    if (!d || !d.set) { return; }
    Object.defineProperty(proto, name, {
      get: d.get, set: function (v) { tell(); d.set.call(this, v); },
      enumerable: d.enumerable, configurable: true
    });
  }
  function wrapGetter(proto, name) {
    var d = proto && Object.getOwnPropertyDescriptor(proto, name);
    if (!d || !d.get) { return; }
    Object.defineProperty(proto, name, {
      get: function () { tell(); return d.get.call(this); }, set: d.set,
      enumerable: d.enumerable, configurable: true
    });
  }
  if (window.IntersectionObserver) { wrapMethod(IntersectionObserver.prototype, 'observe'); }
  if (window.ResizeObserver) { wrapMethod(ResizeObserver.prototype, 'observe'); }
  if (window.Animation) {
    wrapGetter(Animation.prototype, 'finished');
    wrapSetter(Animation.prototype, 'onfinish');
  }
  var animated = /^(animation|transition)/;
  var add = EventTarget.prototype.addEventListener;
  EventTarget.prototype.addEventListener = function (type) {
    if (animated.test(String(type))) { tell(); }
    return add.apply(this, arguments);
  };
  var events = ['animationstart', 'animationiteration', 'animationend', 'animationcancel',
                'transitionrun', 'transitionstart', 'transitionend', 'transitioncancel'];
  [window.HTMLElement, window.SVGElement, window.Document].forEach(function (type) {
    if (!type) { return; }
    events.forEach(function (name) { wrapSetter(type.prototype, 'on' + name); });
  });

  function has(node, selector) {
    return node.matches(selector) || node.querySelector(selector) !== null;
  }
  var observer = new MutationObserver(function (records) {
    for (var i = 0; i < records.length; i++) {
      var r = records[i];
      var nodes = r.type === 'attributes' ? [r.target] : r.addedNodes;
      for (var k = 0; k < nodes.length; k++) {
        var node = nodes[k];
        if (node.nodeType !== 1) { continue; }
        if (has(node, 'video')) { observer.disconnect(); tell('video'); return; }
        if (has(node, '[loading="lazy" i]')) { tell(); }
      }
    }
  });
  observer.observe(document, {
    childList: true, subtree: true, attributes: true, attributeFilter: ['loading']
  });
  add.call(document, 'loadstart', function (event) {
    if (event.target && event.target.nodeName === 'VIDEO') { tell('video'); }
  }, true);
})();)JS";

// Resolves once the page counts as visible again (or after a second).
constexpr const char* kUntilVisible =
    "if (document.visibilityState !== 'visible') {\n"
    "  await new Promise(function (r) {\n"
    "    document.addEventListener('visibilitychange', r, { once: true });\n"
    "    setTimeout(r, 1000);\n"
    "  });\n"
    "}\n"
    "return document.visibilityState;";

std::vector<ScreenRect> monitorRects() {
  std::vector<ScreenRect> rects;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return rects;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkRectangle g;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &g);
    rects.push_back({g.x, g.y, g.width, g.height});
  }
  return rects;
}

// The scale factor of the monitor the window sits on; 1 without one.
int monitorScale(const ScreenRect& place) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return 1;
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, place.x, place.y);
  return monitor ? std::max(1, gdk_monitor_get_scale_factor(monitor)) : 1;
}

nlohmann::json toJson(JSCValue* value) {
  if (!value || jsc_value_is_undefined(value)) return nullptr;
  char* text = jsc_value_to_json(value, 0);
  if (!text) return nullptr;
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  g_free(text);
  return parsed.is_discarded() ? nlohmann::json() : parsed;
}

// The JSON of what a raced script call or evaluation answered.
nlohmann::json finishValue(GObject*, GAsyncResult* result, GError** error) {
  auto value = GObjectPtr<JSCValue>::adopt(static_cast<JSCValue*>(raceResult(result, error)));
  return toJson(value.get());
}

// The text as it may stand in an HTML attribute value between double quotes.
std::string attributeText(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The document of an area view: the page at `url` in a frame of the larger viewport's size,
// moved so that the area lies at the view's top left. Nothing else is drawn.
std::string areaDocument(const std::string& url, const PageArea& area) {
  auto px = [](int v) { return std::to_string(v) + "px"; };
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>"
         "html,body{margin:0;padding:0;border:0;overflow:hidden}"
         "#film{position:absolute;display:block;margin:0;padding:0;border:0;left:" +
         px(-area.x) + ";top:" + px(-area.y) + ";width:" + px(area.layoutWidth) +
         ";height:" + px(area.layoutHeight) +
         "}</style></head><body><iframe id=\"film\" allow=\"autoplay; fullscreen\" src=\"" +
         attributeText(url) + "\"></iframe></body></html>";
}

// The address the area document counts as: the page's own origin and path, so the frame is of
// the same origin, but not the page's own address, which WebKit would not load into a frame
// below it.
std::string areaDocumentAddress(const std::string& url) {
  std::string address = url.substr(0, url.find('#'));
  return address + (address.find('?') == std::string::npos ? "?" : "&") + "filmbereich";
}

bool isIdentifier(const std::string& name) {
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
  });
}

}  // namespace

ScreenRect filmWindowPlace(const std::vector<ScreenRect>& monitors, int width, int height) {
  ScreenRect screen;
  bool found = false;
  for (const auto& m : monitors) {
    if (!found || m.x + m.width > screen.x + screen.width) {
      screen = m;
      found = true;
    }
  }
  if (!found) screen = {};
  return {screen.x + screen.width - 2, screen.y + screen.height - 2, width, height};
}

std::string callBody(const std::string& body, const nlohmann::json& args) {
  if (!args.is_object() || args.empty()) return body;
  std::string line = "var __v = JSON.parse(__args)";
  for (const auto& [name, value] : args.items()) {
    if (!isIdentifier(name)) throw std::invalid_argument("Ungültiger Argumentname: " + name);
    line += ", " + name + " = __v[" + nlohmann::json(name).dump() + "]";
  }
  return line + ";\n" + body;
}

namespace {

// `body` for an area view: run in the global scope of the page's frame, as an async function
// made there would run, with each member of `args` bound to a parameter of its name (so no
// global of the page is touched). Fails with "Filmrahmen fehlt" while there is no frame.
std::string areaBody(const std::string& body, const nlohmann::json& args) {
  const bool withArgs = args.is_object() && !args.empty();
  std::string names;
  std::string values;
  if (withArgs) {
    for (const auto& [name, value] : args.items()) {
      if (!isIdentifier(name)) throw std::invalid_argument("Ungültiger Argumentname: " + name);
      names += (names.empty() ? "" : ", ") + name;
      values += ", __filmArgs[" + nlohmann::json(name).dump() + "]";
    }
  }
  // The arguments are parsed by the frame's own JSON, so the page sees values of its own kind.
  return "var __filmWin = document.getElementById('film');\n"
         "__filmWin = __filmWin && __filmWin.contentWindow;\n"
         "if (!__filmWin) { throw new Error('Filmrahmen fehlt'); }\n"
         "var __filmArgs;\n"
         "with (__filmWin) {\n" +
         std::string(withArgs ? "__filmArgs = JSON.parse(__args);\n" : "") +
         "return await (async function (" + names + ") {\n" + body + "\n}).call(__filmWin" +
         values + ");\n}";
}

}  // namespace

struct FilmView::Impl {
  // Library handles first: the window owns the web view.
  GObjectPtr<WebKitWebContext> context;
  GObjectPtr<WebKitUserContentManager> content;
  WindowPtr window;
  WebKitWebView* view = nullptr;  // owned by the window
  int width = 0;
  int height = 0;
  std::optional<PageArea> area;  // an area view: the page runs in a frame of the layout's size
  ScreenRect place;
  Events events;
  bool loading = false;  // a load was started and has neither finished nor failed
  // Whether the view draws for its window (see `drawForWindow`), and whether the page has yet
  // to see that it is visible again.
  bool drawing = true;
  bool becomingVisible = false;
  // Whether the page has told that it has a video (it then stays in software drawing).
  bool video = false;
  // The cancellables of script calls and snapshots still running, held weakly (each entry
  // becomes null when its call's state is gone).
  std::list<GCancellable*> calls;
  async::SignalConnection loadChanged;
  async::SignalConnection loadFailed;
  async::SignalConnection processTerminated;
  async::SignalConnection drawingNeeded;
  async::SignalConnection policy;
  async::SignalConnection dialogs;
  async::SignalConnection processStarted;
  async::WorkItem limit;  // the end of a load's time limit
  // The web content process (or its sandbox) the context started last.
  std::optional<int> webProcess;

  ~Impl() {
    for (GCancellable*& c : calls) {
      if (!c) continue;
      g_cancellable_cancel(c);
      g_object_remove_weak_pointer(G_OBJECT(c), reinterpret_cast<gpointer*>(&c));
    }
  }

  // Remembers a running call's cancellable, so closing the view ends the call.
  void track(GCancellable* cancellable) {
    calls.remove(nullptr);
    if (!cancellable) return;
    calls.push_back(cancellable);
    g_object_add_weak_pointer(G_OBJECT(cancellable), reinterpret_cast<gpointer*>(&calls.back()));
  }

  // A view that is not mapped counts as hidden: WebKit paints nothing for it, while snapshots
  // still paint the page (at the size the view had when mapped). But a hidden page gets no
  // rendering updates and shows no video pictures: a page that needs them is drawn again
  // (`kDrawWatch`).
  void drawForWindow(bool on) {
    if (drawing == on) return;
    drawing = on;
    becomingVisible = on;
    gtk_widget_set_child_visible(GTK_WIDGET(view), on);
  }

  // A film page is render work: its web content process and every thread in it run below the
  // players. The process is lowered as soon as it exists (what it starts later follows by
  // itself), and again once its page has loaded, for what a sandbox started in between.
  void lowerWebProcess(bool started) {
    if (started) webProcess = newestWebProcess();
    if (webProcess) lowerProcessTree(*webProcess);
  }

  // The web view with a context of its own, software drawing, autoplay and the script that
  // tells when the page needs to be drawn.
  void makeView() {
    context = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_ephemeral());
    webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // Emitted while this context, which serves this view alone, starts a web content process,
    // which then exists already.
    Impl* self = this;
    processStarted = async::connect(context.get(), "initialize-web-extensions",
                                    [self](WebKitWebContext*) { self->lowerWebProcess(true); });
    auto settings = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
    // Software drawing: a snapshot paints the page itself, pixel for pixel.
    webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_media_playback_requires_user_gesture(settings.get(), FALSE);
    auto policies = GObjectPtr<WebKitWebsitePolicies>::adopt(
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
    content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    webkit_user_content_manager_register_script_message_handler(content.get(), kDrawHandler);
    WebKitUserScript* watch =
        webkit_user_script_new(kDrawWatch, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), watch);
    webkit_user_script_unref(watch);
    view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "settings", settings.get(),
        "website-policies", policies.get(), "user-content-manager", content.get(), nullptr));
  }

  // The popup window that holds the view, parked at `filmWindowPlace`, shown, and taking no
  // input.
  void makeWindow() {
    window = WindowPtr(gtk_window_new(GTK_WINDOW_POPUP));
    GtkWindow* gtkWindow = GTK_WINDOW(window.get());
    gtk_window_set_accept_focus(gtkWindow, FALSE);
    gtk_window_set_skip_taskbar_hint(gtkWindow, TRUE);
    gtk_window_set_skip_pager_hint(gtkWindow, TRUE);
    gtk_widget_set_opacity(window.get(), 0.02);
    gtk_container_add(GTK_CONTAINER(gtkWindow), GTK_WIDGET(view));

    // Placed once for the pixel size, then again for the size in the monitor's units, so the
    // web view has exactly width × height pixels.
    place = filmWindowPlace(monitorRects(), width, height);
    int scale = monitorScale(place);
    if (scale > 1) place = filmWindowPlace(monitorRects(), width / scale, height / scale);
    gtk_widget_set_size_request(GTK_WIDGET(view), place.width, place.height);
    gtk_window_resize(gtkWindow, place.width, place.height);
    gtk_window_move(gtkWindow, place.x, place.y);

    gtk_widget_show_all(window.get());
    // Clicks pass through: the window takes no input anywhere.
    cairo_region_t* none = cairo_region_create();
    gtk_widget_input_shape_combine_region(window.get(), none);
    cairo_region_destroy(none);

    // Nobody looks at the window: until its page needs it, WebKit need not paint each change
    // for it (a full software repaint at 1080p, and as much again on this thread to take
    // it in). Only once the view is mapped at its size, which snapshots keep using.
    GtkAllocation allocated;
    gtk_widget_get_allocation(GTK_WIDGET(view), &allocated);
    if (gtk_widget_get_mapped(GTK_WIDGET(view)) && allocated.width == place.width &&
        allocated.height == place.height) {
      drawForWindow(false);
    }
  }

  // The view's signals: drawing needed, load finished or failed, downloads and dialogs
  // refused, the web process ended.
  void connectView() {
    Impl* self = this;
    drawingNeeded =
        async::connect(content.get(), kDrawSignal,
                       [self](WebKitUserContentManager*, WebKitJavascriptResult* result) {
                         JSCValue* value = webkit_javascript_result_get_js_value(result);
                         if (value && jsc_value_is_string(value) && toJson(value) == "video") {
                           self->video = true;
                         }
                         self->drawForWindow(true);
                       });
    loadChanged =
        async::connect(view, "load-changed", [self](WebKitWebView*, WebKitLoadEvent event) {
          if (event == WEBKIT_LOAD_FINISHED) self->finished();
        });
    loadFailed =
        async::connect(view, "load-failed",
                       [self](WebKitWebView*, WebKitLoadEvent, gchar*, GError* error) -> gboolean {
                         self->failed(error ? async::GioError(error->domain, error->code,
                                                              error->message ? error->message : "")
                                            : async::GioError(G_IO_ERROR, G_IO_ERROR_FAILED, ""));
                         return TRUE;  // no error page
                       });
    // Nobody is there to save a file or answer a dialog: a film page never downloads, and a
    // dialog is answered at once instead of holding the page's script.
    refuseDownloads(context.get());
    policy = async::connect(view, "decide-policy",
                            [](WebKitWebView*, WebKitPolicyDecision* decision,
                               WebKitPolicyDecisionType type) -> gboolean {
                              if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE ||
                                  !asksForDownload(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
                                return FALSE;
                              }
                              webkit_policy_decision_ignore(decision);
                              return TRUE;
                            });
    dialogs = async::connect(view, "script-dialog",
                             [](WebKitWebView*, WebKitScriptDialog* dialog) -> gboolean {
                               answerScriptDialog(dialog);
                               return TRUE;
                             });
    processTerminated = async::connect(view, "web-process-terminated",
                                       [self](WebKitWebView*, WebKitWebProcessTerminationReason) {
                                         if (auto fn = self->events.processEnded) fn();
                                       });
  }

  void finished() {
    if (!std::exchange(loading, false)) return;
    lowerWebProcess(false);
    limit.cancel();
    if (auto fn = events.finished) fn();
  }
  void failed(const async::GioError& error) {
    if (!std::exchange(loading, false)) return;
    limit.cancel();
    if (auto fn = events.failed) fn(error);
  }
};

FilmView::FilmView(int width, int height, PageArea area) : FilmView(width, height) {
  impl_->area = area;
}

FilmView::FilmView(int width, int height) : impl_(std::make_unique<Impl>()) {
  impl_->width = width;
  impl_->height = height;
  impl_->makeView();
  impl_->makeWindow();
  impl_->connectView();
}

FilmView::~FilmView() {
  auto& d = *impl_;
  d.events = {};
  d.loading = false;
  d.loadChanged.reset();
  d.loadFailed.reset();
  d.processTerminated.reset();
  d.drawingNeeded.reset();
  d.policy.reset();
  d.dialogs.reset();
  webkit_web_view_stop_loading(d.view);
  // The page's process serves this page alone. A page in an endless loop would never see the
  // view go and would go on spinning: it is ended here, not asked to end.
  webkit_web_view_terminate_web_process(d.view);
  gtk_widget_hide(d.window.get());
}

int FilmView::width() const { return impl_->width; }
int FilmView::height() const { return impl_->height; }
ScreenRect FilmView::place() const { return impl_->place; }

void FilmView::setEvents(Events events) { impl_->events = std::move(events); }

void FilmView::load(const std::string& url, std::chrono::milliseconds limit) {
  auto& d = *impl_;
  d.loading = true;
  Impl* impl = impl_.get();
  d.limit.schedule(limit, [impl] {
    impl->failed(async::GioError(G_IO_ERROR, G_IO_ERROR_TIMED_OUT,
                                 "Zeitüberschreitung bei der Anforderung"));
    webkit_web_view_stop_loading(impl->view);
  });
  if (d.area) {
    const std::string document = areaDocument(url, *d.area);
    webkit_web_view_load_html(d.view, document.c_str(), areaDocumentAddress(url).c_str());
    return;
  }
  auto request = GObjectPtr<WebKitURIRequest>::adopt(webkit_uri_request_new(url.c_str()));
  // Reload, revalidating whatever a cache might hold.
  if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request.get())) {
    soup_message_headers_replace(headers, "Cache-Control", "no-cache");
  }
  webkit_web_view_load_request(d.view, request.get());
}

void FilmView::stopLoading() { webkit_web_view_stop_loading(impl_->view); }

async::Task<nlohmann::json> FilmView::evaluate(std::string script) {
  if (impl_->area) co_return co_await call("return (" + script + "\n);");
  WebKitWebView* view = impl_->view;
  Impl* impl = impl_.get();
  auto start = [view, impl, &script](GCancellable* cancellable, GAsyncReadyCallback done,
                                     gpointer data) {
    impl->track(cancellable);
    auto run = [view, &script](GAsyncReadyCallback callback, gpointer d) {
      webkit_web_view_evaluate_javascript(view, script.c_str(), gssize(script.size()), nullptr,
                                          nullptr, nullptr, callback, d);
    };
    auto take = [](GObject* source, GAsyncResult* result, GError** error) -> gpointer {
      return webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, error);
    };
    raceCall(G_OBJECT(view), cancellable, done, data, run, take, g_object_unref);
  };
  co_return co_await async::gio(start, finishValue);
}

async::Task<nlohmann::json> FilmView::call(std::string body, nlohmann::json args) {
  // The page's next frame waits until the page knows it is visible again. A snapshot asked
  // for before this call has gone out already: the order of requests stays.
  if (std::exchange(impl_->becomingVisible, false)) co_await call(kUntilVisible);
  WebKitWebView* view = impl_->view;
  std::string text = impl_->area ? areaBody(body, args) : callBody(body, args);
  bool withArgs = args.is_object() && !args.empty();
  std::string packed = withArgs ? args.dump() : std::string();
  Impl* impl = impl_.get();
  auto start = [view, impl, &text, withArgs, &packed](GCancellable* cancellable,
                                                      GAsyncReadyCallback done, gpointer data) {
    impl->track(cancellable);
    GVariant* arguments = nullptr;
    if (withArgs) {
      GVariantDict dict;
      g_variant_dict_init(&dict, nullptr);
      g_variant_dict_insert_value(&dict, "__args", g_variant_new_string(packed.c_str()));
      arguments = g_variant_dict_end(&dict);
    }
    auto run = [view, &text, arguments](GAsyncReadyCallback callback, gpointer d) {
      webkit_web_view_call_async_javascript_function(view, text.c_str(), gssize(text.size()),
                                                     arguments, nullptr, nullptr, nullptr, callback,
                                                     d);
    };
    auto take = [](GObject* source, GAsyncResult* result, GError** error) -> gpointer {
      return webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result,
                                                                   error);
    };
    raceCall(G_OBJECT(view), cancellable, done, data, run, take, g_object_unref);
  };
  co_return co_await async::gio(start, finishValue);
}

async::Task<std::shared_ptr<media::VideoFrame>> FilmView::snapshot(
    std::shared_ptr<media::FramePool> pool) {
  co_return co_await snapshotArea(0, 0, std::move(pool), true);
}

async::Task<std::shared_ptr<media::VideoFrame>> FilmView::snapshotArea(
    int x, int y, std::shared_ptr<media::FramePool> pool) {
  co_return co_await snapshotArea(x, y, std::move(pool), false);
}

async::Task<std::shared_ptr<media::VideoFrame>> FilmView::snapshotArea(
    int x, int y, std::shared_ptr<media::FramePool> pool, bool whole) {
  WebKitWebView* view = impl_->view;
  Impl* impl = impl_.get();
  auto start = [view, impl](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
    impl->track(cancellable);
    auto run = [view](GAsyncReadyCallback callback, gpointer d) {
      webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                   WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, callback, d);
    };
    auto take = [](GObject* source, GAsyncResult* result, GError** error) -> gpointer {
      return webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, error);
    };
    raceCall(G_OBJECT(view), cancellable, done, data, run, take, [](gpointer surface) {
      cairo_surface_destroy(static_cast<cairo_surface_t*>(surface));
    });
  };
  auto finish = [](GObject*, GAsyncResult* result, GError** error) {
    auto* surface = static_cast<cairo_surface_t*>(raceResult(result, error));
    return surface ? SurfacePtr(surface, cairo_surface_destroy) : SurfacePtr();
  };
  SurfacePtr surface = co_await async::gio(start, finish);
  if (!surface) throw std::runtime_error("Schnappschuss leer");
  auto copy = [surface, pool, x, y, whole]() -> std::shared_ptr<media::VideoFrame> {
    cairo_surface_t* s = surface.get();
    cairo_surface_flush(s);
    if (cairo_surface_get_type(s) != CAIRO_SURFACE_TYPE_IMAGE ||
        (cairo_image_surface_get_format(s) != CAIRO_FORMAT_ARGB32 &&
         cairo_image_surface_get_format(s) != CAIRO_FORMAT_RGB24)) {
      throw std::runtime_error("Schnappschuss in unbekanntem Format");
    }
    const int sw = cairo_image_surface_get_width(s);
    const int sh = cairo_image_surface_get_height(s);
    const int w = pool->width();
    const int h = pool->height();
    const bool fits = whole ? (sw == w && sh == h)
                            : (x >= 0 && y >= 0 && w >= 0 && h >= 0 && x <= sw - w && y <= sh - h);
    if (!fits) {
      throw std::runtime_error("Schnappschuss hat " + std::to_string(sw) + "×" +
                               std::to_string(sh) + " statt " + std::to_string(w) + "×" +
                               std::to_string(h) + " Pixel ab " + std::to_string(x) + "," +
                               std::to_string(y));
    }
    // Cairo's 32-bit pixels lie in memory as B, G, R, A on this little-endian machine: the
    // frame's byte order. The page is opaque, so premultiplication changes nothing.
    const unsigned char* data = cairo_image_surface_get_data(s);
    const std::size_t stride = std::size_t(cairo_image_surface_get_stride(s));
    auto frame = pool->take();
    const std::size_t rowBytes = std::size_t(w) * 4;
    const unsigned char* first = data + std::size_t(y) * stride + std::size_t(x) * 4;
    if (stride == rowBytes) {
      std::memcpy(frame->bgra.data(), first, rowBytes * std::size_t(h));
    } else {
      for (int row = 0; row < h; ++row) {
        std::memcpy(frame->row(row), first + std::size_t(row) * stride, rowBytes);
      }
    }
    return frame;
  };
  co_return co_await async::background(std::move(copy));
}

bool FilmView::setGraphicsDrawing(bool on) {
  // A video player that WebKit made for software drawing can deadlock the web process once
  // the page draws through the graphics stack: the player's streaming thread waits for the
  // main thread to draw its picture while the main thread, flushing the layers, waits for
  // the player. It shows on a busy machine within a few frames; a page with a video stays
  // in software drawing.
  if (on && impl_->video) return false;
  webkit_settings_set_hardware_acceleration_policy(
      webkit_web_view_get_settings(impl_->view),
      on ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  return on;
}

void FilmView::terminateWebProcess() { webkit_web_view_terminate_web_process(impl_->view); }

}  // namespace platform::web
