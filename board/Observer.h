// What the board manager tells its users. Every operation does nothing
// unless overridden, so an observer overrides only what it needs.
#pragma once

#include "lpc/LPCEvent.h"

namespace tavo::Board {

class Observer {
public:
    virtual ~Observer() = default;

    // After the manager applied a configuration; on the thread that set it.
    virtual void onConfigSet() {}
    // When the microcontroller starts or stops answering; on the status
    // timer's thread, or the reopen timer's when its device went away or
    // came back.
    virtual void onStatusChanged() {}
    // After a firmware update, when the board came back from its reset and
    // the manager serves the identity it read then; on the updating thread.
    virtual void onIdentityChanged() {}
    // For every event of the microcontroller, on the driver's reader thread
    // (download progress: on the downloading thread). Must not make device
    // requests: the reader thread alone delivers their replies.
    virtual void onEvent(const LPCEvent&) {}
};

} // namespace tavo::Board
