/*
 * Runs the application's message loop to its end, then deletes it.
 */
#include "app/LvApp.h"

int main(int, char**)
{
    LvApp* app = new LvApp();
    app->Run();
    delete app;
    return 0;
}
