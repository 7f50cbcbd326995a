// An absolute, normalised path.
#pragma once

#include <support/SupportDefs.h>

#include <string>

struct entry_ref;

class BPath {
public:
    BPath();
    BPath(const entry_ref* ref);
    BPath(const char* path);
    ~BPath();

    status_t InitCheck() const;
    status_t SetTo(const entry_ref* ref);
    status_t SetTo(const char* path);
    const char* Path() const;  // NULL when not initialised
    const char* Leaf() const;

private:
    std::string fPath;
    // B_NO_INIT until the first SetTo, then that call's result; Path and Leaf return NULL unless
    // it is B_OK.
    status_t fStatus;
};
