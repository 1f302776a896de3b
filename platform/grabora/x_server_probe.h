// Whether an X server answers at all, asked with a deadline. XOpenDisplay
// waits for the server's greeting without one: on a server that is stopped
// or hung it never returns, and nothing can end it from outside. So the
// screen capture and the preview ask first, on a connection of their own,
// and do not open a display that keeps silent.
#pragma once
#include <cstdint>

enum class XServerAnswer {
  kAnswers,  // greeted a new connection in time
  kSilent,   // took the connection, then said nothing in time
  kUnknown,  // not asked: no local display of the ":N" kind, or no connection
};

// displayName as in $DISPLAY (null: $DISPLAY itself). Only local displays
// (":N", ":N.S", "unix:N") are asked; for others XOpenDisplay decides.
XServerAnswer AskXServer(const char* displayName, uint32_t deadlineMs);
