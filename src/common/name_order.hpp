// The order people expect of file names in a list: numbers by their value ("note-9" before
// "note-10"), letter case and accents ignored, by the rules of a language (a locale name such
// as "en-US" or "ja"; an empty or unknown one falls back to the root rules).
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace common {

class NameOrder {
 public:
  explicit NameOrder(const std::string& locale);
  ~NameOrder();
  NameOrder(const NameOrder&) = delete;
  NameOrder& operator=(const NameOrder&) = delete;

  // Negative, zero or positive as `a` comes before, with or after `b` (UTF-8 texts).
  int compare(std::string_view a, std::string_view b) const;

 private:
  struct Collator;
  std::unique_ptr<Collator> collator_;
};

}  // namespace common
