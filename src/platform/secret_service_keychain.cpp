/*
 * Keeps generic passwords in the desktop's Secret Service through libsecret and reports failures
 * as keychain status codes. An item is recognised by its schema, service and account attributes;
 * callers keep its D-Bus object path as the reference for later updates, deletes and attribute
 * reads. Operations on items and collections go through run(), which takes the mutex, starts a
 * time limit, connects if needed and hands the connection to a lambda. The connection lives in
 * State and is shared under that mutex. No operation here asks the service to unlock anything:
 * where an unlocked item or collection is needed, a locked one gives kStatusInteractionNotAllowed.
 */
#include "platform/secret_service_keychain.hpp"

#include <condition_variable>
#include <filesystem>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>

#include <libsecret/secret.h>

namespace corvanta::platform {

using keys::KeychainStatus;

namespace {

// Stored with each item and required by each search here, so changing this text would hide the
// items already stored.
constexpr const char* kSchemaName = "org.corvanta.Keychain.GenericPassword";
constexpr const char* kSchemaAttribute = "xdg:schema";
constexpr const char* kServiceAttribute = "service";
constexpr const char* kAccountAttribute = "account";
constexpr const char* kLabelAttribute = "label";
constexpr const char* kDescriptionAttribute = "access-description";
// A running index from 0 follows the prefix, as in "access-trusted-0". attributes() counts up in
// the same way to read the list back.
constexpr std::string_view kTrustedAttributePrefix = "access-trusted-";
constexpr const char* kContentType = "application/octet-stream";

template <typename T>
std::unexpected<KeychainStatus> failure(T status) {
  // The result carries no value type, so the same helper serves lambdas that return a found item,
  // a bit set or nothing.
  return std::unexpected(static_cast<KeychainStatus>(status));
}

// Cancels every D-Bus call of one operation once its time limit has passed.
class Deadline {
 public:
  // The watchdog thread sleeps until the limit passes or a stop is requested. The predicate is
  // constantly false, so wait_for returns false in both cases, and stop_requested() tells them
  // apart: an operation that finished in time is not cancelled. Mutex and condition are local
  // because the stop token does the waking.
  explicit Deadline(std::chrono::milliseconds limit)
      : cancellable_(g_cancellable_new()), watchdog_([this, limit](std::stop_token stop) {
          std::mutex m;
          std::condition_variable_any wake;
          std::unique_lock lock(m);
          if (!wake.wait_for(lock, stop, limit, [] { return false; }) && !stop.stop_requested())
            g_cancellable_cancel(cancellable_);
        }) {}
  // The thread uses cancellable_, so it must have ended before the reference is released. The stop
  // request makes the join return at once instead of after the rest of the limit.
  ~Deadline() {
    watchdog_.request_stop();
    watchdog_.join();
    g_object_unref(cancellable_);
  }
  // The thread holds a pointer to this object, so the object must stay where it was built.
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  GCancellable* get() const { return cancellable_; }

