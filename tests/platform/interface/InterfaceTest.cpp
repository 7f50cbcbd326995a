// The interface kit on real Qt widgets: a window of the test's own records what its controls,
// menus and keys send, as the window system delivers it.
#include "Gui.h"

#include <app/Message.h>
#include <interface/Alert.h>
#include <interface/Bitmap.h>
#include <interface/Box.h>
#include <interface/Button.h>
#include <interface/Menu.h>
#include <interface/MenuBar.h>
#include <interface/MenuItem.h>
#include <interface/Slider.h>
#include <interface/StringView.h>
#include <interface/Window.h>
#include <kernel/OS.h>
#include <index/IndexHooks.h>
#include <media/MediaDefs.h>

#include <QApplication>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32 kClicked = MakeCode('c', 'l', 'c', 'k');
constexpr uint32 kReleased = MakeCode('r', 'l', 's', 'd');
constexpr uint32 kDragged = MakeCode('d', 'r', 'a', 'g');
constexpr uint32 kMenuChosen = MakeCode('m', 'e', 'n', 'u');
// What the media kit tells the interface kit, told on the window's thread as the kit does.
constexpr uint32 kLongWaitBegins = MakeCode('w', 'a', 'i', 't');
constexpr uint32 kLongWaitEnds = MakeCode('e', 'n', 'd', 'w');
constexpr uint32 kOpensFile = MakeCode('o', 'p', 'e', 'n');

struct Received {
    uint32 what;
    bigtime_t when;
    std::string bytes;
    float position;
};

// A view that records the keys it is given.
class KeyView : public BView {
public:
    KeyView(BRect frame, bool wantsKeys) : BView(frame, "keys", B_FOLLOW_LEFT | B_FOLLOW_TOP, 0)
    {
        if (wantsKeys)
            SetEventMask(B_KEYBOARD_EVENTS, 0);
    }
    void KeyDown(const char* bytes, int32 numBytes) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        keys.emplace_back(bytes, size_t(numBytes));
    }
    std::mutex mutex;
    std::vector<std::string> keys;
};

// A view that paints one bitmap over its whole area on every update.
class PictureView : public BView {
public:
    PictureView(BRect frame, const BBitmap* bitmap)
        : BView(frame, "picture", B_FOLLOW_ALL_SIDES, B_WILL_DRAW | B_FULL_UPDATE_ON_RESIZE), fBitmap(bitmap) {}
    void Draw(BRect) override
    {
        if (fBitmap != nullptr)
            DrawBitmap(fBitmap, Bounds());
    }
    const BBitmap* fBitmap;
};

class RecordingWindow : public BWindow {
public:
    RecordingWindow() : BWindow(BRect(100, 100, 400, 300), "Recorder", B_TITLED_WINDOW, 0) {}

    void MessageReceived(BMessage* message) override
    {
        const BPrivate::IndexHooks& hooks = BPrivate::CurrentIndexHooks();
        if (message->what == kLongWaitBegins)
            hooks.longWaitBegins();
        else if (message->what == kLongWaitEnds)
            hooks.longWaitEnds();
        else if (message->what == kOpensFile)
            notifier = hooks.notifierForThisThread();
        Received entry{message->what, 0, {}, -1};
        message->FindInt64("when", &entry.when);
        if (message->what == kDragged || message->what == kReleased)
            entry.position = slider->Position();
        std::lock_guard<std::mutex> lock(fMutex);
        fReceived.push_back(entry);
    }

    void FrameResized(float width, float height) override
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fResizes.emplace_back(width, height);
    }

    std::vector<Received> Messages(uint32 what)
    {
        std::lock_guard<std::mutex> lock(fMutex);
        std::vector<Received> found;
        for (const Received& entry : fReceived)
            if (entry.what == what)
                found.push_back(entry);
        return found;
    }

    std::vector<std::pair<float, float>> Resizes()
    {
        std::lock_guard<std::mutex> lock(fMutex);
        return fResizes;
    }

    BSlider* slider = nullptr;
    // Made on the window's thread (kOpensFile), called from any thread.
    std::function<void()> notifier;

private:
    std::mutex fMutex;
    std::vector<Received> fReceived;
    std::vector<std::pair<float, float>> fResizes;
};

