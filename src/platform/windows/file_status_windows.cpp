/*
 * Sorts a path by its attributes; a query that fails for whatever reason counts as missing.
 */
#include "platform/file_status.h"

#include <windows.h>

namespace zanvo::platform {

path_kind query_path(const char *path) {
    DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return path_kind::missing;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? path_kind::directory : path_kind::other;
}

} // namespace zanvo::platform
