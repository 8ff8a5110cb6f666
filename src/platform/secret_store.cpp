// The page's secrets in the Secret Service (GNOME Keyring, KWallet ...) through libsecret,
// one item per name in the default collection. Without a Secret Service the calls fail with a
// text that says so; nothing is ever kept anywhere else.
#include <libsecret/secret.h>

#include "platform/shell.hpp"

namespace platform {

namespace {

const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      "com.velmora.desktop.Secret",
      SECRET_SCHEMA_NONE,
      {{"name", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &kSchema;
}

// Never carries the secret's value: only the service's own message.
std::string failure_text(GError* error) {
  const std::string message = error && error->message ? error->message : "unknown error";
  const bool missing =
      error && (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
                g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND) ||
                error->domain == G_IO_ERROR || error->domain == G_SPAWN_ERROR);
  g_clear_error(&error);
  if (missing)
    return "the credential store is not available: no Secret Service answered (" + message + ")";
  return "the credential store failed: " + message;
}

}  // namespace

common::Result<std::optional<std::string>> read_stored_secret(std::string_view name) {
  const std::string key(name);
  GError* error = nullptr;
  gchar* value =
      secret_password_lookup_sync(schema(), nullptr, &error, "name", key.c_str(), nullptr);
  if (error) return common::fail(failure_text(error));
  if (!value) return std::optional<std::string>();
  std::string text = value;
  secret_password_free(value);
  return std::optional<std::string>(std::move(text));
}

common::Result<void> write_stored_secret(std::string_view name, std::string_view value) {
  const std::string key(name);
  const std::string text(value);
  const std::string label = "Velmora " + key;
  GError* error = nullptr;
  secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(),
                             nullptr, &error, "name", key.c_str(), nullptr);
  if (error) return common::fail(failure_text(error));
  return {};
}

}  // namespace platform
