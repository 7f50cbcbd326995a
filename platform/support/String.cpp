/*
 * Keeps text in one std::string, fText, where a null C string counts as empty text or as nothing
 * to add. Assignments, appends and the stream-style operators change fText in place and return the
 * object, so calls can be chained. Numbers are first turned into decimal text, floats by
 * DecimalText, and then take the same Append path as other text.
 */
#include <support/String.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Shortest decimal text of at most six decimals that reads back as the same value: 25, 29.97,
// 44100. Floats are compared as floats, so 29.97f is not written as 29.969999.
template <typename Number>
std::string DecimalText(Number value)
{
    char text[64];
    for (int decimals = 0; decimals <= 6; decimals++) {
        std::snprintf(text, sizeof text, "%.*f", decimals, double(value));
        // If no pass matches, as with 1.0 / 3, the loop ends with the six-decimal text, 0.333333.
        // A NaN equals nothing, so it also runs through every pass.
        if (Number(std::strtod(text, nullptr)) == value)
            break;
    }
    return text;
}

}  // namespace

BString::BString() = default;
BString::BString(const char* text) : fText(text != nullptr ? text : "") {}
BString::BString(const BString& other) = default;
BString::BString(const char* text, int32 maxLength)
{
    // A zero or negative maxLength leaves the text empty. strnlen stops at the terminator or after
    // maxLength bytes, whichever comes first: "abc" with 2 gives "ab", with 10 it gives "abc".
    if (text != nullptr && maxLength > 0)
        fText.assign(text, strnlen(text, size_t(maxLength)));
}
BString::~BString() = default;

BString& BString::operator=(const BString& other) = default;
BString& BString::operator=(const char* text) { return SetTo(text); }
BString& BString::SetTo(const char* text)
{
    fText = text != nullptr ? text : "";
    return *this;
}

const char* BString::String() const { return fText.c_str(); }
int32 BString::Length() const { return int32(fText.size()); }

BString& BString::Append(const char* text)
{
    if (text != nullptr)
        fText += text;
    return *this;
}
BString& BString::Append(const BString& text) { return Append(text.String()); }
BString& BString::Append(const char* text, int32 length)
{
    if (text != nullptr && length > 0)
        fText.append(text, strnlen(text, size_t(length)));
    return *this;
}
BString& BString::Prepend(const char* text)
{
    if (text != nullptr)
        fText.insert(0, text);
    return *this;
}
BString& BString::Prepend(char c, int32 count)
{
    // The check has to come before the cast: -1 as size_t would ask for an enormous run of
    // characters.
    if (count > 0)
        fText.insert(size_t(0), size_t(count), c);
    return *this;
}
BString& BString::operator+=(const char* text) { return Append(text); }
BString& BString::operator+=(const BString& text) { return Append(text); }
BString& BString::operator+=(char c)
{
    fText += c;
    return *this;
}

BString& BString::operator<<(const char* text) { return Append(text); }
BString& BString::operator<<(const BString& text) { return Append(text); }
BString& BString::operator<<(char c) { return *this += c; }
BString& BString::operator<<(int32 value) { return Append(std::to_string(value).c_str()); }
BString& BString::operator<<(uint32 value) { return Append(std::to_string(value).c_str()); }
BString& BString::operator<<(int64 value) { return Append(std::to_string(value).c_str()); }
BString& BString::operator<<(uint64 value) { return Append(std::to_string(value).c_str()); }
BString& BString::operator<<(float value) { return Append(DecimalText(value).c_str()); }
BString& BString::operator<<(double value) { return Append(DecimalText(value).c_str()); }

int BString::Compare(const BString& other) const { return fText.compare(other.fText); }
// Null compares as the empty string, and the two C-string operators below inherit that by calling
// Compare.
int BString::Compare(const char* other) const { return fText.compare(other != nullptr ? other : ""); }
bool BString::operator==(const BString& other) const { return fText == other.fText; }
bool BString::operator!=(const BString& other) const { return fText != other.fText; }
bool BString::operator<(const BString& other) const { return fText < other.fText; }
bool BString::operator==(const char* other) const { return Compare(other) == 0; }
bool BString::operator!=(const char* other) const { return Compare(other) != 0; }

// The sum is built in a copy of a, so neither operand changes.
BString operator+(const BString& a, const char* b) { return BString(a).Append(b); }
BString operator+(const BString& a, const BString& b) { return BString(a).Append(b); }
