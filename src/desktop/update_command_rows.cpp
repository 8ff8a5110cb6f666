// The update command of the table: the framework's own check, through the process-wide
// controller.
#include "common/json.hpp"
#include "desktop/command_table.hpp"
#include "desktop/sparkle_update.hpp"

namespace desktop {

void add_update_commands(CommandTable& table) {
  table.add_main<NoArgs>("sparkle_check_for_updates", [&platform = table.platform()](NoArgs) {
    return sparkle_update::check_for_updates(platform, sparkle_update::process_cache(),
                                             sparkle_update::platform_backend());
  });
}

}  // namespace desktop
