// The player window: start-up state, layout, menus and their shortcuts, alerts, closing.
#include "PlayerWindow.h"

#include "Fixtures.h"
#include "ProcessThreads.h"

#include <app/Application.h>
#include <app/Message.h>
#include <interface/Box.h>
#include <interface/Button.h>
#include <interface/Slider.h>
#include <interface/StringView.h>

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <string>

namespace {

using test::PlayerWindowTest;

// Searches every descendant of the widget, not just direct children, and returns the first action
// whose text matches exactly. It returns null when nothing matches, so callers assert on the
// result before using it.
QAction* ActionNamed(QWidget* widget, const QString& text)
{
    for (QAction* action : widget->findChildren<QAction*>())
        if (action->text() == text)
            return action;
    return nullptr;
}

TEST_F(PlayerWindowTest, OpensEmptyAtItsFrameWithItsLimits)
{
    EXPECT_EQ(widget->windowTitle(), "Lumvo Media Player");
    // The sizes differ by one between the two toolkits: a BRect includes both its edges, so 300 to
    // 600 covers 301 pixels, while a QRect states width and height directly.
    EXPECT_EQ(widget->geometry(), QRect(300, 300, 301, 301));
    // The window runs in its own thread, so its state is read only between Lock and Unlock. A
    // failed lock has to end the test here, before any of those reads.
    ASSERT_TRUE(window->Lock());
    EXPECT_STREQ(window->Title(), "Lumvo Media Player");
    EXPECT_EQ(window->Frame(), BRect(300, 300, 600, 600));
    float minWidth, maxWidth, minHeight, maxHeight;
    window->GetSizeLimits(&minWidth, &maxWidth, &minHeight, &maxHeight);
    EXPECT_EQ(minWidth, 250);
    EXPECT_EQ(maxWidth, 6000);
    EXPECT_EQ(minHeight, 150);
    EXPECT_EQ(maxHeight, 6000);
    EXPECT_EQ(window->Look(), B_FLOATING_WINDOW_LOOK);
    EXPECT_EQ(window->Flags(), uint32(B_ASYNCHRONOUS_CONTROLS | B_OUTLINE_RESIZE));
    window->Unlock();
    // The limits above are BRect extents, so each gains one pixel on the Qt side: 250 becomes 251
    // and 150 becomes 151.
    EXPECT_EQ(widget->minimumSize(), QSize(251, 151));

    // Nothing shown yet: empty read-outs, an empty slider label, "Play", proportions kept.
    for (QLabel* label : widget->findChildren<QLabel*>())
        EXPECT_TRUE(label->text().isEmpty()) << label->text().toStdString();
    // A match is kept as a pointer so that a missing button shows up as null; the label has to be
    // "Play" because nothing is playing yet.
    QPushButton* play = nullptr;
    for (QPushButton* button : widget->findChildren<QPushButton*>())
        if (button->text() == "Play")
            play = button;
    EXPECT_NE(play, nullptr);
    QAction* constrain = ActionNamed(widget, "Constrain Proportions");
    ASSERT_NE(constrain, nullptr);
    EXPECT_TRUE(constrain->isChecked());
}

// One row of the layout table. The frame is in the coordinates of the view's parent, and the
// indexes follow the order in which CreateInterface adds its children: key view 0, menu bar 1,
// control box 2, video box 3, info box 4.
struct Expected {
    const char* what;
    int32 parent;  // -1: a child of the window; otherwise the window child holding it
    int32 index;
    BRect frame;   // top and bottom relative to M where the view hangs from the menu bar
    bool belowMenu;
};

// The worked layout of the 300 × 300 window, for the menu bar's bottom M.
const Expected kLayout[] = {
    {"key view", -1, 0, BRect(-20, -20, -18, -18), false},
    {"info box", -1, 4, BRect(0, 1, 300, 17), true},
    {"video box", -1, 3, BRect(0, 18, 300, 230), true},
    {"control box", -1, 2, BRect(0, 231, 300, 300), false},
    {"position", 4, 0, BRect(5, 1, 80, 15), false},
    {"in point", 4, 1, BRect(120, 1, 205, 15), false},
    {"out point", 4, 2, BRect(210, 1, 295, 15), false},
    {"slider", 2, 0, BRect(5, 5, 295, 35), false},
    {"<", 2, 1, BRect(5, 40, 45, 60), false},
    {"Play", 2, 2, BRect(50, 40, 90, 60), false},
    {">", 2, 3, BRect(95, 40, 135, 60), false},
    {"{", 2, 4, BRect(210, 40, 250, 60), false},
    {"}", 2, 5, BRect(255, 40, 295, 60), false},
};

// Checks each frame twice: first as the window reports it, then for the buttons as Qt places them,
// so that a mismatch between the two coordinate systems is caught as well.
TEST_F(PlayerWindowTest, LaysOutEveryViewFromTheMenuBarDown)
{
    // The menu bar's height is measured at run time instead of being written into the table, and
    // the rows that hang from the bar are shifted by it.
    const float m = MenuBottom();
    EXPECT_EQ(FrameOf(View(1)), BRect(0, 0, 300, m));
    ASSERT_TRUE(window->Lock());
    for (const Expected& row : kLayout) {
        // A negative parent makes index count the window's own children. Otherwise parent picks
        // the box and index the view inside it, so "Play" is child 2 of window child 2.
        BView* view = row.parent < 0 ? window->ChildAt(row.index) : window->ChildAt(row.parent)->ChildAt(row.index);
        ASSERT_NE(view, nullptr) << row.what;
        BRect expected = row.frame;
        // With m at 20, the info box's 1 to 17 becomes 21 to 37. The video box's top moves from 18
        // to 38, but its bottom stays at 230, because that edge is measured from the window's
        // bottom. Both assignments belong to this condition, joined by the comma.
        if (row.belowMenu)
            expected.top += m, expected.bottom = row.index == 3 ? 230 : expected.bottom + m;
        EXPECT_EQ(view->Frame(), expected) << row.what;
    }
    window->Unlock();
    // The same places on screen: the buttons of the control strip.
    for (const char* label : {"<", "Play", ">", "{", "}"}) {
        // Buttons are found by their visible label, which is also the name of their row in the
        // table; adding a label to this list therefore needs a row of the same name.
        QPushButton* button = nullptr;
        for (QPushButton* candidate : widget->findChildren<QPushButton*>())
            if (candidate->text() == label)
                button = candidate;
        ASSERT_NE(button, nullptr) << label;
        // The names are C strings, so one side is turned into a std::string to compare characters
        // instead of pointers.
        const Expected* row = nullptr;
        for (const Expected& entry : kLayout)
            if (std::string(entry.what) == label)
                row = &entry;
        // The row's frame is relative to the control box, whose top is at 231. For "<" the frame
        // starts at 5, 40, so the button is expected at 5, 271 in the window.
        EXPECT_EQ(button->mapTo(widget, QPoint(0, 0)), QPoint(int(row->frame.left), 231 + int(row->frame.top))) << label;
        // 5 to 45 with both edges included is 41 pixels, and 40 to 60 is 21.
        EXPECT_EQ(button->size(), QSize(41, 21)) << label;
    }
}

// One resize case: the name is used to label the test and the size is handed to the Qt widget.
struct Resize {
    const char* what;
    QSize size;  // client area in pixels
};

// Joins the window fixture with gtest's parameter support, so each size runs against a window set
// up anew.
class PlayerWindowResize : public PlayerWindowTest, public ::testing::WithParamInterface<Resize> {};

// Each expected frame is the start layout plus dw or dh on the edges that should move. Views
// following the left stay put, those following the right shift whole, those following both sides
// stretch, and the control box shifts down with the bottom edge.
TEST_P(PlayerWindowResize, ViewsFollowTheirResizingModes)
{
    const float m = MenuBottom();
    widget->resize(GetParam().size);
    // The resize is made on the Qt side, so the window needs to have dealt with it before its
    // frames are read.
    ASSERT_TRUE(test::WaitForIdle(window));
    // Growth is counted from the 301 pixels of the start size. A width of 251 gives dw = -50,
    // which moves the out point view from 210 to 295 to 160 to 245.
    const float dw = float(GetParam().size.width() - 301);
    const float dh = float(GetParam().size.height() - 301);
    ASSERT_TRUE(window->Lock());
    EXPECT_EQ(window->Bounds(), BRect(0, 0, 300 + dw, 300 + dh));
    BView* info = window->ChildAt(4);
    BView* video = window->ChildAt(3);
    BView* control = window->ChildAt(2);
    EXPECT_EQ(info->Frame(), BRect(0, m + 1, 300 + dw, m + 17));
    EXPECT_EQ(video->Frame(), BRect(0, m + 18, 300 + dw, 230 + dh));
    EXPECT_EQ(control->Frame(), BRect(0, 231 + dh, 300 + dw, 300 + dh));
    EXPECT_EQ(info->ChildAt(0)->Frame(), BRect(5, 1, 80, 15));
    EXPECT_EQ(info->ChildAt(1)->Frame(), BRect(120 + dw, 1, 205 + dw, 15));
    EXPECT_EQ(info->ChildAt(2)->Frame(), BRect(210 + dw, 1, 295 + dw, 15));
    EXPECT_EQ(control->ChildAt(0)->Frame(), BRect(5, 5, 295 + dw, 35));
    EXPECT_EQ(control->ChildAt(1)->Frame(), BRect(5, 40, 45, 60));
    EXPECT_EQ(control->ChildAt(2)->Frame(), BRect(50, 40, 90, 60));
    EXPECT_EQ(control->ChildAt(3)->Frame(), BRect(95, 40, 135, 60));
    EXPECT_EQ(control->ChildAt(4)->Frame(), BRect(210 + dw, 40, 250 + dw, 60));
    EXPECT_EQ(control->ChildAt(5)->Frame(), BRect(255 + dw, 40, 295 + dw, 60));
    window->Unlock();
}

// The last argument turns each case into a test name, since gtest accepts no spaces there. A case
// whose text isn't compared here is named "Both", so a new size needs a branch of its own to avoid
// a duplicate name.
INSTANTIATE_TEST_SUITE_P(Sizes, PlayerWindowResize,
                         ::testing::Values(Resize{"minimum width", QSize(251, 301)},
                                           Resize{"100 wider", QSize(401, 301)},
                                           Resize{"100 taller", QSize(301, 401)},
                                           Resize{"both", QSize(1281, 801)}),
                         [](const auto& info) { return std::string(info.param.what == std::string("minimum width") ? "MinimumWidth" : info.param.what == std::string("100 wider") ? "Wider" : info.param.what == std::string("100 taller") ? "Taller" : "Both"); });

// The slider as grabbed from the screen: its thumb's outline is whole, the border under the
// thumb's face as well as over it, within the slider, and its hash marks are above the bar. With
// a file open the label above the bar takes rows of the slider's 31.
class SliderDrawing : public PlayerWindowTest, public ::testing::WithParamInterface<Resize> {
protected:
    static int Gray(const QImage& image, int x, int y) { return qGray(image.pixel(x, y)); }

