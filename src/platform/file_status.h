// What the file system reports at a path: nothing, a directory, or something else (a file).
#pragma once

namespace zanvo::platform {

enum class path_kind { missing, directory, other };

path_kind query_path(const char *path);

} // namespace zanvo::platform
