// The configuration file as the drivers read it: read once, start to end, into the first section
// of each name with its key lines in file order, each with the number of the line it stood on.
// Drivers look their sections up here (find_section) and take their keys (key_is), and refuse a
// value outside what its setting can mean (refuse_value) the way the reading passes over a
// malformed line: the setting keeps what it had. Whoever reads the file may ask to be told of
// every line that was passed over or refused (config_note), with its line; the library itself
// never asks, and nothing is printed.
#pragma once

#include "base/driver_record.h"
#include "platform/file_status.h"

#include <cstddef>
#include <cstdint>

namespace zanvo {

// One key line of a section that is read: key and value with white space cut from both ends.
struct config_entry {
    const char *key;
    const char *value;
    const char *section;
    std::int32_t line;
    bool known; // a driver took the key
};

struct config_section {
    const char *name;
    std::int32_t line;  // of its header
    std::int32_t first; // index of its first entry
    std::int32_t count;
    bool read; // a driver looked it up
};

// What a reading passed over or refused, for a checker to show: the line, why (a text of the
// library's own, for instance "not a section header: it ends the section before it"), the line's
// text where it is no key line (its line end included), and for a key line its key, value and
// section; for a refused value the driver that refused it and the range of the setting. The
// texts live until the listener returns.
struct config_note {
    std::int32_t line;
    const char *why;
    const char *text = nullptr;
    const char *key = nullptr;
    const char *value = nullptr;
    const char *section = nullptr;
    const char *driver = nullptr;
    const char *range = nullptr;
};

struct config_listener {
    void (*note)(void *context, const config_note &note);
    void *context;
};

struct config_text_block;

struct config_document {
    config_text_block *text = nullptr; // keys, values and section names, each terminated
    config_entry *entries = nullptr;
    std::int32_t entry_count = 0;
    std::int32_t entry_room = 0;
    config_section *sections = nullptr;
    std::int32_t section_count = 0;
    std::int32_t section_room = 0;
    bool out_of_memory = false; // a driver could not take what the file sets
    const config_listener *listener = nullptr;
};

enum class read_outcome { read, read_failed, out_of_memory };

// Reads the open file whole into document (empty, its listener set or not).
read_outcome read_document(config_document &document, platform::regular_file file);

// Frees what read_document kept; the document is empty again.
void release_document(config_document &document);

// The first section of that name, marked as read; null when the file has none.
config_section *find_section(config_document &document, const char *name);

// The entries of a section, for range-for.
struct entry_span {
    config_entry *first;
    config_entry *last;
    config_entry *begin() const { return first; }
    config_entry *end() const { return last; }
};
entry_span entries_of(config_document &document, const config_section *section);

// True when the entry's key is name; marks the entry as known.
bool key_is(config_entry &entry, const char *name);

// Tells the listener that driver refused the entry's value, the setting's range being range.
void refuse_value(const config_document &document, const config_entry &entry,
                  const driver_record *driver, const char *range);

// Tells the listener of every key that no driver took and of every section no driver looked up;
// after every driver has read the document.
void note_unread(const config_document &document);

} // namespace zanvo