    void ExpectWholeThumb(const char* state)
    {
        SCOPED_TRACE(state);
        QSlider* slider = widget->findChild<QSlider*>();
        ASSERT_NE(slider, nullptr);
        const QImage image = slider->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRect thumb = test::SliderThumb(slider);
        EXPECT_TRUE(image.rect().contains(thumb)) << "thumb " << thumb.top() << " to "
                                                  << thumb.bottom() << " of " << image.height();
        // The face at the thumb's middle; the outline is a run of rows darker than both the
        // face and the slider's background (taken past the bar's end, in the last row).
        const int x = thumb.center().x();
        const int face = Gray(image, x, thumb.center().y());
        const int background = Gray(image, image.width() - 1, image.height() - 1);
        const int outline = std::min(face, background) - 24;
        int below = -1, above = -1;
        for (int y = thumb.center().y(); y < image.height() && below < 0; y++)
            if (Gray(image, x, y) < outline)
                below = y;
        for (int y = thumb.center().y(); y >= 0 && above < 0; y--)
            if (Gray(image, x, y) < outline)
                above = y;
        EXPECT_GE(below, 0) << "no border under the thumb's face";
        EXPECT_GE(above, 0) << "no border over the thumb's face";
        // Hash marks: the first one stands over the thumb at the start, in rows above it.
        bool marks = false;
        for (int y = 0; y < thumb.top() && !marks; y++)
            marks = Gray(image, x, y) < background - 24;
        EXPECT_TRUE(marks) << "no hash mark above the thumb";
    }
};

TEST_P(SliderDrawing, ThumbIsWholeWithAndWithoutAFileOpen)
{
    widget->resize(GetParam().size);
    ASSERT_TRUE(test::WaitForIdle(window));
    ExpectWholeThumb("no file open");
    ASSERT_TRUE(OpenClip(lvfixtures::FixturePath(lvfixtures::Clip::kH264Mp4)));
    ASSERT_FALSE(SliderLabel().isEmpty());
    widget->resize(GetParam().size);
    ASSERT_TRUE(test::WaitForIdle(window));
    ExpectWholeThumb("a file open");
}

INSTANTIATE_TEST_SUITE_P(Sizes, SliderDrawing,
                         ::testing::Values(Resize{"MinimumWidth", QSize(251, 301)},
                                           Resize{"AsOpened", QSize(301, 301)},
                                           Resize{"Large", QSize(1281, 801)}),
                         [](const auto& info) { return std::string(info.param.what); });

// Asks for less than the minimum in both directions. The bounds then end at 250 and 150, the
// limits themselves, which is 251 by 151 pixels.
TEST_F(PlayerWindowTest, WindowIsHeldToItsSizeLimits)
{
    widget->resize(100, 50);
    ASSERT_TRUE(test::WaitForIdle(window));
    ASSERT_TRUE(window->Lock());
    EXPECT_EQ(window->Bounds(), BRect(0, 0, 250, 150));
    window->Unlock();
}

// Runs both alerts through the same steps on one window: shortcut, contents, dismissal. The texts
// are compared character by character with the strings CreateInterface builds, tabs and line
// breaks included, so a change there has to be repeated here.
TEST_F(PlayerWindowTest, InformationAlertsShowTheirTextsUntilDismissed)
{
    struct Row {
        Qt::Key key;
        const char* title;
        const char* text;
    };
    const Row rows[] = {
        {Qt::Key_I, "File Information", "No file information available!\n\n"},
        {Qt::Key_K, "Special Keys",
         "Special Keys:\n\nSpace \tPlay Media File\n\n+ or = \tEnlarge Window\n- or _ \tShrink Window\n\n"
         "< or , \tSeek Backward\n> or . \tSeek Forward\n\n{ or [     \tSet In Point\n"
         "} or ]     \tSet Out Point\n\nS folowed by a number sets the step size."},
    };
    for (const Row& row : rows) {
        QTest::keyClick(widget, row.key, Qt::ControlModifier);
        QMessageBox* alert = test::WaitForAlert();
        ASSERT_NE(alert, nullptr) << row.title;
        EXPECT_EQ(alert->windowTitle(), row.title);
        EXPECT_EQ(alert->text().toStdString(), row.text);
        ASSERT_EQ(alert->buttons().size(), 1);
        EXPECT_EQ(alert->buttons()[0]->text(), "Okay");
        EXPECT_EQ(alert->icon(), QMessageBox::Information);
        // The window waits for the alert: it handles nothing else meanwhile.
        EXPECT_FALSE(test::WaitForIdle(window, 100));
        // Until the button is clicked the window's thread stays held by the alert; the idle check
        // that follows shows that it handles messages again.
        test::ClickAlertButton(alert, "Okay");
        EXPECT_TRUE(test::WaitForIdle(window));
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        // Qt matches shortcuts against the active window, so the player has to be brought back in
        // front before the next row's key is sent.
        test::Activate(widget);
    }
}

// Follows one choice from the shortcut through the panel to the opened file, then shows that the
// keyboard works in the player without a click.
TEST_F(PlayerWindowTest, OpenFileShortcutShowsTheOpenPanel)
{
    QTest::keyClick(widget, Qt::Key_O, Qt::ControlModifier);
    QFileDialog* panel = nullptr;
    // The panel appears some time after the key, so the top-level widgets are searched repeatedly;
    // the lambda stores its find in the outer pointer for the checks below.
    ASSERT_TRUE(test::WaitUntil([&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QFileDialog*>(top); dialog != nullptr && dialog->isVisible())
                panel = dialog;
        return panel != nullptr;
    }));
    EXPECT_EQ(panel->fileMode(), QFileDialog::ExistingFile);
    EXPECT_EQ(panel->acceptMode(), QFileDialog::AcceptOpen);
    // Choosing a file opens it, and the player has the keyboard again at once.
    const QString clip = QString::fromUtf8(lvfixtures::FixturePath(lvfixtures::Clip::kH264Mp4));
    // This is the object name Qt gives the name field of its own file dialog, so the lookup
    // depends on that dialog being used instead of a native one.
    QLineEdit* name = panel->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    QTest::keyClicks(name, clip);
    QTest::keyClick(name, Qt::Key_Return);
    // An opened file puts its path in the title, which serves here as the sign that opening has
    // finished.
    ASSERT_TRUE(test::WaitUntil([&] { return widget->windowTitle() == clip; }));
    // A key goes where Qt sends it, to the focus widget: never a field of the closed panel.
    test::Activate(widget);
    // With no focus widget at all, the key goes to the player's top-level widget. In either case
    // the receiver has to belong to the player's window.
    QWidget* focus = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : widget.data();
    EXPECT_EQ(focus->window(), widget.data()) << focus->metaObject()->className();
    // The "s" key starts the entry of a step size in HandleKeyInput, and the changed slider label
    // proves that the key got that far.
    QTest::keyClicks(focus, "s");
    ASSERT_TRUE(test::WaitForIdle(window));
    EXPECT_EQ(SliderLabel(), "Step size in buffer frames:");
}

