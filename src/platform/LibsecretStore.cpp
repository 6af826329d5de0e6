#include "platform/LibsecretStore.h"

#include <libsecret/secret.h>

#include "async/Gio.h"
#include "async/Timeout.h"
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

bool isLocked(const async::GioError& e) {
  return e.matches(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED) ||
         e.matches(SECRET_ERROR, SECRET_ERROR_IS_LOCKED);
}

SecretStoreError translated(const async::GioError& e) {
  return SecretStoreError(
      e.code(), e.what(),
      isLocked(e) ? SecretStoreError::Reason::locked : SecretStoreError::Reason::failed);
}

SecretStoreError noAnswer(std::chrono::milliseconds timeout) {
  return SecretStoreError(G_IO_ERROR_TIMED_OUT,
                          "Schlüsselbund antwortet nicht (nach " +
                              std::to_string((timeout.count() + 999) / 1000) + " s)",
                          SecretStoreError::Reason::noAnswer);
}

}  // namespace

// The service proxy, opened on first use and kept; dropped after a failure so the next call
// opens it again.
struct LibsecretStore::Connection {
  async::GObjectPtr<SecretService> service;
  std::chrono::milliseconds timeout;
};

namespace {

using Connection = LibsecretStore::Connection;

async::Task<async::GObjectPtr<SecretService>> serviceOf(std::shared_ptr<Connection> c) {
  if (c->service) co_return c->service;
  auto service = co_await async::gio(
      [&](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
        secret_service_open(noPromptServiceType(), nullptr, SECRET_SERVICE_OPEN_SESSION,
                            cancellable, callback, data);
      },
      [](GObject*, GAsyncResult* result, GError** error) {
        return async::GObjectPtr<SecretService>::adopt(secret_service_open_finish(result, error));
      });
  c->service = service;
  co_return service;
}

// Runs `call` on the kept connection (opened if needed). A call on a kept connection that fails
// for another reason than a locked keyring is tried once more on a fresh one: after the
// keyring daemon restarted, the kept session belongs to its previous run ("The session does
// not exist").
template <class T, class Call>
async::Task<T> attempt(std::shared_ptr<Connection> c, Call call) {
  for (int attempt = 0;; ++attempt) {
    bool kept = bool(c->service);
    try {
      auto service = co_await serviceOf(c);
      co_return co_await call(service);
    } catch (const async::GioError& e) {
      c->service.reset();
      if (!kept || attempt > 0 || isLocked(e)) throw translated(e);
    }
  }
}

// `attempt` within the store's time-out, from opening the connection to the answer; when it
// passes, the call in progress is cancelled and the operation fails as unanswered.
template <class T, class Call>
async::Task<T> withService(std::shared_ptr<Connection> c, Call call) {
  auto bounded = attempt<T>(c, std::move(call));
  auto result = co_await async::timeout(c->timeout, std::move(bounded));
  if (!result) {
    c->service.reset();
    throw noAnswer(c->timeout);
  }
  if constexpr (!std::is_void_v<T>) co_return std::move(*result);
}

async::Task<std::optional<std::string>> lookupOn(async::GObjectPtr<SecretService> service,
                                                 std::string account) {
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
}

async::Task<void> storeOn(async::GObjectPtr<SecretService> service, std::string account,
                          std::string text) {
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
}

async::Task<void> clearOn(async::GObjectPtr<SecretService> service, std::string account) {
  auto attributes = attributesFor(account);
  bool removed = co_await async::gio(
      [&](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
        secret_service_clear(service.get(), schema(), attributes.get(), cancellable, callback,
                             data);
      },
      [](GObject* source, GAsyncResult* result, GError** error) {
        // FALSE without an error: nothing unlocked was there to remove.
        return secret_service_clear_finish(SECRET_SERVICE(source), result, error) != FALSE;
      });
  if (removed) co_return;
  // Only unlocked items are removed; an item in a locked keyring stays, which is a failure.
  bool lockedItemLeft = co_await async::gio(
      [&](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
        secret_service_search(service.get(), schema(), attributes.get(), SECRET_SEARCH_ALL,
                              cancellable, callback, data);
      },
      [](GObject* source, GAsyncResult* result, GError** error) {
        GList* items = secret_service_search_finish(SECRET_SERVICE(source), result, error);
        bool locked = false;
        for (GList* i = items; i; i = i->next) {
          locked = locked || secret_item_get_locked(SECRET_ITEM(i->data));
        }
        g_list_free_full(items, g_object_unref);
        return locked;
      });
  if (lockedItemLeft) {
    throw async::GioError(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, kLockedText);
  }
}

}  // namespace

LibsecretStore::LibsecretStore(std::chrono::milliseconds timeout)
    : connection_(std::make_shared<Connection>(Connection{{}, timeout})) {}
LibsecretStore::~LibsecretStore() = default;

async::Task<std::optional<std::string>> LibsecretStore::read(std::string account) {
  auto call = [account = std::move(account)](async::GObjectPtr<SecretService> service) {
    return lookupOn(std::move(service), account);
  };
  return withService<std::optional<std::string>>(connection_, std::move(call));
}

async::Task<void> LibsecretStore::save(std::string account, std::string value) {
  auto call = [account = std::move(account),
               value = std::move(value)](async::GObjectPtr<SecretService> service) {
    return storeOn(std::move(service), account, value);
  };
  return withService<void>(connection_, std::move(call));
}

async::Task<void> LibsecretStore::remove(std::string account) {
  auto call = [account = std::move(account)](async::GObjectPtr<SecretService> service) {
    return clearOn(std::move(service), account);
  };
  return withService<void>(connection_, std::move(call));
}

}  // namespace platform