class Interface : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = new RecordingWindow;
        bar = new BMenuBar(BRect(0, 0, 10, 10), "bar");
        BMenu* menu = new BMenu("Things");
        menu->AddItem(new BMenuItem("Choose", new BMessage(kMenuChosen), 'J'));
        marked = new BMenuItem("Marked", new BMessage(kMenuChosen));
        menu->AddItem(marked);
        marked->SetMarked(true);
        bar->AddItem(menu);
        window->AddChild(bar);
        button = new BButton(BRect(10, 40, 60, 60), "Go", "Go", new BMessage(kClicked));
        window->slider = new BSlider(BRect(10, 70, 290, 100), "", "Where", new BMessage(kReleased), 0, 1000,
                                     B_TRIANGLE_THUMB, B_FOLLOW_LEFT_RIGHT | B_FOLLOW_TOP);
        window->slider->SetModificationMessage(new BMessage(kDragged));
        window->slider->SetSnoozeAmount(200000);
        keyView = new KeyView(BRect(-20, -20, -18, -18), true);
        quietView = new KeyView(BRect(200, 150, 210, 160), false);
        window->AddChild(button);
        window->AddChild(window->slider);
        window->AddChild(keyView);
        window->AddChild(quietView);
        window->Show();
        widget = test::WaitForWindow("Recorder");
        ASSERT_NE(widget, nullptr);
        test::Activate(widget);
        ASSERT_TRUE(test::WaitForIdle(window));
    }

    void TearDown() override
    {
        QPointer<QWidget> shown = widget;
        if (window->Lock())
            window->Quit();
        EXPECT_TRUE(test::WaitUntil([&] { return shown.isNull(); }));
    }

    QSlider* Slider() { return widget->findChild<QSlider*>(); }

    RecordingWindow* window = nullptr;
    BMenuBar* bar = nullptr;
    BMenuItem* marked = nullptr;
    BButton* button = nullptr;
    KeyView* keyView = nullptr;
    KeyView* quietView = nullptr;
    QPointer<QWidget> widget;
};

TEST_F(Interface, ViewsSitWhereTheirFramesSayInclusively)
{
    QPushButton* go = test::FindAt<QPushButton>(widget, 10, 40, 51, 21);
    ASSERT_NE(go, nullptr);
    EXPECT_EQ(go->text(), "Go");
    EXPECT_EQ(widget->size(), QSize(301, 201));
    // The menu bar fits the window's width and the height the theme gives it.
    ASSERT_TRUE(window->Lock());
    const BRect barFrame = bar->Frame();
    window->Unlock();
    QMenuBar* menuBar = widget->findChild<QMenuBar*>();
    ASSERT_NE(menuBar, nullptr);
    EXPECT_EQ(barFrame.left, 0);
    EXPECT_EQ(barFrame.top, 0);
    EXPECT_EQ(barFrame.right, 300);
    EXPECT_EQ(barFrame.bottom + 1, float(menuBar->sizeHint().height()));
    EXPECT_EQ(menuBar->geometry(), QRect(0, 0, 301, menuBar->sizeHint().height()));
}

TEST_F(Interface, ButtonClickSendsItsMessageAndSpaceDoesNotClickIt)
{
    QPushButton* go = widget->findChild<QPushButton*>();
    ASSERT_NE(go, nullptr);
    QTest::mouseClick(go, Qt::LeftButton);
    ASSERT_TRUE(test::WaitForIdle(window));
    EXPECT_EQ(window->Messages(kClicked).size(), 1u);
    // The click did not give the button the focus: Space is a key for the window, not a click.
    QTest::keyClick(QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : widget.data(), Qt::Key_Space);
    ASSERT_TRUE(test::WaitForIdle(window));
    EXPECT_EQ(window->Messages(kClicked).size(), 1u);
    std::lock_guard<std::mutex> lock(keyView->mutex);
    ASSERT_EQ(keyView->keys.size(), 1u);
    EXPECT_EQ(keyView->keys[0], " ");
}

TEST_F(Interface, KeysReachViewsThatAskForThemAsThePlatformBytes)
{
    struct Row {
        Qt::Key key;
        QString text;
        std::string bytes;
    };
    const Row rows[] = {
        {Qt::Key_S, "s", "s"},
        {Qt::Key_Period, ".", "."},
        {Qt::Key_Return, "\r", "\x0a"},
        {Qt::Key_Backspace, "\b", "\x08"},
        {Qt::Key_Escape, "\x1b", "\x1b"},
        {Qt::Key_Left, "", "\x1c"},
        {Qt::Key_Right, "", "\x1d"},
        {Qt::Key_Up, "", "\x1e"},
        {Qt::Key_Down, "", "\x1f"},
        {Qt::Key_Eacute, "é", "\xc3\xa9"},
    };
    for (const Row& row : rows)
        QTest::sendKeyEvent(QTest::Click, widget, row.key, row.text, Qt::NoModifier);
    // Ctrl combinations are for shortcuts, never keys.
    QTest::keyClick(widget, Qt::Key_D, Qt::ControlModifier);
    ASSERT_TRUE(test::WaitForIdle(window));
    std::lock_guard<std::mutex> lock(keyView->mutex);
    ASSERT_EQ(keyView->keys.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); i++)
        EXPECT_EQ(keyView->keys[i], rows[i].bytes) << "row " << i;
    std::lock_guard<std::mutex> quiet(quietView->mutex);
    EXPECT_TRUE(quietView->keys.empty());
}