// The item starts marked, so three triggers have to give off, on, off. The mark is read only once
// the window is idle, because the window handles the command in its own thread.
TEST_F(PlayerWindowTest, ConstrainProportionsFlipsItsMarkEachTime)
{
    QAction* constrain = ActionNamed(widget, "Constrain Proportions");
    ASSERT_NE(constrain, nullptr);
    EXPECT_TRUE(constrain->shortcut().isEmpty());
    for (bool expected : {false, true, false}) {
        constrain->trigger();
        ASSERT_TRUE(test::WaitForIdle(window));
        EXPECT_EQ(constrain->isChecked(), expected);
    }
}

// Looks up each item by its label and compares the shortcut in Qt's portable spelling, so the key
// 'O' given to the menu item has to come out as "Ctrl+O".
TEST_F(PlayerWindowTest, MenusCarryTheirItemsAndShortcuts)
{
    struct Row {
        const char* label;
        const char* shortcut;
    };
    const Row rows[] = {
        {"Open File", "Ctrl+O"},    {"Close File", "Ctrl+C"},   {"Show File Info", "Ctrl+I"},
        {"Show Special Keys", "Ctrl+K"}, {"Quit", "Ctrl+Q"},    {"Snap to 25%", "Ctrl+1"},
        {"Snap to 50%", "Ctrl+2"},  {"Snap to 75%", "Ctrl+3"},  {"Snap to 100%", "Ctrl+4"},
        {"Snap to 150%", "Ctrl+5"}, {"Snap to 200%", "Ctrl+6"}, {"Snap to 400%", "Ctrl+7"},
    };
    for (const Row& row : rows) {
        QAction* action = ActionNamed(widget, row.label);
        ASSERT_NE(action, nullptr) << row.label;
        EXPECT_EQ(action->shortcut().toString(), row.shortcut) << row.label;
    }
    QMenuBar* bar = widget->findChild<QMenuBar*>();
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->actions().size(), 2);
    EXPECT_EQ(bar->actions()[0]->text(), "File");
    EXPECT_EQ(bar->actions()[1]->text(), "Frame");
}

