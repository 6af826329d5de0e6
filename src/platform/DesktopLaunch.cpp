/*
 * Launches applications, addresses and folders through GIO and D-Bus and turns failures into
 * texts. The inner coroutines wrap GIO's pairs of start and finish calls and throw; the public
 * ones catch `GioError` and return its text, where no value means success. Other exceptions,
 * cancellation among them if it is a type of its own, are not handled here.
 */
#include "platform/DesktopLaunch.h"

#include <memory>

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "async/CancelToken.h"
#include "async/GObjectPtr.h"
#include "async/Gio.h"

namespace platform {
namespace {

// How long the file manager may take to answer (it may have to start first).
constexpr int kShowItemsTimeoutMs = 10000;

std::string uriOf(const std::filesystem::path& path) {
  // The conversion gives null for a relative path, for instance, and the result is then an empty
  // string.
  std::unique_ptr<char, decltype(&g_free)> uri(g_filename_to_uri(path.c_str(), nullptr, nullptr),
                                               g_free);
  return uri ? std::string(uri.get()) : std::string();
}

// `uri` is only a reference, so the task must be awaited in the expression that creates it; a
// temporary argument lives just that long.
async::Task<void> callShowItems(const std::string& uri) {
  auto bus = co_await async::gio(
      [](GCancellable* cancel, GAsyncReadyCallback done, gpointer data) {
        g_bus_get(G_BUS_TYPE_SESSION, cancel, done, data);
      },
      [](GObject*, GAsyncResult* result, GError** error) {
        return async::GObjectPtr<GDBusConnection>::adopt(g_bus_get_finish(result, error));
      });
  co_await async::gio(
      [&bus, &uri](GCancellable* cancel, GAsyncReadyCallback done, gpointer data) {
        // The array may be local because g_variant_new copies its strings before the call returns.
        // The null marks its end.
        const char* items[] = {uri.c_str(), nullptr};
        g_dbus_connection_call(bus.get(), "org.freedesktop.FileManager1",
                               "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
                               "ShowItems", g_variant_new("(^ass)", items, ""), nullptr,
                               G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, cancel, done, data);
      },
      [](GObject* source, GAsyncResult* result, GError** error) {
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error);
        if (reply) g_variant_unref(reply);
      });
}

async::Task<void> openDefault(const std::string& uri) {
  co_await async::gio(
      [&uri](GCancellable* cancel, GAsyncReadyCallback done, gpointer data) {
        g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, cancel, done, data);
      },
      [](GObject*, GAsyncResult* result, GError** error) {
        // The returned boolean can be dropped, since GIO sets `error` whenever it is false.
        g_app_info_launch_default_for_uri_finish(result, error);
      });
}

}  // namespace

bool desktopAppInstalled(const std::string& desktopID) {
  auto info = async::GObjectPtr<GDesktopAppInfo>::adopt(g_desktop_app_info_new(desktopID.c_str()));
  return static_cast<bool>(info);
}

std::optional<std::string> launchDesktopApp(const std::string& desktopID) {
  auto info = async::GObjectPtr<GDesktopAppInfo>::adopt(g_desktop_app_info_new(desktopID.c_str()));
  if (!info) return "nicht installiert";
  GError* error = nullptr;
  if (g_app_info_launch(G_APP_INFO(info.get()), nullptr, nullptr, &error)) return std::nullopt;
  // The text is copied out before the error that owns it is freed.
  std::string reason = error ? error->message : "unbekannte Ursache";
  if (error) g_error_free(error);
  return reason;
}

// `uri` is taken by value so that it lives in the coroutine's frame while the launch is pending,
// whatever the caller does with its own string.
async::Task<std::optional<std::string>> openWithDefault(std::string uri) {
  try {
    co_await openDefault(uri);
    co_return std::nullopt;
  } catch (const async::GioError& error) {
    co_return std::string(error.what());
  }
}

async::Task<std::optional<std::string>> showInFileManager(std::filesystem::path file) {
  try {
    co_await callShowItems(uriOf(file));
    co_return std::nullopt;
  } catch (const async::GioError&) {
    // No file manager that speaks FileManager1: its folder will do.
  }
  try {
    co_await openDefault(uriOf(file.parent_path()));
    co_return std::nullopt;
  } catch (const async::GioError& error) {
    co_return std::string(error.what());
  }
}

}  // namespace platform
