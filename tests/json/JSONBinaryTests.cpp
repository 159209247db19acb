// Binary JSON: exact bytes, round trips that text cannot make (dates, NaN, shared and
// self-holding containers, native payloads), the reference texts, and forged or cut documents
// that must fail with 'plim' 200 without reading or reserving past their end.

#include <cmath>
#include <cstring>

#include "../support/Sanitizers.h"
#include "IJSONObject.h"
#include "JSONTextTestSupport.h"
#include "VJSONBinaryWriter.h"
#include "VJSONImporter.h"
#include "VJSONWriter.h"
#include "VTime.h"

using namespace plim;
using namespace plim::jsontest;

namespace {

using Bytes = std::vector<uint8>;

// Without outError the write is expected to succeed. A caller that expects a failure has to pass
// outError, or the check in here would fail the test.
Bytes WriteBinary(const VJSONValue& inValue, VError* outError = nullptr)
{
	VMemoryBuffer<> buffer;
	const VError error = VJSONBinaryWriter().StreamValue(inValue, buffer);
	if (outError != nullptr)
		*outError = error;
	else
		EXPECT_EQ(VE_OK, error);
	const uint8* data = static_cast<const uint8*>(buffer.GetDataPtr());
	// Copied out, since the buffer ends with this function.
	return Bytes(data, data + buffer.GetDataSize());
}

VError ReadBinary(const Bytes& inBytes, VJSONValue& outValue)
{
	VJSONBinaryImporter reader(inBytes.data(), inBytes.size());
	return reader.GetValue(outValue);
}

VJSONObject* NewRawObject() { return new VJSONObject(); }

// A native object with a payload of its own: the bytes of a 32-bit number.
constexpr uint32 kCounterSignature = 0x434E5452;  // 'CNTR'

// The payload is written as an 8-byte length followed by that many bytes. The length lets a reader
// step over a payload whose signature it does not know.
class Counter : public IJSONObject
{
public:
	explicit Counter(int32 inValue) : fValue(inValue) {}
	uint32 IJSON_GetBinarySignature() const override { return kCounterSignature; }
	EJSONStatus IJSON_WriteToBuffer(VMemoryBuffer<>& ioBuffer, VError*) override
	{
		const int64 size = 4;
		ioBuffer.PutData(&size, 8);
		ioBuffer.PutData(&fValue, 4);
		return kJSONStatusHandled;
	}
	int32 fValue;
};

// Gets the payload without its length prefix. Another size than 4 sets the error and gives null,
// which must make the whole read fail. The bytes are copied with memcpy because their address need
// not be aligned for an int32.
IJSONObject* CreateCounter(VJSONObject*, uint32, const void* inData, uint64 inLength, VError* outError)
{
	if (inLength != 4)
	{
		*outError = VE_INVALID_PARAMETER;
		return nullptr;
	}
	int32 value = 0;
	std::memcpy(&value, inData, 4);
	return new Counter(value);
}

}  // namespace

