/*
 * Supplies the defaults for a host that brings none: a new console that the caller owns, and the
 * calling thread's shared timer loop, which it does not own.
 */
#include "platform/host_defaults.h"

#include "twsupport/console_user_interface.h"
#include "twsupport/event_loop.h"

namespace twsupport::platform {

std::unique_ptr<UserInterface> DefaultUserInterface(Prompting prompting) {
    return std::make_unique<ConsoleUserInterface>(prompting == Prompting::Never
                                                      ? ConsoleUserInterface::Mode::NonInteractive
                                                      : ConsoleUserInterface::Mode::Auto);
}

EventLoop& DefaultEventLoop() { return SimpleEventLoop::ForThisThread(); }

}  // namespace twsupport::platform
