// The remote access server's route table. Each route is added here in table order as its
// handler lands; the framework answers every other path with 404 and every other method with
// 405.
#pragma once

#include "remote/router.hpp"

namespace remote {

Router remote_router();

}  // namespace remote
