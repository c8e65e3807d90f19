#include "platform/file_status.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zanvo::platform {

path_kind query_path(const char *path) {
    struct stat status {};
    if (stat(path, &status) != 0)
        return path_kind::missing;
    return S_ISDIR(status.st_mode) ? path_kind::directory : path_kind::other;
}

open_outcome open_regular_file(const char *path, regular_file *file) {
    // Asked before the open, so that no device is opened at all (an open may act on a device);
    // asked again of the open descriptor, so that a swap in between is caught. O_NONBLOCK: a
    // FIFO put there in between opens at once instead of waiting for a writer.
    struct stat status {};
    if (stat(path, &status) != 0)
        return errno == ENOENT || errno == ENOTDIR ? open_outcome::missing : open_outcome::refused;
    if (!S_ISREG(status.st_mode))
        return open_outcome::not_regular;
    int descriptor = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0)
        return errno == ENOENT ? open_outcome::missing : open_outcome::refused;
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(descriptor);
        return open_outcome::not_regular;
    }
    file->handle = descriptor;
    return open_outcome::opened;
}

std::int32_t read_regular_file(regular_file file, void *buffer, std::int32_t size) {
    ssize_t got;
    do {
        got = read(static_cast<int>(file.handle), buffer, static_cast<std::size_t>(size));
    } while (got < 0 && errno == EINTR);
    return got < 0 ? -1 : static_cast<std::int32_t>(got);
}

void close_regular_file(regular_file file) {
    close(static_cast<int>(file.handle));
}

} // namespace zanvo::platform