TEST_F(Interface, MenuShortcutAndChoiceSendTheItemsMessageAndMarksStayTheProgramsToChange)
{
    QTest::keyClick(widget, Qt::Key_J, Qt::ControlModifier);
    ASSERT_TRUE(test::WaitForIdle(window));
    EXPECT_EQ(window->Messages(kMenuChosen).size(), 1u);
    QAction* markedAction = nullptr;
    for (QAction* action : widget->findChildren<QAction*>())
        if (action->text() == "Marked")
            markedAction = action;
    ASSERT_NE(markedAction, nullptr);
    EXPECT_TRUE(markedAction->isChecked());
    markedAction->trigger();
    ASSERT_TRUE(test::WaitForIdle(window));
    EXPECT_EQ(window->Messages(kMenuChosen).size(), 2u);
    EXPECT_TRUE(markedAction->isChecked());
    ASSERT_TRUE(window->Lock());
    EXPECT_TRUE(marked->IsMarked());
    marked->SetMarked(false);
    window->Unlock();
    ASSERT_TRUE(test::WaitForIdle(window));
    EXPECT_FALSE(markedAction->isChecked());
}

TEST_F(Interface, SliderDragSendsModificationsAtMostOncePerSnoozeAndItsMessageOnRelease)
{
    QSlider* slider = Slider();
    ASSERT_NE(slider, nullptr);
    // The label sits above the bar.
    QLabel* label = test::FindAt<QLabel>(widget, 10, 70, 281, widget->findChild<QLabel*>()->height());
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "Where");
    EXPECT_GT(slider->mapTo(widget, QPoint(0, 0)).y(), 70);

    slider->setSliderDown(true);
    const bigtime_t start = system_time();
    int moves = 0;
    while (system_time() - start < 700000) {
        slider->setSliderPosition(++moves % 1000);
        QCoreApplication::processEvents();
        snooze(2000);
    }
    slider->setSliderPosition(750);
    slider->setSliderDown(false);
    ASSERT_TRUE(test::WaitForIdle(window));

    const std::vector<Received> drags = window->Messages(kDragged);
    ASSERT_GE(drags.size(), 2u);
    EXPECT_LE(drags.size(), 4u) << moves << " moves in 0.7 s";
    for (size_t i = 1; i < drags.size(); i++)
        EXPECT_GE(drags[i].when - drags[i - 1].when, 200000);
    const std::vector<Received> releases = window->Messages(kReleased);
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_FLOAT_EQ(releases[0].position, 0.75f);
}

// A window busy with one modification (its thread held, as by a long seek) while the thumb moves
// on: the slider posts no more until the window has handled it, then one with the thumb's latest
// value, so that the window never works through positions the thumb has left.
TEST_F(Interface, SliderDragPostsItsNextModificationOnceTheWindowHandledTheLast)
{
    constexpr bigtime_t kSnooze = 5000;
    QSlider* slider = Slider();
    ASSERT_NE(slider, nullptr);
    ASSERT_TRUE(window->Lock());
    window->slider->SetSnoozeAmount(int32(kSnooze));
    window->Unlock();
    ASSERT_TRUE(test::WaitForIdle(window));

    auto movePastTheSnooze = [&](int value) {
        const bigtime_t due = system_time() + kSnooze + 1000;
        ASSERT_TRUE(test::WaitUntil([&] { return system_time() >= due; }));
        slider->setSliderPosition(value);
        QCoreApplication::processEvents();
    };
    slider->setSliderDown(true);
    ASSERT_TRUE(window->Lock());  // the window's thread can handle nothing meanwhile
    for (int value = 100; value <= 900; value += 100)
        movePastTheSnooze(value);
    window->Unlock();
    // Once the first is handled, the latest value follows.
    ASSERT_TRUE(test::WaitUntil([&] { return window->Messages(kDragged).size() >= 2; }));
    ASSERT_TRUE(test::WaitForIdle(window));
    std::vector<Received> drags = window->Messages(kDragged);
    ASSERT_EQ(drags.size(), 2u);
    EXPECT_FLOAT_EQ(drags[0].position, 0.1f);
    EXPECT_FLOAT_EQ(drags[1].position, 0.9f);
    // A value the thumb stops at within the snooze amount of the last is sent once the snooze
    // amount has passed, and the release still says where it ended.
    slider->setSliderPosition(950);
    ASSERT_TRUE(test::WaitUntil([&] { return window->Messages(kDragged).size() >= 3; }));
    slider->setSliderDown(false);
    ASSERT_TRUE(test::WaitForIdle(window));
    drags = window->Messages(kDragged);
    ASSERT_EQ(drags.size(), 3u);
    EXPECT_FLOAT_EQ(drags[2].position, 0.95f);
    const std::vector<Received> releases = window->Messages(kReleased);
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_FLOAT_EQ(releases[0].position, 0.95f);
}

