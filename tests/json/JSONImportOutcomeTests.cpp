// What the importer makes of texts that take its unusual paths: repeated names (also past the
// size at which an object indexes its names, and two names of one hash), errors inside members
// and elements, the strict and lenient forms, the undefined-on-error option, the binary wrapper
// in every place it can stand, and the shared import. Each case holds the value (as compact
// text) and the errors the text gives, so that a faster reader must give the same.

#include <string>

#include "JSONTextTestSupport.h"
#include "VJSONBinaryWriter.h"
#include "VJSONGraph.h"
#include "VJSONImporter.h"
#include "VMemoryBuffer.h"
#include "VStorageLocker.h"

using namespace plim;
using namespace plim::jsontest;

namespace {

// The Base64 text of a value's binary form.
std::string BinaryBase64(const VJSONValue& inValue)
{
	VMemoryBuffer<> bytes;
	EXPECT_EQ(VE_OK, VJSONBinaryWriter().StreamValue(inValue, bytes));
	VString base64;
	EXPECT_TRUE(base64.EncodeBase64(bytes.GetDataPtr(), bytes.GetDataSize()));
	return UTF8(base64);
}

// The text with every "$A" replaced by the Base64 form of [1,"b"] and every "$U" by that of
// undefined.
std::string WithPayloads(std::string inText)
{
	VJSONArray* array = new VJSONArray(false);
	array->Push(VJSONValue(1.0));
	array->Push(VJSONValue(VString("b")));
	const VJSONValue list(array);
	array->Release();
	const std::string listText = BinaryBase64(list);
	const std::string undefinedText = BinaryBase64(VJSONValue());
	for (size_t at = inText.find('$'); at != std::string::npos; at = inText.find('$', at))
	{
		const std::string& payload = (inText[at + 1] == 'A') ? listText : undefinedText;
		inText.replace(at, 2, payload);
		at += payload.size();
	}
	return inText;
}

std::string Describe(const VJSONValue& inValue) { return inValue.IsUndefined() ? "<undefined>" : Compact(inValue); }

// The codes pushed, then "line:position" of the malformed-text report when there is one.
std::string Errors(const StCaughtErrors& inErrors)
{
	std::string out;
	for (VError code : inErrors.Codes())
		out += std::to_string(ErrorNumber(code)) + " ";
	const std::string line = inErrors.Param(kJSONErrMalformed, "line");
	if (line != "<no error>")
		out += line + ":" + inErrors.Param(kJSONErrMalformed, "position");
	return out;
}

}  // namespace