 private:
  // Declared before watchdog_ because members are initialised in this order, and the thread may
  // use it as soon as it starts.
  GCancellable* cancellable_;
  std::jthread watchdog_;
};

// The status of a failed libsecret or D-Bus call.
KeychainStatus status_of(const GError* error) {
  // A call that failed without giving a reason counts as an I/O failure.
  if (!error) return keys::kStatusIoFailure;
  // Names sent by the service are compared first, since its own errors need not map to an error
  // domain known here. A remote error with another name falls through to the domain checks below.
  if (g_dbus_error_is_remote_error(error)) {
    g_autofree gchar* name = g_dbus_error_get_remote_error(error);
    std::string_view remote = name ? name : "";
    if (remote == "org.freedesktop.Secret.Error.IsLocked") return keys::kStatusInteractionNotAllowed;
    if (remote == "org.freedesktop.Secret.Error.NoSuchObject" ||
        remote == "org.freedesktop.DBus.Error.UnknownObject" ||
        remote == "org.freedesktop.DBus.Error.UnknownMethod")
      return keys::kStatusItemNotFound;
  }
  if (error->domain == SECRET_ERROR) {
    switch (error->code) {
      case SECRET_ERROR_IS_LOCKED: return keys::kStatusInteractionNotAllowed;
      case SECRET_ERROR_NO_SUCH_OBJECT: return keys::kStatusItemNotFound;
      case SECRET_ERROR_ALREADY_EXISTS: return keys::kStatusDuplicateItem;
      default: return keys::kStatusIoFailure;
    }
  }
  if (error->domain == G_DBUS_ERROR) {
    switch (error->code) {
      // In this group nobody answered: the service is absent, went away, could not be started or
      // took too long. run() drops the connection on the resulting status.
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_NO_REPLY:
      case G_DBUS_ERROR_TIMEOUT:
      case G_DBUS_ERROR_TIMED_OUT:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FORK_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        return keys::kStatusNotAvailable;
      case G_DBUS_ERROR_UNKNOWN_OBJECT:
      case G_DBUS_ERROR_UNKNOWN_METHOD:
        return keys::kStatusItemNotFound;
      case G_DBUS_ERROR_INVALID_ARGS:
        return keys::kStatusBadParameter;
      default:
        return keys::kStatusIoFailure;
    }
  }
  // A call cancelled by Deadline ends here, so an expired time limit reads as "not available" and
  // also makes run() drop the connection.
  if (error->domain == G_IO_ERROR &&
      (error->code == G_IO_ERROR_CANCELLED || error->code == G_IO_ERROR_TIMED_OUT ||
       error->code == G_IO_ERROR_CLOSED || error->code == G_IO_ERROR_CONNECTION_CLOSED))
    return keys::kStatusNotAvailable;
  return keys::kStatusIoFailure;
}

// The table frees its keys and values with g_free, so whatever goes in must be allocated by GLib;
// put() sees to that.
GHashTable* new_attributes() { return g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free); }

void put(GHashTable* table, std::string_view name, std::string_view value) {
  // The views need not end in a NUL, so both texts are copied by length. Replacing an existing
  // name frees the old key and value.
  g_hash_table_replace(table, g_strndup(name.data(), name.size()), g_strndup(value.data(), value.size()));
}

// These three attributes are an item's identity for finding it and for refusing a duplicate. The
// caller owns the returned table.
GHashTable* lookup_attributes(std::string_view service, std::string_view account) {
  GHashTable* table = new_attributes();
  put(table, kSchemaAttribute, kSchemaName);
  put(table, kServiceAttribute, service);
  put(table, kAccountAttribute, account);
  return table;
}

SecretValue* new_value(std::span<const std::uint8_t> data) {
  // An empty span may have a null data pointer, so an empty secret is passed as a valid address
  // with length 0.
  static const char empty = 0;
  const char* bytes = data.empty() ? &empty : reinterpret_cast<const char*>(data.data());
  // The explicit length keeps NUL bytes inside the secret; a negative length would make libsecret
  // measure it as a C string.
  return secret_value_new(bytes, static_cast<gssize>(data.size()), kContentType);
}

std::string object_path(gpointer proxy) { return g_dbus_proxy_get_object_path(G_DBUS_PROXY(proxy)); }

}  // namespace

// Holds one reference to the service proxy. Null means not connected, either because nothing has
// needed it yet or because run() dropped it.
struct SecretServiceKeychain::State {
  SecretService* service = nullptr;

  ~State() {
    if (service) g_object_unref(service);
  }
};

SecretServiceKeychain::SecretServiceKeychain() : SecretServiceKeychain(Options{}) {}

// No connection is made here; the first operation or connect() does that, so construction does not
// wait for D-Bus.
SecretServiceKeychain::SecretServiceKeychain(Options options)
    : options_(std::move(options)), state_(std::make_unique<State>()) {}

// Defined below State because destroying what state_ points to needs the complete type.
SecretServiceKeychain::~SecretServiceKeychain() = default;

namespace {

// Connects when not connected yet; the error is the reason the service cannot be reached.
Result<SecretService*> ensure_service(SecretService*& service, GCancellable* cancellable) {
  if (service) return service;
  g_autoptr(GError) error = nullptr;
  // Opens a separate proxy instead of fetching libsecret's shared default one, so that releasing
  // it and clearing the slot really leads to a new one next time.
  SecretService* opened = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr,
                                                   SECRET_SERVICE_NONE, cancellable, &error);
  if (!opened) return failf("cannot reach the Secret Service: {}", error ? error->message : "unknown error");
  // The slot keeps the reference. The pointer returned is borrowed, and callers must not release
  // it.
  service = opened;
  return service;
}

