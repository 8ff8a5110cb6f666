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

// As in the structs below, `fields` pairs each JSON key with its member. The page's keys are
// written out as strings, so renaming a member does not change what the page must send.
struct EnToJpArgs {
  std::string en_content, engine, api_key;
  static constexpr auto fields =
      std::make_tuple(field("enContent", &EnToJpArgs::en_content),
                      field("engine", &EnToJpArgs::engine), field("apiKey", &EnToJpArgs::api_key));
};

// Carries the English text that already exists beside the Japanese, because the conversion takes
// both.
struct JpToEnArgs {
  std::string jp_content, existing_en_content, engine, api_key;
  static constexpr auto fields =
      std::make_tuple(field("jpContent", &JpToEnArgs::jp_content),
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
  // Its presence chooses between the two ways of writing in the handler below.
  std::optional<std::string> expected_stamp;
  static constexpr auto fields = std::make_tuple(
      field("path", &WriteBilingualArgs::path), field("jpContent", &WriteBilingualArgs::jp_content),
      field("engine", &WriteBilingualArgs::engine), field("apiKey", &WriteBilingualArgs::api_key),
      field("expectedStamp", &WriteBilingualArgs::expected_stamp));
};

// The request sits one level down: the arguments are an object whose single key "request" holds
// it.
struct AgentRunArgs {
  codex_app_server::CodexAssistantRunRequest request;
  static constexpr auto fields = std::make_tuple(field("request", &AgentRunArgs::request));
};

}  // namespace

// Each handler holds `table` by reference, so the table must stay in place for as long as a
// handler can run.
void add_translation_commands(CommandTable& table) {
  using Text = Answer<std::string>;
  table.add_task<EnToJpArgs, std::string>("convert_en_to_jp", [&table](EnToJpArgs a, Text answer) {
    // The arguments move into the job because the handler's own parameter is gone once it returns.
    // `answer` goes along with them, so the command is answered with the job's result and the
    // handler itself sends nothing.
    table.run_job(
        [a = std::move(a)] {
          return translation::convert_en_to_jp(a.en_content, a.engine, a.api_key);
        },
        std::move(answer));
  });

  table.add_task<JpToEnArgs, std::string>("convert_jp_to_en", [&table](JpToEnArgs a, Text answer) {
    table.run_job(
        [a = std::move(a)] {
          // All but the last of these are plain strings of the same type as the key, so a swapped
          // pair would still compile; keep the order Japanese, existing English, engine, key.
          return translation::convert_jp_to_en(a.jp_content, a.existing_en_content, a.engine,
                                               a.api_key);
        },
        std::move(answer));
  });

  table.add_task<ReadBilingualArgs, std::string>(
      "read_bilingual_file", [&table](ReadBilingualArgs a, Text answer) {
        table.run_job(
            [a = std::move(a)] {
              return translation::read_bilingual_file(a.path, a.engine, a.api_key);
            },
            std::move(answer));
      });

  // As write_file_content: with an expected stamp, checked, answering the new stamp; without
  // one, answering null.
  using Stamp = std::optional<std::string>;
  table.add_task<WriteBilingualArgs, Stamp>(
      "write_bilingual_file", [&table](WriteBilingualArgs a, Answer<Stamp> answer) {
        // The job spells out its return type because its branches return an error, nullopt and a
        // string, from which no common type could be deduced.
        table.run_job(
            [a = std::move(a)]() -> common::Result<Stamp> {
              if (!a.expected_stamp) {
                auto written =
                    translation::write_bilingual_file(a.path, a.jp_content, a.engine, a.api_key);
                // A plain write has no stamp to hand on, so just its error is looked at.
                if (!written) return fail(written.error());
                return std::nullopt;
              }
              // Parsed before the write is called, so a malformed stamp ends the command with its
              // own error and nothing written.
              auto expected = common::FileStamp::parse(*a.expected_stamp);
              if (!expected) return fail(expected.error());
              // The fifth argument makes this the checked write, whose result carries the stamp
              // that is sent back as text.
              auto stamp = translation::write_bilingual_file(a.path, a.jp_content, a.engine,
                                                             a.api_key, *expected);
              if (!stamp) return fail(stamp.error());
              return stamp->text();
            },
            std::move(answer));
      });
}

void add_agent_commands(CommandTable& table) {
  using Status = codex_app_server::CodexAssistantStatus;
  // Sends its answer before the handler returns, without run_job, and so needs no reference to the
  // table.
  table.add_task<NoArgs, Status>("codex_assistant_status", [](NoArgs, Answer<Status> answer) {
    answer.send(codex_app_server::status());
  });

  // A job row, unlike the task rows, gets no answer object: what the function returns is the
  // reply. The arguments arrive by value, so the request can be moved on into the run.
  table.add_job<AgentRunArgs>("codex_assistant_run", [](AgentRunArgs a) {
    return codex_app_server::run(std::move(a.request));
  });
}

}  // namespace desktop
