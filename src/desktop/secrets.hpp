// The page's two secrets: the only names `read_secret` and `write_secret` accept.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace desktop {

inline constexpr std::array<std::string_view, 2> kSecretNames = {"geminiApiKey", "remotePin"};

bool is_secret_name(std::string_view name);
// "secret name not allowed: \"NAME\""
std::string secret_name_refused_text(std::string_view name);

}  // namespace desktop
