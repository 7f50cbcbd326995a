// Private to the platform: running work on the GUI thread, the only thread that touches Qt.
#pragma once

#include <functional>

namespace gui {

// True on the thread that created the application (Qt's GUI thread).
bool IsGuiThread();
// Queues work for the GUI thread, in the order posted by each thread. Dropped when there is no
// application. Never waits.
void Post(std::function<void()> work);
// Runs work on the GUI thread and waits for it; runs it at once on the GUI thread itself. Only for
// calls that are synchronous by nature; the GUI thread never waits for a looper, so this cannot
// deadlock.
void Call(const std::function<void()>& work);

}  // namespace gui