// A click on the bar, as a user's mouse makes it: the thumb goes to the click (Qt's own slider
// would page toward it), and the release sends the slider's message with the new position, as
// after a drag. Back and forth, near the ends and in the middle.
TEST_F(Interface, SliderClickOnTheBarPutsTheThumbThereAndSendsItsMessage)
{
    QSlider* slider = Slider();
    ASSERT_NE(slider, nullptr);
    // How far from the click's fraction the position may be: the thumb's centre is at the click,
    // and the thumb's half width is not part of the range.
    const double tolerance = double(test::SliderThumb(slider).width()) / slider->width();
    float last = 0.0f;
    for (const double fraction : {0.9, 0.1, 0.5, 0.75, 0.3, 0.97, 0.03}) {
        const size_t releases = window->Messages(kReleased).size();
        const QPoint click(int(fraction * slider->width()), slider->height() / 2);
        QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier, click);
        ASSERT_TRUE(test::WaitForIdle(window));
        EXPECT_TRUE(test::SliderThumb(slider).contains(click)) << "click at " << fraction;
        const std::vector<Received> sent = window->Messages(kReleased);
        ASSERT_EQ(sent.size(), releases + 1) << "click at " << fraction;
        EXPECT_NEAR(sent.back().position, fraction, tolerance) << "click at " << fraction;
        EXPECT_FLOAT_EQ(sent.back().position, float(slider->value() / 1000.0));
        EXPECT_NE(sent.back().position, last) << "click at " << fraction;
        last = sent.back().position;
    }
}

TEST_F(Interface, SliderPositionIsAFractionOfItsRange)
{
    ASSERT_TRUE(window->Lock());
    window->slider->SetPosition(0.25f);
    EXPECT_FLOAT_EQ(window->slider->Position(), 0.25f);
    EXPECT_EQ(window->slider->Value(), 250);
    window->slider->SetPosition(1.5f);
    EXPECT_FLOAT_EQ(window->slider->Position(), 1.0f);
    window->slider->SetLabel("Step size in buffer frames:");
    window->Unlock();
    ASSERT_TRUE(test::WaitForIdle(window));
    EXPECT_EQ(Slider()->value(), 1000);
    EXPECT_EQ(widget->findChild<QLabel*>()->text(), "Step size in buffer frames:");
}

TEST_F(Interface, UserResizeMovesChildrenByTheirModesAndIsReportedOnce)
{
    widget->resize(401, 251);
    ASSERT_TRUE(test::WaitForIdle(window));
    ASSERT_TRUE(window->Lock());
    EXPECT_EQ(window->Bounds(), BRect(0, 0, 400, 250));
    EXPECT_EQ(window->slider->Frame(), BRect(10, 70, 390, 100));  // left and right
    EXPECT_EQ(button->Frame(), BRect(10, 40, 60, 60));              // left and top
    EXPECT_EQ(bar->Frame().right, 400);
    // A resize the window makes itself is reported once too, and held to the size limits.
    window->SetSizeLimits(200, 500, 100, 300);
    window->ResizeTo(600, 120);
    window->Unlock();
    ASSERT_TRUE(test::WaitForIdle(window));
    EXPECT_EQ(widget->size(), QSize(501, 121));
    const auto resizes = window->Resizes();
    ASSERT_EQ(resizes.size(), 2u);
    EXPECT_EQ(resizes[0], std::make_pair(400.0f, 250.0f));
    EXPECT_EQ(resizes[1], std::make_pair(500.0f, 120.0f));
}

