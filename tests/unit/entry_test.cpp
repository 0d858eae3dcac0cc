#include <gtest/gtest.h>

#include "tape/entry.h"

TEST(Entry, NewEntryIsEmpty) {
  EntryPointer entry = new_entry();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->name[0], '\0');
  EXPECT_FALSE(entry->data);
}
