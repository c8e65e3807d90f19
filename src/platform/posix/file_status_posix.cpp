/*
 * Sorts a path by stat, which follows symbolic links; any stat failure counts as missing.
 */
#include "platform/file_status.h"

#include <sys/stat.h>

namespace zanvo::platform {

path_kind query_path(const char *path) {
    struct stat status {};
    if (stat(path, &status) != 0)
        return path_kind::missing;
    return S_ISDIR(status.st_mode) ? path_kind::directory : path_kind::other;
}

} // namespace zanvo::platform
