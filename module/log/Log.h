// The module's one output channel: debugger output, and a stamped line
// appended to the file named by LogPath.
#pragma once

// The platform's longest path, terminator included (MAX_PATH).
constexpr unsigned kMaxPath = 260;

// Full path of the log file, or empty: debugger output only. Composed once
// while attaching, before the first message.
extern "C" char LogPath[kMaxPath];

void LogMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
