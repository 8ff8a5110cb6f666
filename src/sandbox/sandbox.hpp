// The file-system rules every walk and every path check shares: which names are never touched,
// how a path is made canonical and compared with a root, and how a final symbolic link whose
// target is missing is followed. The workspace sandbox, the index scan, the desktop walks and
// the remote boundary all take their rules from here, so none of them drifts from the others.
//
// Paths are byte strings; names are compared as text (invalid UTF-8 decoded lossily).
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>

#include "common/result.hpp"

namespace sandbox {

// Build, dependency and private-key names the sandbox never touches (besides every dot name).
inline constexpr std::array<std::string_view, 15> kExcludedNames = {
    "dist",      "Pods",       "venv",        "build",       ".venv",
    ".next",     "target",     "id_rsa",      "id_dsa",      "id_ecdsa",
    "build_dir", "id_ed25519", "DerivedData", ".svelte-kit", "node_modules"};

// The names the desktop walks neither show nor enter (besides every dot name): the build and
// dependency folders only, so files named like private keys are listed like any other file.
inline constexpr std::array<std::string_view, 8> kBrowserSkippedNames = {
    "dist", "Pods", "venv", "build", "target", "build_dir", "DerivedData", "node_modules"};

// Link chains longer than this are not followed, as the system refuses them with ELOOP.
inline constexpr int kMaxLinkHops = 40;

// True for a non-empty name that starts with "." or is one of kExcludedNames. Whole-name,
// case-sensitive.
bool should_exclude_name(std::string_view name);

// True for a non-empty name that starts with "." or is one of kBrowserSkippedNames.
bool should_skip_browser_name(std::string_view name);

// True when any name component of the path (not the root, "." or "..") is excluded.
bool has_excluded_component(const std::filesystem::path& path);

// Success unless the path text holds a NUL character, refused with the system's "Invalid
// argument" text: the system would cut the path there and touch another entry than the one
// every check judged. Every path a surface receives passes this before anything uses it.
common::Result<void> check_path_text(std::string_view path);

// The operating system's canonical form of an existing entry, or the I/O error text. A path
// holding NUL is refused (check_path_text).
common::Result<std::filesystem::path> canonicalize_existing(const std::filesystem::path& path);

// The part of `path` below `root` when `path` is `root` or lies inside it, compared component
// by component (/a/bc is not inside /a/b); empty path for the root itself.
std::optional<std::filesystem::path> path_below(const std::filesystem::path& path,
                                                const std::filesystem::path& root);

// Where a final symbolic link whose target is missing leads: creating "at" such a link writes
// wherever it points, so that place is what a check must judge. Returns `path` unchanged when
// it is no such link; otherwise follows the chain hop by hop, each relative target joined to
// the canonical folder of its link, and returns the first path that is no such link (an entry
// that exists, or a missing one). Fails with the I/O error text when a link's target cannot be
// told (other than missing), a link or its folder cannot be read, or after kMaxLinkHops hops;
// a path holding NUL is refused (check_path_text).
common::Result<std::filesystem::path> follow_dangling_links(std::filesystem::path path);

}  // namespace sandbox
