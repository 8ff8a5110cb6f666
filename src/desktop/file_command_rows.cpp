// Rows of the command table for the file, path, list and search commands. Each command's
// arguments are read in the order its argument record lists them; the first that fails rejects
// the call before the body runs.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "common/json.hpp"
#include "desktop/command_table.hpp"
#include "desktop/system_commands.hpp"
#include "files/file_operations.hpp"
#include "files/list_operations.hpp"
#include "files/search_operations.hpp"

namespace desktop {

using common::fail;
using common::json::field;
using namespace files;

namespace {

// The view points into the string of the argument record, so it is valid only while that record
// lives; the rows below use it within the call that owns the record. An absent option stays
// absent, while an empty string becomes a view that is present and empty.
std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

// The tuple ties each JSON key to a member. The member can be renamed freely together with its
// pointer, but the key is what callers send, so changing it breaks them.
struct PathArgs {
  std::string path;
  static constexpr auto fields = std::make_tuple(field("path", &PathArgs::path));
};

// Also a single path text, but under the key "dirPath", so a command cannot switch between this
// record and PathArgs without its callers changing too.
struct DirArgs {
  std::string dir_path;
  static constexpr auto fields = std::make_tuple(field("dirPath", &DirArgs::dir_path));
};

// The sort key, direction and locale travel with the count because the order decides which rows
// come first.
struct HeadArgs {
  std::string dir_path;
  SortKey sort_key = SortKey::Name;
  SortDirection sort_direction = SortDirection::Asc;
  std::string locale;
  std::uint64_t count = 0;
  static constexpr auto fields =
      std::make_tuple(field("dirPath", &HeadArgs::dir_path), field("sortKey", &HeadArgs::sort_key),
                      field("sortDirection", &HeadArgs::sort_direction),
                      field("locale", &HeadArgs::locale), field("count", &HeadArgs::count));
};

// The optional stamp picks the kind of save by its presence alone: an empty string is still a
// stamp and takes the checked save.
struct WriteArgs {
  std::string path, content;
  std::optional<std::string> expected_stamp;
  static constexpr auto fields =
      std::make_tuple(field("path", &WriteArgs::path), field("content", &WriteArgs::content),
                      field("expectedStamp", &WriteArgs::expected_stamp));
};

// Unlike in WriteArgs, the stamp is a plain string here, because the check has nothing to compare
// without one.
struct StampArgs {
  std::string path, stamp;
  static constexpr auto fields =
      std::make_tuple(field("path", &StampArgs::path), field("stamp", &StampArgs::stamp));
};

struct ParentPathArgs {
  std::string file_path;
  static constexpr auto fields = std::make_tuple(field("filePath", &ParentPathArgs::file_path));
};

// The base folder is optional and reaches resolve_path_type as absent when it is not given; no
// default is filled in here.
struct PathTypeArgs {
  std::string input_path;
  std::optional<std::string> base_dir;
  static constexpr auto fields = std::make_tuple(field("inputPath", &PathTypeArgs::input_path),
                                                 field("baseDir", &PathTypeArgs::base_dir));
};

// Shared by the file and the folder command, so a changed key or member affects both rows.
struct CreateArgs {
  std::string parent_dir, name;
  static constexpr auto fields = std::make_tuple(field("parentDir", &CreateArgs::parent_dir),
                                                 field("name", &CreateArgs::name));
};

// Both members are strings, so the compiler would not notice a swap; the row must pass the old
// path first.
struct RenameArgs {
  std::string old_path, new_path;
  static constexpr auto fields = std::make_tuple(field("oldPath", &RenameArgs::old_path),
                                                 field("newPath", &RenameArgs::new_path));
};

// The limit is handed on as an optional, so get_recent_files can tell a missing limit from a limit
// of 0.
struct RecentArgs {
  std::string dir_path;
  std::optional<std::uint64_t> limit;
  static constexpr auto fields =
      std::make_tuple(field("dirPath", &RecentArgs::dir_path), field("limit", &RecentArgs::limit));
};

// Shared by the path search and the content search, which therefore accept the same keys and the
// same optional limit.
struct SearchArgs {
  std::string root_dir, query;
  std::optional<std::uint64_t> limit;
  static constexpr auto fields =
      std::make_tuple(field("rootDir", &SearchArgs::root_dir), field("query", &SearchArgs::query),
                      field("limit", &SearchArgs::limit));
};

// Has two optional members: view_of turns the base folder into a view, while the limit goes on as
// it is.
struct SuggestArgs {
  std::string input_path;
  std::optional<std::string> base_dir;
  std::optional<std::uint64_t> limit;
  static constexpr auto fields = std::make_tuple(field("inputPath", &SuggestArgs::input_path),
                                                 field("baseDir", &SuggestArgs::base_dir),
                                                 field("limit", &SuggestArgs::limit));
};

}  // namespace

// Registers rows of three kinds. An add_main body returns its answer, an add_main_deferred body
// receives an object through which it answers later, and add_job takes the slow listings off the
// window's loop. Some bodies capture the table by reference, so the table must stay at the same
// address for as long as its rows can be called.
void add_file_commands(CommandTable& table) {
  table.add_main<PathArgs>("read_file_content",
                           [](PathArgs a) { return read_file_content(a.path); });
  table.add_main<PathArgs>("read_file_with_stamp",
                           [](PathArgs a) { return read_file_with_stamp(a.path); });
  // With an expected stamp the save is refused over a change the editor has not seen, and
  // answers the stamp of what it wrote; without one it is the plain save, answering null.
  table.add_main<WriteArgs>("write_file_content",
                            [](WriteArgs a) -> common::Result<std::optional<std::string>> {
                              // Tests presence, not content, so the plain save runs only when the
                              // caller sent no stamp.
                              if (!a.expected_stamp) {
                                auto written = write_file_content(a.path, a.content);
                                // The error has to leave before the null below, which on its own
                                // would read as a successful save.
                                if (!written) return fail(written.error());
                                return std::nullopt;
                              }
                              // Reached only with a stamp present, so the dereference is valid.
                              // The result goes back as it is, carrying either the new stamp or
                              // the refusal.
                              return write_file_content(a.path, a.content, *a.expected_stamp);
                            });
  table.add_main<StampArgs>("check_file_stamp",
                            [](StampArgs a) { return check_file_stamp(a.path, a.stamp); });
  table.add_main<ParentPathArgs>("get_parent_path",
                                 [](ParentPathArgs a) { return get_parent_path(a.file_path); });
  table.add_main<PathTypeArgs>("resolve_path_type", [](PathTypeArgs a) {
    // The record is the lambda's own parameter, so the string behind the view lasts until the call
    // has returned.
    return resolve_path_type(a.input_path, view_of(a.base_dir));
  });
  table.add_main<CreateArgs>("create_new_file",
                             [](CreateArgs a) { return create_new_file(a.parent_dir, a.name); });
  table.add_main<CreateArgs>("create_new_directory", [](CreateArgs a) {
    return create_new_directory(a.parent_dir, a.name);
  });
  table.add_main<RenameArgs>("rename_item",
                             [](RenameArgs a) { return rename_item(a.old_path, a.new_path); });
  table.add_main<PathArgs>("delete_item", [](PathArgs a) { return delete_item(a.path); });
  // The process arguments are read from the table when the command runs, not when the row is
  // added.
  table.add_main<NoArgs>("get_cli_args",
                         [&table](NoArgs) { return get_cli_args(table.process_args()); });
  // The platform is asked for at each call through the captured table, so the row keeps no
  // reference to the platform itself.
  table.add_main<PathArgs>("reveal_in_folder", [&table](PathArgs a) {
    return reveal_in_folder(table.platform(), a.path);
  });
  table.add_main<DirArgs>("open_in_terminal", [&table](DirArgs a) {
    return open_in_terminal(table.platform(), a.dir_path);
  });
  // The dialogs answer when the user closes them; the event loop goes on meanwhile.
  using PathAnswer = Answer<std::optional<std::string>>;
  // The answer type is spelled out because the body returns nothing from which it could be
  // deduced.
  table.add_main_deferred<NoArgs, std::optional<std::string>>(
      "select_file_dialog", [&table](NoArgs, PathAnswer answer) {
        // The answer object moves into the callback, since this body can return before the user
        // has chosen and its own parameter is then gone. The lambda is mutable so that the
        // captured answer is not const when send is called.
        table.platform().select_file_dialog(
            [answer = std::move(answer)](std::optional<std::string> path) mutable {
              // An empty optional is sent on like a path, so the caller gets an answer in that
              // case too.
              answer.send(std::move(path));
            });
      });
  // Follows the same hand-over as the file dialog: the callback owns the answer and sends it once
  // the platform calls back.
  table.add_main_deferred<NoArgs, std::optional<std::string>>(
      "select_folder_dialog", [&table](NoArgs, PathAnswer answer) {
        table.platform().select_folder_dialog(
            [answer = std::move(answer)](std::optional<std::string> path) mutable {
              answer.send(std::move(path));
            });
      });
  // A large folder takes a while to list and to write out: the window's loop goes on meanwhile.
  table.add_job<DirArgs>("get_directory_entries",
                         [](DirArgs a) { return get_directory_entries(a.dir_path); });
  // The same listing in a quarter of the text, which the window takes as long to carry.
  table.add_job<DirArgs>("get_directory_compact",
                         [](DirArgs a) { return get_directory_compact(a.dir_path); });
  // The rows in view first: a small answer the window carries at once.
  table.add_job<HeadArgs>("get_directory_head", [](HeadArgs a) {
    // The count arrives as 64 bits whatever the platform; the cast changes nothing where
    // std::size_t is that wide and would drop high bits where it is narrower.
    return get_directory_head(a.dir_path, a.sort_key, a.sort_direction, a.locale,
                              static_cast<std::size_t>(a.count));
  });
  table.add_job<DirArgs>("get_flat_files", [](DirArgs a) { return get_flat_files(a.dir_path); });
  table.add_job<RecentArgs>("get_recent_files",
                            [](RecentArgs a) { return get_recent_files(a.dir_path, a.limit); });
}

// These bodies capture nothing, so unlike some of the file rows they do not depend on the table
// while they run.
void add_search_commands(CommandTable& table) {
  table.add_job<SearchArgs>("search_path_entries", [](SearchArgs a) {
    return search_path_entries(a.root_dir, a.query, a.limit);
  });
  table.add_job<SearchArgs>("search_content_entries", [](SearchArgs a) {
    return search_content_entries(a.root_dir, a.query, a.limit);
  });
  table.add_job<SuggestArgs>("suggest_path_entries", [](SuggestArgs a) {
    // The job owns its argument record by value, so the view stays valid on whichever thread the
    // body runs.
    return suggest_path_entries(a.input_path, view_of(a.base_dir), a.limit);
  });
}

}  // namespace desktop
