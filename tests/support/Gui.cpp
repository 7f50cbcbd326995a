#include "Gui.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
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
    // The looper takes its lock before it pops a message, so while this thread holds the lock
    // and the queue is empty the looper is between messages, and everything it posted to the GUI
    // thread is already in Qt's queue. Those posts are applied with the lock still held, so the
    // looper cannot add to them meanwhile; if applying them posted nothing back, all is settled.
    // (The queue must be read under the lock: read before it, a message that the looper posts
    // to itself while it handles another one can slip between the two looks.)
    return WaitUntil([looper] {
        if (looper->LockWithTimeout(0) != B_OK)
            return false;
        bool settled = false;
        if (!looper->IsMessageWaiting()) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
            settled = !looper->IsMessageWaiting();
        }
        looper->Unlock();
        return settled;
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

QRect SliderThumb(QSlider* slider)
{
    // The option QSlider paints with (its own initStyleOption is protected).
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.subControls = QStyle::SC_None;
    option.activeSubControls = QStyle::SC_None;
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.tickPosition = slider->tickPosition();
    option.tickInterval = slider->tickInterval();
    option.upsideDown = slider->orientation() == Qt::Horizontal
        ? slider->invertedAppearance() != (slider->layoutDirection() == Qt::RightToLeft)
        : !slider->invertedAppearance();
    option.direction = Qt::LeftToRight;
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    option.singleStep = slider->singleStep();
    option.pageStep = slider->pageStep();
    return slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
}

void Activate(QWidget* window)
{
    window->activateWindow();
    WaitUntil([window] { return window->isActiveWindow(); }, 2000);
}

}  // namespace test
