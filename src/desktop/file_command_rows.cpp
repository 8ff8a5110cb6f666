// Rows of the command table for the file, path, list and search commands. Arguments are read in
// the order listed; the first that fails rejects the call before the body runs.
#include <cstdint>
#include <optional>
#include <string>

#include "desktop/command_table.hpp"
#include "desktop/system_commands.hpp"
#include "files/file_operations.hpp"
#include "files/list_operations.hpp"
#include "files/search_operations.hpp"

namespace desktop {

using common::fail;
using Text = std::string;
using OptionalText = std::optional<std::string>;
using OptionalCount = std::optional<std::uint64_t>;
using namespace files;

namespace {

std::optional<std::string_view> view_of(const OptionalText& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

}  // namespace

void add_file_commands(CommandTable& table) {
  table.add_main("read_file_content", [](const CommandArguments& a) -> CommandReply {
    auto path = a.get<Text>("path");
    if (!path) return fail(path.error());
    auto content = read_file_content(*path);
    if (!content) return fail(content.error());
    return text_reply(*content);
  });

  table.add_main("write_file_content", [](const CommandArguments& a) -> CommandReply {
    auto path = a.get<Text>("path");
    if (!path) return fail(path.error());
    auto content = a.get<Text>("content");
    if (!content) return fail(content.error());
    return record_reply(write_file_content(*path, *content));
  });

  table.add_main("get_parent_path", [](const CommandArguments& a) -> CommandReply {
    auto path = a.get<Text>("filePath");
    if (!path) return fail(path.error());
    return optional_text_reply(get_parent_path(*path));
  });

  table.add_main("resolve_path_type", [](const CommandArguments& a) -> CommandReply {
    auto input = a.get<Text>("inputPath");
    if (!input) return fail(input.error());
    auto base = a.get<OptionalText>("baseDir");
    if (!base) return fail(base.error());
    return json_reply(to_json(resolve_path_type(*input, view_of(*base))));
  });

  table.add_main("get_directory_entries", [](const CommandArguments& a) -> CommandReply {
    auto dir = a.get<Text>("dirPath");
    if (!dir) return fail(dir.error());
    return record_reply(get_directory_entries(*dir));
  });

  table.add_main("create_new_file", [](const CommandArguments& a) -> CommandReply {
    auto parent = a.get<Text>("parentDir");
    if (!parent) return fail(parent.error());
    auto name = a.get<Text>("name");
    if (!name) return fail(name.error());
    auto path = create_new_file(*parent, *name);
    if (!path) return fail(path.error());
    return text_reply(*path);
  });

  table.add_main("create_new_directory", [](const CommandArguments& a) -> CommandReply {
    auto parent = a.get<Text>("parentDir");
    if (!parent) return fail(parent.error());
    auto name = a.get<Text>("name");
    if (!name) return fail(name.error());
    auto path = create_new_directory(*parent, *name);
    if (!path) return fail(path.error());
    return text_reply(*path);
  });

  table.add_main("rename_item", [](const CommandArguments& a) -> CommandReply {
    auto from = a.get<Text>("oldPath");
    if (!from) return fail(from.error());
    auto to = a.get<Text>("newPath");
    if (!to) return fail(to.error());
    return record_reply(rename_item(*from, *to));
  });

  table.add_main("delete_item", [](const CommandArguments& a) -> CommandReply {
    auto path = a.get<Text>("path");
    if (!path) return fail(path.error());
    return record_reply(delete_item(*path));
  });

  table.add_main("get_cli_args", [&table](const CommandArguments&) -> CommandReply {
    return optional_text_reply(get_cli_args(table.process_args()));
  });

  table.add_main("reveal_in_folder", [&table](const CommandArguments& a) -> CommandReply {
    auto path = a.get<Text>("path");
    if (!path) return fail(path.error());
    return record_reply(reveal_in_folder(table.platform(), *path));
  });

  table.add_main("open_in_terminal", [&table](const CommandArguments& a) -> CommandReply {
    auto dir = a.get<Text>("dirPath");
    if (!dir) return fail(dir.error());
    return record_reply(open_in_terminal(table.platform(), *dir));
  });

  table.add_main("select_file_dialog", [&table](const CommandArguments&) -> CommandReply {
    return optional_text_reply(table.platform().select_file_dialog());
  });

  table.add_main("select_folder_dialog", [&table](const CommandArguments&) -> CommandReply {
    return optional_text_reply(table.platform().select_folder_dialog());
  });

  table.add_job("get_flat_files", [](const CommandArguments& a) -> common::Result<CommandTable::JobBody> {
    auto dir = a.get<Text>("dirPath");
    if (!dir) return fail(dir.error());
    return [dir = std::move(*dir)] { return record_reply(get_flat_files(dir)); };
  });

  table.add_job("get_recent_files", [](const CommandArguments& a) -> common::Result<CommandTable::JobBody> {
    auto dir = a.get<Text>("dirPath");
    if (!dir) return fail(dir.error());
    auto limit = a.get<OptionalCount>("limit");
    if (!limit) return fail(limit.error());
    return [dir = std::move(*dir), limit = *limit] {
      return record_reply(get_recent_files(dir, limit));
    };
  });
}

void add_search_commands(CommandTable& table) {
  for (const char* name : {"search_path_entries", "search_content_entries"}) {
    const bool paths = std::string_view(name) == "search_path_entries";
    table.add_job(name, [paths](const CommandArguments& a) -> common::Result<CommandTable::JobBody> {
      auto root = a.get<Text>("rootDir");
      if (!root) return fail(root.error());
      auto query = a.get<Text>("query");
      if (!query) return fail(query.error());
      auto limit = a.get<OptionalCount>("limit");
      if (!limit) return fail(limit.error());
      return [paths, root = std::move(*root), query = std::move(*query), limit = *limit] {
        return paths ? record_reply(search_path_entries(root, query, limit))
                     : record_reply(search_content_entries(root, query, limit));
      };
    });
  }

  table.add_job("suggest_path_entries", [](const CommandArguments& a) -> common::Result<CommandTable::JobBody> {
    auto input = a.get<Text>("inputPath");
    if (!input) return fail(input.error());
    auto base = a.get<OptionalText>("baseDir");
    if (!base) return fail(base.error());
    auto limit = a.get<OptionalCount>("limit");
    if (!limit) return fail(limit.error());
    return [input = std::move(*input), base = std::move(*base), limit = *limit] {
      return record_reply(suggest_path_entries(input, view_of(base), limit));
    };
  });
}

}  // namespace desktop