// The item behind a reference, as a fresh proxy (so its Locked property is current): one of the
// program's items with that object path.
Result<SecretItem*, KeychainStatus> item_for(SecretService* service, const keys::ItemRef& ref,
                                             GCancellable* cancellable) {
  g_autoptr(GHashTable) query = new_attributes();
  // With the schema as the only condition the search returns the program's items from all
  // collections, and the loop below picks the one with the right path. The cost therefore grows
  // with the number of stored items.
  put(query, kSchemaAttribute, kSchemaName);
  g_autoptr(GError) error = nullptr;
  GList* items = secret_service_search_sync(service, nullptr, query, SECRET_SEARCH_ALL, cancellable, &error);
  // Frees the list and its references on every return, including the error return below.
  g_autolist(SecretItem) owned = items;
  if (error) return failure(status_of(error));
  for (GList* at = owned; at; at = at->next) {
    // The extra reference keeps the item alive after the list is freed; the caller takes it over
    // and must release it.
    if (object_path(at->data) == ref.id) return SECRET_ITEM(g_object_ref(at->data));
  }
  return failure(keys::kStatusItemNotFound);
}

Result<SecretCollection*, KeychainStatus> default_collection(SecretService* service, GCancellable* cancellable) {
  g_autoptr(GError) error = nullptr;
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable, &error);
  if (error) {
    if (collection) g_object_unref(collection);
    return failure(status_of(error));
  }
  // No error and no collection means that the default alias points nowhere, which has a status of
  // its own. On success the caller owns the reference.
  if (!collection) return failure(keys::kStatusNoDefaultKeychain);
  return collection;
}

}  // namespace

namespace {

// One operation: under the keychain's lock, within its time limit, on a connected service. A
// failure that may come from a broken connection (the service restarted, its session is gone)
// drops the connection, so the next operation starts afresh.
template <typename F>
auto run(std::mutex& mutex, SecretService*& service, std::chrono::milliseconds limit, F&& body) {
  using R = std::invoke_result_t<F, SecretService*, GCancellable*>;
  // Held until the operation ends, so a body must not call another public operation that uses
  // run(): it would wait for itself.
  std::lock_guard lock(mutex);
  // Created after the lock is taken, so time spent waiting for another operation does not count
  // against this one's limit. Connecting does count.
  Deadline deadline(limit);
  auto connected = ensure_service(service, deadline.get());
  // The reason text is dropped, as a status has no room for it; connect() is the call that reports
  // it. The slot stays null, so the next operation tries again.
  if (!connected) return R(std::unexpect, keys::kStatusNotAvailable);
  R result = body(*connected, deadline.get());
  // Other statuses, such as a missing or locked item, are answers from a working service, and the
  // connection is kept. The operation that failed is not repeated here.
  if (!result && (result.error() == keys::kStatusIoFailure || result.error() == keys::kStatusNotAvailable)) {
    g_object_unref(service);
    service = nullptr;
  }
  return result;
}

}  // namespace

// Does not use run() because its caller gets the error's text instead of a status. With a
// connection already open it succeeds without asking the service anything, so success does not
// prove that the service still answers.
Result<void> SecretServiceKeychain::connect() {
  std::lock_guard lock(mutex_);
  Deadline deadline(options_.time_limit);
  auto service = ensure_service(state_->service, deadline.get());
  if (!service) return std::unexpected(service.error());
  return {};
}

Result<std::uint32_t, KeychainStatus> SecretServiceKeychain::status() {
  return run(mutex_, state_->service, options_.time_limit,
             [](SecretService* service, GCancellable* cancellable) -> Result<std::uint32_t, KeychainStatus> {
               auto collection = default_collection(service, cancellable);
               if (!collection) return std::unexpected(collection.error());
               g_autoptr(SecretCollection) owned = *collection;
               // Readable and writable are set for whatever default collection exists; only the
               // unlocked bit depends on its present state.
               std::uint32_t bits = keys::kKeychainReadable | keys::kKeychainWritable;
               if (!secret_collection_get_locked(owned)) bits |= keys::kKeychainUnlocked;
               return bits;
             });
}

Result<keys::TrustedApplication, KeychainStatus> SecretServiceKeychain::trusted_application(
    std::optional<std::string_view> path) {
  // A given path is checked as text only, not looked up on disk. Without one, the running
  // program's own executable is taken. Neither case needs the service or the lock.
  if (path) {
    if (path->empty() || !keys::is_item_text(*path)) return failure(keys::kStatusBadParameter);
    return keys::TrustedApplication{std::string(*path)};
  }
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || self.empty()) return failure(keys::kStatusIoFailure);
  if (!keys::is_item_text(self.native())) return failure(keys::kStatusBadParameter);
  return keys::TrustedApplication{self.native()};
}

