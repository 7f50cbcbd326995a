/*
 * Keeps an entry as its normalised absolute path plus the leaf name taken from it. SetTo does the
 * work for the path constructor and get_ref_for_path, and a path that can't be made absolute
 * leaves the reference empty.
 */
#include <storage/Entry.h>

#include <filesystem>

namespace {

std::string NormalisePath(const char* path)
{
    if (path == nullptr || path[0] == '\0')
        return std::string();
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error)
        return std::string();
    // Works on the text alone, so symbolic links are not resolved. "/a/./b/../c/" becomes "/a/c/",
    // and the loop drops the last slash; the size test keeps "/" itself.
    std::string normal = absolute.lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/')
        normal.pop_back();
    return normal;
}

}  // namespace

entry_ref::entry_ref() : name(nullptr) {}

entry_ref::entry_ref(const char* path) : name(nullptr) { SetTo(path); }

entry_ref::entry_ref(const entry_ref& other)
    : name(nullptr), fPath(other.fPath), fName(other.fName)
{
    if (other.name != nullptr)
        name = fName.data();
}

entry_ref& entry_ref::operator=(const entry_ref& other)
{
    if (this != &other) {
        fPath = other.fPath;
        fName = other.fName;
        // name must point into this object's own fName; other's pointer would dangle once other
        // changes or goes.
        name = other.name != nullptr ? fName.data() : nullptr;
    }
    return *this;
}

entry_ref::~entry_ref() = default;

bool entry_ref::operator==(const entry_ref& other) const { return fPath == other.fPath; }

bool entry_ref::operator!=(const entry_ref& other) const { return !(*this == other); }

const char* entry_ref::Path() const { return fPath.c_str(); }

status_t entry_ref::SetTo(const char* path)
{
    fPath = NormalisePath(path);
    if (fPath.empty()) {
        fName.clear();
        name = nullptr;
        return B_BAD_VALUE;
    }
    fName = std::filesystem::path(fPath).filename().string();
    if (fName.empty())
        fName = fPath;  // the root directory
    name = fName.data();
    return B_OK;
}

status_t get_ref_for_path(const char* path, entry_ref* ref)
{
    if (ref == nullptr)
        return B_BAD_VALUE;
    return ref->SetTo(path);
}
