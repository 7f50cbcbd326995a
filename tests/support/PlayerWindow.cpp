/*
 * Drives the player window from the GUI thread and reads back what it shows. Input goes in as Qt
 * key presses and clicks, or as a posted message for files; results come from Qt widgets, from the
 * window's own views under its lock, or from grabbed pixels. The window handles messages on its
 * own thread, so the readers first wait for it to be idle. Open and Click return at once: after
 * them, call a reader or wait for idle before looking at the window directly.
 */
#include "PlayerWindow.h"

#include <app/Message.h>

#include "Fixtures.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <cmath>

namespace test {

void PlayerWindowTest::Open(const char* path)
{
    BMessage refs(B_REFS_RECEIVED);
    entry_ref ref(path);
    refs.AddRef("refs", &ref);
    window->PostMessage(&refs);
}

bool PlayerWindowTest::OpenClip(const char* path)
{
    Open(path);
    const bool idle = WaitForIdle(window, 30000);
    // An alert is left on screen for DismissAlert to read and close. A window still busy after 30
    // s also counts as failure.
    return idle && QApplication::activeModalWidget() == nullptr;
}

QString PlayerWindowTest::DismissAlert(QString* title)
{
    QMessageBox* alert = WaitForAlert();
    if (alert == nullptr)
        return QString();
    if (title != nullptr)
        *title = alert->windowTitle();
    // Title and text are taken before the click, since the alert may be gone after it.
    const QString text = alert->text();
    ClickAlertButton(alert, "Okay");
    WaitForIdle(window);
    Activate(widget);
    return text;
}

QString PlayerWindowTest::FileInformation()
{
    QTest::keyClick(widget, Qt::Key_I, Qt::ControlModifier);
    return DismissAlert();
}

QString PlayerWindowTest::SliderLabel()
{
    WaitForIdle(window);
    QSlider* slider = widget->findChild<QSlider*>();
    // Returns in its first pass: the loop stands for "the first label beside the slider, if there
    // is one".
    for (QLabel* label : slider->parentWidget()->findChildren<QLabel*>())
        return label->text();
    return QString();
}

QString PlayerWindowTest::ReadOut(int32 index)
{
    WaitForIdle(window);
    BView* view = View(4);
    EXPECT_TRUE(window->Lock());
    // Text() points into the view's own memory, so it is converted before the lock is released.
    const QString text = QString::fromUtf8(static_cast<BStringView*>(view->ChildAt(index))->Text());
    window->Unlock();
    return text;
}

QString PlayerWindowTest::PlayLabel()
{
    WaitForIdle(window);
    // The button's text changes with the state, "Stop" while playing, so it is looked up by either
    // word.
    for (QPushButton* button : widget->findChildren<QPushButton*>())
        if (button->text() == "Play" || button->text() == "Stop")
            return button->text();
    return QString();
}

void PlayerWindowTest::Click(const QString& label)
{
    for (QPushButton* button : widget->findChildren<QPushButton*>())
        if (button->text() == label) {
            QTest::mouseClick(button, Qt::LeftButton);
            // Stops at the first match, as the click may already have changed the buttons' texts.
            return;
        }
    ADD_FAILURE() << "no button " << label.toStdString();
}

void PlayerWindowTest::Type(const char* keys)
{
    // Control characters need their named keys; others are typed as they are, case included. The
    // only wait comes after the last key, so "s12." arrives as one burst.
    for (const char* key = keys; *key != '\0'; key++) {
        switch (*key) {
        case '\n':
            QTest::keyClick(widget, Qt::Key_Return);
            break;
        case '\x1b':
            QTest::keyClick(widget, Qt::Key_Escape);
            break;
        case '\b':
            QTest::keyClick(widget, Qt::Key_Backspace);
            break;
        default:
            QTest::keyClicks(widget, QString(QChar(*key)));
            break;
        }
    }
    WaitForIdle(window);
}

float PlayerWindowTest::SliderPosition()
{
    WaitForIdle(window);
    BView* control = View(2);
    EXPECT_TRUE(window->Lock());
    const float position = static_cast<BSlider*>(control->ChildAt(0))->Position();
    window->Unlock();
    return position;
}

QImage PlayerWindowTest::GrabVideoBox()
{
    WaitForIdle(window);
    BView* box = View(3);
    const BRect frame = FrameOf(box);
    // Fractional edges (a snap to 150 %, the enlarge key) round to the nearest pixel on screen.
    const int left = int(std::lround(frame.left));
    const int top = int(std::lround(frame.top));
    // BRect edges are inclusive, hence the + 1. At 150 % a 320-pixel picture runs from 0 to 478.5,
    // which rounds to 479 and gives 480 pixels.
    const QRect geometry(left, top, int(std::lround(frame.right)) - left + 1, int(std::lround(frame.bottom)) - top + 1);
    QWidget* boxWidget = nullptr;
    // Only a direct child with exactly this geometry counts, so a widget one pixel off its view
    // yields a null image.
    for (QWidget* child : widget->findChildren<QWidget*>())
        if (child->parentWidget() == widget && child->geometry() == geometry)
            boxWidget = child;
    if (boxWidget == nullptr)
        return QImage();
    return boxWidget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

int PlayerWindowTest::ShownFrame(int quarterTurns, bool mirrored)
{
    const QImage image = GrabVideoBox();
    if (image.isNull())
        return -1;
    return lvfixtures::ReadFrameNumber(image.constBits(), image.width(), image.height(), int(image.bytesPerLine()),
        quarterTurns, mirrored);
}

QSize PlayerWindowTest::ShownSize()
{
    return GrabVideoBox().size();
}

int64 PlayerWindowTest::PositionFrame(int rate)
{
    const QStringList fields = ReadOut(0).split(':');
    // An empty read-out splits into one field and a sound file's "00:00:01.500" into three, so
    // both give -1.
    if (fields.size() != 4)
        return -1;
    // "00:01:02:11" at 25 is 62 * 25 + 11 = 1561. Only whole rates work: at 29.97, frame 2997
    // reads 00:01:40:00, which would come back as 3000 with a rate of 30.
    return ((fields[0].toLongLong() * 60 + fields[1].toLongLong()) * 60 + fields[2].toLongLong()) * rate
        + fields[3].toLongLong();
}

void PlayerWindowTest::SnapTo100()
{
    QTest::keyClick(widget, Qt::Key_4, Qt::ControlModifier);
    WaitForIdle(window);
}

}  // namespace test
