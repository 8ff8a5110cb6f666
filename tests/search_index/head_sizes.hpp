// Heads of common terms made small for a test: a head of `rows` rows for terms matched by
// `min_matches` rows or more, the defaults again when it ends.
#pragma once

#include <cstddef>

#include "search_index/rank.hpp"

namespace search_index_test {

class SmallHeads {
 public:
  SmallHeads(std::size_t rows, std::size_t min_matches) {
    search_index::detail::set_head_sizes(rows, min_matches);
  }
  ~SmallHeads() {
    search_index::detail::set_head_sizes(search_index::detail::kHeadRows,
                                         search_index::detail::kHeadMinMatches);
  }
  SmallHeads(const SmallHeads&) = delete;
  SmallHeads& operator=(const SmallHeads&) = delete;
};

}  // namespace search_index_test
