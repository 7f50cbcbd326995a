/*
 * Keeps lists of typed values under names and hands them back by name, type and index. The typed
 * Add methods wrap their argument in the variant and go through AddValue, which fixes a name's
 * type at its first value. The Find methods, generated by LV_FIND, go through FindValue, which
 * checks name, type and index in that order. Both sides work on the one map fFields, and nothing
 * here locks it, so threads sharing a message must arrange their own exclusion.
 */
#include <app/Message.h>

BMessage::BMessage() : what(0) {}
BMessage::BMessage(uint32 what_) : what(what_) {}
BMessage::BMessage(const BMessage& other) = default;
BMessage& BMessage::operator=(const BMessage& other) = default;
BMessage::~BMessage() = default;

status_t BMessage::AddValue(const char* name, type_code type, Value value)
{
    if (name == nullptr)
        return B_BAD_VALUE;
    // The first value creates the field and sets its type; a later value of another type is
    // refused and changes nothing. Values are appended, so adding 7 and then 9 as int32 under one
    // name puts them at indexes 0 and 1.
    auto it = fFields.find(name);
    if (it == fFields.end())
        it = fFields.emplace(name, Field{type, {}}).first;
    else if (it->second.type != type)
        return B_BAD_TYPE;
    it->second.values.push_back(std::move(value));
    return B_OK;
}

// Returns a pointer into the field's vector, not a copy, so it must not be kept across a change to
// the message. The status is written on every path and must not be null.
const BMessage::Value* BMessage::FindValue(const char* name, type_code type, int32 index, status_t* status) const
{
    if (name == nullptr) {
        *status = B_BAD_VALUE;
        return nullptr;
    }
    auto it = fFields.find(name);
    if (it == fFields.end()) {
        *status = B_NAME_NOT_FOUND;
        return nullptr;
    }
    if (it->second.type != type) {
        *status = B_BAD_TYPE;
        return nullptr;
    }
    // With two values stored, indexes 0 and 1 pass, while -1 and 2 give B_BAD_INDEX.
    if (index < 0 || size_t(index) >= it->second.values.size()) {
        *status = B_BAD_INDEX;
        return nullptr;
    }
    *status = B_OK;
    return &it->second.values[size_t(index)];
}

// The argument's C++ type picks the variant alternative, and the type code must name the same one:
// the Find methods check only the code before std::get, which throws on a mismatch.
status_t BMessage::AddBool(const char* name, bool value) { return AddValue(name, B_BOOL_TYPE, value); }
status_t BMessage::AddInt8(const char* name, int8 value) { return AddValue(name, B_INT8_TYPE, value); }
status_t BMessage::AddInt32(const char* name, int32 value) { return AddValue(name, B_INT32_TYPE, value); }
status_t BMessage::AddInt64(const char* name, int64 value) { return AddValue(name, B_INT64_TYPE, value); }
status_t BMessage::AddFloat(const char* name, float value) { return AddValue(name, B_FLOAT_TYPE, value); }
status_t BMessage::AddString(const char* name, const char* value)
{
    // Null is refused first because a std::string cannot be built from it.
    return value == nullptr ? B_BAD_VALUE : AddValue(name, B_STRING_TYPE, std::string(value));
}
// Stores just the address: the message does not own what it points to, and copies of the message
// share it.
status_t BMessage::AddPointer(const char* name, const void* value) { return AddValue(name, B_POINTER_TYPE, value); }
status_t BMessage::AddRef(const char* name, const entry_ref* ref)
{
    return ref == nullptr ? B_BAD_VALUE : AddValue(name, B_REF_TYPE, *ref);
}

// Looks a value up and copies it out; the output stays untouched on failure.
#define LV_FIND(Type, code, cpp, convert)                                                     \
    status_t BMessage::Find##Type(const char* name, int32 index, cpp* value) const            \
    {                                                                                         \
        status_t status;                                                                      \
        const Value* found = FindValue(name, code, index, &status);                           \
        if (found != nullptr && value != nullptr)                                             \
            *value = convert;                                                                 \
        return status;                                                                        \
    }                                                                                         \
    status_t BMessage::Find##Type(const char* name, cpp* value) const { return Find##Type(name, 0, value); }

// A null output is allowed, and the status still tells whether the value is there. FindString
// gives out the stored string's own characters, so that pointer must not outlive the value.
LV_FIND(Bool, B_BOOL_TYPE, bool, std::get<bool>(*found))
LV_FIND(Int8, B_INT8_TYPE, int8, std::get<int8>(*found))
LV_FIND(Int32, B_INT32_TYPE, int32, std::get<int32>(*found))
LV_FIND(Int64, B_INT64_TYPE, int64, std::get<int64>(*found))
LV_FIND(Float, B_FLOAT_TYPE, float, std::get<float>(*found))
LV_FIND(String, B_STRING_TYPE, const char*, std::get<std::string>(*found).c_str())
LV_FIND(Pointer, B_POINTER_TYPE, void*, const_cast<void*>(std::get<const void*>(*found)))
LV_FIND(Ref, B_REF_TYPE, entry_ref, std::get<entry_ref>(*found))

#undef LV_FIND

status_t BMessage::GetInfo(const char* name, type_code* type, int32* count) const
{
    if (name == nullptr)
        return B_BAD_VALUE;
    auto it = fFields.find(name);
    // The type is not written for a missing name, so check the status before reading it.
    if (it == fFields.end()) {
        if (count != nullptr)
            *count = 0;
        return B_NAME_NOT_FOUND;
    }
    if (type != nullptr)
        *type = it->second.type;
    if (count != nullptr)
        *count = int32(it->second.values.size());
    return B_OK;
}

int32 BMessage::CountNames(type_code type) const
{
    // Counts names, not values: a name holding three int32 values adds 1.
    int32 count = 0;
    for (const auto& [name, field] : fFields)
        if (type == B_ANY_TYPE || field.type == type)
            count++;
    return count;
}

bool BMessage::HasName(const char* name) const { return name != nullptr && fFields.count(name) != 0; }

status_t BMessage::RemoveName(const char* name)
{
    // Drops all values of the name at once. A null name counts as not found here, where AddValue
    // and GetInfo return B_BAD_VALUE.
    return name != nullptr && fFields.erase(name) != 0 ? B_OK : B_NAME_NOT_FOUND;
}

status_t BMessage::MakeEmpty()
{
    // Removes the fields only; the code in what stays.
    fFields.clear();
    return B_OK;
}

bool BMessage::IsEmpty() const { return fFields.empty(); }
