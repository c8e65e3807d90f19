#include "platform/file_status.h"

#include "platform/windows/wide_text.h"

#include <windows.h>

namespace zanvo::platform {

namespace {
// The longest name the reader builds, with its terminator (config_path_size).
constexpr std::size_t longest_path = 1024;

bool is_missing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}
} // namespace

path_kind query_path(const char *path) {
    wide_text<longest_path> wide(path);
    DWORD attributes = wide.valid ? GetFileAttributesW(wide.buffer) : INVALID_FILE_ATTRIBUTES;
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return path_kind::missing;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? path_kind::directory : path_kind::other;
}

open_outcome open_regular_file(const char *path, regular_file *file) {
    wide_text<longest_path> wide(path);
    if (!wide.valid)
        return open_outcome::refused;
    DWORD attributes = GetFileAttributesW(wide.buffer);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return is_missing(GetLastError()) ? open_outcome::missing : open_outcome::refused;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return open_outcome::not_regular;
    // Shared for every use, so that the host may rewrite or remove the file meanwhile.
    HANDLE handle = CreateFileW(wide.buffer, GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return is_missing(GetLastError()) ? open_outcome::missing : open_outcome::refused;
    // A console, a pipe or a device ("CON", "NUL", "\\.\pipe\x") is no disk file.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        return open_outcome::not_regular;
    }
    file->handle = reinterpret_cast<std::intptr_t>(handle);
    return open_outcome::opened;
}

std::int32_t read_regular_file(regular_file file, void *buffer, std::int32_t size) {
    DWORD got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(file.handle), buffer, static_cast<DWORD>(size), &got,
                  nullptr))
        return -1;
    return static_cast<std::int32_t>(got);
}

void close_regular_file(regular_file file) {
    CloseHandle(reinterpret_cast<HANDLE>(file.handle));
}

} // namespace zanvo::platform
