// Messages: typed fields addressed by name and index.
#include <app/Message.h>

#include <gtest/gtest.h>

#include <cstring>

// Stores one value of each tested type in a message, reads them back by name and index, and checks
// what failed lookups and adds report. Adding twice under one name makes a list: index 1 gives the
// second ref, and a lookup without an index gives the first. The copy must still hold its fields
// after the original is emptied.
TEST(Message, FieldsKeepTheirTypeAndOrder)
{
    BMessage message(MakeCode('t', 'e', 's', 't'));
    entry_ref first("/tmp/a.mp4"), second("/tmp/b.mkv");
    int marker = 0;
    ASSERT_EQ(message.AddInt8("KeyPressed", 's'), B_OK);
    ASSERT_EQ(message.AddInt32("count", -7), B_OK);
    ASSERT_EQ(message.AddInt64("when", 1234567890123LL), B_OK);
    ASSERT_EQ(message.AddFloat("rate", 29.97f), B_OK);
    ASSERT_EQ(message.AddBool("on", true), B_OK);
    ASSERT_EQ(message.AddString("label", "Play"), B_OK);
    ASSERT_EQ(message.AddPointer("source", &marker), B_OK);
    ASSERT_EQ(message.AddRef("refs", &first), B_OK);
    ASSERT_EQ(message.AddRef("refs", &second), B_OK);

    // The starting values differ from the stored ones, so a lookup that reports success without
    // writing anything is caught.
    int8 key = 0;
    int32 count = 0;
    int64 when = 0;
    float rate = 0;
    bool on = false;
    const char* label = nullptr;
    void* source = nullptr;
    entry_ref ref;
    EXPECT_EQ(message.FindInt8("KeyPressed", &key), B_OK);
    EXPECT_EQ(key, 's');
    EXPECT_EQ(message.FindInt32("count", &count), B_OK);
    EXPECT_EQ(count, -7);
    EXPECT_EQ(message.FindInt64("when", &when), B_OK);
    EXPECT_EQ(when, 1234567890123LL);
    EXPECT_EQ(message.FindFloat("rate", &rate), B_OK);
    // Exact comparison is right here, as the float must come back unchanged.
    EXPECT_EQ(rate, 29.97f);
    EXPECT_EQ(message.FindBool("on", &on), B_OK);
    EXPECT_TRUE(on);
    EXPECT_EQ(message.FindString("label", &label), B_OK);
    EXPECT_STREQ(label, "Play");
    EXPECT_EQ(message.FindPointer("source", &source), B_OK);
    EXPECT_EQ(source, &marker);
    EXPECT_EQ(message.FindRef("refs", 1, &ref), B_OK);
    EXPECT_STREQ(ref.Path(), "/tmp/b.mkv");
    EXPECT_EQ(message.FindRef("refs", &ref), B_OK);
    EXPECT_STREQ(ref.Path(), "/tmp/a.mp4");

    // A copy is independent of the original.
    BMessage copy(message);
    message.MakeEmpty();
    EXPECT_EQ(copy.what, uint32(MakeCode('t', 'e', 's', 't')));
    EXPECT_EQ(copy.FindRef("refs", 1, &ref), B_OK);
    EXPECT_TRUE(message.IsEmpty());
}

TEST(Message, LookupFailuresSayWhyAndLeaveTheOutputAlone)
{
    BMessage message(MakeCode('t', 'e', 's', 't'));
    message.AddInt32("count", 1);
    message.AddInt32("count", 2);
    // 99 and 5 are markers: they must survive the failed lookups below.
    int32 value = 99;
    int8 small = 5;
    entry_ref ref;
    EXPECT_EQ(message.FindInt32("missing", &value), B_NAME_NOT_FOUND);
    EXPECT_EQ(message.FindInt8("count", &small), B_BAD_TYPE);
    // With two values the valid indexes are 0 and 1, so 2 is just past the end and -1 just before
    // the start.
    EXPECT_EQ(message.FindInt32("count", 2, &value), B_BAD_INDEX);
    EXPECT_EQ(message.FindInt32("count", -1, &value), B_BAD_INDEX);
    EXPECT_EQ(message.FindRef("refs", 0, &ref), B_NAME_NOT_FOUND);
    EXPECT_EQ(value, 99);
    EXPECT_EQ(small, 5);
    // The name already holds int32 values, so an int8 is refused, and the count below stays at 2.
    EXPECT_EQ(message.AddInt8("count", 3), B_BAD_TYPE);
    type_code type;
    int32 count;
    EXPECT_EQ(message.GetInfo("count", &type, &count), B_OK);
    EXPECT_EQ(type, B_INT32_TYPE);
    EXPECT_EQ(count, 2);
}
