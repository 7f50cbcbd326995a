/*
 * Holds a path with the status of its last setting. Text goes through a temporary entry_ref, so
 * both SetTo forms share one check, and a path that fails it clears the object.
 */
#include <storage/Path.h>

#include <storage/Entry.h>

BPath::BPath() : fStatus(B_NO_INIT) {}

BPath::BPath(const entry_ref* ref) : fStatus(B_NO_INIT) { SetTo(ref); }

BPath::BPath(const char* path) : fStatus(B_NO_INIT) { SetTo(path); }

BPath::~BPath() = default;

status_t BPath::InitCheck() const { return fStatus; }

status_t BPath::SetTo(const entry_ref* ref)
{
    if (ref == nullptr || ref->Path()[0] == '\0') {
        fPath.clear();
        return fStatus = B_BAD_VALUE;
    }
    fPath = ref->Path();
    return fStatus = B_OK;
}

status_t BPath::SetTo(const char* path)
{
    entry_ref ref(path);
    return SetTo(&ref);
}

const char* BPath::Path() const { return fStatus == B_OK ? fPath.c_str() : nullptr; }

const char* BPath::Leaf() const
{
    if (fStatus != B_OK)
        return nullptr;
    size_t slash = fPath.rfind('/');
    // "/music/a.ogg" gives "a.ogg"; "/" is returned whole, since slash + 1 would give an empty
    // string.
    return slash == std::string::npos || fPath.size() == 1 ? fPath.c_str() : fPath.c_str() + slash + 1;
}
