// The page's typed bridge as TypeScript declarations (web/src/generated/bridge.ts, written by
// tools/generate_bridge): an interface per record that crosses the channel, `Commands` (each
// command's argument object and answer) and `Events` (each event's payload).
//
// Types: texts `string`, numbers `number`, flags `boolean`, nothing `null`, generic values
// `unknown`, optionals `T | null`, lists `T[]`, maps `Record<string, T>`, enumerations the
// union of their names, records by name. A record the page only sends (reached from arguments
// alone) and an argument object may leave an optional field out (`key?: T | null`), since the
// native reader takes a missing field as absent; a record the native side writes always holds
// every field.
#pragma once

#include <string>
#include <vector>

#include "common/result.hpp"
#include "desktop/bridge_types.hpp"
#include "desktop/event_gate.hpp"

namespace desktop {

struct BridgeCommand {
  std::string name;
  CommandSignature signature;
};

struct BridgeDescription {
  std::vector<BridgeCommand> commands;
  std::vector<PageEvent> events;
};

// The declarations, records in name order, commands and events in the order given. Fails when
// two different records carry the same name.
common::Result<std::string> typescript_declarations(const BridgeDescription& bridge);

}  // namespace desktop
