// Test entry: the main thread is the GUI thread, with one application for the whole run, on Qt's
// offscreen platform (with a screen larger than any window) and SDL's dummy audio driver unless
// the caller chose others.
#include <app/Application.h>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", LUMVO_OFFSCREEN_PLATFORM, 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    ::testing::InitGoogleTest(&argc, argv);
    BApplication* app = new BApplication("application/x-vnd.Lumvo-tests");
    const int result = RUN_ALL_TESTS();
    delete app;
    return result;
}
