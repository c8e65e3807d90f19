// find_section and read_key: the two readers through which drivers take their sections.
#include "base/text.h"
#include "config/config_file.h"
#include "config/config_lines.h"

#include <cstring>

namespace zanvo {

char config_line[config_line_size];

namespace {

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

// A line that holds '=' and is no comment; '[x=1]' is one too.
bool is_key_line(const char *line) {
    return line[0] != '#' && std::strchr(line, '=') != nullptr;
}

} // namespace

std::int32_t find_section(std::FILE *file, const char *name) {
    if (!file || !name)
        return 1;
    // A header must be shorter than a full piece: a line that fills the buffer is never compared.
    char header[config_line_size];
    int length = std::snprintf(header, sizeof header, "[%s]\n", name);
    if (length < 0 || static_cast<std::size_t>(length) >= config_line_size - 1)
        return 1;
    std::rewind(file);
    char line[config_line_size];
    do {
        if (config_read_line(file, line) && std::strcmp(line, header) == 0)
            return 0;
    } while (!config_at_end(file));
    return 1;
}

std::int32_t read_key(std::FILE *file, const char **key, const char **value) {
    if (!file || !key || !value)
        return 1;
    // Comments and lines that are neither key lines nor header-like are passed over; the last
    // line of the file is judged as it is.
    for (;;) {
        config_read_line(file, config_line);
        if (config_at_end(file))
            break;
        if (config_line[0] == '#')
            continue;
        if (!std::strchr(config_line, '=') && config_line[0] != '[')
            continue;
        break;
    }
    if (!is_key_line(config_line))
        return 1; // a header-like line or the end of the file
    char *equals = std::strchr(config_line, '=');
    *equals = '\0';
    *value = trim(equals + 1);
    *key = trim(config_line);
    return 0;
}

} // namespace zanvo
