// Where Qt's own messages go in the program: into the program's log (the
// folder RtmpLog beside the program), not onto the presenter's terminal,
// which shows only what the program itself tells. Qt's critical and fatal
// messages, which come before a failure, go to the terminal as well.
// Installed by the program's start-up before Qt is set up.
#pragma once

void SendQtMessagesToLog();
