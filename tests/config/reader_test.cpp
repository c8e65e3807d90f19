// The file read once into its sections: header recognition, the over-long line rule, key line
// splitting, comments, the end of a section, and the lines a reading tells its listener of.
#include "config_fixture.h"

#include "config/config_document.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zanvo::test {
namespace {

using namespace std::string_literals;

// The character x is no bracket, #, = or blank, so a run of it gives a line its length without
// changing what kind of line it is.
std::string filler(std::size_t length) {
    return std::string(length, 'x');
}

// A file read into a document, freed with it.
struct read_file {
    config_document document;
    read_outcome outcome = read_outcome::read_failed;
    // The document is released once, here, which is why open_text hands the object out by pointer
    // instead of by value.
    ~read_file() { release_document(document); }
    // The key lines of the first section of that name, in order; none when there is none.
    std::optional<std::vector<std::pair<std::string, std::string>>> section(const char *name) {
        // A missing section gives nullopt and a section without key lines gives an empty vector;
        // the cases rely on telling the two apart.
        config_section *found = find_section(document, name);
        if (!found)
            return std::nullopt;
        std::vector<std::pair<std::string, std::string>> lines;
        // Key and value are copied into strings, so the result stays valid after the document is
        // released. Calls such as open_text(...)->section("s") need this, since the file dies at
        // the end of the expression.
        for (const config_entry &entry : entries_of(document, found))
            lines.emplace_back(entry.key, entry.value);
        return lines;
    }
};

class ReaderTest : public ConfigTest {
  protected:
    // Writes content and reads it, telling listener (if any) of every note.
    std::unique_ptr<read_file> open_text(const std::string &content,
                                         const config_listener *listener = nullptr) {
        auto file = std::make_unique<read_file>();
        // Set before read_document, because the notes are told while the file is being read.
        file->document.listener = listener;
        platform::regular_file handle;
        // EXPECT and not ASSERT: the ASSERT macros return without a value and cannot be used in a
        // function that returns one.
        EXPECT_EQ(platform::open_regular_file(write_file(content).c_str(), &handle),
                  platform::open_outcome::opened);
        file->outcome = read_document(file->document, handle);
        // The handle is closed before any section is looked up, so the tests also show that a
        // document does not need its file once it has been read.
        platform::close_regular_file(handle);
        EXPECT_EQ(file->outcome, read_outcome::read);
        return file;
    }
};

using pairs = std::vector<std::pair<std::string, std::string>>;

// The content is a std::string so that it can hold NUL bytes. When found is false, first_value is
// not looked at.
struct section_case {
    const char *label;
    std::string content;
    bool found;
    std::optional<std::string> first_value; // of the key line after the header; none: read_key 1
};

TEST_F(ReaderTest, FindSectionTakesOnlyAnExactHeaderWithItsLineEnd) {
    // Lines are taken in pieces of at most 1023 characters, line end included and CR LF counted as
    // one. A full piece means the line goes on, even if it ends in a line end. So 1022 x and a
    // line end fill one piece and the header after them is swallowed, as it is after 2045 x (2046
    // = 2 * 1023). After 3000 x the pieces are 1023, 1023 and 955; the last is not full, so the
    // header is seen. The s suffix keeps the bytes after a NUL, which a plain literal would lose.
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
        auto file = open_text(c.content);
        auto lines = file->section("internet");
        ASSERT_EQ(lines.has_value(), c.found);
        // There is no vector to look into here; going on would dereference an empty optional.
        if (!c.found)
            continue;
        if (c.first_value) {
            ASSERT_FALSE(lines->empty());
            EXPECT_EQ(lines->front().first, "k");
            EXPECT_EQ(lines->front().second, *c.first_value);
        } else {
            // A header that ends the file still makes a section, only one without key lines.
            EXPECT_TRUE(lines->empty());
        }
    }
}

TEST_F(ReaderTest, SectionsStandInAnyOrderAndEachIsFound) {
    // The sections are asked for in another order than the file has them, from a single reading; a
    // lookup that fails must not disturb the next one.
    auto file = open_text("[b]\nk=b\n[a]\nk=a\n");
    EXPECT_EQ(file->section("a"), (pairs{{"k", "a"}}));
    EXPECT_EQ(file->section("b"), (pairs{{"k", "b"}}));
    EXPECT_FALSE(file->section("missing"));
    EXPECT_EQ(file->section("b"), (pairs{{"k", "b"}})) << "looked up again";
}

TEST_F(ReaderTest, AHeaderTooLongForALineIsNoHeader) {
    std::string name = filler(1021); // "[" name "]\n" is 1024 characters
    EXPECT_FALSE(open_text("[" + name + "]\nk=1\n")->section(name.c_str()));
    std::string fitting = filler(1019); // 1022 characters with brackets and line end
    EXPECT_EQ(open_text("[" + fitting + "]\nk=1\n")->section(fitting.c_str()),
              (pairs{{"k", "1"}}));
}

struct keys_case {
    const char *label;
    std::string body; // the lines after "[s]\n"
    pairs expected;   // read in order, then read_key gives 1
};

