// Values read from text share their document's storage; copies and changes
// must still behave as independent values.

#include <gtest/gtest.h>

#include "values/JSONValue.h"

namespace quendaline {
namespace {

// The string values are all longer than fourteen bytes while the keys and numbers are short, so
// the copies below have more than small scalars to carry between values.
const char* document =
    "{\"records\":[{\"name\":\"a name longer than fourteen bytes\",\"n\":1},"
    "{\"name\":\"second record with a long name\",\"n\":2}],\"title\":\"the document title, long\"}";

TEST(JSONSharing, PartsOutliveTheDocumentTheyCameFrom) {
  JSONValue records;
  JSONValue title;
  {
    JSONValue root = JSONValue::decode(document);
    // One part is copied out through the mutable accessors and the other through the const ones,
    // so both ways of reaching a member are covered. root is destroyed at the closing brace,
    // before anything is checked.
    records = *root.object()->find("records");
    title = *std::as_const(root).object()->find("title");
  }
  // This is an ASSERT because the lines after it dereference the pointer.
  ASSERT_NE(records.array(), nullptr);
  EXPECT_EQ(records.array()->size(), 2u);
  EXPECT_EQ(std::as_const(records).array()->at(1).object()->find("name")->string(),
            "second record with a long name");
  EXPECT_EQ(title.string(), "the document title, long");
}

TEST(JSONSharing, ChangingACopyLeavesTheOriginalAlone) {
  const JSONValue original = JSONValue::decode(document);
  JSONValue copy = original;
  copy.object()->set("title", JSONValue("changed"));
  // The changes go down level by level: the list grows from two elements to three, then the first
  // record inside it loses a member. The original must keep its own list and its own record, not
  // just its own top-level members.
  copy.object()->find("records")->array()->push_back(JSONValue(3));
  copy.object()->find("records")->array()->front().object()->erase("n");

  EXPECT_EQ(original.object()->find("title")->string(), "the document title, long");
  EXPECT_EQ(original.object()->find("records")->array()->size(), 2u);
  EXPECT_TRUE(original.object()->find("records")->array()->front().object()->contains("n"));
  EXPECT_EQ(copy.object()->find("title")->string(), "changed");
  EXPECT_EQ(copy.object()->find("records")->array()->size(), 3u);
  // Comparing with a fresh decode catches a change to the original in any member the checks above
  // don't name.
  EXPECT_EQ(original, JSONValue::decode(document));
  EXPECT_NE(copy, original);
}

TEST(JSONSharing, ChangingTheDocumentItselfLeavesEarlierCopiesAlone) {
  JSONValue root = JSONValue::decode(document);
  const JSONValue before = root;
  // Moving out through the pointer empties the value but keeps the member: find still returns it,
  // and it is now null.
  JSONValue moved = std::move(*root.object()->find("records"));
  EXPECT_TRUE(root.object()->find("records")->isNull());
  EXPECT_EQ(moved.array()->size(), 2u);
  EXPECT_EQ(before.object()->find("records")->array()->size(), 2u);
  // With root replaced, moved can no longer lean on it and must still read the second record,
  // whose n is 2.
  root = JSONValue();
  EXPECT_EQ(moved.array()->back().object()->find("n")->integer(), 2);
}

TEST(JSONSharing, ValuesBuiltByTheProgramCopyDeeply) {
  // Nothing here comes from decode, so no document stands behind the copy.
  JSONValue built(JSONObject{{"list", JSONValue(JSONArray{JSONValue("x"), JSONValue(1)})}});
  JSONValue copy = built;
  copy.object()->find("list")->array()->push_back(JSONValue(2));
  EXPECT_EQ(built.object()->find("list")->array()->size(), 2u);
  EXPECT_EQ(copy.object()->find("list")->array()->size(), 3u);
}

TEST(JSONSharing, MixingDecodedAndBuiltValues) {
  JSONArray events;
  for (int page = 0; page < 3; ++page) {
    JSONValue body = JSONValue::decode(
        "{\"events\":[{\"id\":\"event number " + std::to_string(page) + " of many\"},2]}");
    // The reference points into body, which ends with each turn of the loop, so the elements must
    // be copied into events before then.
    const JSONArray& pageEvents = *std::as_const(body).object()->find("events")->array();
    events.insert(events.end(), pageEvents.begin(), pageEvents.end());
  }
  JSONValue summary(JSONObject{{"events", JSONValue(std::move(events))}, {"pages", JSONValue(3)}});
  // Each page adds its object and the number 2, so three pages give six elements in page order.
  EXPECT_EQ(summary.encoded(true),
            "{\"events\":[{\"id\":\"event number 0 of many\"},2,{\"id\":\"event number 1 of "
            "many\"},2,{\"id\":\"event number 2 of many\"},2],\"pages\":3}");
}

TEST(JSONArray, BehavesLikeAVector) {
  JSONArray array{JSONValue(1), JSONValue(2)};
  array.insert(array.begin(), JSONValue(0));
  array.emplace_back("three, as a long string value");
  EXPECT_EQ(array.size(), 4u);
  EXPECT_EQ(array[0], JSONValue(0));
  EXPECT_EQ(array.back().string(), "three, as a long string value");
  // The array is 0, 1, 2, text at this point. Erasing index 1 leaves 0, 2, text, so at(3) is one
  // past the last index, and pop_back then leaves the two elements that copy keeps.
  array.erase(array.begin() + 1);
  EXPECT_EQ(array, (JSONArray{JSONValue(0), JSONValue(2), JSONValue("three, as a long string value")}));
  EXPECT_THROW(array.at(3), std::out_of_range);
  array.pop_back();
  JSONArray copy = array;
  array.clear();
  EXPECT_TRUE(array.empty());
  EXPECT_EQ(copy.size(), 2u);
  std::vector<JSONValue> elements{JSONValue(true)};
  EXPECT_EQ(JSONValue(std::move(elements)), JSONValue(JSONArray{JSONValue(true)}));
}

TEST(JSONSharing, FailedReadsLeaveNothingBehind) {
  // Run under the address sanitizer, a leak or a double free here fails.
  for (const char* text : {"[\"a string that is long enough\", {\"k\": [1, 2, \"x\"]}, 1e400]",
                           "{\"a\": \"long enough to leave the inline form\", \"b\": [tru]}",
                           "[[[[\"deep and long string inside\"]]]] trailing"}) {
    // Each text fails only after strings or containers have been read: 1e400 is beyond the range
    // of a double, tru is no literal, and the last has text after a complete value.
    EXPECT_THROW(JSONValue::decode(text), JSONDecodingError) << text;
  }
}

}  // namespace
}  // namespace quendaline
