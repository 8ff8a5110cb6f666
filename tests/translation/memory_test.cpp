#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "translation/memory.hpp"

namespace translation {
namespace {

// The process-wide memory is shared by every test in the binary, so each test uses its own
// texts (a distinct suffix).
TEST(TranslationMemory, TrimmedPairsBothWays) {
  cache_translation("  Hello-m1\n", "こんにちは-m1");
  EXPECT_EQ(get_cached_jp("\tHello-m1  "), "こんにちは-m1");
  EXPECT_EQ(get_cached_en("こんにちは-m1\n"), "Hello-m1");
  cache_translation("Ideo-m1", "\u3000語-m1\u3000");
  EXPECT_EQ(get_cached_jp("Ideo-m1"), "語-m1");
  EXPECT_EQ(get_cached_en("語-m1"), "Ideo-m1");
}

TEST(TranslationMemory, Examples) {
  struct Step {
    const char* en;
    const char* jp;
  };
  struct Lookup {
    bool jp_side;  // get_cached_jp when true
    const char* key;
    std::optional<std::string> expected;
  };
  struct Case {
    const char* name;
    std::vector<Step> stores;
    std::vector<Lookup> lookups;
  };
  const std::vector<Case> cases = {
      {"blank sides store nothing",
       {{"Hello-m2", "   "}, {"", "こんにちは-m2"}},
       {{true, "Hello-m2", std::nullopt},
        {false, "こんにちは-m2", std::nullopt},
        {false, "", std::nullopt}}},
      {"replace the English key",
       {{"A-m3", "X-m3"}, {"A-m3", "Y-m3"}},
       {{true, "A-m3", "Y-m3"}, {false, "X-m3", "A-m3"}, {false, "Y-m3", "A-m3"}}},
      {"replace the Japanese key",
       {{"A-m4", "X-m4"}, {"B-m4", "X-m4"}},
       {{false, "X-m4", "B-m4"}, {true, "A-m4", "X-m4"}}},
      {"case and inner spacing count",
       {{"Hello world-m5", "世界-m5"}},
       {{true, "hello world-m5", std::nullopt},
        {true, "Hello  world-m5", std::nullopt},
        {true, "Hello world-m5", "世界-m5"}}},
      {"nothing stored yet",
       {},
       {{true, "never-m6", std::nullopt}, {false, "never-m6", std::nullopt}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& s : c.stores) cache_translation(s.en, s.jp);
    for (const auto& l : c.lookups) {
      EXPECT_EQ(l.jp_side ? get_cached_jp(l.key) : get_cached_en(l.key), l.expected) << l.key;
    }
  }
}

TEST(TranslationMemory, ClearForgetsBothSidesAndKeepsWorking) {
  cache_translation("Before-m7", "前-m7");
  clear_translation_memory();
  EXPECT_EQ(get_cached_jp("Before-m7"), std::nullopt);
  EXPECT_EQ(get_cached_en("前-m7"), std::nullopt);
  cache_translation("After-m7", "後-m7");
  EXPECT_EQ(get_cached_jp("After-m7"), "後-m7");
  EXPECT_EQ(get_cached_en("後-m7"), "After-m7");
}

TEST(LruTextMap, EvictsLeastRecentlyUsedWithinTheByteCap) {
  // Each entry costs key + value + overhead: three 1+1-byte entries fit in three slots.
  const std::size_t slot = 2 + kMemoryEntryOverhead;
  LruTextMap map(3 * slot);
  map.put("a", "1");
  map.put("b", "2");
  map.put("c", "3");
  EXPECT_EQ(map.get("a"), "1");  // "a" is now the most recent; "b" the least
  map.put("d", "4");
  EXPECT_EQ(map.get("b"), std::nullopt);
  EXPECT_EQ(map.get("a"), "1");
  EXPECT_EQ(map.get("c"), "3");
  EXPECT_EQ(map.get("d"), "4");
  EXPECT_EQ(map.size(), 3u);
  EXPECT_LE(map.bytes(), 3 * slot);

  // Replacing a key charges the new value, not both.
  map.put("a", "1");
  EXPECT_EQ(map.size(), 3u);
  EXPECT_EQ(map.bytes(), 3 * slot);

  // A large entry pushes out as many old ones as it needs.
  map.put("big", std::string(slot, 'x'));
  EXPECT_LE(map.bytes(), 3 * slot);
  EXPECT_EQ(map.get("big"), std::string(slot, 'x'));

  // An entry larger than the whole cap is not kept and leaves the map empty, not broken.
  map.put("huge", std::string(4 * slot, 'y'));
  EXPECT_EQ(map.get("huge"), std::nullopt);
  map.put("e", "5");
  EXPECT_EQ(map.get("e"), "5");

  map.clear();
  EXPECT_EQ(map.size(), 0u);
  EXPECT_EQ(map.bytes(), 0u);
  EXPECT_EQ(map.get("e"), std::nullopt);
  map.put("f", "6");
  EXPECT_EQ(map.get("f"), "6");
}

TEST(LruTextMap, ConcurrentUseStaysWithinTheCap) {
  LruTextMap map(50 * (8 + kMemoryEntryOverhead));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&map, t] {
      for (int i = 0; i < 2000; ++i) {
        const std::string key = std::to_string(t) + "-" + std::to_string(i % 300);
        map.put(key, "v");
        (void)map.get(std::to_string((t + 1) % 4) + "-" + std::to_string(i % 300));
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_LE(map.bytes(), 50 * (8 + kMemoryEntryOverhead));
  EXPECT_GT(map.size(), 0u);
}

}  // namespace
}  // namespace translation
