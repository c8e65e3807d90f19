// find_section and read_key on small files: header recognition, the over-long line rule, key
// line splitting, comments and the end of a section.
#include "config_fixture.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zanvo::test {
namespace {

using namespace std::string_literals;

using file_handle = std::unique_ptr<std::FILE, int (*)(std::FILE *)>;

// A run of x holds no bracket, # or =, so a case built from it depends on length alone: 1021 or
// 1022 characters put the line end just inside or exactly on the reader's limit.
std::string filler(std::size_t length) {
    return std::string(length, 'x');
}

class ReaderTest : public ConfigTest {
  protected:
    // Writing and reading in binary mode keeps CR, LF and NUL exactly as a case spells them on
    // every platform. Each call overwrites the same zanvo.cfg, so a test works on one content at a
    // time.
    file_handle open_text(const std::string &content) {
        return file_handle(std::fopen(write_file(content).c_str(), "rb"), std::fclose);
    }
};

// content is a std::string because some cases carry a NUL, where a C string would stop.
// first_value counts only when found is true.
struct section_case {
    const char *label;
    std::string content;
    bool found;
    std::optional<std::string> first_value; // of the key line after the header; none: read_key 1
};

// Long lines are taken in pieces of at most 1023 characters. 1022 x's and a line end fill a piece
// exactly, so the line passes for unfinished and the header after it for its tail. 2045 x's and a
// line end fill two pieces with the same result, while 3000 x's leave a third piece of 955
// characters that holds the line end, and the header is seen again.
TEST_F(ReaderTest, FindSectionTakesOnlyAnExactHeaderWithItsLineEnd) {
    const std::vector<section_case> cases = {
        {"plain", "[internet]\nk=1\n", true, "1"},
        {"after other sections", "a=1\n[conns]\nk=0\n[internet]\nk=1\n", true, "1"},
        {"CR LF line ends", "[internet]\r\nk=1\r\n", true, "1"},
        {"first of two sections of one name", "[internet]\nk=1\n[internet]\nk=2\n", true, "1"},
        {"header as the last line with its line end", "k=0\n[internet]\n", true, std::nullopt},
        {"trailing blank", "[internet] \nk=1\n", false, {}},
        {"leading blank", " [internet]\nk=1\n", false, {}},
        {"other case", "[Internet]\nk=1\n", false, {}},
        {"last line without line end", "k=0\n[internet]", false, {}},
        {"lone CR is no line end", "[internet]\rk=1\n", false, {}},
        {"empty file", "", false, {}},
        {"NUL inside the header line", "[internet]\0\nk=1\n"s, false, {}},
        {"binary line before", "\xff\x01\0\x1a junk\n[internet]\nk=1\n"s, true, "1"},
        {"1022-character line before", filler(1021) + "\n[internet]\nk=1\n", true, "1"},
        {"CR LF counts as one character", filler(1021) + "\r\n[internet]\nk=1\n", true, "1"},
        {"1023-character line swallows the header",
         filler(1022) + "\n[internet]\nk=1\n",
         false,
         {}},
        {"1023 characters after CR LF", filler(1022) + "\r\n[internet]\nk=1\n", false, {}},
        {"two full pieces swallow the header", filler(2045) + "\n[internet]\nk=1\n", false, {}},
        {"long line of three pieces", filler(3000) + "\n[internet]\nk=1\n", true, "1"},
        {"header inside a long line", filler(1023) + "[internet]\nk=1\n", false, {}},
    };
    for (const section_case &c : cases) {
        SCOPED_TRACE(c.label);
        file_handle file = open_text(c.content);
        ASSERT_TRUE(file);
        ASSERT_EQ(find_section(file.get(), "internet"), c.found ? 0 : 1);
        if (!c.found)
            continue;
        const char *key = nullptr;
        const char *value = nullptr;
        std::int32_t result = read_key(file.get(), &key, &value);
        if (c.first_value) {
            ASSERT_EQ(result, 0);
            EXPECT_STREQ(key, "k");
            EXPECT_STREQ(value, c.first_value->c_str());
        } else {
            EXPECT_EQ(result, 1);
        }
    }
}

// Section b stands above a, so the second search can succeed only by going back to the start of
// the file instead of on from the line last read.
TEST_F(ReaderTest, FindSectionStartsAgainFromTheTopEachTime) {
    file_handle file = open_text("[b]\nk=b\n[a]\nk=a\n");
    const char *key = nullptr;
    const char *value = nullptr;
    ASSERT_EQ(find_section(file.get(), "a"), 0);
    ASSERT_EQ(read_key(file.get(), &key, &value), 0);
    EXPECT_STREQ(value, "a");
    ASSERT_EQ(find_section(file.get(), "b"), 0);
    ASSERT_EQ(read_key(file.get(), &key, &value), 0);
    EXPECT_STREQ(value, "b");
    // Reaching the end once must not keep a later search from the top from working.
    EXPECT_EQ(find_section(file.get(), "missing"), 1);
    EXPECT_EQ(find_section(file.get(), "b"), 0);
}

TEST_F(ReaderTest, FindSectionRefusesAHeaderTooLongForALine) {
    std::string name = filler(1021); // "[" name "]\n" is 1024 characters
    file_handle file = open_text("[" + name + "]\nk=1\n");
    EXPECT_EQ(find_section(file.get(), name.c_str()), 1);
    // This header line is as long as the longest line read whole in the other tests, one character
    // short of a full piece.
    std::string fitting = filler(1019); // 1022 characters with brackets and line end
    file = open_text("[" + fitting + "]\nk=1\n");
    EXPECT_EQ(find_section(file.get(), fitting.c_str()), 0);
    EXPECT_EQ(find_section(nullptr, "a"), 1);
    EXPECT_EQ(find_section(file.get(), nullptr), 1);
}

using pairs = std::vector<std::pair<std::string, std::string>>;

struct keys_case {
    const char *label;
    std::string body; // the lines after "[s]\n"
    pairs expected;   // read in order, then read_key gives 1
};

// A key line is split at its first =, and C white space is then cut from both ends of each half;
// the bytes 0xa0 and 0x85 stay. The comment test looks at the first character of the uncut line,
// so an indented # becomes part of a key. A line starting with [ ends the section only when it
// holds no =.
TEST_F(ReaderTest, ReadKeyHandsOutTheSectionsKeyLines) {
    // In the length rows, "k=", 1020 x's and a line end make 1023 characters, so b=2 is dropped
    // along with that line and c=3 comes first. One x fewer and both lines are read.
    const std::vector<keys_case> cases = {
        {"blanks cut from both ends", "  port =  80  \n", {{"port", "80"}}},
        {"tabs and CR LF cut", "\tport\t=\t80\t\r\n", {{"port", "80"}}},
        {"only C white space cut", "\v\fk\xa0 = \x85v\f\v\n"s, {{"k\xa0", "\x85v"}}},
        {"split at the first =", "a=b=c\n", {{"a", "b=c"}}},
        {"empty key and value", "=v\nk=\n", {{"", "v"}, {"k", ""}}},
        {"comment holding =", "# port=1\nk=2\n", {{"k", "2"}}},
        {"indented # is a key", "  # port=1\n", {{"# port", "1"}}},
        {"lines without = skipped", "plain\n\n  \nk=1\n", {{"k", "1"}}},
        {"[x=1] is a key line", "[x=1]\nk=2\n", {{"[x", "1]"}, {"k", "2"}}},
        {"next header ends it", "a=1\n[next]\nb=2\n", {{"a", "1"}}},
        {"[ without = ends it", "a=1\n[ junk\nb=2\n", {{"a", "1"}}},
        {"last line without line end", "a=1\nb=2", {{"a", "1"}, {"b", "2"}}},
        {"last line a comment", "a=1\n# b=2", {{"a", "1"}}},
        {"last line without =", "a=1\nplain", {{"a", "1"}}},
        {"lone CR kept inside", "a=1\rb=2\n", {{"a", "1\rb=2"}}},
        {"over-long line ignored whole", "k=" + filler(2000) + "\nb=2\n", {{"b", "2"}}},
        {"over-long last line", "a=1\nk=" + filler(2000), {{"a", "1"}}},
        {"1023-character line takes the next", "k=" + filler(1020) + "\nb=2\nc=3\n", {{"c", "3"}}},
        {"1022-character line is read",
         "k=" + filler(1019) + "\nb=2\n",
         {{"k", filler(1019)}, {"b", "2"}}},
        {"NUL hides what follows it", "a\0=1\nb=2\n"s, {{"b", "2"}}},
        {"binary bytes pass", "\x01\xff=\xfe\x80\n"s, {{"\x01\xff", "\xfe\x80"}}},
    };
    for (const keys_case &c : cases) {
        SCOPED_TRACE(c.label);
        file_handle file = open_text("[s]\n" + c.body);
        ASSERT_EQ(find_section(file.get(), "s"), 0);
        pairs got;
        const char *key = nullptr;
        const char *value = nullptr;
        // Each pair is copied into strings at once, because the next read_key reuses the line its
        // pointers lie in. The bound of 10 stops a reader that never gives 1; no case expects more
        // than two pairs, so a surplus pair still fails the comparison.
        for (int i = 0; i < 10 && read_key(file.get(), &key, &value) == 0; ++i)
            got.emplace_back(key, value);
        EXPECT_EQ(got, c.expected);
    }
}

TEST_F(ReaderTest, ReadKeyTextsLieInTheSharedLineAndMissingArgumentsGiveOne) {
    file_handle file = open_text("[s]\nkey = value\n");
    ASSERT_EQ(find_section(file.get(), "s"), 0);
    const char *key = nullptr;
    const char *value = nullptr;
    // The refused calls must not use up a line: the section has a single key line, and the
    // complete call after them still has to find it.
    EXPECT_EQ(read_key(nullptr, &key, &value), 1);
    EXPECT_EQ(read_key(file.get(), nullptr, &value), 1);
    EXPECT_EQ(read_key(file.get(), &key, nullptr), 1);
    ASSERT_EQ(read_key(file.get(), &key, &value), 0);
    EXPECT_GE(key, config_line);
    EXPECT_LT(value, config_line + config_line_size);
    EXPECT_STREQ(key, "key");
    EXPECT_STREQ(value, "value");
}

} // namespace
} // namespace zanvo::test
