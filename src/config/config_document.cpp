#include "config/config_document.h"

#include "base/text.h"
#include "config/config_lines.h"
#include "heap/memory.h"

#include <cstring>

namespace zanvo {

namespace {

// Makes room for one more item, doubling; false when the heap has none.
template <typename T, typename Count> bool make_room(T *&items, Count used, Count &room) {
    if (used < room)
        return true;
    Count wanted = room == 0 ? 16 : room * 2;
    if (wanted <= room)
        return false;
    auto *grown = static_cast<T *>(mem_alloc(sizeof(T) * static_cast<std::size_t>(wanted)));
    if (!grown)
        return false;
    if (used > 0)
        std::memcpy(static_cast<void *>(grown), items, sizeof(T) * static_cast<std::size_t>(used));
    mem_free(items);
    items = grown;
    room = wanted;
    return true;
}

} // namespace

// Texts are kept in blocks that never move, so that the pointers to them stay valid while the
// arrays of entries and sections grow. A key line is shorter than a block.
struct config_text_block {
    config_text_block *next;
    std::size_t used;
    char bytes[2 * config_line_size];
};

namespace {

// Keeps a copy of text with its terminator; null when the heap has no room.
const char *keep_text(config_document &d, const char *text) {
    std::size_t length = std::strlen(text) + 1;
    config_text_block *block = d.text;
    if (!block || sizeof block->bytes - block->used < length) {
        block = mem_new<config_text_block>();
        if (!block)
            return nullptr;
        block->next = d.text;
        d.text = block;
    }
    char *kept = block->bytes + block->used;
    std::memcpy(kept, text, length);
    block->used += length;
    return kept;
}

// Cuts white space (is_space) from both ends of text in place; gives the first character kept.
char *trim(char *text) {
    while (is_space(*text))
        ++text;
    std::size_t length = std::strlen(text);
    while (length > 0 && is_space(text[length - 1]))
        --length;
    text[length] = '\0';
    return text;
}

bool is_blank(const char *line) {
    while (is_space(*line))
        ++line;
    return *line == '\0';
}

void tell(const config_document &d, const config_note &note) {
    if (d.listener && d.listener->note)
        d.listener->note(d.listener->context, note);
}

enum class current { none, first, repeated };

struct reading {
    config_document &d;
    current in = current::none;
    const char *section_name = nullptr;
    char line[config_line_size] = {};
};

// A header line "[name]" with its line feed: the name, cut out in place; null for any other line.
char *header_name(char *line) {
    std::size_t length = std::strlen(line);
    if (line[0] != '[' || length < 3 || line[length - 2] != ']' || line[length - 1] != '\n')
        return nullptr;
    line[length - 2] = '\0';
    return line + 1;
}

config_section *section_named(config_document &d, const char *name) {
    for (std::int32_t i = 0; i < d.section_count; ++i)
        if (std::strcmp(d.sections[i].name, name) == 0)
            return &d.sections[i];
    return nullptr;
}

bool begin_section(reading &r, char *name, std::int32_t number) {
    config_document &d = r.d;
    if (section_named(d, name)) {
        r.in = current::repeated;
        tell(d, {.line = number,
                 .why = "a second section of this name: never read (the first one counts)",
                 .section = name});
        return true;
    }
    const char *at = keep_text(d, name);
    if (!at || !make_room(d.sections, d.section_count, d.section_room))
        return false;
    d.sections[d.section_count++] = {at, number, d.entry_count, 0, false};
    r.in = current::first;
    r.section_name = at;
    return true;
}

bool keep_entry(reading &r, char *line, std::int32_t number) {
    config_document &d = r.d;
    char *equals = std::strchr(line, '=');
    *equals = '\0';
    char *value = trim(equals + 1);
    char *key = trim(line);
    if (r.in == current::none) {
        tell(d, {.line = number,
                 .why = "a key line outside any section: ignored",
                 .key = key,
                 .value = value});
        return true;
    }
    if (r.in == current::repeated)
        return true; // told once, at its header
    const char *key_at = keep_text(d, key);
    const char *value_at = key_at ? keep_text(d, value) : nullptr;
    if (!value_at || !make_room(d.entries, d.entry_count, d.entry_room))
        return false;
    d.entries[d.entry_count++] = {key_at, value_at, r.section_name, number, false};
    ++d.sections[d.section_count - 1].count;
    return true;
}

// Judges one line as the file format says; false when memory ran out.
bool take_line(reading &r, bool whole, std::int32_t number) {
    char *line = r.line;
    if (!whole) {
        tell(r.d, {.line = number,
                   .why = "a line of 1023 characters or more (its line end included): ignored "
                          "whole, with the line after it when it is exactly that long"});
        return true;
    }
    if (line[0] == '#')
        return true;
    if (std::strchr(line, '='))
        return keep_entry(r, line, number);
    if (line[0] != '[') {
        if (!is_blank(line))
            tell(r.d, {.line = number,
                       .why = "neither a key line nor a section header: ignored",
                       .text = line});
        return true;
    }
    if (char *name = header_name(line))
        return begin_section(r, name, number);
    r.in = current::none;
    tell(r.d, {.line = number,
               .why = "not a section header (exactly [name] and the line end, nothing else, "
                      "not even a blank): it ends the section before it",
               .text = line});
    return true;
}

} // namespace

read_outcome read_document(config_document &document, platform::regular_file file) {
    config_stream stream;
    stream.file = file;
    reading r{document};
    do {
        std::int32_t number = stream.line_feeds + 1;
        bool whole = config_read_line(stream, r.line);
        if (!take_line(r, whole, number)) {
            release_document(document);
            return read_outcome::out_of_memory;
        }
    } while (!config_at_end(stream));
    if (stream.failed) {
        release_document(document);
        return read_outcome::read_failed;
    }
    return read_outcome::read;
}

void release_document(config_document &document) {
    while (config_text_block *block = document.text) {
        document.text = block->next;
        mem_free(block);
    }
    mem_free(document.entries);
    mem_free(document.sections);
    const config_listener *listener = document.listener;
    document = config_document{};
    document.listener = listener;
}

config_section *find_section(config_document &document, const char *name) {
    for (std::int32_t i = 0; i < document.section_count; ++i) {
        config_section &s = document.sections[i];
        if (std::strcmp(s.name, name) == 0) {
            s.read = true;
            return &s;
        }
    }
    return nullptr;
}

entry_span entries_of(config_document &document, const config_section *section) {
    if (!section)
        return {nullptr, nullptr};
    config_entry *first = document.entries + section->first;
    return {first, first + section->count};
}

bool key_is(config_entry &entry, const char *name) {
    if (std::strcmp(entry.key, name) != 0)
        return false;
    entry.known = true;
    return true;
}

void refuse_value(const config_document &document, const config_entry &entry,
                  const driver_record *driver, const char *range) {
    tell(document, {.line = entry.line,
                    .why = "refused: outside what the setting can mean, which keeps what it "
                           "had",
                    .key = entry.key,
                    .value = entry.value,
                    .section = entry.section,
                    .driver = driver ? driver->name : nullptr,
                    .range = range});
}

void note_unread(const config_document &document) {
    for (std::int32_t i = 0; i < document.section_count; ++i) {
        const config_section &s = document.sections[i];
        if (!s.read) {
            tell(document, {.line = s.line,
                            .why = "a section that no driver reads: its keys change nothing",
                            .section = s.name});
            continue;
        }
        for (std::int32_t k = s.first; k < s.first + s.count; ++k) {
            const config_entry &e = document.entries[k];
            if (!e.known)
                tell(document, {.line = e.line,
                                .why = "a key that no driver reads in this section: ignored",
                                .key = e.key,
                                .value = e.value,
                                .section = e.section});
        }
    }
}

} // namespace zanvo
