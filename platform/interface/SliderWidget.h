// Private to the interface kit's Qt side: the widget that stands for a BSlider. GUI thread only.
#pragma once

#include <QSlider>
#include <QWidget>

#include <cstdint>
#include <optional>

class QLabel;
class QTimer;
struct ViewPeer;

namespace peer {

// Qt's slider with a click on the bar handled as the start of a drag from the click: the thumb
// jumps there, and the release sends the invocation as after any drag. Pressing() is true while
// Qt handles the press, when the jump's value change comes before the slider counts as down.
class BarSlider : public QSlider {
public:
    explicit BarSlider(QWidget* parent);

    bool Pressing() const { return fPressing; }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    bool fPressing = false;
};

// A slider: its label above the bar, hash marks above, below or on both sides of the bar. A
// change by the user sends the value to the control's handler, then the modification message
// while the thumb is dragged or the invocation otherwise. While the thumb is dragged, two
// modifications are at least the snooze amount apart, and the next one waits until the window
// has handled the one before, so that the window's queue never holds modifications it would
// work through after the thumb has moved on (a window that takes longer than the snooze
// amount, such as one seeking to a frame far from its keyframe, gets the thumb's latest value
// each time); a value the thumb stopped at is sent once it may be.
class SliderWidget : public QWidget {
public:
    explicit SliderWidget(ViewPeer* peer);

    QSlider* Slider() const { return fSlider; }

    void SetLabel(const QString& label);
    // location is a hash_mark_location; fewer than two marks draws none.
    void SetHashMarks(int location, int count);
    // Moves the thumb without a message; ignored while the user drags it.
    void SetValueQuietly(int value);

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void Arrange();
    void UserChanged(int value);
    // Sends the drag's latest value with the modification message when the snooze amount and
    // the window allow, or sets fLater to try again when they would.
    void SendDragValue();

    ViewPeer* fPeer;  // outlives the widget: the widget is deleted before the peer lets go
    QLabel* fLabel;
    BarSlider* fSlider;
    QTimer* fLater;
    std::optional<int> fDragValue;  // the drag's latest value, not sent yet
    uint64_t fModificationPost = 0;  // the last modification's sequence in the window's queue
};

}  // namespace peer
