/*
 * Talks to the desktop's Secret Service through libsecret's blocking calls. open builds a schema
 * from the attribute names, connects with a session and refuses a default collection that is
 * missing or locked; store and lookup each turn the attribute pairs into a borrowed hash table and
 * make one call. Every call of one store passes the same GCancellable, which a watcher thread
 * cancels once the deadline passes, so each later call fails at once. State owns the service, the
 * schema and the canceller, and describe turns a failure into text.
 */
#include "platform/secret_store.h"

#include <libsecret/secret.h>

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

namespace zyq::platform {
namespace {

// Cancels a GCancellable when the deadline passes. Every libsecret call of
// one store shares it, so a store that stopped answering fails each
// following call at once instead of waiting out D-Bus's own limit per call.
class DeadlineCanceller {
 public:
  // The thread uses cancellable_, mutex_ and wake_, which are all declared before watch_, so they
  // exist before the thread starts.
  explicit DeadlineCanceller(std::chrono::steady_clock::time_point deadline)
      : cancellable_(g_cancellable_new()), watch_([this, deadline](std::stop_token stop) {
          std::unique_lock lock(mutex_);
          // The predicate is never true, so the wait ends only at the deadline or on a stop
          // request and returns false in both cases; stop_requested tells the two apart.
          if (!wake_.wait_until(lock, stop, deadline, [] { return false; })) {
            if (!stop.stop_requested()) g_cancellable_cancel(cancellable_);
          }
        }) {}
  DeadlineCanceller(const DeadlineCanceller&) = delete;
  DeadlineCanceller& operator=(const DeadlineCanceller&) = delete;
  // Stops and joins the thread before the unref, so the thread cannot cancel a freed cancellable.
  ~DeadlineCanceller() {
    watch_.request_stop();
    watch_.join();
    g_object_unref(cancellable_);
  }

  GCancellable* cancellable() const { return cancellable_; }
  // In this file only the watcher thread cancels the cancellable, so true means the deadline has
  // passed.
  bool expired() const { return g_cancellable_is_cancelled(cancellable_); }

 private:
  GCancellable* cancellable_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::jthread watch_;
};

struct ErrorHolder {
  GError* error = nullptr;
  ~ErrorHolder() {
    if (error != nullptr) g_error_free(error);
  }
};

// The table has no free functions, so it borrows its keys and values, which must outlive it.
struct HashTable {
  GHashTable* table;
  HashTable() : table(g_hash_table_new(g_str_hash, g_str_equal)) {}
  ~HashTable() { g_hash_table_unref(table); }
};

}  // namespace

struct SecretStore::State {
  explicit State(std::chrono::steady_clock::time_point deadline) : canceller(deadline) {}
  // The canceller is a member, so it is destroyed after this body and stops its thread only once
  // service and schema are released.
  ~State() {
    if (schema != nullptr) secret_schema_unref(schema);
    if (service != nullptr) g_object_unref(service);
  }

  // The store's description of a failure, or ours when the deadline passed.
  std::string describe(const GError* error) const {
    // Checked first, so when the deadline cancelled a call, this message replaces libsecret's
    // cancellation error.
    if (canceller.expired()) return "the Secret Service did not answer in time";
    return error != nullptr && error->message != nullptr ? error->message : "unknown failure";
  }

  DeadlineCanceller canceller;
  SecretService* service = nullptr;
  SecretSchema* schema = nullptr;
};

SecretStore::SecretStore(std::unique_ptr<State> state) : state_(std::move(state)) {}
SecretStore::SecretStore(SecretStore&&) noexcept = default;
SecretStore& SecretStore::operator=(SecretStore&&) noexcept = default;
SecretStore::~SecretStore() = default;

std::expected<SecretStore, std::string> SecretStore::open(std::string_view schema,
                                                          const std::vector<std::string>& attribute_names,
                                                          std::chrono::steady_clock::time_point deadline) {
  auto state = std::make_unique<State>(deadline);
  {
    // Borrows the strings of attribute_names only until the schema is made; each name is declared
    // a string attribute.
    HashTable names;
    for (const auto& name : attribute_names) {
      g_hash_table_insert(names.table, const_cast<char*>(name.c_str()),
                          GINT_TO_POINTER(SECRET_SCHEMA_ATTRIBUTE_STRING));
    }
    const std::string schema_name(schema);
    state->schema = secret_schema_newv(schema_name.c_str(), SECRET_SCHEMA_NONE, names.table);
  }

  ErrorHolder failure;
  // Opens a session for carrying secrets; the shared cancellable limits how long connecting may
  // take.
  state->service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, state->canceller.cancellable(), &failure.error);
  if (state->service == nullptr) return std::unexpected(state->describe(failure.error));

  // Looks up the collection behind the default alias without loading its items.
  SecretCollection* collection = secret_collection_for_alias_sync(
      state->service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, state->canceller.cancellable(), &failure.error);
  if (collection == nullptr) {
    if (failure.error != nullptr) return std::unexpected(state->describe(failure.error));
    // A null result with no error means the alias names no collection.
    return std::unexpected("the Secret Service has no default collection");
  }
  const bool locked = secret_collection_get_locked(collection);
  g_object_unref(collection);
  if (locked) return std::unexpected("the default collection of the Secret Service is locked");
  return SecretStore(std::move(state));
}

std::expected<void, std::string> SecretStore::store(const SecretAttributes& attributes, std::string_view label,
                                                    std::string_view secret) {
  HashTable table;
  // A repeated name keeps the later pair's value, because g_hash_table_insert replaces the value.
  for (const auto& [name, value] : attributes) {
    g_hash_table_insert(table.table, const_cast<char*>(name.c_str()), const_cast<char*>(value.c_str()));
  }
  const std::string label_text(label);
  // Passing the length means the view needs no terminating NUL.
  SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  ErrorHolder failure;
  const gboolean stored = secret_service_store_sync(state_->service, state_->schema, table.table,
                                                    SECRET_COLLECTION_DEFAULT, label_text.c_str(), value,
                                                    state_->canceller.cancellable(), &failure.error);
  secret_value_unref(value);
  if (!stored) return std::unexpected(state_->describe(failure.error));
  return {};
}

std::expected<std::optional<std::string>, std::string> SecretStore::lookup(const SecretAttributes& attributes) {
  HashTable table;
  for (const auto& [name, value] : attributes) {
    g_hash_table_insert(table.table, const_cast<char*>(name.c_str()), const_cast<char*>(value.c_str()));
  }
  ErrorHolder failure;
  SecretValue* value = secret_service_lookup_sync(state_->service, state_->schema, table.table,
                                                  state_->canceller.cancellable(), &failure.error);
  if (value == nullptr) {
    // A null value with no error means nothing is stored under these attributes: an empty
    // optional, not a failure.
    if (failure.error != nullptr) return std::unexpected(state_->describe(failure.error));
    return std::optional<std::string>();
  }
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  // Built from pointer and length, so bytes after an embedded NUL survive; the copy is made before
  // the value is released.
  std::optional<std::string> secret(std::in_place, bytes, length);
  secret_value_unref(value);
  return secret;
}

}  // namespace zyq::platform
