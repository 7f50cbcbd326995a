// A modal message box with up to three buttons.
#pragma once

#include <interface/InterfaceDefs.h>

#include <string>
#include <vector>

class BAlert {
public:
    BAlert(const char* title, const char* text, const char* button0Label,
           const char* button1Label = NULL, const char* button2Label = NULL,
           button_width widthStyle = B_WIDTH_AS_USUAL, alert_type type = B_INFO_ALERT);

    // Shows the alert, modal, and blocks the calling thread until the user dismisses it. Returns
    // the index of the button chosen (Escape or closing chooses the last button), and deletes the
    // alert.
    int32 Go();

    const char* Title() const;
    const char* Text() const;
    int32 CountButtons() const;

private:
    ~BAlert();

    std::string fTitle;
    std::string fText;
    std::vector<std::string> fButtons;
    alert_type fType;
};
