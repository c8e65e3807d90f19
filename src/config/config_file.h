// The configuration file: named sections of "key = value" lines. read_config_file opens it and
// hands it to every registered driver, whose read_conn_config and read_config slots pick out
// their own sections with find_section and read_key. zanvo_init reads the file that the
// environment variable ZANVO_CONFIG names, if any.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace zanvo {

inline constexpr const char *config_file_name = "zanvo.cfg";
// The environment variable that names a host's configuration file, read by zanvo_init.
inline constexpr const char *config_variable = "ZANVO_CONFIG";
// File names, a directory's "/zanvo.cfg" added, are put together in a buffer of this size.
inline constexpr std::size_t config_path_size = 1024;
// Lines are read at most config_line_size - 1 characters at a time, the line end included.
inline constexpr std::size_t config_line_size = 1024;

// The one line buffer of read_key: the key and value it hands out lie here and stay valid until
// the next read_key call.
extern char config_line[config_line_size];

// Reads the file at path (a directory: its "zanvo.cfg"; null: "zanvo.cfg" in the current
// directory) into every registered driver. 0 read; 1 nothing exists at the path; 2 the file
// cannot be opened, or the path does not fit the 1024-byte name buffer. Needs an initialised
// library and takes no lock.
std::int32_t read_config_file(const char *path);

// Positions the file at the line after the first header "[name]" followed by a line end:
// 0 found, 1 not found.
std::int32_t find_section(std::FILE *file, const char *name);

// Reads the next key line of the current section: 0 with key and value (white space cut from
// both ends), 1 at the section's end (a header-like line, the end of the file) or when an
// argument is missing.
std::int32_t read_key(std::FILE *file, const char **key, const char **value);

} // namespace zanvo
