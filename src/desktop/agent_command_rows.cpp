// Rows of the command table for translation and the coding agent. The translation bodies and
// the agent probe run inside their task (they block its worker thread, as a translation waits on
// its engine); an agent run occupies a blocking-pool thread for its whole exchange.
#include <string>
#include <tuple>

#include "codex_app_server/client.hpp"
#include "codex_app_server/records.hpp"
#include "desktop/command_table.hpp"
#include "translation/bilingual.hpp"
#include "translation/bilingual_files.hpp"

namespace desktop {

using common::fail;
using common::json::field;

namespace {

struct EnToJpArgs {
  std::string en_content, engine, api_key;
  static constexpr auto fields = std::make_tuple(field("enContent", &EnToJpArgs::en_content),
                                                 field("engine", &EnToJpArgs::engine),
                                                 field("apiKey", &EnToJpArgs::api_key));
};

struct JpToEnArgs {
  std::string jp_content, existing_en_content, engine, api_key;
  static constexpr auto fields = std::make_tuple(
      field("jpContent", &JpToEnArgs::jp_content),
      field("existingEnContent", &JpToEnArgs::existing_en_content),
      field("engine", &JpToEnArgs::engine), field("apiKey", &JpToEnArgs::api_key));
};

struct ReadBilingualArgs {
  std::string path, engine, api_key;
  static constexpr auto fields = std::make_tuple(field("path", &ReadBilingualArgs::path),
                                                 field("engine", &ReadBilingualArgs::engine),
                                                 field("apiKey", &ReadBilingualArgs::api_key));
};

struct WriteBilingualArgs {
  std::string path, jp_content, engine, api_key;
  static constexpr auto fields = std::make_tuple(
      field("path", &WriteBilingualArgs::path), field("jpContent", &WriteBilingualArgs::jp_content),
      field("engine", &WriteBilingualArgs::engine), field("apiKey", &WriteBilingualArgs::api_key));
};

struct AgentRunArgs {
  codex_app_server::CodexAssistantRunRequest request;
  static constexpr auto fields = std::make_tuple(field("request", &AgentRunArgs::request));
};

}  // namespace

void add_translation_commands(CommandTable& table) {
  table.add_task<EnToJpArgs>("convert_en_to_jp", [](EnToJpArgs a, Reply reply) {
    reply.send(text_reply(translation::convert_en_to_jp(a.en_content, a.engine, a.api_key)));
  });

  table.add_task<JpToEnArgs>("convert_jp_to_en", [](JpToEnArgs a, Reply reply) {
    reply.send(text_reply(
        translation::convert_jp_to_en(a.jp_content, a.existing_en_content, a.engine, a.api_key)));
  });

  table.add_task<ReadBilingualArgs>("read_bilingual_file", [](ReadBilingualArgs a, Reply reply) {
    auto text = translation::read_bilingual_file(a.path, a.engine, a.api_key);
    if (!text) return reply.send(fail(text.error()));
    reply.send(text_reply(*text));
  });

  table.add_task<WriteBilingualArgs>("write_bilingual_file", [](WriteBilingualArgs a, Reply reply) {
    reply.send(record_reply(
        translation::write_bilingual_file(a.path, a.jp_content, a.engine, a.api_key)));
  });
}

void add_agent_commands(CommandTable& table) {
  table.add_task("codex_assistant_status", [](const CommandArguments&, Reply reply) {
    reply.send(json_reply(codex_app_server::to_json(codex_app_server::status())));
  });

  table.add_job<AgentRunArgs>("codex_assistant_run", [](AgentRunArgs a) {
    return record_reply(codex_app_server::run(std::move(a.request)));
  });
}

}  // namespace desktop