Result<keys::FoundItem, KeychainStatus> SecretServiceKeychain::find_generic_password(std::string_view service_name,
                                                                                     std::string_view account) {
  // Checked before run(), so bad input neither waits for the lock nor opens a connection.
  if (!keys::is_item_text(service_name) || !keys::is_item_text(account)) return failure(keys::kStatusBadParameter);
  return run(mutex_, state_->service, options_.time_limit,
             [&](SecretService* service, GCancellable* cancellable) -> Result<keys::FoundItem, KeychainStatus> {
               g_autoptr(GHashTable) query = lookup_attributes(service_name, account);
               g_autoptr(GError) error = nullptr;
               // Locked items come back too (after the unlocked ones), without their secrets and
               // without a prompt: they tell a locked keychain from an absent item.
               GList* items = secret_service_search_sync(
                   service, nullptr, query,
                   static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), cancellable,
                   &error);
               g_autolist(SecretItem) owned = items;
               if (error) return failure(status_of(error));
               // GLib represents an empty list as a null pointer, so this is the case of no match.
               if (!owned) return failure(keys::kStatusItemNotFound);

               auto* item = SECRET_ITEM(owned->data);
               // Only the first match is used. Unlocked items come first, so a locked one here
               // means that no match is unlocked.
               if (secret_item_get_locked(item)) return failure(keys::kStatusInteractionNotAllowed);
               SecretValue* value = secret_item_get_secret(item);
               // The search can return an item without its secret although loading was requested.
               // It is then loaded singly, and a secret still missing after that is an I/O
               // failure.
               if (!value) {
                 if (!secret_item_load_secret_sync(item, cancellable, &error)) return failure(status_of(error));
                 value = secret_item_get_secret(item);
                 if (!value) return failure(keys::kStatusIoFailure);
               }
               gsize length = 0;
               const gchar* bytes = secret_value_get(value, &length);
               // The bytes belong to value, so the result is built before that reference is
               // released.
               keys::FoundItem found{SecretBytes(reinterpret_cast<const std::uint8_t*>(bytes), length),
                                     keys::ItemRef{object_path(item)}};
               secret_value_unref(value);
               return found;
             });
}

Result<void, KeychainStatus> SecretServiceKeychain::add_generic_password(const keys::NewItem& item) {
  if (!keys::is_item_text(item.service) || !keys::is_item_text(item.account) || !keys::is_item_text(item.label))
    return failure(keys::kStatusBadParameter);
  if (item.access) {
    if (!keys::is_item_text(item.access->description)) return failure(keys::kStatusBadParameter);
    for (const auto& app : item.access->trusted)
      if (app.path.empty() || !keys::is_item_text(app.path)) return failure(keys::kStatusBadParameter);
  }
  return run(mutex_, state_->service, options_.time_limit,
             [&](SecretService* service, GCancellable* cancellable) -> Result<void, KeychainStatus> {
               auto collection = default_collection(service, cancellable);
               if (!collection) return std::unexpected(collection.error());
               g_autoptr(SecretCollection) target = *collection;
               // Without this check, creating the item in a locked collection could bring up an
               // unlock prompt.
               if (secret_collection_get_locked(target)) return failure(keys::kStatusInteractionNotAllowed);

               // The Secret Service would add a second item beside the first: refuse first.
               g_autoptr(GHashTable) query = lookup_attributes(item.service, item.account);
               g_autoptr(GError) error = nullptr;
               GList* existing = secret_service_search_sync(service, nullptr, query, SECRET_SEARCH_ALL, cancellable,
                                                            &error);
               g_autolist(SecretItem) owned = existing;
               if (error) return failure(status_of(error));
               if (owned) return failure(keys::kStatusDuplicateItem);

               g_autoptr(GHashTable) attributes = lookup_attributes(item.service, item.account);
               // The label is stored as an attribute besides being the item's display label,
               // because attributes() reads it from the table.
               put(attributes, kLabelAttribute, item.label);
               // Without access no description is written, and attributes() takes that absence to
               // mean that the item has none. Two paths are stored as "access-trusted-0" and
               // "access-trusted-1".
               if (item.access) {
                 put(attributes, kDescriptionAttribute, item.access->description);
                 for (std::size_t i = 0; i < item.access->trusted.size(); ++i)
                   put(attributes, fmt::format("{}{}", kTrustedAttributePrefix, i), item.access->trusted[i].path);
               }
               std::string label(item.label);
               SecretValue* value = new_value(item.data);
               SecretItem* created = secret_item_create_sync(target, nullptr, attributes, label.c_str(), value,
                                                             SECRET_ITEM_CREATE_NONE, cancellable, &error);
               // Released before the result is checked, so the failure path does not leak it.
               secret_value_unref(value);
               if (!created) return failure(status_of(error));
               // The new item is not needed further; giving up this reference leaves the stored
               // item in place.
               g_object_unref(created);
               return {};
             });
}

