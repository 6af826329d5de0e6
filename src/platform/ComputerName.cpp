/*
 * Asks hostnamed over the system bus for the pretty host name and falls back to the plain one.
 * `prettyHostname` awaits the connection and then one property read; `computerName` treats an
 * ordinary exception and a blank answer alike but passes cancellation on to its caller.
 */
#include "platform/ComputerName.h"

#include <memory>

#include <gio/gio.h>

#include "async/CancelToken.h"
#include "async/GObjectPtr.h"
#include "async/Gio.h"

namespace platform {
namespace {

// hostnamed is started on demand; it answers within a second when it is there at all.
constexpr int kAnswerTimeoutMs = 3000;

struct VariantDeleter {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantDeleter>;

async::Task<std::string> prettyHostname() {
  auto bus = co_await async::gio(
      [](GCancellable* cancel, GAsyncReadyCallback done, gpointer data) {
        g_bus_get(G_BUS_TYPE_SYSTEM, cancel, done, data);
      },
      [](GObject*, GAsyncResult* result, GError** error) {
        return async::GObjectPtr<GDBusConnection>::adopt(g_bus_get_finish(result, error));
      });
  // `bus` is captured by reference; it lives in the coroutine's frame, which outlasts the awaited
  // call.
  auto reply = co_await async::gio(
      [&bus](GCancellable* cancel, GAsyncReadyCallback done, gpointer data) {
        g_dbus_connection_call(bus.get(), "org.freedesktop.hostname1", "/org/freedesktop/hostname1",
                               "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.freedesktop.hostname1", "PrettyHostname"),
                               G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kAnswerTimeoutMs,
                               cancel, done, data);
      },
      [](GObject* source, GAsyncResult* result, GError** error) {
        return VariantPtr(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error));
      });
  if (!reply) co_return std::string();
  GVariant* boxed = nullptr;
  // The reply is a tuple around a variant. Unpacking it gives a new reference to the inner value,
  // which `value` then releases.
  g_variant_get(reply.get(), "(v)", &boxed);
  VariantPtr value(boxed);
  // g_variant_get_string may only be called on a string, so the type is checked first.
  if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)) co_return std::string();
  co_return std::string(g_variant_get_string(value.get(), nullptr));
}

}  // namespace

async::Task<std::string> computerName() {
  std::string name;
  try {
    name = co_await prettyHostname();
  } catch (const async::Cancelled&) {
    throw;
  } catch (const std::exception&) {
    // No system bus or no hostnamed: the plain host name.
  }
  // Also true for an empty name, which hostnamed reports when no pretty name is set.
  if (name.find_first_not_of(" \t") == std::string::npos) name = g_get_host_name();
  co_return name;
}

}  // namespace platform