TEST(JSONBinary, ExactBytes)
{
	VJSONObject* object = NewRawObject();
	object->SetProperty(VString("a"), VJSONValue::sTrue);
	const VJSONValue one(object);
	// `one` keeps its own reference, so the local one can be given back at once.
	object->Release();
	struct Case
	{
		const char* name;
		VJSONValue value;
		Bytes bytes;
	};
	VJSONValue date;
	date.SetDate(1970, 1, 2);
	// The date's milliseconds are those of the time class at UTC midnight, little-endian.
	VTime midnight;
	midnight.FromUTCTime(1970, 1, 2, 0, 0, 0, 0);
	Bytes dateBytes = {0x08};
	const int64 milliseconds = midnight.GetMilliseconds();
	// Puts the lowest byte first by shifting, so the expected bytes do not depend on the machine's
	// byte order.
	for (int i = 0; i < 8; ++i)
		dateBytes.push_back(uint8(uint64(milliseconds) >> (8 * i)));
	// In the last case the tag is followed by the name length 1 in two bytes, the name in UTF-16,
	// the value true, and the length -1 that ends the object. An empty object therefore consists
	// of its tag and that end only.
	const Case cases[] = {
	    {"empty object", VJSONValue(kJSONTypeObject), {0x05, 0xFF, 0xFF}},
	    {"empty array", VJSONValue(kJSONTypeArray), {0x06, 0, 0, 0, 0}},
	    {"null", VJSONValue::sNull, {0x00}},
	    {"undefined", VJSONValue::sUndefined, {0x07}},
	    {"string", VJSONValue(VString("ab")), {0x03, 2, 0, 0, 0, 'a', 0, 'b', 0}},
	    {"number", VJSONValue(1.0), {0x04, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
	    {"date", date, dateBytes},
	    {"object", one, {0x05, 1, 0, 'a', 0, 0x02, 0xFF, 0xFF}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		EXPECT_EQ(c.bytes, WriteBinary(c.value));
		VJSONValue back;
		// Reads the expected bytes and not the written ones, so an error made alike by writer and
		// reader cannot hide.
		ASSERT_EQ(VE_OK, ReadBinary(c.bytes, back));
		EXPECT_EQ(c.value.GetType(), back.GetType());
		EXPECT_EQ(Compact(c.value), Compact(back));
	}
}

TEST(JSONBinary, KeepsWhatTextCannot)
{
	VJSONObject* root = NewRawObject();
	VJSONObject* child = NewRawObject();
	child->SetProperty(VString("k"), VJSONValue(1.0));
	// The same child is stored twice and the root is stored in itself. Text would have to copy the
	// child and could not write the root at all.
	root->SetProperty(VString("first"), VJSONValue(child));
	root->SetProperty(VString("second"), VJSONValue(child));
	root->SetProperty(VString("self"), VJSONValue(root));
	root->SetProperty(VString("nan"), VJSONValue(std::nan("")));
	VJSONValue date;
	date.SetDate(2024, 2, 29);
	root->SetProperty(VString("when"), date);
	child->Release();
	const VJSONValue source(root);
	root->Release();

	const Bytes bytes = WriteBinary(source);
	VJSONValue back;
	ASSERT_EQ(VE_OK, ReadBinary(bytes, back));
	VJSONObject* read = back.GetObject();
	ASSERT_NE(nullptr, read);
	// One shared child: a change through one property shows through the other.
	VJSONObject* first = read->GetProperty(VString("first")).GetObject();
	ASSERT_NE(nullptr, first);
	EXPECT_EQ(first, read->GetProperty(VString("second")).GetObject());
	// The change is made through "first" and read through "second", which fails if the reader
	// built two equal copies.
	first->SetProperty(VString("k"), VJSONValue(2.0));
	EXPECT_EQ(2.0, read->GetProperty(VString("second")).GetProperty(VString("k")).GetNumber());
	// The root holds itself through the reference "#".
	EXPECT_EQ(read, read->GetProperty(VString("self")).GetObject());
	EXPECT_TRUE(std::isnan(read->GetProperty(VString("nan")).GetNumber()));
	int16 year, month, day;
	ASSERT_TRUE(read->GetProperty(VString("when")).GetDate(year, month, day));
	EXPECT_EQ(2024, year);
	EXPECT_EQ(2, month);
	EXPECT_EQ(29, day);

	// Both roots, the one built here and the one read back, hold themselves and would never be
	// freed without these removals.
	source.GetObject()->RemoveProperty(VString("self"));
	read->RemoveProperty(VString("self"));
}

TEST(JSONBinary, ReferenceTextsEscapeTildeAndSlash)
{
	// "~" becomes "~0" and "/" becomes "~1", and the tilde has to be replaced first. In the other
	// order "a/b" would turn into "a~1b" and then into "a~01b", which names a different property.
	const VString names[] = {VString("a/b"), VString("~1"), VString("plain")};
	const char* expected[] = {"#/a~1b/0", "#/~01/0", "#/plain/0"};
	for (size_t i = 0; i < std::size(names); ++i)
	{
		const VJSONBinaryWriter::PathPart property = {nullptr, &names[i], 0};
		// Parts are linked from the innermost outwards, so the text has to be built from the far
		// end of the chain. A part without a name stands for an array index, here 0.
		const VJSONBinaryWriter::PathPart element = {&property, nullptr, 0};
		VString pointer;
		VJSONBinaryWriter::BuildPathPointerString(&element, pointer);
		EXPECT_EQ(expected[i], UTF8(pointer));
	}
	VString root;
	VJSONBinaryWriter::BuildPathPointerString(nullptr, root);
	EXPECT_EQ("#", UTF8(root));

	// A container met again under such names resolves back to the same container.
	VJSONObject* top = NewRawObject();
	VJSONArray* shared = new VJSONArray(false);
	shared->Push(VJSONValue(3.0));
	// One array under two names: the second has to be found again through a pointer in which the
	// first name is escaped.
	top->SetProperty(VString("a/b"), VJSONValue(shared));
	top->SetProperty(VString("~1"), VJSONValue(shared));
	shared->Release();
	const VJSONValue source(top);
	top->Release();
	VJSONValue back;
	ASSERT_EQ(VE_OK, ReadBinary(WriteBinary(source), back));
	ASSERT_TRUE(back.GetProperty(VString("a/b")).IsArray());
	EXPECT_EQ(back.GetProperty(VString("a/b")).GetArray(), back.GetProperty(VString("~1")).GetArray());
}

TEST(JSONBinary, ForgedAndCutDocuments)
{
	struct Case
	{
		const char* name;
		Bytes bytes;
		VError error;
		const char* result;  // compact text of what was read, when it succeeds
	};
	// Lengths are signed, and a negative or too large one must fail before memory is reserved for
	// it. The length of an unknown tag counts its own four bytes: 8 skips those and four more, so
	// the next byte is read as true; 4 skips nothing further; 2 would end inside the length and is
	// refused.
	const Case cases[] = {
	    {"no tag", {}, VE_OK, "null"},  // no bytes: undefined
	    {"string cut", {0x03, 2, 0, 0, 0, 'a', 0}, VE_STREAM_EOF, nullptr},
	    {"string length negative", {0x03, 0xFF, 0xFF, 0xFF, 0xFF}, VE_STREAM_EOF, nullptr},
	    {"string length huge", {0x03, 0xFF, 0xFF, 0xFF, 0x7F, 'a', 0}, VE_STREAM_EOF, nullptr},
	    {"number cut", {0x04, 0, 0, 0}, VE_STREAM_EOF, nullptr},
	    {"array count huge", {0x06, 0xFF, 0xFF, 0xFF, 0x7F, 0x00}, VE_STREAM_EOF, nullptr},
	    {"array count negative", {0x06, 0xFB, 0xFF, 0xFF, 0xFF}, VE_STREAM_EOF, nullptr},
	    {"array undefined", {0x06, 0xFE, 0xFF, 0xFF, 0xFF}, VE_OK, "null"},
	    {"array elements missing", {0x06, 3, 0, 0, 0, 0x02, 0x01}, VE_STREAM_EOF, nullptr},
	    {"unknown tag skipped", {0x06, 2, 0, 0, 0, 0x20, 8, 0, 0, 0, 0xAA, 0xBB, 0xCC, 0xDD, 0x02}, VE_OK, "[null,true]"},
	    {"unknown tag past the end", {0x06, 1, 0, 0, 0, 0x20, 0x40, 0, 0, 0, 0xAA}, VE_STREAM_EOF, nullptr},
	    {"unknown tag inside its own length", {0x06, 1, 0, 0, 0, 0x20, 2, 0, 0, 0, 0x02}, VE_STREAM_EOF, nullptr},
	    {"unknown tag in an object", {0x05, 1, 0, 'a', 0, 0x20, 4, 0, 0, 0, 0xFF, 0xFF}, VE_OK, "{}"},
	    {"object end missing", {0x05, 1, 0, 'a', 0, 0x02}, VE_STREAM_EOF, nullptr},
	    {"name cut", {0x05, 5, 0, 'a', 0}, VE_STREAM_EOF, nullptr},
	    {"other negative name length skipped", {0x05, 0xFB, 0xFF, 0xFF, 0xFF}, VE_OK, "{}"},
	    {"undefined marker", {0x05, 0xFE, 0xFF}, VE_OK, "null"},
	    {"native marker without room", {0x05, 0xFD, 0xFF, 0, 0}, VE_OK, "{}"},
	    {"native payload length negative",
	     {0x05, 0xFD, 0xFF, 1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
	     VE_STREAM_EOF,
	     nullptr},
	    {"native payload past the end", {0x05, 0xFD, 0xFF, 1, 2, 3, 4, 9, 0, 0, 0, 0, 0, 0, 0, 0xAA}, VE_STREAM_EOF, nullptr},
	    {"native payload of an unknown signature", {0x05, 1, 0, 'x', 0, 0x01, 0xFD, 0xFF, 1, 2, 3, 4, 1, 0, 0, 0, 0, 0, 0, 0, 0xAA}, VE_OK, "{\"x\":false}"},
	    {"reference at the root", {0xFF, 1, 0, 0, 0, '#', 0}, VE_OK, "null"},
	    {"reference cut", {0x06, 1, 0, 0, 0, 0xFF, 9, 0, 0, 0, '#', 0}, VE_STREAM_EOF, nullptr},
	    {"reference that does not resolve", {0x06, 1, 0, 0, 0, 0xFF, 2, 0, 0, 0, '#', 0, 'x', 0}, VE_OK, "[null]"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		// Created anew for each case, so that the errors of one do not appear in the next.
		StCaughtErrors errors;
		VJSONValue value;
		EXPECT_EQ(c.error, ReadBinary(c.bytes, value));
		// A failure must be reported exactly once, with the same code that the call returns.
		if (c.error == VE_OK)
			EXPECT_EQ(c.result, Compact(value));
		else
			EXPECT_EQ(std::vector<VError>{c.error}, errors.Codes());
	}

	// Every cut of a real document fails cleanly.
	VJSONObject* object = NewRawObject();
	object->SetProperty(VString("name"), VJSONValue(VString("value")));
	VJSONArray* array = new VJSONArray(false);
	array->Push(VJSONValue(1.0));
	array->Push(VJSONValue(kJSONTypeObject));
	object->SetProperty(VString("list"), VJSONValue(array));
	array->Release();
	const Bytes whole = WriteBinary(VJSONValue(object));
	object->Release();
	// Starts at 1 because an empty document is no error but reads as undefined, and stops before
	// the full length, which is valid.
	for (size_t length = 1; length < whole.size(); ++length)
	{
		StCaughtErrors errors;
		VJSONValue value;
		EXPECT_EQ(VE_STREAM_EOF, ReadBinary(Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(length)), value)) << length;
	}
}

TEST(JSONBinary, DeepDocumentsFailWith108)
{
	if (plim::test::kUnderThreadSanitizer)
		GTEST_SKIP() << plim::test::kDeepRecursionSkipped;
	StCaughtErrors errors;
	// 30000 arrays of one element each take 5 bytes per level, so a short document is enough to
	// ask for a very deep recursion.
	Bytes deep;
	for (int i = 0; i < 30000; ++i)
		deep.insert(deep.end(), {0x06, 1, 0, 0, 0});
	deep.push_back(0x00);
	VJSONValue value;
	EXPECT_EQ(kJSONErrStackExhausted, ReadBinary(deep, value));
	// Takes the nest apart from the outside, one level at a time, because releasing it at once
	// could recurse as deeply as reading it. The temporary holds the inner value before the
	// assignment lets go of the outer array.
	while (value.IsArray() && value.GetArray()->GetCount() == 1)
		value = VJSONValue(value.GetArray()->GetNth(0));

	// The writer refuses a tree deeper than the stack allows.
	VJSONValue tree(0.0);
	// Built from the inside out in a loop: the array takes the tree so far before the variable is
	// pointed at the array, so building needs no recursion.
	for (int i = 0; i < 20000; ++i)
	{
		VJSONArray* array = new VJSONArray(false);
		array->Push(tree);
		tree.SetArray(array);
		array->Release();
	}
	VError error = VE_OK;
	// The error is taken out through the parameter because WriteBinary would otherwise expect
	// success.
	WriteBinary(tree, &error);
	EXPECT_EQ(kJSONErrStackExhausted, error);
	while (tree.IsArray())
		tree = VJSONValue(tree.GetArray()->GetNth(0));
}

TEST(JSONBinary, LongNamesAreRefusedNotCut)
{
	StCaughtErrors errors;
	VJSONObject* object = NewRawObject();
	// Name lengths are stored in 16 signed bits, and negative values serve as markers such as the
	// end of an object. 32768 is the first length that does not fit; it would be read back as
	// -32768.
	VString name;
	for (int i = 0; i < 32768; ++i)
		name.AppendUniChar(u'n');
	object->SetProperty(name, VJSONValue(1.0));
	VError error = VE_OK;
	WriteBinary(VJSONValue(object), &error);
	EXPECT_EQ(kJSONBinaryErrNameTooLong, error);
	// The longest name that fits is written whole.
	object->RemoveProperty(name);
	// Shortened only after the property is removed, since the removal needs the long name.
	name.Truncate(32767);
	object->SetProperty(name, VJSONValue(1.0));
	VJSONValue back;
	ASSERT_EQ(VE_OK, ReadBinary(WriteBinary(VJSONValue(object)), back));
	EXPECT_TRUE(back.GetObject()->HasProperty(name));
	object->Release();
}

TEST(JSONBinary, NativePayloadsGoThroughTheFactory)
{
	VJSONObject* object = new VJSONObject(new Counter(42));
	object->GetDelegate()->Release();  // the object holds its own reference
	object->SetProperty(VString("label"), VJSONValue(VString("c")));
	const VJSONValue source(object);
	object->Release();
	const Bytes bytes = WriteBinary(source);

	// Without a creator: the stored properties stay, no delegate, no error.
	VJSONValue plain;
	// No creator is registered for the signature yet, so the payload is skipped by its length and
	// the reader goes on.
	ASSERT_EQ(VE_OK, ReadBinary(bytes, plain));
	EXPECT_EQ(nullptr, plain.GetObject()->GetDelegate());
	EXPECT_EQ("{\"label\":\"c\"}", Compact(plain));

	// The factory is a static object shared by the whole program, so the registration lasts until
	// it is taken back further down.
	VJSONObjectFactory::sFactory.RegisterSignature(kCounterSignature, &CreateCounter);
	EXPECT_TRUE(VJSONObjectFactory::sFactory.IsSignatureSupported(kCounterSignature));
	VJSONValue native;
	ASSERT_EQ(VE_OK, ReadBinary(bytes, native));
	Counter* counter = dynamic_cast<Counter*>(native.GetObject()->GetDelegate());
	ASSERT_NE(nullptr, counter);
	EXPECT_EQ(42, counter->fValue);

	// A creator's failure is the read's error.
	Bytes forged = bytes;
	// The payload ends the document with 8 bytes of count and 4 of value, so the lowest count byte
	// is 12 from the end. Dropping one value byte makes the forged count of 3 true; the read then
	// reaches the creator and fails there, not at the end of the data.
	forged[forged.size() - 12] = 3;  // the payload's count: 3 bytes
	forged.pop_back();
	VJSONValue failed;
	EXPECT_EQ(VE_INVALID_PARAMETER, ReadBinary(forged, failed));
	VJSONObjectFactory::sFactory.UnRegisterSignature(kCounterSignature);
	EXPECT_FALSE(VJSONObjectFactory::sFactory.IsSignatureSupported(kCounterSignature));

	// Text refuses the native object; the binary fallback wraps it and reads it back.
	StCaughtErrors errors;
	VString text;
	// The two flags choose opposite ways to treat an object that text cannot express: fail, or
	// store its binary form in a string.
	EXPECT_EQ(kJSONErrNativeObjectInText, source.Stringify(text, kJSONStringifyQuoteStrings | kJSONStringifyRefuseNativeObjects));
	ASSERT_EQ(VE_OK, source.Stringify(text, kJSONStringifyQuoteStrings | kJSONStringifyBinaryFallback));
	// Position 0 means that the text begins with the wrapper and not just contains it.
	EXPECT_EQ(0, UTF8(text).find("{\"__PRIVATE_BINARY_OBJECT\":\""));
	VJSONValue back;
	ASSERT_EQ(VE_OK, back.ParseFromString(text));
	// The creator is no longer registered at this point, so only the stored property comes back.
	EXPECT_EQ("{\"label\":\"c\"}", Compact(back));
}

TEST(JSONBinary, DatesThatAreNoTimeAreRefusedNotChanged)
{
	// The milliseconds of one day: 24 * 60 * 60 * 1000.
	constexpr int64 kDay = 86400000;
	// A stored date is its Julian day number times the milliseconds of a day, so the count starts
	// in 4713 BC and not in 1970.
	const int64 leapDay = int64(VTime::ComputeJulianDay(2024, 2, 29)) * kDay;
	struct Case
	{
		const char* name;
		int64 milliseconds;
		VError error;
		const char* result;  // compact text of what was read, when it succeeds
	};
	// A time of day is dropped, as the 5000 ms show, and -1 is a valid null. The last case is the
	// day after 31 December 32767, the first one whose year does not fit in 16 signed bits.
	const Case cases[] = {
	    {"a date at midnight", leapDay, VE_OK, "\"2024-02-29T00:00:00.000Z\""},
	    {"a date with a time of day keeps the date", leapDay + 5000, VE_OK, "\"2024-02-29T00:00:00.000Z\""},
	    {"the null time", -1, VE_OK, "null"},
	    {"a count inside the first day (4713 BC)", 513, kJSONErrMalformed, nullptr},
	    {"a day before year 0", 100 * kDay, kJSONErrMalformed, nullptr},
	    {"a negative count", -kDay, kJSONErrMalformed, nullptr},
	    {"a year past 32767", int64(VTime::ComputeJulianDay(32767, 12, 31) + 1) * kDay, kJSONErrMalformed, nullptr},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		// The date is wrapped in an array of one element, which is why the expected texts get
		// brackets added below.
		Bytes bytes = {0x06, 1, 0, 0, 0, 0x08};
		for (int i = 0; i < 8; ++i)
			bytes.push_back(uint8(uint64(c.milliseconds) >> (8 * i)));
		StCaughtErrors errors;
		VJSONValue value;
		EXPECT_EQ(c.error, ReadBinary(bytes, value));
		if (c.error != VE_OK)
		{
			EXPECT_EQ(std::vector<VError>{c.error}, errors.Codes());
			// A refused date leaves nothing to compare or to write back.
			continue;
		}
		ASSERT_TRUE(value.IsArray());
		EXPECT_EQ(std::string("[") + c.result + "]", Compact(value));
		// What was read is written back as it was read.
		VJSONValue again;
		ASSERT_EQ(VE_OK, ReadBinary(WriteBinary(value), again));
		EXPECT_EQ(Compact(value), Compact(again));
	}

	// A stored date that gives no time is refused by the writer instead of being written null.
	StCaughtErrors errors;
	VJSONValue date;
	// This date is Julian day 0, far before the first year that the reader accepts.
	date.SetDate(-4713, 11, 24);
	VError error = VE_OK;
	WriteBinary(date, &error);
	EXPECT_EQ(kJSONBinaryErrDateOutOfRange, error);
	EXPECT_EQ(std::vector<VError>{kJSONBinaryErrDateOutOfRange}, errors.Codes());
}
