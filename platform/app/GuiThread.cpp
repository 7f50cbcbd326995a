/*
 * Hands closures to the thread that owns the QCoreApplication by queueing them on that object;
 * Post returns at once, while Call blocks on a future until the closure has run.
 */
#include <app/GuiThread.h>

#include <QCoreApplication>
#include <QThread>

#include <future>

namespace gui {

bool IsGuiThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

void Post(std::function<void()> work)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr)
        return;
    QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

void Call(const std::function<void()>& work)
{
    // Queued from the GUI thread itself, the work would wait for an event loop that this call is
    // blocking.
    if (IsGuiThread()) {
        work();
        return;
    }
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr)
        return;
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    QMetaObject::invokeMethod(app, [&] {
        work();
        done.set_value();
    }, Qt::QueuedConnection);
    finished.wait();
}

}  // namespace gui
