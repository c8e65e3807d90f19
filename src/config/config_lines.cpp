#include "config/config_lines.h"

namespace zanvo {

namespace {

constexpr std::size_t piece_size = config_line_size - 1;

// Reads up to piece_size characters, through the first line feed, and terminates them. Gives
// the number of characters stored; piece_size means the buffer is full.
std::size_t read_piece(std::FILE *file, char (&buffer)[config_line_size]) {
    std::size_t count = 0;
    while (count < piece_size) {
        int c = std::getc(file);
        if (c == EOF)
            break;
        if (c == '\r') {
            int next = std::getc(file);
            if (next == '\n')
                c = '\n';
            else if (next != EOF)
                std::ungetc(next, file);
        }
        buffer[count++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    buffer[count] = '\0';
    return count;
}

} // namespace

bool config_at_end(std::FILE *file) {
    return std::feof(file) || std::ferror(file);
}

bool config_read_line(std::FILE *file, char (&buffer)[config_line_size]) {
    if (read_piece(file, buffer) < piece_size)
        return true;
    while (!config_at_end(file) && read_piece(file, buffer) == piece_size) {
    }
    buffer[0] = '\0';
    return false;
}

} // namespace zanvo