TEST(JSONImportOutcome, EdgeTextsGiveTheirValuesAndErrors)
{
	constexpr JSONImportOptions kStrict = kJSONImportStrict;
	constexpr JSONImportOptions kUndefined = kJSONImportUndefinedOnError;
	struct Case
	{
		const char* text;
		JSONImportOptions options;
		VError result;
		const char* value;
		const char* errors;
	};
	const Case cases[] = {
	    // Repeated names: the last value, at the place of the first.
	    {"{\"a\":1,\"b\":2,\"a\":3}", 0, VE_OK, "{\"a\":3,\"b\":2}", ""},
	    {"{\"a\":{\"x\":[1]},\"a\":2,\"b\":[{}],\"b\":{\"y\":null}}", 0, VE_OK, "{\"a\":2,\"b\":{\"y\":null}}", ""},
	    {"{\"a\":1,\"a\":{\"a\":[\"a\",\"a\"]}}", 0, VE_OK, "{\"a\":{\"a\":[\"a\",\"a\"]}}", ""},
	    {"{\"k0\":0,\"k1\":1,\"k2\":2,\"k3\":3,\"k4\":4,\"k5\":5,\"k6\":6,\"k7\":7,\"k8\":8,\"k9\":9,\"k3\":33,"
	     "\"k10\":10,\"k0\":\"z\"}",
	     0, VE_OK,
	     "{\"k0\":\"z\",\"k1\":1,\"k2\":2,\"k3\":33,\"k4\":4,\"k5\":5,\"k6\":6,\"k7\":7,\"k8\":8,\"k9\":9,\"k10\":10}", ""},
	    // Two names of one hash are two properties; each may repeat.
	    {"{\"glbvs\":1,\"yacxa\":2,\"glbvs\":3}", 0, VE_OK, "{\"glbvs\":3,\"yacxa\":2}", ""},
	    {"{\"\":1,\"\":2}", 0, VE_OK, "{\"\":2}", ""},
	    {"[{\"id\":1,\"tags\":[\"a\"]},{\"id\":2,\"tags\":[\"a\",\"bc\"]},{\"tags\":[],\"id\":3}]", kStrict, VE_OK,
	     "[{\"id\":1,\"tags\":[\"a\"]},{\"id\":2,\"tags\":[\"a\",\"bc\"]},{\"tags\":[],\"id\":3}]", ""},
	    // An error inside a member or an element keeps the members and elements read before it, not
	    // the one it stands in; with the undefined option the whole is undefined.
	    {"{\"a\":{\"b\":[1,x]},\"c\":2}", kStrict, kJSONErrMalformed, "{}", "551 550 1:14"},
	    {"{\"a\":{\"b\":[1,x]},\"c\":2}", kStrict | kUndefined, kJSONErrMalformed, "<undefined>", "551 550 1:14"},
	    {"{\"a\":1,\"b\":2,\"a\":3,\"c\":x}", kStrict, kJSONErrMalformed, "{\"a\":3,\"b\":2}", "551 550 1:24"},
	    {"{\"a\":[1,2 3]}", 0, kJSONErrMalformed, "{}", "551 550 1:11"},
	    {"{\"a\":{\"b\":1,}}", 0, kJSONErrMalformed, "{}", "553 550 1:13"},
	    {"[[1,2],[3,]]", 0, kJSONErrMalformed, "[[1,2]]", "553 550 1:11"},
	    {"[{\"a\":1},{\"b\" 2}]", 0, kJSONErrMalformed, "[{\"a\":1}]", "551 550 1:15"},
	    {"[1,{\"a\":01}]", 0, kJSONErrMalformed, "[1]", "551 550 1:9"},
	    {"{\"a\":\"open", kStrict, kJSONErrMalformed, "{}", "552 550 1:6"},
	    {"[\"x\",\"open", kStrict | kUndefined, kJSONErrMalformed, "<undefined>", "552 550 1:6"},
	    {"{\"a\":[1,{\"b\":", 0, kJSONErrMalformed, "{}", "554 550 1:14"},
	    {"{\"a\":1,\"b\":}", kJSONImportSilentTokenErrors, kJSONErrMalformed, "{\"a\":1}", ""},
	    // Lenient forms: bare words, unquoted names, unterminated strings, text after the value.
	    {"{a:x,b:true,c:-0,d:\"s\"}", 0, VE_OK, "{\"a\":\"x\",\"b\":true,\"c\":-0.0,\"d\":\"s\"}", ""},
	    {"[word, 12 , null,\"open", 0, kJSONErrMalformed, "[\"word\",12,null,\"open\"]", "554 550 1:23"},
	    {"[word, 12 , null,\"open\"]", 0, VE_OK, "[\"word\",12,null,\"open\"]", ""},
	    {"{\"a\":\"open", 0, kJSONErrMalformed, "{\"a\":\"open\"}", "554 550 1:11"},
	    {"[1] trailing", 0, VE_OK, "[1]", ""},
	    {"{\"a\":[1,-2.5e+3,1E2,0.25]}", kStrict, VE_OK, "{\"a\":[1,-2500,100,0.25]}", ""},
	    {"{\"s\":\"t\\u00e9\\n\\\"q\\\"\\u0000\"}", kStrict, VE_OK, "{\"s\":\"t\u00e9\\n\\\"q\\\"\"}", ""},
	    // The binary wrapper becomes its value wherever it stands; a bad payload gives its error.
	    {"{\"__PRIVATE_BINARY_OBJECT\":\"$A\"}", kStrict, VE_OK, "[1,\"b\"]", ""},
	    {"{\"x\":{\"__PRIVATE_BINARY_OBJECT\":\"$A\"},\"y\":[{\"__PRIVATE_BINARY_OBJECT\":\"$A\"}]}", 0, VE_OK,
	     "{\"x\":[1,\"b\"],\"y\":[[1,\"b\"]]}", ""},
	    {"{\"a\":1,\"__PRIVATE_BINARY_OBJECT\":\"$A\"}", 0, VE_OK, "[1,\"b\"]", ""},
	    {"{\"__PRIVATE_BINARY_OBJECT\":1,\"__PRIVATE_BINARY_OBJECT\":\"$A\"}", 0, VE_OK, "[1,\"b\"]", ""},
	    {"{\"__PRIVATE_BINARY_OBJECT\":\"$A\",\"__PRIVATE_BINARY_OBJECT\":2}", 0, VE_OK,
	     "{\"__PRIVATE_BINARY_OBJECT\":2}", ""},
	    {"{\"__PRIVATE_BINARY_OBJECT\":[\"$A\"]}", 0, VE_OK, "{\"__PRIVATE_BINARY_OBJECT\":[\"$A\"]}", ""},
	    {"{\"__PRIVATE_BINARY_OBJECTS\":\"$A\"}", 0, VE_OK, "{\"__PRIVATE_BINARY_OBJECTS\":\"$A\"}", ""},
	    // A wrapper of undefined removes the member it is set to, and stands as undefined elsewhere.
	    {"{\"a\":1,\"b\":2,\"a\":{\"__PRIVATE_BINARY_OBJECT\":\"$U\"}}", 0, VE_OK, "{\"b\":2}", ""},
	    {"{\"__PRIVATE_BINARY_OBJECT\":\"$U\"}", 0, VE_OK, "<undefined>", ""},
	    {"[{\"__PRIVATE_BINARY_OBJECT\":\"BQEA\"}]", 0, VE_STREAM_EOF, "[]", "200 "},
	    {"{\"__PRIVATE_BINARY_OBJECT\":\"$A\",", kStrict, kJSONErrMalformed, "[1,\"b\"]", "554 550 1:"},
	};
	const int32 objects = VJSONObject::sCount.load();
	const int32 arrays = VJSONArray::sCount.load();
	for (const Case& c : cases)
	{
		const std::string text = WithPayloads(c.text);
		SCOPED_TRACE(text);
		StCaughtErrors errors;
		{
			VJSONValue value;
			EXPECT_EQ(c.result, VJSONImporter::ParseString(U(text), value, c.options));
			EXPECT_EQ(WithPayloads(c.value), Describe(value));
			std::string expected = c.errors;
			// The last case's position depends on the payload's length.
			if (!expected.empty() && expected.back() == ':')
				expected += std::to_string(text.size() + 1);
			EXPECT_EQ(expected, Errors(errors));
		}
		// Every container read is freed with the value.
		EXPECT_EQ(objects, VJSONObject::sCount.load());
		EXPECT_EQ(arrays, VJSONArray::sCount.load());
	}
}

