#include "Gui.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTest>
#include <QThread>
#include <QWidget>

namespace test {

bool WaitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(500);
    }
    return true;
}

bool WaitForIdle(BLooper* looper, int timeoutMs)
{
    auto idle = [looper] {
        if (looper->IsMessageWaiting() || looper->LockWithTimeout(0) != B_OK)
            return false;
        looper->Unlock();
        return true;
    };
    // Idle twice around a round of GUI events: what the GUI thread posts back is handled too.
    return WaitUntil([&] {
        if (!idle())
            return false;
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        return idle();
    }, timeoutMs);
}

QWidget* WaitForWindow(const QString& title, int timeoutMs)
{
    QWidget* found = nullptr;
    WaitUntil([&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->isVisible() && widget->windowTitle() == title)
                found = widget;
        return found != nullptr;
    }, timeoutMs);
    return found;
}

QMessageBox* WaitForAlert(int timeoutMs)
{
    QMessageBox* alert = nullptr;
    WaitUntil([&] {
        alert = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        return alert != nullptr && alert->isVisible();
    }, timeoutMs);
    return alert;
}

void ClickAlertButton(QMessageBox* alert, const QString& label)
{
    for (QAbstractButton* button : alert->buttons())
        if (button->text() == label)
            QTest::mouseClick(button, Qt::LeftButton);
    WaitUntil([] { return QApplication::activeModalWidget() == nullptr; });
}

void Activate(QWidget* window)
{
    window->activateWindow();
    WaitUntil([window] { return window->isActiveWindow(); }, 2000);
}

}  // namespace test
