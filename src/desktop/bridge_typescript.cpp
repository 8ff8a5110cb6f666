#include "desktop/bridge_typescript.hpp"

#include <map>
#include <string_view>

#include "common/json.hpp"

namespace desktop {

namespace {

using Kind = BridgeType::Kind;

struct RecordUse {
  const BridgeType* type = nullptr;
  bool written = false;  // reached from an answer or an event, not only from arguments
};

class Writer {
 public:
  // Notes every named record inside `type`; false when one clashes with another of its name.
  bool collect(const BridgeType& type, bool written) {
    if (type.kind == Kind::record && !type.name.empty()) {
      auto [it, fresh] = records_.try_emplace(type.name, RecordUse{&type, written});
      if (!fresh) {
        if (*it->second.type != type) {
          clash_ = type.name;
          return false;
        }
        // A record written somewhere holds every field; those inside it are written too.
        if (!written || it->second.written) return true;
        it->second.written = true;
      }
    }
    for (const auto& member : type.members)
      if (!collect(member.type, written)) return false;
    for (const auto& element : type.element)
      if (!collect(element, written)) return false;
    return true;
  }

  const std::string& clash() const { return clash_; }

  std::string records() const {
    std::string out;
    for (const auto& [name, use] : records_) {
      out += "export interface " + name + " {\n";
      for (const auto& member : use.type->members)
        out += "  " + field(member, !use.written) + ";\n";
      out += "}\n\n";
    }
    return out;
  }

  // `optional_omitted`: an optional field may be left out (the page sends the record).
  static std::string object(const BridgeType& type, bool optional_omitted) {
    if (type.members.empty()) return "Record<string, never>";
    std::string out = "{ ";
    for (std::size_t i = 0; i < type.members.size(); ++i)
      out += (i ? "; " : "") + field(type.members[i], optional_omitted);
    return out + " }";
  }

  static std::string type_text(const BridgeType& type) {
    switch (type.kind) {
      case Kind::text:
        return "string";
      case Kind::number:
        return "number";
      case Kind::flag:
        return "boolean";
      case Kind::null:
        return "null";
      case Kind::any:
        return "unknown";
      case Kind::optional:
        return type_text(type.element.front()) + " | null";
      case Kind::list: {
        const BridgeType& element = type.element.front();
        const bool union_type = element.kind == Kind::optional ||
                                (element.kind == Kind::names && element.names.size() > 1);
        const std::string text = type_text(element);
        return (union_type ? "(" + text + ")" : text) + "[]";
      }
      case Kind::map:
        return "Record<string, " + type_text(type.element.front()) + ">";
      case Kind::names: {
        std::string out;
        for (const auto& name : type.names)
          out += (out.empty() ? "" : " | ") + common::json::compact(common::json::Value(name));
        return out.empty() ? "never" : out;
      }
      case Kind::record:
        return type.name.empty() ? object(type, true) : type.name;
    }
    return "unknown";
  }

  static std::string key(std::string_view name) {
    const auto word = [](char c, bool first) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' ||
             (!first && c >= '0' && c <= '9');
    };
    bool plain = !name.empty();
    for (std::size_t i = 0; i < name.size() && plain; ++i) plain = word(name[i], i == 0);
    return plain ? std::string(name)
                 : common::json::compact(common::json::Value(std::string(name)));
  }

 private:
  static std::string field(const BridgeMember& member, bool optional_omitted) {
    const bool omittable = optional_omitted && member.type.kind == Kind::optional;
    return key(member.key) + (omittable ? "?: " : ": ") + type_text(member.type);
  }

  std::map<std::string, RecordUse> records_;
  std::string clash_;
};

}  // namespace

common::Result<std::string> typescript_declarations(const BridgeDescription& bridge) {
  Writer writer;
  for (const auto& command : bridge.commands)
    if (!writer.collect(command.signature.args, false) ||
        !writer.collect(command.signature.result, true))
      return common::fail("two different records are named " + writer.clash());
  for (const auto& event : bridge.events)
    if (!writer.collect(event.payload, true))
      return common::fail("two different records are named " + writer.clash());

  std::string out =
      "// The page's typed bridge, written by tools/generate_bridge from the native command "
      "table,\n"
      "// its argument records and the records that cross the channel. Do not edit: change the "
      "C++\n"
      "// and run `bash scripts/generate_bridge.sh`.\n\n";
  out += writer.records();
  out += "export interface Commands {\n";
  for (const auto& command : bridge.commands)
    out += "  " + Writer::key(command.name) +
           ": { args: " + Writer::object(command.signature.args, true) +
           "; result: " + Writer::type_text(command.signature.result) + " };\n";
  out += "}\n\nexport interface Events {\n";
  for (const auto& event : bridge.events)
    out += "  " + Writer::key(event.name) + ": " + Writer::type_text(event.payload) + ";\n";
  out += "}\n";
  return out;
}

}  // namespace desktop
