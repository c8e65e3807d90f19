// The configuration file: named sections of "key = value" lines. read_config_file reads it once
// (config/config_document.h) and hands it to every registered driver, whose read_config and
// read_conn_config slots take their own sections from it. zanvo_init reads the file that the
// environment variable ZANVO_CONFIG names, if any.
#pragma once

#include "config/config_document.h"

#include <cstddef>
#include <cstdint>

namespace zanvo {

inline constexpr const char *config_file_name = "zanvo.cfg";
// The environment variable that names a host's configuration file, read by zanvo_init.
inline constexpr const char *config_variable = "ZANVO_CONFIG";
// File names, a directory's "/zanvo.cfg" added, are put together in a buffer of this size.
inline constexpr std::size_t config_path_size = 1024;
// Lines are read at most config_line_size - 1 characters at a time, the line end included.
inline constexpr std::size_t config_line_size = 1024;

// Results of read_config_file.
inline constexpr std::int32_t config_read = 0;
inline constexpr std::int32_t config_missing = 1;     // nothing exists at the path
inline constexpr std::int32_t config_unreadable = 2;  // no regular file to read there, or a read failed
inline constexpr std::int32_t config_no_memory = 3;   // the file, or some driver's part of it, could not be taken

// Reads the file at path (a directory: its "zanvo.cfg"; null: "zanvo.cfg" in the current
// directory) into every registered driver: config_read, config_missing, config_unreadable
// (also when the path does not fit the 1024-byte name buffer; nothing is opened but a regular
// file) or config_no_memory (nothing is read when the file could not be kept; when a driver's
// settings record could not be made, that driver keeps what it had). The listener, if any, is
// told of every line passed over or refused. Needs an initialised library and takes no lock.
std::int32_t read_config_file(const char *path, const config_listener *listener = nullptr);

} // namespace zanvo
