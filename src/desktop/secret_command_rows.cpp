// Rows of the command table for the page's two secrets, kept in the system's credential store
// instead of the web view's local storage. Each runs as a job: the store answers over D-Bus
// and may wait for the user to unlock it.
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "common/json.hpp"
#include "desktop/command_table.hpp"
#include "desktop/secrets.hpp"

namespace desktop {

using common::fail;

bool is_secret_name(std::string_view name) {
  return std::ranges::find(kSecretNames, name) != kSecretNames.end();
}

std::string secret_name_refused_text(std::string_view name) {
  return "secret name not allowed: " +
         common::json::compact(common::json::Value(std::string(name)));
}

namespace {

struct ReadArgs {
  std::string name;
  static constexpr auto fields = std::make_tuple(common::json::field("name", &ReadArgs::name));
};

struct SecretArgs {
  std::string name, value;
  static constexpr auto fields = std::make_tuple(common::json::field("name", &SecretArgs::name),
                                                 common::json::field("value", &SecretArgs::value));
};

}  // namespace

void add_secret_commands(CommandTable& table) {
  table.add_job<ReadArgs>(
      "read_secret",
      [&platform = table.platform()](ReadArgs a) -> common::Result<std::optional<std::string>> {
        if (!is_secret_name(a.name)) return fail(secret_name_refused_text(a.name));
        return platform.read_secret(a.name);
      });

  table.add_job<SecretArgs>("write_secret",
                            [&platform = table.platform()](SecretArgs a) -> common::Result<void> {
                              if (!is_secret_name(a.name))
                                return fail(secret_name_refused_text(a.name));
                              return platform.write_secret(a.name, a.value);
                            });
}

}  // namespace desktop