// Covers both ends of the message: with no "refs" entry there is neither an alert nor a new title,
// and with several entries only the first is tried.
TEST_F(PlayerWindowTest, RefsWithoutAReferenceChangeNothingAndOnlyTheFirstIsOpened)
{
    BMessage none(B_REFS_RECEIVED);
    window->PostMessage(&none);
    ASSERT_TRUE(test::WaitForIdle(window));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(widget->windowTitle(), "Lumvo Media Player");

    // Three files that cannot be read: one alert, for the first.
    BMessage three(B_REFS_RECEIVED);
    // All three paths fail to open, so each one that was tried would raise its own alert; the
    // number of alerts thus shows how many were tried.
    for (const char* path : {"/nonexistent/first.mov", "/nonexistent/second.mov", "/nonexistent/third.mov"}) {
        entry_ref ref(path);
        three.AddRef("refs", &ref);
    }
    window->PostMessage(&three);
    QMessageBox* alert = test::WaitForAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->windowTitle(), "File Error...");
    EXPECT_EQ(alert->text(), "Cannot read this file format!");
    test::ClickAlertButton(alert, "Okay");
    // A second alert would keep the window busy and show up as the active modal widget, so these
    // two checks prove that the other two references were left alone.
    EXPECT_TRUE(test::WaitForIdle(window));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(widget->windowTitle(), "Lumvo Media Player");
}

