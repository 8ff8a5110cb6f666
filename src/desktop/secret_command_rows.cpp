// Rows of the command table for the page's two secrets, kept in the system's credential store
// instead of the web view's local storage. Each runs as a job: the store answers over D-Bus
// and may wait for the user to unlock it.
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "desktop/command_table.hpp"
#include "desktop/secrets.hpp"

namespace desktop {

using common::fail;

bool is_secret_name(std::string_view name) {
  return std::ranges::find(kSecretNames, name) != kSecretNames.end();
}

std::string secret_name_refused_text(std::string_view name) {
  return "secret name not allowed: " + common::json::compact(common::json::Value(std::string(name)));
}

void add_secret_commands(CommandTable& table) {
  table.add_job("read_secret", [&table](const CommandArguments& a) -> common::Result<CommandTable::JobBody> {
    auto name = a.get<std::string>("name");
    if (!name) return fail(name.error());
    if (!is_secret_name(*name)) return fail(secret_name_refused_text(*name));
    return [&platform = table.platform(), name = std::move(*name)]() -> CommandReply {
      auto value = platform.read_secret(name);
      if (!value) return fail(value.error());
      return optional_text_reply(*value);
    };
  });

  table.add_job("write_secret", [&table](const CommandArguments& a) -> common::Result<CommandTable::JobBody> {
    auto name = a.get<std::string>("name");
    if (!name) return fail(name.error());
    auto value = a.get<std::string>("value");
    if (!value) return fail(value.error());
    if (!is_secret_name(*name)) return fail(secret_name_refused_text(*name));
    return [&platform = table.platform(), name = std::move(*name),
            value = std::move(*value)]() -> CommandReply {
      return record_reply(platform.write_secret(name, value));
    };
  });
}

}  // namespace desktop
