// The application: registers under its signature and opens the one player window.
#pragma once

#include <app/Application.h>

class LvApp : public BApplication {
public:
    LvApp();
    virtual ~LvApp();
};
