// Line input of the configuration reader, the same on every platform: the file is read once,
// start to end, in blocks; a carriage return just before a line feed is dropped, as text-mode
// input does on Windows.
#pragma once

#include "config/config_file.h"
#include "platform/file_status.h"

#include <cstdint>

namespace zanvo {

struct config_stream {
    platform::regular_file file;
    unsigned char block[4096];
    std::int32_t at = 0;
    std::int32_t end = 0;
    bool ended = false;  // a read met the end of the file
    bool failed = false; // a read failed: what was read is not the whole file
    std::int32_t line_feeds = 0;
};

// True once a read has met the end of the file or a read error.
bool config_at_end(const config_stream &stream);

// Reads one line into buffer as text. A read that fills the buffer marks an over-long line: it
// and every following full piece up to a shorter one are skipped, the buffer is left empty and
// the result is false. A read at the end of the file that finds nothing gives the empty line.
bool config_read_line(config_stream &stream, char (&buffer)[config_line_size]);

} // namespace zanvo
