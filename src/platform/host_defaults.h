#pragma once

// What the library falls back on when a host brings no user interface or event loop of its
// own. Declared here, below every layer that falls back on them; src/host/ defines them, so
// that no lower layer names a host-side class.

#include <memory>

namespace twsupport {
class EventLoop;
class UserInterface;
}  // namespace twsupport

namespace twsupport::platform {

enum class Prompting { WhenTerminal, Never };

// The console user interface; with Never it shows messages and asks nothing.
std::unique_ptr<UserInterface> DefaultUserInterface(Prompting prompting = Prompting::WhenTerminal);

// The simple event loop of the calling thread.
EventLoop& DefaultEventLoop();

}  // namespace twsupport::platform
