#include "platform/LibsecretStore.h"

#include <libsecret/secret.h>

#include "async/Gio.h"
#include "platform/AppPaths.h"

namespace platform {

namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {kAppId,
                                 SECRET_SCHEMA_NONE,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

// A prompt would ask for the keyring password on a screen nobody watches and keep the call
// waiting. The service below declines every prompt: it dismisses it on the daemon's side and
// fails the call, so a locked keyring reads as missing and a save reports its failure.
constexpr const char* kLockedText = "Schlüsselbund ist gesperrt";

void dismiss(SecretPrompt* prompt) {
  g_dbus_proxy_call(G_DBUS_PROXY(prompt), "Dismiss", nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
                    nullptr, nullptr, nullptr);
}

void declinePromptAsync(SecretService* self, SecretPrompt* prompt, const GVariantType*,
                        GCancellable*, GAsyncReadyCallback callback, gpointer data) {
  dismiss(prompt);
  GTask* task = g_task_new(self, nullptr, callback, data);
  g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "%s", kLockedText);
  g_object_unref(task);
}

GVariant* declinePromptFinish(SecretService*, GAsyncResult* result, GError** error) {
  return static_cast<GVariant*>(g_task_propagate_pointer(G_TASK(result), error));
}

GVariant* declinePromptSync(SecretService*, SecretPrompt* prompt, GCancellable*,
                            const GVariantType*, GError** error) {
  dismiss(prompt);
  g_set_error(error, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "%s", kLockedText);
  return nullptr;
}

void initNoPromptClass(gpointer klass, gpointer) {
  auto* service = SECRET_SERVICE_CLASS(klass);
  service->prompt_async = declinePromptAsync;
  service->prompt_finish = declinePromptFinish;
  service->prompt_sync = declinePromptSync;
}

GType noPromptServiceType() {
  static const GType type = [] {
    GTypeQuery parent;
    g_type_query(SECRET_TYPE_SERVICE, &parent);
    return g_type_register_static_simple(SECRET_TYPE_SERVICE, "VistaroNoPromptSecretService",
                                         parent.class_size, initNoPromptClass, parent.instance_size,
                                         nullptr, GTypeFlags(0));
  }();
  return type;
}

struct AttributesDeleter {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, AttributesDeleter>;

Attributes attributesFor(const std::string& account) {
  return Attributes(
      secret_attributes_build(schema(), "service", kAppId, "account", account.c_str(), nullptr));
}

struct ValueDeleter {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};

// Runs `call` and turns its GIO error into SecretStoreError.
template <class T>
async::Task<T> translated(async::Task<T> call) {
  try {
    co_return co_await std::move(call);
  } catch (const async::GioError& e) {
    throw SecretStoreError(e.code(), e.what());
  }
}

}  // namespace

// The service proxy, opened on first use and kept; dropped after a failure so the next call
// opens it again (the daemon may have restarted).
struct LibsecretStore::Connection {
  async::GObjectPtr<SecretService> service;
};

namespace {

using Connection = LibsecretStore::Connection;

async::Task<async::GObjectPtr<SecretService>> serviceOf(std::shared_ptr<Connection> c) {
  if (c->service) co_return c->service;
  auto service = co_await async::gio(
      [](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
        secret_service_open(noPromptServiceType(), nullptr, SECRET_SERVICE_OPEN_SESSION,
                            cancellable, callback, data);
      },
      [](GObject*, GAsyncResult* result, GError** error) {
        return async::GObjectPtr<SecretService>::adopt(secret_service_open_finish(result, error));
      });
  c->service = service;
  co_return service;
}

async::Task<std::optional<std::string>> lookup(std::shared_ptr<Connection> c, std::string account) {
  try {
    auto service = co_await serviceOf(c);
    auto attributes = attributesFor(account);
    co_return co_await async::gio(
        [&](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
          secret_service_lookup(service.get(), schema(), attributes.get(), cancellable, callback,
                                data);
        },
        [](GObject* source, GAsyncResult* result, GError** error) -> std::optional<std::string> {
          std::unique_ptr<SecretValue, ValueDeleter> value(
              secret_service_lookup_finish(SECRET_SERVICE(source), result, error));
          if (!value) return std::nullopt;
          gsize length = 0;
          const gchar* bytes = secret_value_get(value.get(), &length);
          // The value is text; anything else reads as no item.
          if (!g_utf8_validate(bytes, gssize(length), nullptr)) return std::nullopt;
          return std::string(bytes, length);
        });
  } catch (const async::GioError&) {
    c->service.reset();
    throw;
  }
}

async::Task<void> store(std::shared_ptr<Connection> c, std::string account, std::string text) {
  try {
    auto service = co_await serviceOf(c);
    auto attributes = attributesFor(account);
    std::unique_ptr<SecretValue, ValueDeleter> value(
        secret_value_new(text.data(), gssize(text.size()), "text/plain"));
    std::string label = std::string(kAppFolderName) + ": " + account;
    // One CreateItem with "replace": the daemon swaps the item in one step, so a failure
    // leaves the earlier value in place.
    co_await async::gio(
        [&](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
          secret_service_store(service.get(), schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                               label.c_str(), value.get(), cancellable, callback, data);
        },
        [](GObject* source, GAsyncResult* result, GError** error) {
          secret_service_store_finish(SECRET_SERVICE(source), result, error);
        });
  } catch (const async::GioError&) {
    c->service.reset();
    throw;
  }
}

async::Task<void> clear(std::shared_ptr<Connection> c, std::string account) {
  try {
    auto service = co_await serviceOf(c);
    auto attributes = attributesFor(account);
    co_await async::gio(
        [&](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
          secret_service_clear(service.get(), schema(), attributes.get(), cancellable, callback,
                               data);
        },
        [](GObject* source, GAsyncResult* result, GError** error) {
          // FALSE without an error: there was nothing to remove.
          secret_service_clear_finish(SECRET_SERVICE(source), result, error);
        });
  } catch (const async::GioError&) {
    c->service.reset();
    throw;
  }
}

}  // namespace

LibsecretStore::LibsecretStore() : connection_(std::make_shared<Connection>()) {}
LibsecretStore::~LibsecretStore() = default;

async::Task<std::optional<std::string>> LibsecretStore::read(std::string account) {
  return translated(lookup(connection_, std::move(account)));
}

async::Task<void> LibsecretStore::save(std::string account, std::string value) {
  return translated(store(connection_, std::move(account), std::move(value)));
}

async::Task<void> LibsecretStore::remove(std::string account) {
  return translated(clear(connection_, std::move(account)));
}

}  // namespace platform
