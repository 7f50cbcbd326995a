/*
 * Shows the window from the constructor, before the message loop runs.
 */
#include "app/LvApp.h"

#include "window/LvVideoWindow.h"

LvApp::LvApp() : BApplication("application/x-vnd.Vistrel")
{
    LvVideoWindow* window = new LvVideoWindow(BRect(300, 300, 600, 600));
    window->Show();
}

LvApp::~LvApp() = default;
