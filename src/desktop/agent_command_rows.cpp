// Rows of the command table for translation and the coding agent. A translation waits on its
// engine for seconds per block, so each translation task hands its conversion to the blocking
// pool and the task threads stay free; an agent run occupies a blocking-pool thread for its
// whole exchange; the agent probe runs inside its task.
#include <string>

#include "codex_app_server/client.hpp"
#include "codex_app_server/records.hpp"
#include "desktop/command_table.hpp"
#include "translation/bilingual.hpp"
#include "translation/bilingual_files.hpp"

namespace desktop {

using common::fail;

void add_translation_commands(CommandTable& table) {
  table.add_task("convert_en_to_jp", [&table](const CommandArguments& a, Reply reply) {
    auto en = a.get<std::string>("enContent");
    if (!en) return reply.send(fail(en.error()));
    auto engine = a.get<std::string>("engine");
    if (!engine) return reply.send(fail(engine.error()));
    auto api_key = a.get<std::string>("apiKey");
    if (!api_key) return reply.send(fail(api_key.error()));
    table.run_job(
        [en = std::move(*en), engine = std::move(*engine), api_key = std::move(*api_key)] {
          return text_reply(translation::convert_en_to_jp(en, engine, api_key));
        },
        std::move(reply));
  });

  table.add_task("convert_jp_to_en", [&table](const CommandArguments& a, Reply reply) {
    auto jp = a.get<std::string>("jpContent");
    if (!jp) return reply.send(fail(jp.error()));
    auto existing = a.get<std::string>("existingEnContent");
    if (!existing) return reply.send(fail(existing.error()));
    auto engine = a.get<std::string>("engine");
    if (!engine) return reply.send(fail(engine.error()));
    auto api_key = a.get<std::string>("apiKey");
    if (!api_key) return reply.send(fail(api_key.error()));
    table.run_job(
        [jp = std::move(*jp), existing = std::move(*existing), engine = std::move(*engine),
         api_key = std::move(*api_key)] {
          return text_reply(translation::convert_jp_to_en(jp, existing, engine, api_key));
        },
        std::move(reply));
  });

  table.add_task("read_bilingual_file", [&table](const CommandArguments& a, Reply reply) {
    auto path = a.get<std::string>("path");
    if (!path) return reply.send(fail(path.error()));
    auto engine = a.get<std::string>("engine");
    if (!engine) return reply.send(fail(engine.error()));
    auto api_key = a.get<std::string>("apiKey");
    if (!api_key) return reply.send(fail(api_key.error()));
    table.run_job(
        [path = std::move(*path), engine = std::move(*engine),
         api_key = std::move(*api_key)]() -> CommandReply {
          auto text = translation::read_bilingual_file(path, engine, api_key);
          if (!text) return fail(text.error());
          return text_reply(*text);
        },
        std::move(reply));
  });

  table.add_task("write_bilingual_file", [&table](const CommandArguments& a, Reply reply) {
    auto path = a.get<std::string>("path");
    if (!path) return reply.send(fail(path.error()));
    auto jp = a.get<std::string>("jpContent");
    if (!jp) return reply.send(fail(jp.error()));
    auto engine = a.get<std::string>("engine");
    if (!engine) return reply.send(fail(engine.error()));
    auto api_key = a.get<std::string>("apiKey");
    if (!api_key) return reply.send(fail(api_key.error()));
    table.run_job(
        [path = std::move(*path), jp = std::move(*jp), engine = std::move(*engine),
         api_key = std::move(*api_key)]() -> CommandReply {
          auto written = translation::write_bilingual_file(path, jp, engine, api_key);
          if (!written) return fail(written.error());
          return null_reply();
        },
        std::move(reply));
  });
}

void add_agent_commands(CommandTable& table) {
  table.add_task("codex_assistant_status", [](const CommandArguments&, Reply reply) {
    reply.send(json_reply(codex_app_server::to_json(codex_app_server::status())));
  });

  table.add_job("codex_assistant_run",
                [](const CommandArguments& a) -> common::Result<CommandTable::JobBody> {
                  auto request = a.get<codex_app_server::CodexAssistantRunRequest>("request");
                  if (!request) return fail(request.error());
                  return [request = std::move(*request)]() mutable -> CommandReply {
                    auto response = codex_app_server::run(std::move(request));
                    if (!response) return fail(response.error());
                    return json_reply(codex_app_server::to_json(*response));
                  };
                });
}

}  // namespace desktop
