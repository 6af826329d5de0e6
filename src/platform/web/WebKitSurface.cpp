/*
 * Drives one WebKitGTK view and translates its signals into the callbacks of a WebEvents. The
 * constructor builds the view from the profile's context, a content manager and settings, then
 * connects static handlers that get the Impl as user data. Addresses are checked with
 * events.navigating at the start of a load, at redirects and at commit; script messages pass a
 * rate check and a shape check. detach() cuts signals and callbacks, and the destructor calls it
 * first. A script call can still be pending then, so evaluate() carries a weak flag and
 * callWithMs() its own reference to the view.
 */
#include "platform/web/WebKitSurface.h"

#include <utility>

#include <webkit2/webkit2.h>

#include "async/GObjectPtr.h"
#include "async/Gio.h"
#include "async/RateWindow.h"
#include "platform/web/PagePolicies.h"
#include "platform/web/RacedCall.h"
#include "platform/web/WebProcesses.h"

namespace platform::web {
namespace {

// The signal name "script-message-received::quorvel" in the constructor carries this name as its
// detail; the two have to change together, or messages no longer arrive.
constexpr const char* kHandler = "quorvel";
// The script world of the document-start script that posts to the handler; no script of the
// page or of its frames runs in it.
constexpr const char* kMessageWorld = "quorvel";

// Whether a message is an object of at most `kMessageFields` numbers, booleans, nulls and
// texts of at most `kMessageText` characters. Run on the message as it arrived, before
// anything of it is converted or copied, so a huge or deep message costs nothing more.
std::string messageCheck() {
  // Builds the check as JavaScript source with the limits written in. With 8 fields allowed, the
  // loop returns false on meeting the ninth instead of counting on. {a: 1, b: "x"} passes; {a: {}}
  // fails, because a nested object is neither a text, a number, a boolean nor null. A text of 1024
  // characters passes, one of 1025 does not.
  return "(function (m) { var n = 0; for (var k in m) { if (++n > " +
         std::to_string(WebKitSurface::kMessageFields) +
         ") { return false; } var v = m[k], t = typeof v; if (t === 'string') { if (v.length > " +
         std::to_string(WebKitSurface::kMessageText) +
         ") { return false; } } else if (t !== 'number' && t !== 'boolean' && v !== null) "
         "{ return false; } } return true; })";
}

bool isSmallMessage(JSCValue* value) {
  // Arrays and functions count as objects in JavaScript, so they have to be excluded by name.
  if (!value || !jsc_value_is_object(value) || jsc_value_is_array(value) ||
      jsc_value_is_function(value)) {
    return false;
  }
  JSCContext* context = jsc_value_get_context(value);
  // The source text is built once, but the function is evaluated anew for each message, in the
  // context the message belongs to.
  static const std::string check = messageCheck();
  auto fn = async::GObjectPtr<JSCValue>::adopt(
      jsc_context_evaluate(context, check.c_str(), gssize(check.size())));
  if (!fn || !jsc_value_is_function(fn.get())) return false;
  auto ok = async::GObjectPtr<JSCValue>::adopt(
      jsc_value_function_call(fn.get(), JSC_TYPE_VALUE, value, G_TYPE_NONE));
  // Reading a field can run a getter that throws. The exception is cleared so that it does not
  // linger in the context, and the message is refused, as the call then yields no boolean.
  jsc_context_clear_exception(context);
  return ok && jsc_value_is_boolean(ok.get()) && jsc_value_to_boolean(ok.get());
}

std::string jsonOf(JSCValue* value) {
  // JSON has no form for undefined, so it becomes "null", as does a value that cannot be
  // converted.
  if (!value || jsc_value_is_undefined(value)) return "null";
  char* text = jsc_value_to_json(value, 0);
  std::string out = text ? text : "null";
  g_free(text);
  return out;
}

}  // namespace

// The state behind the surface. Signal handlers receive its address as user data, so it must not
// move while they are connected; the unique_ptr in the surface sees to that.
struct WebKitSurface::Impl {
  std::shared_ptr<WebProfile> profile;
  WebEvents events;
  async::GObjectPtr<WebKitUserContentManager> content;
  async::GObjectPtr<WebKitWebView> view;  // our own reference; the window holds another
  // Set by a failed load or a refused commit and cleared when the next load starts; while set,
  // "finished" is not reported.
  bool loadFailed = false;
  bool detached = false;
  async::RateWindow messages{kMessagesPerSecond, std::chrono::seconds(1)};
  // Tells pending script answers whether the surface still lives.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);

