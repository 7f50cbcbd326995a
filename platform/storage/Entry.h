// A reference to a file system entry. This platform keeps the entry's absolute path.
#pragma once

#include <support/SupportDefs.h>

#include <string>

struct entry_ref {
    entry_ref();
    // The path is made absolute and normalised; the entry need not exist.
    explicit entry_ref(const char* path);
    entry_ref(const entry_ref& other);
    entry_ref& operator=(const entry_ref& other);
    ~entry_ref();

    bool operator==(const entry_ref& other) const;
    bool operator!=(const entry_ref& other) const;

    // Absolute, normalised path; empty for a default-constructed reference.
    const char* Path() const;
    status_t SetTo(const char* path);

    char* name;  // the leaf name; NULL for a default-constructed reference

private:
    std::string fPath;
    std::string fName;
};

// Fills ref from a path (relative paths are taken from the working directory).
status_t get_ref_for_path(const char* path, entry_ref* ref);
