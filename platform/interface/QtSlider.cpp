/*
 * Carries a slider's values both ways between its window and Qt. User changes enter at
 * UserChanged: during a press or drag they wait in fDragValue until SendDragValue may post them,
 * otherwise they go out at once with the invocation, as the release does. The functions at the end
 * carry the window's settings to the GUI thread, where the pacing state is read and written
 * without a lock. Changes made by the program run with the slider's signals blocked, so they do
 * not pass for the user's.
 */
#include <interface/SliderWidget.h>

#include <interface/QtPeers.h>
#include <interface/Slider.h>
#include <interface/SliderStyle.h>
#include <interface/ViewPeer.h>

#include <app/LooperPort.h>

#include <QLabel>
#include <QSignalBlocker>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace peer {

BarSlider::BarSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent)
{
    // QWidget::setStyle does not take ownership, so the sliders can share one style and none
    // deletes it.
    setStyle(SliderStyle::Shared());
}

void BarSlider::mousePressEvent(QMouseEvent* event)
{
    fPressing = true;
    QSlider::mousePressEvent(event);
    fPressing = false;
}

namespace {

// How often a drag's waiting value looks again whether the window has handled the modification
// before it, milliseconds.
constexpr int kHandledCheckMs = 5;

}  // namespace

SliderWidget::SliderWidget(ViewPeer* peer)
    : fPeer(peer), fLabel(new QLabel(this)), fSlider(new BarSlider(this)), fLater(new QTimer(this))
{
    fLater->setSingleShot(true);
    fLater->setTimerType(Qt::PreciseTimer);
    QObject::connect(fLater, &QTimer::timeout, this, [this] { SendDragValue(); });
    fSlider->setFocusPolicy(Qt::NoFocus);
    fSlider->setTickPosition(QSlider::NoTicks);
    fLabel->setTextFormat(Qt::PlainText);
    QObject::connect(fSlider, &QSlider::valueChanged, fSlider, [this](int value) { UserChanged(value); });
    QObject::connect(fSlider, &QSlider::sliderReleased, fSlider, [this] {
        // The release's own message says where the thumb ended; a drag value not sent yet is
        // superseded by it.
        fDragValue.reset();
        fLater->stop();
        SendValue(fPeer, fSlider->value());
        Invoke(fPeer, fPeer->gui.invocation);
    });
}

void SliderWidget::SetLabel(const QString& label)
{
    fLabel->setText(label);
    Arrange();
}

void SliderWidget::SetHashMarks(int location, int count)
{
    fSlider->setTickPosition(location == B_HASH_MARKS_NONE || count < 2 ? QSlider::NoTicks
                             : location == B_HASH_MARKS_TOP          ? QSlider::TicksAbove
                             : location == B_HASH_MARKS_BOTTOM       ? QSlider::TicksBelow
                                                                     : QSlider::TicksBothSides);
    const int range = fSlider->maximum() - fSlider->minimum();
    // With limits 0 to 100 and 5 marks the interval is 100 / 4 = 25. At least 1, because Qt takes
    // 0 as leave to choose the interval itself. Worked out from the limits at this call; a later
    // setRange does not renew it.
    fSlider->setTickInterval(count > 1 ? std::max(1, int(std::lround(double(range) / (count - 1)))) : 0);
}

void SliderWidget::SetValueQuietly(int value)
{
    if (fSlider->isSliderDown())
        return;  // the user's drag wins
    // Without this, valueChanged would reach UserChanged and post the program's own value back as
    // the user's.
    QSignalBlocker block(fSlider);
    fSlider->setValue(value);
}

void SliderWidget::resizeEvent(QResizeEvent*) { Arrange(); }

void SliderWidget::Arrange()
{
    const int labelHeight = fLabel->text().isEmpty() ? 0 : fLabel->sizeHint().height();
    fLabel->setGeometry(0, 0, width(), labelHeight);
    fSlider->setGeometry(0, labelHeight, width(), std::max(0, height() - labelHeight));
}

void SliderWidget::UserChanged(int value)
{
    if (fSlider->isSliderDown() || fSlider->Pressing()) {
        // Replaces a value still waiting, so a fast drag leaves only its latest position to send.
        fDragValue = value;
        SendDragValue();
    } else {
        SendValue(fPeer, value);
        Invoke(fPeer, fPeer->gui.invocation);
    }
}

void SliderWidget::SendDragValue()
{
    if (!fDragValue)
        return;
    const bigtime_t now = system_time();
    const bigtime_t last = fPeer->gui.lastModification;
    if (last != 0 && now - last < fPeer->gui.snoozeAmount) {
        // A running timer is left alone: restarting it at each move would keep putting the send
        // off. The wait is rounded up to whole milliseconds: 7500 microseconds left give (7500 +
        // 999) / 1000 = 8, while 7 would fire too early.
        if (!fLater->isActive())
            fLater->start(int((fPeer->gui.snoozeAmount - (now - last) + 999) / 1000));
        return;
    }
    const std::shared_ptr<LooperPort> port = fPeer->gui.port.lock();
    // Zero means there is no earlier modification to wait for; without a port nothing is waited
    // for either.
    if (port && fModificationPost != 0
        && port->handled.load(std::memory_order_acquire) < fModificationPost) {
        if (!fLater->isActive())
            fLater->start(kHandledCheckMs);
        return;
    }
    fPeer->gui.lastModification = now;
    SendValue(fPeer, *fDragValue);
    fDragValue.reset();
    // Stamped with the time the spacing was judged by, so that two messages' "when" are never
    // closer than the snooze amount.
    fModificationPost = Invoke(fPeer, fPeer->gui.modification, now);
}

void SetModification(const std::shared_ptr<ViewPeer>& slider, const BMessage* message)
{
    if (!slider)
        return;
    std::optional<BMessage> copy;
    if (message != nullptr)
        copy = *message;
    // The message is copied on the calling thread, so the caller may change or delete its own once
    // this returns. NULL clears the modification.
    gui::Post([slider, copy = std::move(copy)] { slider->gui.modification = copy; });
}

namespace {

// The slider widget has no meta-object of its own, so it is found by dynamic_cast.
template <typename Work>
void WithSlider(const std::shared_ptr<ViewPeer>& slider, Work work)
{
    With<QWidget>(slider, [work = std::move(work)](ViewPeer*, QWidget* widget) mutable {
        if (auto* sliderWidget = dynamic_cast<SliderWidget*>(widget))
            work(sliderWidget);
    });
}

}  // namespace

void SetSliderRange(const std::shared_ptr<ViewPeer>& slider, int32 minimum, int32 maximum)
{
    WithSlider(slider, [=](SliderWidget* widget) {
        // A narrower range can move the value, as 80 becomes 50 under a new maximum of 50;
        // blocked, that is not reported as a user's change.
        QSignalBlocker block(widget->Slider());
        widget->Slider()->setRange(minimum, maximum);
    });
}

void SetSliderValue(const std::shared_ptr<ViewPeer>& slider, int32 value)
{
    WithSlider(slider, [value](SliderWidget* widget) { widget->SetValueQuietly(value); });
}

void SetHashMarks(const std::shared_ptr<ViewPeer>& slider, int32 location, int32 count)
{
    WithSlider(slider, [=](SliderWidget* widget) { widget->SetHashMarks(location, count); });
}

void SetSnoozeAmount(const std::shared_ptr<ViewPeer>& slider, int32 microseconds)
{
    if (!slider)
        return;
    gui::Post([slider, microseconds] { slider->gui.snoozeAmount = microseconds; });
}

}  // namespace peer