TEST_F(ReaderTest, ReadKeyHandsOutTheSectionsKeyLines) {
    // A # starts a comment only in the first column, and a line starting with [ ends the section
    // only if it holds no =. The bytes 0xA0 and 0x85 are blanks in some character sets but are
    // kept here. A NUL cuts its line short: "a\0=1" becomes "a", which has no = and is skipped.
    // For the lengths, "k=", 1019 x and the line end make 1022 characters and are read; one x more
    // makes 1023, and b=2 is lost with that line.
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
        // The section comes as an optional, and an empty one equals no vector, so a section that
        // is not found fails the case too.
        EXPECT_EQ(open_text("[s]\n" + c.body)->section("s"), c.expected);
    }
}

// What a reading passes over, each with the number of the line it stood on, so that a checker
// can show it: physical lines, counted through CR LF and over-long lines.
struct notes_case {
    const char *label;
    std::string content;
    std::vector<std::int32_t> lines; // of the notes, in order
};

TEST_F(ReaderTest, EveryLinePassedOverIsToldWithItsLine) {
    const std::vector<notes_case> cases = {
        {"a clean file", "# c\n\n[s]\nk=1\n  \n[t]\nk=2", {}},
        {"key before any section", "k=1\n[s]\nk=2\n", {1}},
        {"header with a blank ends the section", "[s]\na=1\n[s] \nb=2\n", {3, 4}},
        {"header without line end", "[s]\na=1\n[t]", {3}},
        {"plain text", "[s]\nplain words\nk=1\n", {2}},
        {"second section of a name", "[s]\na=1\n[s]\nb=2\n", {3}},
        {"CR LF lines count once", "[s]\r\na=1\r\nplain\r\n", {3}},
        {"over-long line", "[s]\n" + filler(2000) + "\nplain\n", {2, 3}},
        {"1023 characters take the next line with them", "[s]\n" + filler(1022) + "\nb=2\nx\n",
         {2, 4}},
    };
    for (const notes_case &c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::int32_t> told;
        // The lambda captures nothing; it reaches the vector through the context pointer, so told
        // has to outlive the reading.
        config_listener listener{[](void *context, const config_note &note) {
                                     static_cast<std::vector<std::int32_t> *>(context)->push_back(
                                         note.line);
                                     EXPECT_NE(note.why, nullptr);
                                 },
                                 &told};
        open_text(c.content, &listener);
        EXPECT_EQ(told, c.lines);
    }
}

TEST_F(ReaderTest, AFileOfManySectionsAndKeysIsKeptWhole) {
    // Past every first size of the growing arrays and text blocks.
    std::string content;
    // 40 sections of 30 keys make 1200 key lines. The number s * 100 + k differs for each of them
    // because k stays below 100, so text kept in the wrong place would show: the last value of s12
    // ends in 1229.
    for (int s = 0; s < 40; ++s) {
        content += "[s" + std::to_string(s) + "]\n";
        for (int k = 0; k < 30; ++k)
            content += "k" + std::to_string(k) + " = " + filler(40) + std::to_string(s * 100 + k) +
                       "\n";
    }
    auto file = open_text(content);
    for (int s = 0; s < 40; ++s) {
        auto lines = file->section(("s" + std::to_string(s)).c_str());
        ASSERT_TRUE(lines);
        // ASSERT, because the next line indexes element 29.
        ASSERT_EQ(lines->size(), 30u);
        EXPECT_EQ((*lines)[29].second, filler(40) + std::to_string(s * 100 + 29));
    }
}

TEST_F(ReaderTest, ReadingRunsOutOfMemoryWithoutLeaks) {
    std::string content = "[a]\nk=1\n[b]\n";
    for (int k = 0; k < 40; ++k)
        content += "k" + std::to_string(k) + "=" + filler(100) + "\n";
    std::string path = write_file(content);
    // Each round opens the file anew, since a reading uses up its handle, and starts with a fresh
    // document. The return value says whether allocation n was reached at all.
    std::int64_t failed = for_each_failing_allocation([&](std::int64_t n) -> bool {
        platform::regular_file handle;
        EXPECT_EQ(platform::open_regular_file(path.c_str(), &handle),
                  platform::open_outcome::opened);
        config_document document;
        // Armed after the file is open and disarmed before it is closed, so n counts from the
        // start of read_document and the failure cannot strike the calls around it.
        arm_failure(n);
        read_outcome outcome = read_document(document, handle);
        bool reached = disarm_failure(n);
        platform::close_regular_file(handle);
        EXPECT_EQ(outcome, reached ? read_outcome::out_of_memory : read_outcome::read);
        if (reached) {
            EXPECT_EQ(document.section_count, 0) << "nothing is kept";
        }
        // Released after a failed reading as well as a good one, so release_document must also
        // cope with a document that was left without sections.
        release_document(document);
        return reached;
    });
    // At least four different allocations must have failed in turn, which shows that the content
    // was large enough to exercise more than the first few.
    EXPECT_GT(failed, 3);
}

} // namespace
} // namespace zanvo::test