  // Declared after `content` and `view`, so the connections are destroyed while the objects they
  // refer to are still held.
  std::vector<async::SignalConnection> signals;

  template <class F>
  void connect(gpointer instance, const char* name, F handler) {
    // G_CALLBACK erases the handler's type: the compiler does not check that its parameters match
    // the signal, with the Impl pointer last.
    signals.emplace_back(instance, g_signal_connect(instance, name, G_CALLBACK(handler), this));
  }

  bool allowed(WebKitWebView* view) {
    // Without a `navigating` callback every address is allowed; a view that has no address yet is
    // asked about as an empty string.
    const char* uri = webkit_web_view_get_uri(view);
    return !events.navigating || events.navigating(uri ? uri : "");
  }

  static void loadChanged(WebKitWebView* view, WebKitLoadEvent event, Impl* self) {
    switch (event) {
      case WEBKIT_LOAD_STARTED:
        // Only a new start clears the flag. A redirect shares the address check below, but belongs
        // to the same load.
        self->loadFailed = false;
        [[fallthrough]];
      case WEBKIT_LOAD_REDIRECTED:
        if (!self->allowed(view)) webkit_web_view_stop_loading(view);
        break;
      case WEBKIT_LOAD_COMMITTED:
        // A stop asked for at a redirect may come too late for the network: a page from a
        // refused address is stopped again here and never reported.
        if (!self->allowed(view)) {
          // Marks the refused page as failed, so the "finished" that ends this load is not passed
          // on as a success.
          self->loadFailed = true;
          webkit_web_view_stop_loading(view);
          break;
        }
        if (self->events.committed) self->events.committed();
        break;
      case WEBKIT_LOAD_FINISHED:
        // A failed load also ends with "finished"; the failure was reported already.
        if (!self->loadFailed && self->events.finished) self->events.finished();
        break;
    }
  }

  static gboolean loadFailedSignal(WebKitWebView*, WebKitLoadEvent, const char*, GError* error,
                                   Impl* self) {
    self->loadFailed = true;
    // Both errors mean that the load was stopped on purpose: the first by a stop or a newer load,
    // the second by decidePolicy() ignoring a response. The callback is told so it can tell them
    // from real failures.
    bool cancelled = g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
                     g_error_matches(error, WEBKIT_POLICY_ERROR,
                                     WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
    if (self->events.failed) self->events.failed(error ? error->message : "", cancelled);
    return TRUE;  // no built-in error page
  }

  static gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                               WebKitPolicyDecisionType type, Impl* self) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    // FALSE leaves the decision to WebKit's default. Ordinary navigations take this way too; their
    // addresses are checked in loadChanged().
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    // Comes before the main-frame test below, so that a download offered to an inner frame is
    // refused as well.
    if (asksForDownload(response)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    WebKitURIResponse* r = webkit_response_policy_decision_get_response(response);
    int status = static_cast<int>(webkit_uri_response_get_status_code(r));
    // The callback sees the HTTP status before the page is shown. If it returns false, say for
    // 404, the ignored response interrupts the load, which then arrives in loadFailedSignal() with
    // `cancelled` true.
    if (self->events.response && !self->events.response(status)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }

  static void processTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, Impl* self) {
    if (self->events.processEnded) self->events.processEnded();
  }

  // Bounded before anything of the message is read: its rate, then its shape and size.
  static void scriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, Impl* self) {
    if (!self->events.message || !result) return;
    if (!self->messages.admit()) {
      // Messages over the rate are dropped without a look at their content; `flooded` is called
      // only when burstBegan() returns true, not for each dropped message.
      if (self->messages.burstBegan() && self->events.flooded) self->events.flooded();
      return;
    }
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!isSmallMessage(value)) return;
    self->events.message(jsonOf(value));
  }

  static gboolean scriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, Impl*) {
    answerScriptDialog(dialog);
    return TRUE;  // handled: nothing is shown
  }

  static gboolean contextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                              Impl*) {
    return TRUE;  // no menu
  }
};

