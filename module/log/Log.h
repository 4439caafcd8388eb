// The module's one output channel: debugger output, and a stamped line
// appended to the file named by LogPath.
#pragma once

void LogMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
