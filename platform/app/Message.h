// A message: a code and named fields of typed values. Each name holds values of one type,
// addressed by index from 0.
#pragma once

#include <app/AppDefs.h>
#include <storage/Entry.h>

#include <map>
#include <string>
#include <variant>
#include <vector>

class BMessage {
public:
    uint32 what;

    BMessage();
    explicit BMessage(uint32 what);
    BMessage(const BMessage& other);
    BMessage& operator=(const BMessage& other);
    virtual ~BMessage();

    status_t AddBool(const char* name, bool value);
    status_t AddInt8(const char* name, int8 value);
    status_t AddInt32(const char* name, int32 value);
    status_t AddInt64(const char* name, int64 value);
    status_t AddFloat(const char* name, float value);
    status_t AddString(const char* name, const char* value);
    status_t AddPointer(const char* name, const void* value);
    status_t AddRef(const char* name, const entry_ref* ref);

    // Find* return B_NAME_NOT_FOUND for a missing name, B_BAD_TYPE for a name of another type,
    // B_BAD_INDEX past the last value; the output is untouched then.
    status_t FindBool(const char* name, bool* value) const;
    status_t FindBool(const char* name, int32 index, bool* value) const;
    status_t FindInt8(const char* name, int8* value) const;
    status_t FindInt8(const char* name, int32 index, int8* value) const;
    status_t FindInt32(const char* name, int32* value) const;
    status_t FindInt32(const char* name, int32 index, int32* value) const;
    status_t FindInt64(const char* name, int64* value) const;
    status_t FindInt64(const char* name, int32 index, int64* value) const;
    status_t FindFloat(const char* name, float* value) const;
    status_t FindFloat(const char* name, int32 index, float* value) const;
    status_t FindString(const char* name, const char** value) const;
    status_t FindString(const char* name, int32 index, const char** value) const;
    status_t FindPointer(const char* name, void** value) const;
    status_t FindPointer(const char* name, int32 index, void** value) const;
    status_t FindRef(const char* name, entry_ref* ref) const;
    status_t FindRef(const char* name, int32 index, entry_ref* ref) const;

    // Number of values under name (0 when absent), and the type of that name.
    status_t GetInfo(const char* name, type_code* type, int32* count) const;
    int32 CountNames(type_code type = B_ANY_TYPE) const;
    bool HasName(const char* name) const;
    status_t RemoveName(const char* name);
    status_t MakeEmpty();
    bool IsEmpty() const;

private:
    using Value = std::variant<bool, int8, int32, int64, float, std::string, const void*, entry_ref>;
    struct Field {
        type_code type;
        std::vector<Value> values;
    };

    status_t AddValue(const char* name, type_code type, Value value);
    const Value* FindValue(const char* name, type_code type, int32 index, status_t* status) const;

    std::map<std::string, Field> fFields;
};
