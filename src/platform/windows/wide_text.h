// UTF-8 texts of the library to and from the UTF-16 of the Windows API, converted strictly: a
// text that is not valid in its encoding converts to nothing. In fixed buffers: no heap.
#pragma once

#include <windows.h>

#include <cstddef>

namespace zanvo::platform {

// A UTF-8 text of fewer than N bytes as UTF-16 (it never takes more units than bytes).
template <std::size_t N> struct wide_text {
    explicit wide_text(const char *text) {
        int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, buffer,
                                        static_cast<int>(N));
        valid = units > 0;
    }
    wchar_t buffer[N];
    bool valid;
};

} // namespace zanvo::platform
