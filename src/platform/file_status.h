// The file system as the configuration reader sees it: what stands at a path, and reading a
// regular file from start to end. Paths are UTF-8 texts (on Windows converted to the system's
// UTF-16, so that every name a user can give is reachable).
#pragma once

#include <cstdint>

namespace zanvo::platform {

enum class path_kind { missing, directory, other };

path_kind query_path(const char *path);

// An open regular file; handle is the system's.
struct regular_file {
    std::intptr_t handle = -1;
};

enum class open_outcome { opened, missing, not_regular, refused };

// Opens the file at path for reading when it is a regular file. Nothing else is opened for
// reading, and the open itself never waits: a FIFO without a writer, a device or a directory give
// not_regular. missing: nothing exists there; refused: the system would not open it (rights, a
// name it cannot take).
open_outcome open_regular_file(const char *path, regular_file *file);

// Reads up to size bytes: their count, 0 at the end of the file, -1 when the read failed.
std::int32_t read_regular_file(regular_file file, void *buffer, std::int32_t size);

void close_regular_file(regular_file file);

} // namespace zanvo::platform