TEST_F(Interface, DrawBitmapFillsTheWholeViewAndUpdatesRedrawAtTheNewSize)
{
    BBitmap bitmap(BRect(0, 0, 1, 0), B_RGB32);
    uint32* pixels = static_cast<uint32*>(bitmap.Bits());
    pixels[0] = 0xffff0000;  // red, then blue
    pixels[1] = 0xff0000ff;
    ASSERT_TRUE(window->Lock());
    auto* view = new PictureView(BRect(100, 120, 199, 149), &bitmap);
    window->AddChild(view);
    window->Unlock();
    ASSERT_TRUE(test::WaitForIdle(window));
    QImage shot = widget->grab().toImage();
    EXPECT_EQ(QColor(shot.pixel(100, 120)), QColor(255, 0, 0));
    EXPECT_EQ(QColor(shot.pixel(140, 149)), QColor(255, 0, 0));
    EXPECT_EQ(QColor(shot.pixel(160, 120)), QColor(0, 0, 255));
    EXPECT_EQ(QColor(shot.pixel(199, 149)), QColor(0, 0, 255));
    // The view follows all sides: the window grows by 100, the picture is redrawn across it.
    widget->resize(401, 201);
    ASSERT_TRUE(test::WaitForIdle(window));
    shot = widget->grab().toImage();
    EXPECT_EQ(QColor(shot.pixel(100, 120)), QColor(255, 0, 0));
    EXPECT_EQ(QColor(shot.pixel(299, 149)), QColor(0, 0, 255));
    EXPECT_EQ(QColor(shot.pixel(190, 149)), QColor(255, 0, 0));
}

TEST_F(Interface, AlertBlocksItsCallerUntilDismissedAndReturnsTheButton)
{
    std::atomic<int32> chosen{-1};
    std::thread caller([&] {
        BAlert* alert = new BAlert("Question", "Keep\tgoing?", "No", "Yes");
        chosen = alert->Go();
    });
    QMessageBox* box = test::WaitForAlert();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), "Question");
    EXPECT_EQ(box->text(), "Keep\tgoing?");
    EXPECT_EQ(box->buttons().size(), 2);
    // Go() does not return while the alert is on screen.
    EXPECT_FALSE(test::WaitUntil([&] { return chosen != -1; }, test::kQuietMs));
    test::ClickAlertButton(box, "Yes");
    caller.join();
    EXPECT_EQ(chosen, 1);
}

TEST_F(Interface, CloseBoxAsksTheWindowToQuit)
{
    // The window's thread ends (the window quit and deleted itself) after a click on the close box.
    const thread_id thread = window->Thread();
    std::atomic<bool> ended{false};
    std::thread waiter([&] {
        status_t result;
        wait_for_thread(thread, &result);
        ended = true;
    });
    widget->close();
    const bool quit = test::WaitUntil([&] { return ended.load(); });
    if (!quit)
        window->Quit();  // lets the waiter go, so that the failure is reported, not a hang
    waiter.join();
    EXPECT_TRUE(quit);
    window = new RecordingWindow;  // TearDown quits a window; give it a fresh one
    EXPECT_TRUE(test::WaitUntil([] { return test::WaitForWindow("Recorder", 0) == nullptr; }));
}

TEST_F(Interface, WindowShowsTheWaitCursorWhileItsThreadWaitsLongForAnIndex)
{
    EXPECT_FALSE(widget->testAttribute(Qt::WA_SetCursor));
    window->PostMessage(kLongWaitBegins);
    ASSERT_TRUE(test::WaitForIdle(window));
    EXPECT_TRUE(test::WaitUntil([&] {
        return widget->testAttribute(Qt::WA_SetCursor) && widget->cursor().shape() == Qt::WaitCursor;
    }));
    window->PostMessage(kLongWaitEnds);
    ASSERT_TRUE(test::WaitForIdle(window));
    // A window's cursor unset is the arrow again.
    EXPECT_TRUE(test::WaitUntil([&] { return widget->cursor().shape() == Qt::ArrowCursor; }));
    // A thread that runs no window has no cursor to show: nothing happens.
    BPrivate::CurrentIndexHooks().longWaitBegins();
    BPrivate::CurrentIndexHooks().longWaitEnds();
}

TEST_F(Interface, LooperThatOpenedAFileLearnsWhenItsFrameCountsAreExact)
{
    // The thread that opens a file is the window's: it is told by a message of its own.
    window->PostMessage(kOpensFile);
    ASSERT_TRUE(test::WaitForIdle(window));
    ASSERT_TRUE(window->notifier);
    std::thread([notify = window->notifier] { notify(); }).join();
    ASSERT_TRUE(test::WaitForIdle(window));
    EXPECT_EQ(window->Messages(B_MEDIA_FRAME_COUNTS_KNOWN).size(), 1u);
    // A thread that runs no looper has no one to tell.
    EXPECT_FALSE(BPrivate::CurrentIndexHooks().notifierForThisThread());
}

}  // namespace