// The counts of the graph a read tree gets are those that linking each container in turn gives:
// a container reached twice (the payload of a wrapper repeated) sets the needs-check flag.
TEST(JSONImportOutcome, ReadTreeHasTheGraphOfItsLinks)
{
	VJSONValue value;
	ASSERT_EQ(VE_OK, VJSONImporter::ParseString(VString("{\"a\":[1,{\"b\":[]}],\"c\":{},\"d\":\"s\",\"a\":[{}]}"), value, 0));
	EXPECT_EQ("{\"a\":[{}],\"c\":{},\"d\":\"s\"}", Compact(value));
	VJSONObject* root = value.GetObject();
	ASSERT_NE(nullptr, root);
	VJSONGraph* graph = root->GetGraph();
	ASSERT_NE(nullptr, graph);
	// The root, "a"'s array and its object, "c"'s object.
	EXPECT_EQ(4u, graph->GetMemberCount());
	EXPECT_EQ(3, graph->GetInternal());
	EXPECT_EQ(4, graph->GetTotal());
	EXPECT_FALSE(graph->NeedsCheck());
	EXPECT_EQ(0, root->GetInternalCount());
	// Linking a part of the tree to another keeps the counts in step, and freeing the root frees all.
	const int32 objects = VJSONObject::sCount.load();
	VJSONValue c = root->GetProperty(VString("c"));
	c.GetObject()->SetProperty(VString("back"), value);
	EXPECT_TRUE(graph->NeedsCheck());
	value.SetUndefined();
	c.SetUndefined();
	EXPECT_EQ(objects - 3, VJSONObject::sCount.load());
}

// The shared import puts every container of the text, wrapped payloads aside, into one group that
// is not adoptable, and its objects answer "__LockerID".
TEST(JSONImportOutcome, SharedImportPutsEveryContainerInOneGroup)
{
	VJSONValue value;
	ASSERT_EQ(VE_OK, VJSONImporter::ParseString(VString("{\"a\":[1,{\"b\":2},[]],\"c\":{\"d\":{}},\"a\":[{\"e\":[]}]}"), value,
	                                            kJSONImportSharedContainers));
	EXPECT_EQ("{\"a\":[{\"e\":[]}],\"c\":{\"d\":{}}}", Compact(value));
	VJSONObject* root = value.GetObject();
	ASSERT_NE(nullptr, root);
	VStorageLocker* locker = root->GetLocker();
	ASSERT_NE(nullptr, locker);
	EXPECT_FALSE(locker->IsAdoptable());
	EXPECT_EQ(double(locker->GetPublicID()), root->GetProperty(VString("__LockerID")).GetNumber());
	StStorageLocker hold(locker);
	VJSONArray* a = root->GetNthPropertyValue(0).GetArray();
	ASSERT_NE(nullptr, a);
	EXPECT_EQ(locker, a->GetLocker());
	const VJSONValue first = a->GetAt(0);
	VJSONObject* e = first.GetObject();
	ASSERT_NE(nullptr, e);
	EXPECT_EQ(locker, e->GetLocker());
	EXPECT_EQ(locker, e->GetNthPropertyValue(0).GetArray()->GetLocker());
	VJSONObject* c = root->GetNthPropertyValue(1).GetObject();
	ASSERT_NE(nullptr, c);
	EXPECT_EQ(locker, c->GetLocker());
	EXPECT_EQ(locker, c->GetNthPropertyValue(0).GetObject()->GetLocker());
}
