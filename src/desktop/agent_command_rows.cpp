// Rows of the command table for translation and the coding agent. A translation waits on its
// engine for seconds per block, so each translation task hands its conversion to the blocking
// pool and the task threads stay free; an agent run occupies a blocking-pool thread for its
// whole exchange; the agent probe runs inside its task.
#include <optional>
#include <string>
#include <tuple>

#include "codex_app_server/client.hpp"
#include "codex_app_server/records.hpp"
#include "common/json.hpp"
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
  std::optional<std::string> expected_stamp;
  static constexpr auto fields = std::make_tuple(
      field("path", &WriteBilingualArgs::path), field("jpContent", &WriteBilingualArgs::jp_content),
      field("engine", &WriteBilingualArgs::engine), field("apiKey", &WriteBilingualArgs::api_key),
      field("expectedStamp", &WriteBilingualArgs::expected_stamp));
};

struct AgentRunArgs {
  codex_app_server::CodexAssistantRunRequest request;
  static constexpr auto fields = std::make_tuple(field("request", &AgentRunArgs::request));
};

}  // namespace

void add_translation_commands(CommandTable& table) {
  table.add_task<EnToJpArgs>("convert_en_to_jp", [&table](EnToJpArgs a, Reply reply) {
    table.run_job(
        [a = std::move(a)] {
          return text_reply(translation::convert_en_to_jp(a.en_content, a.engine, a.api_key));
        },
        std::move(reply));
  });

  table.add_task<JpToEnArgs>("convert_jp_to_en", [&table](JpToEnArgs a, Reply reply) {
    table.run_job(
        [a = std::move(a)] {
          return text_reply(translation::convert_jp_to_en(a.jp_content, a.existing_en_content,
                                                          a.engine, a.api_key));
        },
        std::move(reply));
  });

  table.add_task<ReadBilingualArgs>("read_bilingual_file",
                                    [&table](ReadBilingualArgs a, Reply reply) {
    table.run_job(
        [a = std::move(a)]() -> CommandReply {
          auto text = translation::read_bilingual_file(a.path, a.engine, a.api_key);
          if (!text) return fail(text.error());
          return text_reply(*text);
        },
        std::move(reply));
  });

  table.add_task<WriteBilingualArgs>("write_bilingual_file",
                                     [&table](WriteBilingualArgs a, Reply reply) {
    // As write_file_content: with an expected stamp, checked, answering the new stamp.
    table.run_job(
        [a = std::move(a)]() -> CommandReply {
          if (!a.expected_stamp)
            return record_reply(
                translation::write_bilingual_file(a.path, a.jp_content, a.engine, a.api_key));
          auto expected = common::FileStamp::parse(*a.expected_stamp);
          if (!expected) return fail(expected.error());
          auto stamp = translation::write_bilingual_file(a.path, a.jp_content, a.engine,
                                                         a.api_key, *expected);
          if (!stamp) return fail(stamp.error());
          return text_reply(stamp->text());
        },
        std::move(reply));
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
