// The update package reader, on archives from the network and on archives written here.
// Whatever it reads: a refusal names the package; an accepted archive gives the two files as
// views inside it, each at a block boundary; no prefix that cuts a file short is accepted, and
// bytes after the archive change nothing. Archives written here from the input's bytes (ustar
// or GNU headers, names plain, "./name" or in the prefix field, a "." folder entry, either
// order) give back exactly the two contents; one member too many refuses the package with the
// reason it names.
#include <cstdint>
#include <string>
#include <string_view>

#include "checks.hpp"
#include "updater/package.hpp"

namespace {

using fuzz::shown;
using updater::kPackageExecutable;
using updater::kPackageModule;

constexpr std::size_t kBlock = 512;
constexpr std::string_view kRefusal = "the update package is not usable: ";

void put(std::string& header, std::size_t offset, std::string_view text) {
  header.replace(offset, text.size(), text);
}

// A number as `digits` octal digits; the NUL after them is the header's own.
void put_octal(std::string& header, std::size_t offset, std::size_t digits, std::uint64_t value) {
  std::string text(digits, '0');
  for (std::size_t i = digits; i-- > 0; value >>= 3) text[i] = static_cast<char>('0' + (value & 7));
  put(header, offset, text);
}

struct Member {
  std::string name;
  std::string prefix;  // ustar only
  char type = '0';
  std::string content;
};

std::string header_of(const Member& m, bool gnu) {
  std::string h(kBlock, '\0');
  put(h, 0, m.name);
  put_octal(h, 100, 7, m.type == '5' ? 0755 : 0644);
  put_octal(h, 108, 7, 0);
  put_octal(h, 116, 7, 0);
  put_octal(h, 124, 11, m.content.size());
  put_octal(h, 136, 11, 1717171717);
  h[156] = m.type;
  if (m.type == '2') put(h, 157, "velmora_desktop.so");
  if (gnu) {
    put(h, 257, std::string_view("ustar  \0", 8));
  } else {
    put(h, 257,
        std::string_view("ustar\0"
                         "00",
                         8));
    put(h, 345, m.prefix);
  }
  std::uint64_t sum = 0;
  put(h, 148, "        ");
  for (unsigned char c : h) sum += c;
  put_octal(h, 148, 6, sum);
  h[154] = '\0';
  return h;
}

std::string archive_of(const std::vector<Member>& members, bool gnu) {
  std::string out;
  for (const Member& m : members) {
    out += header_of(m, gnu);
    out += m.content;
    out.append((kBlock - m.content.size() % kBlock) % kBlock, '\0');
  }
  out.append(2 * kBlock, '\0');
  return out;
}

// What any input gives.
void check_read(std::string_view archive) {
  const auto files = updater::read_package(archive);
  if (!files) {
    FUZZ_CHECK(files.error().starts_with(kRefusal), files.error());
    return;
  }
  const auto offset_of = [&](std::string_view view) {
    const auto at = static_cast<std::size_t>(view.data() - archive.data());
    FUZZ_CHECK(view.data() >= archive.data() && at + view.size() <= archive.size(),
               "a file outside the archive\ninput " + shown(archive));
    FUZZ_CHECK(at >= kBlock && at % kBlock == 0,
               "a file off a block boundary at " + std::to_string(at));
    return at;
  };
  const std::size_t last_end = std::max(offset_of(files->executable) + files->executable.size(),
                                        offset_of(files->module) + files->module.size());
  // The end-of-archive block comes after the last file: a prefix without it is cut short.
  for (const std::size_t cut : {last_end, last_end - 1, last_end / 2}) {
    const auto shorter = updater::read_package(archive.substr(0, cut));
    FUZZ_CHECK(!shorter,
               "a prefix of " + std::to_string(cut) + " bytes was read\ninput " + shown(archive));
  }
  const std::string longer = std::string(archive) + std::string(kBlock, 'x');
  const auto again = updater::read_package(longer);
  FUZZ_CHECK(
      again && again->executable == files->executable && again->module == files->module &&
          again->executable.data() - longer.data() == files->executable.data() - archive.data(),
      "bytes after the archive changed what it holds");
}

// An archive written from the input: its first byte picks the form, its second where the rest
// splits into the two contents.
void check_written(std::string_view input) {
  if (input.size() < 2) return;
  const auto form = static_cast<unsigned char>(input[0]);
  const std::string_view rest = input.substr(2);
  const std::size_t split = rest.size() * static_cast<unsigned char>(input[1]) / 255;
  const bool gnu = form & 1;
  const bool module_first = form & 2;
  const unsigned naming = (form >> 2) & 3;  // plain, "./name", prefix ".", plain
  const bool folder_entry = form & 16;
  const unsigned extra = (form >> 5) & 3;  // none, another file, a link, a second executable

  const auto named = [&](std::string_view name, std::string content) {
    Member m{std::string(name), {}, '0', std::move(content)};
    if (naming == 1) m.name = "./" + m.name;
    if (naming == 2 && !gnu) m.prefix = ".";
    return m;
  };
  Member exe = named(kPackageExecutable, std::string(rest.substr(0, split)));
  Member module = named(kPackageModule, std::string(rest.substr(split)));
  std::vector<Member> members;
  if (folder_entry) members.push_back({naming == 1 ? "./" : ".", {}, '5', {}});
  std::string want_error;
  if (extra == 1) {
    members.push_back({"README", {}, '0', "x"});
    want_error = "it holds an unexpected file: README";
  } else if (extra == 2) {
    members.push_back({std::string(kPackageExecutable), {}, '2', {}});
    want_error = "it holds something other than a plain file: velmora";
  }
  members.push_back(module_first ? module : exe);
  members.push_back(module_first ? exe : module);
  if (extra == 3) {
    members.push_back(exe);
    want_error = "it holds velmora twice";
  }
  const std::string archive = archive_of(members, gnu);
  const auto files = updater::read_package(archive);
  const std::string about = "form " + std::to_string(form) + " split " + std::to_string(split) +
                            "\ninput " + shown(input);
  if (!want_error.empty()) {
    FUZZ_CHECK(!files && files.error() == std::string(kRefusal) + want_error,
               (files ? std::string("read") : files.error()) + "\n" + about);
    return;
  }
  FUZZ_CHECK(files, files.error() + "\n" + about);
  FUZZ_CHECK(files->executable == exe.content && files->module == module.content, about);
  check_read(archive);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::run_within_linear_time(fuzz::as_text(data, size), {}, [](std::string_view input) {
    check_read(input);
    check_written(input);
  });
  return 0;
}
