// Text type of labels, alert texts and timecode.
#pragma once

#include <support/SupportDefs.h>

#include <string>

class BString {
public:
    BString();
    BString(const char* text);
    BString(const BString& other);
    BString(const char* text, int32 maxLength);
    ~BString();

    BString& operator=(const BString& other);
    BString& operator=(const char* text);
    BString& SetTo(const char* text);

    const char* String() const;
    int32 Length() const;

    BString& Append(const char* text);
    BString& Append(const BString& text);
    BString& Append(const char* text, int32 length);
    BString& Prepend(const char* text);
    BString& Prepend(char c, int32 count);
    BString& operator+=(const char* text);
    BString& operator+=(const BString& text);
    BString& operator+=(char c);
    // Number appends write plain decimal, with a minus sign for negative values.
    BString& operator<<(const char* text);
    BString& operator<<(const BString& text);
    BString& operator<<(char c);
    BString& operator<<(int32 value);
    BString& operator<<(uint32 value);
    BString& operator<<(int64 value);
    BString& operator<<(uint64 value);
    // Floats are written with as few decimals as show the value, at most six: 25, 29.97, 44100.
    BString& operator<<(float value);
    BString& operator<<(double value);

    int Compare(const BString& other) const;
    int Compare(const char* other) const;
    bool operator==(const BString& other) const;
    bool operator!=(const BString& other) const;
    bool operator<(const BString& other) const;
    bool operator==(const char* other) const;
    bool operator!=(const char* other) const;

private:
    std::string fText;
};

BString operator+(const BString& a, const char* b);
BString operator+(const BString& a, const BString& b);