// Uses the step-size entry as a probe: during the entry each digit that arrives shows in the
// slider label, so the label tells which keys were forwarded.
TEST_F(PlayerWindowTest, KeyViewForwardsOneByteKeysOnlyWhileTheWindowIsInFront)
{
    QLabel* sliderLabel = nullptr;
    // Finds the slider's label by the start of its text. The pointer is kept between calls, and
    // the result is an empty string as long as no label has begun with "Step".
    auto label = [&] {
        for (QLabel* candidate : widget->findChildren<QLabel*>())
            if (candidate->text().startsWith("Step"))
                sliderLabel = candidate;
        return sliderLabel != nullptr ? sliderLabel->text() : QString();
    };
    QTest::keyClick(widget, Qt::Key_S);
    ASSERT_TRUE(test::WaitForIdle(window));
    EXPECT_EQ(label(), "Step size in buffer frames:");
    // A key of two bytes is dropped: it neither ends the entry nor adds to it.
    QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_Eacute, QString("é"), Qt::NoModifier);
    // The entry starts from 0, so this digit makes 0 * 10 + 1 = 1. Had the two-byte key arrived as
    // a non-digit, the entry would have ended and the label would no longer show the prompt.
    QTest::keyClick(widget, Qt::Key_1);
    ASSERT_TRUE(test::WaitForIdle(window));
    EXPECT_EQ(label(), "Step size in buffer frames: 1");

    // With another window in front, keys typed at the player are not forwarded.
    QWidget other;
    other.setWindowTitle("Other");
    other.show();
    other.activateWindow();
    // The second key is sent only after the other window is really in front, as activation takes
    // effect with a delay.
    ASSERT_TRUE(test::WaitUntil([&] { return other.isActiveWindow(); }));
    ASSERT_TRUE(test::WaitForIdle(window));
    QTest::keyClick(widget, Qt::Key_2);
    ASSERT_TRUE(test::WaitForIdle(window));
    // A forwarded 2 would have turned the size into 1 * 10 + 2 = 12.
    EXPECT_EQ(label(), "Step size in buffer frames: 1");
}

