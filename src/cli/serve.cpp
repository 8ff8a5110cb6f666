// `serve` runs the remote access server in the foreground; it is filled in with that server.
#include "cli/cli.hpp"

namespace cli {

common::Result<void> serve(std::vector<std::string>) {
  return common::fail("serve is not available in this build");
}

}  // namespace cli
