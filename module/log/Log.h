// The module's one output channel: debugger output, and a stamped line
// appended to the file named by LogPath.
#pragma once

// The platform's longest path, terminator included (MAX_PATH).
constexpr unsigned kMaxPath = 260;

// Full path of the log file, or empty: debugger output only. Composed once
// while attaching, before the first message.
extern "C" char LogPath[kMaxPath];

// With a LogPath relative to the current folder: the module's own file
// name, which shows that folder is still the module's; empty otherwise.
extern "C" char LogWitness[kMaxPath];

// Something that is no folder exists under the path.
bool IsFile(const char* path);

void LogMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
