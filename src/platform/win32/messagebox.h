// The one message box, and the services it chooses between. A spooler runs
// without an interactive desktop: a modal box there is seen by nobody and
// waits for ever, so the message then goes to the active console session
// without waiting, or failing that to the debugger's output. Tests replace
// the services to see the choice.
#pragma once

namespace plat::win32 {

struct MessageServices {
    bool (*interactiveDesktop)(); // the process's window station is visible
    void (*showBox)(const char *text, const char *caption);       // modal, waits for OK
    bool (*sendToConsole)(const char *text, const char *caption); // returns at once
    void (*debugOutput)(const char *line);
};

// The system's services.
const MessageServices &systemMessageServices();

// Puts services in force (null: the system's again) and returns those replaced.
const MessageServices *installMessageServices(const MessageServices *services);

// Shows text with caption through services: the box on an interactive
// desktop, else the console session's message, else one debug output line.
void showMessage(const MessageServices &services, const char *text, const char *caption);

} // namespace plat::win32
