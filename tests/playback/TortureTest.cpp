// Thousands of random commands sent to the player while its playback threads run: the window
// must end idle and answering, with nothing lost, no deadlock and no sanitizer report.
#include "PlayerWindow.h"

#include "Fixtures.h"

#include <app/Message.h>
#include <interface/Slider.h>
#include <kernel/OS.h>

#include <QApplication>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

namespace {

using lvfixtures::Clip;

TEST(Torture, RandomCommandsWhilePlayingEndIdleAndAnswering)
{
    const char* clips[] = {
        lvfixtures::FixturePath(Clip::kH264AacMp4), lvfixtures::FixturePath(Clip::kH264PcmMkv),
        lvfixtures::FixturePath(Clip::kMjpegMov), lvfixtures::FixturePath(Clip::kWav),
        lvfixtures::FixturePath(Clip::kH264Mkv),
    };
    auto* window = new LvVideoWindow(BRect(300, 300, 600, 600));
    window->Show();
    QPointer<QWidget> widget = test::WaitForWindow("Lumvo Media Player");
    ASSERT_NE(widget, nullptr);
    test::Activate(widget);

    // The fixed seed repeats the same commands and pauses in each run; how they interleave with
    // the playback threads still varies.
    std::mt19937 random(20261222);
    const char keys[] = " .,[]{}s0123456789\x1b";
    // Sanitizer builds may ask for fewer: LUMVO_TORTURE_COMMANDS.
    const char* asked = getenv("LUMVO_TORTURE_COMMANDS");
    // atoi gives 0 for text that is no number, so that, zero and negative values all fall back to
    // 3000.
    const int kCommands = asked != nullptr && atoi(asked) > 0 ? atoi(asked) : 3000;
    int64 inPointsSet = 0;
    for (int i = 0; i < kCommands; i++) {
        BMessage message;
        switch (random() % 10) {
        case 0:
        case 1:
            message.what = kMsgPlayStop;
            break;
        case 2:
            message.what = kMsgStepForward;
            break;
        case 3:
            message.what = kMsgStepBackward;
            break;
        case 4: {
            // The slider moved by the user, then its message.
            if (window->Lock()) {
                // Positions run from 0 to 1 in thousandths, both ends included. The lock is
                // released before the message is posted, so the window's thread is free to handle
                // it.
                static_cast<BSlider*>(window->ChildAt(2)->ChildAt(0))->SetPosition(float(random() % 1001) / 1000);
                window->Unlock();
            }
            message.what = kMsgSeekToSlider;
            break;
        }
        case 5: {
            message.what = kMsgKeyPressed;
            // The size less one leaves out the terminating zero. An "s" opens a step-size entry,
            // so later digits and the Escape act on it if no other key ended it first.
            message.AddInt8("KeyPressed", int8(keys[random() % (sizeof keys - 1)]));
            break;
        }
        case 6: {
            // One in four of these opens a clip instead, about 75 times in 3000 commands, often
            // over a file that is still playing.
            if (random() % 4 != 0) {
                message.what = kMsgSetInPoint;
                inPointsSet++;
                break;
            }
            message.what = B_REFS_RECEIVED;
            entry_ref ref(clips[random() % std::size(clips)]);
            message.AddRef("refs", &ref);
            break;
        }
        case 7:
            // About one command in 80 closes the file; those that follow reach a window without
            // one until the next open.
            message.what = random() % 8 == 0 ? kMsgCloseFile : kMsgSetOutPoint;
            break;
        case 8:
            // Needs the two message codes after kMsgSnap50 to be consecutive.
            message.what = kMsgSnap50 + random() % 3;
            break;
        default:
            message.what = kMsgPlayStop;
            break;
        }
        ASSERT_EQ(window->PostMessage(&message), B_OK);
        // This thread is the GUI thread, so Qt's events wait until it processes them. Doing so for
        // only one command in four, with a pause under 3 ms, lets commands pile up in between.
        if (random() % 4 == 0) {
            QCoreApplication::processEvents();
            snooze(bigtime_t(random() % 3000));
        }
    }
    // Everything posted is handled, and the window still answers.
    ASSERT_TRUE(test::WaitForIdle(window, 120000));
    // The alert takes both threads to appear: the window's must handle the message and this one
    // must show the dialog. A deadlock in either ends in a timeout here.
    window->PostMessage(kMsgShowFileInfo);
    QMessageBox* alert = test::WaitForAlert(30000);
    ASSERT_NE(alert, nullptr);
    test::ClickAlertButton(alert, "Okay");
    ASSERT_TRUE(test::WaitForIdle(window, 30000));
    EXPECT_GT(inPointsSet, 0);

    ASSERT_TRUE(window->Lock());
    window->CloseFile();
    // Quit is called with the lock held and ends the looper, so no Unlock follows. The wait after
    // it keeps processing Qt events until the widget is destroyed and the QPointer turns null.
    window->Quit();
    EXPECT_TRUE(test::WaitUntil([&] { return widget.isNull(); }));
}

}  // namespace
