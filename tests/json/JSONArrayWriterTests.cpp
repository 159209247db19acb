// The text builders: the array writer (reopening keeps the separator), the single-object
// writer, and the flat-array reader with its typed conversions.

#include "JSONTextTestSupport.h"
#include "VJSONArrayWriter.h"
#include "VJSONImporter.h"
#include "VLong.h"

using namespace plim;
using namespace plim::jsontest;

TEST(JSONArrayWriter, BuildsOneArray)
{
	VJSONArrayWriter writer;
	writer.AddLong(1);
	writer.AddBool(true);
	writer.AddString("a", kJSONStringifyQuoteStrings);
	// Without the quoting flag the text gets no quotes around it, but the quote inside is still
	// escaped. The null pointer after it adds no element, not even a null.
	writer.AddString(VString("b\"c"), 0);
	writer.AddString(static_cast<const char*>(nullptr));
	writer.Add(VReal(0.5));
	VString text;
	writer.GetArray(text);
	EXPECT_EQ("[1,true,\"a\",b\\\"c,0.5]", UTF8(text));
	// Without keep the writer starts again.
	writer.GetArray(text);
	EXPECT_EQ("[]", UTF8(text));

	const int longs[] = {1, -2};
	const short words[] = {3};
	const double reals[] = {1.25};
	const char bools[] = {0, 7};
	// A count of 0 and a null pointer both add nothing, whatever the count beside the null says.
	writer.AddLongs(longs, 0);
	writer.AddLongs(nullptr, 5);
	writer.GetArray(text, true);
	EXPECT_EQ("[]", UTF8(text));
	writer.AddLongs(longs, 2);
	writer.AddWords(words, 1);
	writer.AddReals(reals, 1);
	// The bools arrive as chars, and a value other than 0 counts as true, so 7 is written as true.
	writer.AddBools(bools, 2);
	writer.AddStrings({VString("x"), VString("y")}, kJSONStringifyQuoteStrings);
	writer.GetArray(text);
	EXPECT_EQ("[1,-2,3,1.25,false,true,\"x\",\"y\"]", UTF8(text));
}

TEST(JSONArrayWriter, AddingAfterCloseKeepsTheSeparator)
{
	VJSONArrayWriter writer;
	writer.AddLong(1);
	writer.AddLong(2);
	VString text;
	writer.GetArray(text, true);
	EXPECT_EQ("[1,2]", UTF8(text));
	// The text was already closed by GetArray, so adding has to reopen it and put a comma after
	// the 2. Closing twice must not add a second bracket.
	writer.AddLong(3);
	writer.Close();
	writer.Close();
	writer.AddLong(4);
	writer.GetArray(text);
	EXPECT_EQ("[1,2,3,4]", UTF8(text));

	// An inner array becomes one element and its writer is reset.
	VJSONArrayWriter inner;
	inner.AddLong(5);
	writer.AddLong(0);
	// The first call moves "[5]" over and empties `inner`, so the second one adds "[]".
	writer.AddJSONArray(inner);
	writer.AddJSONArray(inner);
	writer.GetArray(text);
	EXPECT_EQ("[0,[5],[]]", UTF8(text));
	inner.GetArray(text);
	EXPECT_EQ("[]", UTF8(text));
}

TEST(JSONSingleObjectWriter, BuildsOneFlatObject)
{
	VJSONSingleObjectWriter writer;
	EXPECT_TRUE(writer.AddMember(VString("a"), VLong(1)));
	EXPECT_TRUE(writer.AddMember(VString("b\""), VString("x"), kJSONStringifyQuoteStrings));
	// An empty name is refused and adds nothing to the object.
	EXPECT_FALSE(writer.AddMember(VString(), VLong(2)));
	VString text;
	writer.GetObject(text);
	// The name is written as given.
	EXPECT_EQ("{\"a\":1,\"b\"\":\"x\"}", UTF8(text));
	// Unlike the array writer, this one keeps its content after GetObject, and members can still
	// be added.
	writer.GetObject(text);
	EXPECT_EQ("{\"a\":1,\"b\"\":\"x\"}", UTF8(text));
	EXPECT_TRUE(writer.AddMember(VString("c"), VBoolean(false)));
	writer.GetObject(text);
	EXPECT_EQ("{\"a\":1,\"b\"\":\"x\",\"c\":false}", UTF8(text));
	VJSONSingleObjectWriter empty;
	empty.GetObject(text);
	EXPECT_EQ("{}", UTF8(text));
}

TEST(JSONArrayReader, SplitsAndConverts)
{
	VJSONArrayReader reader(VString("[1, 2, 3]"));
	// Starts with a value other than VE_OK, so the check shows that the call sets it.
	VError status = 1;
	ASSERT_EQ(3, reader.GetCountOfElements(&status));
	EXPECT_EQ(VE_OK, status);
	int longs[3] = {};
	ASSERT_EQ(VE_OK, reader.ToArrayLong(longs));
	EXPECT_EQ(1, longs[0]);
	EXPECT_EQ(3, longs[2]);
	short words[3] = {};
	ASSERT_EQ(VE_OK, reader.ToArrayShort(words));
	EXPECT_EQ(2, words[1]);
	double reals[3] = {};
	ASSERT_EQ(VE_OK, reader.ToArrayReal(reals));
	EXPECT_EQ(3.0, reals[2]);

	// Text before the bracket is skipped, a nested array is passed over, object keys and
	// values become elements, quotes are not kept.
	EXPECT_EQ(4, reader.FromJSONString(VString("x: [[1,[2]], 5, \"TRUE\", {\"k\":\"v\"}]")));
	std::vector<VString> texts{VString("kept")};
	// With true the elements are appended after "kept", so element 2, the key k, is found at index
	// 3.
	ASSERT_EQ(VE_OK, reader.ToArrayString(texts, true));
	ASSERT_EQ(5u, texts.size());
	EXPECT_EQ("kept", UTF8(texts[0]));
	EXPECT_EQ("5", UTF8(texts[1]));
	EXPECT_EQ("k", UTF8(texts[3]));
	// Filled with 9 so that a written 0 or 1 can be told from an untouched entry. "5" is not a
	// true value here.
	char bools[4] = {9, 9, 9, 9};
	ASSERT_EQ(VE_OK, reader.ToArrayBool(bools));
	EXPECT_EQ(0, bools[0]);
	EXPECT_EQ(1, bools[1]);  // case does not count

	// Text without a complete outer array gives no elements, and the error stays with the reader
	// for later calls. The number conversion then leaves the caller's memory as it was, while the
	// string conversion empties the vector even though it fails.
	for (const char* bad : {"", "1, 2", "[1, 2", "[[1]", "[1, [2"})
	{
		SCOPED_TRACE(bad);
		EXPECT_EQ(0, reader.FromJSONString(VString(bad)));
		reader.GetCountOfElements(&status);
		EXPECT_EQ(kJSONErrMalformed, status);
		longs[0] = 42;
		EXPECT_EQ(kJSONErrMalformed, reader.ToArrayLong(longs));
		EXPECT_EQ(42, longs[0]);
		texts.assign(1, VString("kept"));
		EXPECT_EQ(kJSONErrMalformed, reader.ToArrayString(texts, false));
		EXPECT_TRUE(texts.empty());
	}
}