// Closing: the main window ends the application's run, a reference window does not.
class Closing : public PlayerWindowTest {
protected:
    // A quit comes within milliseconds of its cause: this only bounds a run that fails to end.
    static constexpr int kGiveUpMs = 30000;
    // How long a run is watched for a quit that must not come.
    static constexpr int kNoQuitMs = 3000;

    // Runs the application until it is told to quit, or until our own timer gives up after
    // timeoutMs; true when it ended by itself.
    bool RunEndsByItself(const std::function<void()>& action, int timeoutMs = kGiveUpMs)
    {
        // The guard is shared with the timer, which may fire after this returns.
        auto state = std::make_shared<std::pair<bool, bool>>(true, false);  // running, fired
        // A zero delay holds the action back until the event loop turns, so the quit it causes
        // arrives while Run is active.
        QTimer::singleShot(0, action);
        QTimer::singleShot(timeoutMs, [state] {
            if (!state->first)
                return;
            // The flag is set before the quit, so that the result tells a run ended by this timer
            // from one that ended on its own.
            state->second = true;
            be_app->Quit();
        });
        be_app->Run();
        // From here on a late timer returns at once and doesn't quit the application during a
        // later test.
        state->first = false;
        return !state->second;
    }
};

// Sends the shortcut from inside the run, then waits for the Qt widget to go as well, since the
// run may end before the widget is destroyed.
TEST_F(Closing, QuitShortcutEndsTheRun)
{
    EXPECT_TRUE(RunEndsByItself([this] { QTest::keyClick(widget, Qt::Key_Q, Qt::ControlModifier); }));
    EXPECT_TRUE(test::WaitUntil([&] { return widget.isNull(); }));
    // The window deletes itself when it quits, so the fixture's pointer is cleared and can't be
    // used again.
    window = nullptr;
}

