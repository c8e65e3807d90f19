#include "config/config_lines.h"

namespace zanvo {

namespace {

constexpr std::size_t piece_size = config_line_size - 1;

// The next byte, or -1 at the end of the file or after a failed read.
int next_byte(config_stream &stream) {
    if (stream.at == stream.end) {
        if (stream.ended || stream.failed)
            return -1;
        std::int32_t got =
            platform::read_regular_file(stream.file, stream.block, sizeof stream.block);
        if (got <= 0) {
            (got < 0 ? stream.failed : stream.ended) = true;
            return -1;
        }
        stream.at = 0;
        stream.end = got;
    }
    return stream.block[stream.at++];
}

// Looks at the next byte without taking it; -1 as next_byte.
int peek_byte(config_stream &stream) {
    int c = next_byte(stream);
    if (c >= 0)
        --stream.at;
    return c;
}

// Reads up to piece_size characters, through the first line feed, and terminates them. Gives
// the number of characters stored; piece_size means the buffer is full.
std::size_t read_piece(config_stream &stream, char (&buffer)[config_line_size]) {
    std::size_t count = 0;
    while (count < piece_size) {
        int c = next_byte(stream);
        if (c < 0)
            break;
        if (c == '\r' && peek_byte(stream) == '\n')
            c = next_byte(stream);
        buffer[count++] = static_cast<char>(c);
        if (c == '\n') {
            ++stream.line_feeds;
            break;
        }
    }
    buffer[count] = '\0';
    return count;
}

} // namespace

bool config_at_end(const config_stream &stream) {
    return (stream.ended || stream.failed) && stream.at == stream.end;
}

bool config_read_line(config_stream &stream, char (&buffer)[config_line_size]) {
    if (read_piece(stream, buffer) < piece_size)
        return true;
    while (!config_at_end(stream) && read_piece(stream, buffer) == piece_size) {
    }
    buffer[0] = '\0';
    return false;
}

} // namespace zanvo
