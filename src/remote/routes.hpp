// The remote access server's route table. Each route is added here in table order as its
// handler lands; the framework answers every other path with 404 and every other method with
// 405.
#pragma once

#include "remote/router.hpp"

namespace common {
class Runtime;
}

namespace remote {

// `runtime` runs the blocking-pool jobs of the routes that walk, search or scan; it must
// outlive the server.
Router remote_router(common::Runtime& runtime);

}  // namespace remote