WebKitSurface::WebKitSurface(std::shared_ptr<WebProfile> profile, WebEvents events)
    : impl_(std::make_unique<Impl>()) {
  impl_->profile = std::move(profile);
  impl_->events = std::move(events);
  impl_->content =
      async::GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  webkit_user_content_manager_register_script_message_handler_in_world(impl_->content.get(),
                                                                       kHandler, kMessageWorld);

  auto settings = async::GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
  webkit_settings_set_media_playback_requires_user_gesture(settings.get(), FALSE);
  webkit_settings_set_user_agent_with_application_details(settings.get(), "QUORVELVistaro", "1.0");
  webkit_settings_set_enable_back_forward_navigation_gestures(settings.get(), FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);

  // The context and the content manager can be set only while the view is being constructed, so
  // they are passed as properties here.
  GtkWidget* widget = GTK_WIDGET(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->profile->context(), "user-content-manager",
      impl_->content.get(), "settings", settings.get(), nullptr));
  // A new widget starts with a floating reference. Sinking it makes the reference ours, so the
  // view survives being taken out of its container.
  impl_->view = async::GObjectPtr<WebKitWebView>::adopt(WEBKIT_WEB_VIEW(g_object_ref_sink(widget)));
  GdkRGBA black{0, 0, 0, 1};
  webkit_web_view_set_background_color(impl_->view.get(), &black);
  gtk_widget_set_can_focus(widget, FALSE);

  WebKitWebView* view = impl_->view.get();
  impl_->connect(view, "load-changed", &Impl::loadChanged);
  impl_->connect(view, "load-failed", &Impl::loadFailedSignal);
  impl_->connect(view, "decide-policy", &Impl::decidePolicy);
  impl_->connect(view, "web-process-terminated", &Impl::processTerminated);
  impl_->connect(view, "script-dialog", &Impl::scriptDialog);
  impl_->connect(view, "context-menu", &Impl::contextMenu);
  impl_->connect(impl_->content.get(), "script-message-received::quorvel", &Impl::scriptMessage);
}

WebKitSurface::~WebKitSurface() {
  // Comes first, so that the signals set off by stopping the load below no longer reach a
  // callback.
  detach();
  *impl_->alive = false;
  GtkWidget* widget = GTK_WIDGET(impl_->view.get());
  webkit_web_view_stop_loading(impl_->view.get());
  // The container holds a reference of its own; without the removal the view would stay alive in
  // the window after the surface is gone.
  if (GtkWidget* parent = gtk_widget_get_parent(widget)) {
    gtk_container_remove(GTK_CONTAINER(parent), widget);
  }
}

GtkWidget* WebKitSurface::widget() { return GTK_WIDGET(impl_->view.get()); }

// Replaces both scripts as a pair. They run at document start, so a page that is already loaded
// keeps the old ones until the next load. `page` runs among the page's own scripts, while
// `messenger` runs in the separate world where the message handler exists.
void WebKitSurface::setUserScripts(const std::string& page, const std::string& messenger) {
  WebKitUserContentManager* content = impl_->content.get();
  webkit_user_content_manager_remove_all_scripts(content);
  WebKitUserScript* inPage =
      webkit_user_script_new(page.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, inPage);
  // The content manager keeps its own reference, so ours can go at once.
  webkit_user_script_unref(inPage);
  WebKitUserScript* inWorld = webkit_user_script_new_for_world(
      messenger.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kMessageWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, inWorld);
  webkit_user_script_unref(inWorld);
}

void WebKitSurface::load(const std::string& url) {
  webkit_web_view_load_uri(impl_->view.get(), url.c_str());
}

void WebKitSurface::loadHTML(const std::string& html) {
  // With a null base address the document counts as about:blank, so relative links in `html` have
  // nothing to resolve against.
  webkit_web_view_load_html(impl_->view.get(), html.c_str(), nullptr);
}

void WebKitSurface::stopLoading() { webkit_web_view_stop_loading(impl_->view.get()); }

bool WebKitSurface::terminate() {
  // The end of the process comes back through the "web-process-terminated" signal, so
  // `processEnded` is called for it too unless the surface is detached.
  webkit_web_view_terminate_web_process(impl_->view.get());
  return true;
}

