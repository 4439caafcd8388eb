#include "log/Log.h"

#include <windows.h>
#include <stdarg.h>
#include <stdio.h>

char LogPath[kMaxPath];
char LogWitness[kMaxPath];

bool IsFile(const char* path) {
  const DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES &&
         !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void LogMessage(const char* format, ...) {
  char message[512];
  va_list arguments;
  va_start(arguments, format);
  // msvcrt's _vsnprintf leaves the text unterminated when it is cut.
  _vsnprintf(message, sizeof message - 1, format, arguments);
  va_end(arguments);
  message[sizeof message - 1] = 0;

  OutputDebugStringA(message);

  SYSTEMTIME now;
  GetLocalTime(&now);
  if (LogPath[0] == 0) return;
  // A relative log name holds only while the module's folder is current:
  // after the loads the loader makes the earlier folder current again.
  if (LogWitness[0] && !IsFile(LogWitness)) return;

  // Opened and closed per message: nothing stays open between lines.
  FILE* file = fopen(LogPath, "a");
  if (!file) return;
  fprintf(file, "[%02d:%02d:%02d.%03d] %s\n", now.wHour, now.wMinute,
          now.wSecond, now.wMilliseconds, message);
  fclose(file);
}