// Takes the other way out, closing the Qt widget as the close box does, and expects the same
// result as the shortcut.
TEST_F(Closing, CloseBoxEndsTheRun)
{
    EXPECT_TRUE(RunEndsByItself([this] { widget->close(); }));
    EXPECT_TRUE(test::WaitUntil([&] { return widget.isNull(); }));
    window = nullptr;
}

// Space starts playback, and the button reading "Stop" confirms it, so the quit has to deal with a
// running file.
TEST_F(Closing, QuitWhilePlayingStopsAndClosesTheFileFirst)
{
    ASSERT_TRUE(OpenClip(lvfixtures::FixturePath(lvfixtures::Clip::kH264PcmMkv)));
    Type(" ");
    ASSERT_EQ(PlayLabel(), "Stop");
    EXPECT_TRUE(RunEndsByItself([this] { QTest::keyClick(widget, Qt::Key_Q, Qt::ControlModifier); }));
    EXPECT_TRUE(test::WaitUntil([&] { return widget.isNull(); }));
    window = nullptr;
}

// The looper's Quit ends the window without asking QuitRequested: the window still stops
// playback and releases the file before it is gone, so no playback thread or sound hook is left
// running on the deleted window (under AddressSanitizer they would be caught using it).
TEST_F(Closing, QuitWithoutQuitRequestedWhilePlayingEndsPlaybackFirst)
{
    ASSERT_TRUE(OpenClip(lvfixtures::FixturePath(lvfixtures::Clip::kH264PcmMkv)));
    Type(" ");
    ASSERT_EQ(PlayLabel(), "Stop");
    // A thread takes its name once it runs.
    ASSERT_TRUE(test::WaitUntil([] { return lvfixtures::ThreadCount("PlayVideo", false) == 1; }));
    // Each kind of thread is seen running before the quit; without that, the zero counts
    // afterwards would prove nothing.
    ASSERT_TRUE(test::WaitUntil([] { return lvfixtures::ThreadCount("UpdateSlider", false) == 1; }));
    ASSERT_TRUE(test::WaitUntil([] { return lvfixtures::ThreadCount("SDLAudio", false) >= 1; }));
    // A looper has to be locked by the caller of Quit. There is no matching Unlock, because the
    // window no longer exists when Quit returns.
    ASSERT_TRUE(window->Lock());
    window->Quit();  // from another thread: returns once the window's thread has ended
    window = nullptr;
    // The counts are read at once, without waiting: the threads must already have ended when Quit
    // returns, not some time later.
    EXPECT_EQ(lvfixtures::ThreadCount("PlayVideo", false), 0);
    EXPECT_EQ(lvfixtures::ThreadCount("UpdateSlider", false), 0);
    EXPECT_EQ(lvfixtures::ThreadCount("SDLAudio", false), 0);
    EXPECT_TRUE(test::WaitUntil([&] { return widget.isNull(); }));
}

// Closes a second window that was built from a reference and expects both the run and the main
// window to outlast it.
TEST_F(Closing, ReferenceWindowClosesAloneAndTheApplicationRunsOn)
{
    entry_ref ref("/nonexistent/clip.mov");
    // Created with new and not deleted here, because a window frees itself when it closes.
    auto* second = new LvVideoWindow(BRect(50, 50, 350, 350), ref);
    second->Show();
    QWidget* secondWidget = nullptr;
    ASSERT_TRUE(test::WaitUntil([&] {
        // The new window is recognised by what sets it apart: a visible top-level widget other
        // than the player, with an empty title and a menu bar of its own.
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top != widget && top->isVisible() && top->windowTitle().isEmpty() && top->findChild<QMenuBar*>())
                secondWidget = top;
        return secondWidget != nullptr;
    }));
    // A QPointer becomes null when its widget is destroyed, so it can still be checked after the
    // close.
    QPointer<QWidget> closing = secondWidget;
    // False is the wanted result: the run lasted the whole 3000 ms and was ended by the timer, not
    // by the closing window.
    EXPECT_FALSE(RunEndsByItself([closing] { closing->close(); }, kNoQuitMs));
    EXPECT_TRUE(closing.isNull());
    EXPECT_FALSE(widget.isNull());
}

}  // namespace
