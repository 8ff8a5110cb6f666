#include "remote/routes.hpp"

namespace remote {

Router remote_router() {
  Router router;
  return router;
}

}  // namespace remote