// The script's value and error are both discarded: `done` says that the script is over, not that
// it succeeded.
void WebKitSurface::evaluate(const std::string& script, std::function<void()> done) {
  struct Pending {
    std::weak_ptr<bool> alive;
    std::function<void()> done;
  };
  // Released in the callback.
  auto* pending = std::make_unique<Pending>(Pending{impl_->alive, std::move(done)}).release();
  webkit_web_view_evaluate_javascript(
      impl_->view.get(), script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> p(static_cast<Pending*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) g_object_unref(value);
        if (error) g_error_free(error);
        // The flag covers both stages of the surface's end: it is false once the destructor has
        // begun, and the lock fails once the Impl is gone. detach() alone does not hold `done`
        // back.
        if (auto alive = p->alive.lock(); alive && *alive && p->done) p->done();
      },
      pending);
}

// Passes `text` as a named argument instead of pasting it into the source, so quotes and line
// breaks in it need no escaping. Without a callback, neither the result nor an error is noticed.
void WebKitSurface::callWithText(const std::string& body, const std::string& text) {
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "text", "s", text.c_str());
  webkit_web_view_call_async_javascript_function(impl_->view.get(), body.c_str(), -1,
                                                 g_variant_dict_end(&args), nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
}

// `body` is taken by value because the coroutine is suspended while the page works, when a
// caller's string might be gone. The result is JSON: a returned text arrives with its quotes, and
// undefined as "null".
async::Task<std::optional<std::string>> WebKitSurface::callWithMs(std::string body, int ms,
                                                                  async::Duration limit) {
  auto view = impl_->view;  // the call keeps the view alive
  auto start = [view, &body, ms, limit](GCancellable* cancellable, GAsyncReadyCallback done,
                                        gpointer data) {
    // Captures by reference are fine here, as raceCall() calls `run` before it returns and does
    // not keep it.
    auto run = [&view, &body, ms](GAsyncReadyCallback callback, gpointer d) {
      GVariantDict args;
      g_variant_dict_init(&args, nullptr);
      g_variant_dict_insert(&args, "ms", "i", ms);
      webkit_web_view_call_async_javascript_function(view.get(), body.c_str(), -1,
                                                     g_variant_dict_end(&args), nullptr, nullptr,
                                                     nullptr, callback, d);
    };
    // Also runs for an answer that lost the race. The JSON is copied with g_strdup so that the
    // race can release an unwanted one with g_free.
    auto take = [](GObject* source, GAsyncResult* result, GError** error) -> gpointer {
      JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
          WEBKIT_WEB_VIEW(source), result, error);
      if (!value) return nullptr;
      std::string json = jsonOf(value);
      g_object_unref(value);
      return g_strdup(json.c_str());
    };
    raceCall(G_OBJECT(view.get()), cancellable, done, data, run, take, g_free, limit);
  };
  auto finish = [](GObject*, GAsyncResult* result, GError** error) {
    char* json = static_cast<char*>(raceResult(result, error));
    std::string out = json ? json : "";
    g_free(json);
    return out;
  };
  std::optional<std::string> out;
  try {
    out = co_await async::gio(start, finish);
  } catch (const async::GioError&) {
    // A time limit, a cancellation and an error in the script look the same to the caller: no
    // value.
    out.reset();
  }
  co_return out;
}

std::optional<ProcessMemory> WebKitSurface::processMemory() const {
  auto process = impl_->profile->webProcess();
  if (!process) return std::nullopt;
  // Scans /proc anew on each call, on the calling thread. A process that ended since the profile
  // noted it gives no value.
  auto mb = webProcessMB(*process);
  if (!mb) return std::nullopt;
  return ProcessMemory{*process, *mb};
}

void WebKitSurface::detach() {
  // Makes a second call harmless, which the destructor relies on when the owner has detached
  // already.
  if (impl_->detached) return;
  impl_->detached = true;
  impl_->signals.clear();
  // Also releases whatever the callbacks have captured, so the surface no longer keeps its owner's
  // objects alive.
  impl_->events = {};
  webkit_user_content_manager_unregister_script_message_handler_in_world(impl_->content.get(),
                                                                         kHandler, kMessageWorld);
}

}  // namespace platform::web