Result<void, KeychainStatus> SecretServiceKeychain::update_data(const keys::ItemRef& ref,
                                                                std::span<const std::uint8_t> data) {
  return run(mutex_, state_->service, options_.time_limit,
             [&](SecretService* service, GCancellable* cancellable) -> Result<void, KeychainStatus> {
               auto item = item_for(service, ref, cancellable);
               if (!item) return std::unexpected(item.error());
               g_autoptr(SecretItem) owned = *item;
               if (secret_item_get_locked(owned)) return failure(keys::kStatusInteractionNotAllowed);
               g_autoptr(GError) error = nullptr;
               // Only the secret is replaced. The attributes stay as they are, so lookups and
               // existing references still reach the item.
               SecretValue* value = new_value(data);
               bool ok = secret_item_set_secret_sync(owned, value, cancellable, &error);
               secret_value_unref(value);
               if (!ok) return failure(status_of(error));
               return {};
             });
}

// The reference is resolved by a new search, so deleting the same item a second time gives
// kStatusItemNotFound.
Result<void, KeychainStatus> SecretServiceKeychain::delete_item(const keys::ItemRef& ref) {
  return run(mutex_, state_->service, options_.time_limit,
             [&](SecretService* service, GCancellable* cancellable) -> Result<void, KeychainStatus> {
               auto item = item_for(service, ref, cancellable);
               if (!item) return std::unexpected(item.error());
               g_autoptr(SecretItem) owned = *item;
               if (secret_item_get_locked(owned)) return failure(keys::kStatusInteractionNotAllowed);
               g_autoptr(GError) error = nullptr;
               if (!secret_item_delete_sync(owned, cancellable, &error)) return failure(status_of(error));
               return {};
             });
}

Result<keys::ItemAttributes, KeychainStatus> SecretServiceKeychain::attributes(const keys::ItemRef& ref) {
  return run(mutex_, state_->service, options_.time_limit,
             [&](SecretService* service, GCancellable* cancellable) -> Result<keys::ItemAttributes, KeychainStatus> {
               auto item = item_for(service, ref, cancellable);
               if (!item) return std::unexpected(item.error());
               g_autoptr(SecretItem) owned = *item;
               // Attributes are readable while an item is locked, so unlike update and delete
               // there is no check for that here.
               g_autoptr(GHashTable) table = secret_item_get_attributes(owned);

               auto text = [&](const std::string& name) -> std::optional<std::string> {
                 auto* value = static_cast<const char*>(g_hash_table_lookup(table, name.c_str()));
                 // Keeps a missing attribute apart from an empty one; the description and the
                 // numbered paths below depend on the difference.
                 if (!value) return std::nullopt;
                 return std::string(value);
               };
               keys::ItemAttributes result;
               result.service = text(kServiceAttribute).value_or("");
               result.account = text(kAccountAttribute).value_or("");
               result.label = text(kLabelAttribute).value_or("");
               // The description decides whether the item has access data at all; numbered paths
               // without one are ignored.
               if (auto description = text(kDescriptionAttribute)) {
                 keys::Access access{*description, {}};
                 for (std::size_t i = 0;; ++i) {
                   auto path = text(fmt::format("{}{}", kTrustedAttributePrefix, i));
                   // The first missing number ends the list, so numbers must run from 0 without
                   // gaps: with 0 and 2 stored, only 0 would be read.
                   if (!path) break;
                   access.trusted.push_back(keys::TrustedApplication{*path});
                 }
                 result.access = std::move(access);
               }
               return result;
             });
}

Result<void, KeychainStatus> SecretServiceKeychain::lock_default_collection() {
  return run(mutex_, state_->service, options_.time_limit,
             [](SecretService* service, GCancellable* cancellable) -> Result<void, KeychainStatus> {
               auto collection = default_collection(service, cancellable);
               if (!collection) return std::unexpected(collection.error());
               g_autoptr(SecretCollection) target = *collection;
               // A one-element list on the stack is enough for the call. It owns nothing, and
               // target is released by its own g_autoptr.
               GList objects{target, nullptr, nullptr};
               g_autoptr(GError) error = nullptr;
               // The call returns how many objects were locked, so less than 1 is a failure even
               // when no error was set.
               if (secret_service_lock_sync(service, &objects, cancellable, nullptr, &error) < 1)
                 return failure(error ? status_of(error) : keys::kStatusIoFailure);
               return {};
             });
}

std::shared_ptr<SecretServiceKeychain> live_keychain() {
  // Built once on first use, even with several threads calling, so its callers share one lock and
  // one connection.
  static const auto keychain = std::make_shared<SecretServiceKeychain>();
  return keychain;
}

}  // namespace corvanta::platform
