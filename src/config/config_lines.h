// Line input of the configuration reader, the same on every platform: a carriage return just
// before a line feed is dropped, as text-mode input does on Windows.
#pragma once

#include "config/config_file.h"

#include <cstdio>

namespace zanvo {

// True once a read has met the end of the file or a read error.
bool config_at_end(std::FILE *file);

// Reads one line into buffer as text. A read that fills the buffer marks an over-long line: it
// and every following full piece up to a shorter one are skipped, the buffer is left empty and
// the result is false. A read at the end of the file that finds nothing gives the empty line.
bool config_read_line(std::FILE *file, char (&buffer)[config_line_size]);

} // namespace zanvo
