// The JSON pointer resolver inside one document: pointer steps and their escapes, the error
// records (never pushed), refused schemes, reference cycles, patch mode and the recursive walk.

#include <algorithm>

#include "JSONTextTestSupport.h"
#include "VJSONImporter.h"
#include "VJSONPointerResolver.h"
#include "VJSONWriter.h"

using namespace plim;
using namespace plim::jsontest;

namespace {

VJSONValue ParseText(const char* inText)
{
	VJSONValue value;
	EXPECT_EQ(VE_OK, VJSONImporter::ParseString(VString(inText), value, kJSONImportStrict));
	return value;
}

std::string CompactMarkingCircular(const VJSONValue& inValue)
{
	VString text;
	EXPECT_EQ(VE_OK, VJSONWriter(kJSONStringifyQuoteStrings | kJSONStringifyMarkCircular).StringifyValue(inValue, text));
	return UTF8(text);
}

// The codes and "pointerURI"s of the recorded errors.
std::vector<std::string> Recorded(const VJSONPointerResolver& inResolver)
{
	std::vector<std::string> out;
	const VJSONArray* errors = inResolver.GetErrors();
	for (size_t i = 0; errors != nullptr && i < errors->GetCount(); ++i)
	{
		const VJSONValue error = errors->GetNth(i);
		VString uri;
		error.GetProperty(VString("pointerURI")).GetString(uri);
		VString component;
		error.GetProperty(VString("component")).GetString(component);
		out.push_back(UTF8(component) + std::to_string(int(error.GetProperty(VString("code")).GetNumber())) + " " + UTF8(uri));
	}
	return out;
}

const char* const kDocument =
    "{\"a/b\": {\"c~d\": 1}, \"list\": [10, 20], \"n\": 5, \"obj\": {\"x\": 1, \"y\": 2}, \"\": {\"\": \"empty\"}}";

}  // namespace

TEST(JSONPointerResolver, PointersIntoTheDocument)
{
	struct Case
	{
		const char* ref;
		const char* result;   // compact text of the target; null when it fails
		const char* recorded;
	};
	const Case cases[] = {
	    {"#/a~1b/c~0d", "1", nullptr},
	    {"#/list/1", "20", nullptr},
	    {"#/list/0", "10", nullptr},
	    {"#//", "\"empty\"", nullptr},
	    {"#", nullptr, nullptr},  // the whole document (checked below)
	    {"#/list/2", nullptr, "plim906 #/list/2"},
	    {"#/list/01", nullptr, "plim907 #/list/01"},
	    {"#/list/", nullptr, "plim907 #/list/"},
	    {"#/list/x", nullptr, "plim907 #/list/x"},
	    {"#/list/-", nullptr, "plim909 #/list/-"},
	    {"#/missing", nullptr, "plim906 #/missing"},
	    {"#/n/x", nullptr, "plim910 #/n/x"},
	    {"#n", nullptr, "plim907 #n"},
	    {"#/a%7E1b", "{\"c~d\":1}", nullptr},  // %XX escapes are decoded before the steps
	    {"http://example.com/doc.json#/a", nullptr, "plim909 http://example.com/doc.json#/a"},
	    {"HTTPS://example.com/doc.json", nullptr, "plim909 HTTPS://example.com/doc.json"},
	    {"file://otherhost/etc/doc.json#/a", nullptr, "plim909 file://otherhost/etc/doc.json#/a"},
	    {"File:///tmp/doc.json#/a", nullptr, "plim909 File:///tmp/doc.json#/a"},
	};
	const VJSONValue document = ParseText(kDocument);
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.ref);
		StCaughtErrors pushed;
		VJSONPointerResolver* resolver = new VJSONPointerResolver(document);
		VJSONObject* reference = new VJSONObject();
		reference->SetProperty(VJSONPointerResolver::sRefPropertyName, VJSONValue(VString(c.ref)));
		VJSONValue out;
		EXPECT_TRUE(resolver->ResolveOnePointer(reference, false, out));
		reference->Release();
		if (std::string(c.ref) == "#")
			EXPECT_EQ(document.GetObject(), out.GetObject());
		else if (c.result != nullptr)
			EXPECT_EQ(c.result, CompactMarkingCircular(out));
		else
			EXPECT_TRUE(out.IsUndefined());
		if (c.recorded != nullptr)
			EXPECT_EQ(std::vector<std::string>{c.recorded}, Recorded(*resolver));
		else
			EXPECT_TRUE(Recorded(*resolver).empty());
		// Failures are recorded, never pushed.
		EXPECT_TRUE(pushed.Codes().empty());
		resolver->Release();
	}
}

TEST(JSONPointerResolver, OtherDocumentsNeedAFolder)
{
	const VJSONValue document = ParseText(kDocument);
	VJSONPointerResolver* resolver = new VJSONPointerResolver(document);
	VJSONObject* reference = new VJSONObject();
	reference->SetProperty(VJSONPointerResolver::sRefPropertyName, VJSONValue(VString(" other.json #/a")));
	VJSONValue out;
	EXPECT_TRUE(resolver->ResolveOnePointer(reference, false, out));
	EXPECT_TRUE(out.IsUndefined());
	ASSERT_EQ(std::vector<std::string>{"plim913  other.json #/a"}, Recorded(*resolver));
	// The document part, trimmed, is the referred path.
	VString path;
	resolver->GetErrors()->GetNth(0).GetProperty(VString("referredPath")).GetString(path);
	EXPECT_EQ("other.json", UTF8(path));

	// An object without a string "$ref" is not a reference.
	VJSONObject* plain = new VJSONObject();
	plain->SetProperty(VJSONPointerResolver::sRefPropertyName, VJSONValue(1.0));
	EXPECT_FALSE(resolver->ResolveOnePointer(plain, false, out));
	plain->Release();
	reference->Release();
	resolver->Release();
}

TEST(JSONPointerResolver, ResolvesRecursivelyInPlace)
{
	VJSONValue document = ParseText(
	    "{\"base\": {\"x\": 1, \"y\": 2},"
	    " \"copy\": {\"$ref\": \"#/base\"},"
	    " \"patched\": {\"$ref\": \"#/base\", \"x\": \"mine\"},"
	    " \"chain\": {\"$ref\": \"#/copy/y\"},"
	    " \"broken\": {\"$ref\": \"#/nothing\"},"
	    " \"list\": [{\"$ref\": \"#/base/x\"}, {\"$ref\": \"#/nothing\"}, 3]}");
	VJSONPointerResolver* resolver = new VJSONPointerResolver(document);
	resolver->ResolveRecursively(document, true);
	EXPECT_EQ("{\"x\":1,\"y\":2}", CompactMarkingCircular(document.GetProperty(VString("copy"))));
	// Patch mode: the reference's own properties go over the target's.
	EXPECT_EQ("{\"x\":\"mine\",\"y\":2}", CompactMarkingCircular(document.GetProperty(VString("patched"))));
	// A pointer that passes through another reference follows it.
	EXPECT_EQ("2", CompactMarkingCircular(document.GetProperty(VString("chain"))));
	// A failed reference keeps its object in a property and becomes undefined in an array.
	EXPECT_EQ("{\"$ref\":\"#/nothing\"}", CompactMarkingCircular(document.GetProperty(VString("broken"))));
	VJSONArray* list = document.GetProperty(VString("list")).GetArray();
	ASSERT_NE(nullptr, list);
	EXPECT_EQ(1.0, list->GetNth(0).GetNumber());
	EXPECT_TRUE(list->GetNth(1).IsUndefined());
	EXPECT_EQ(3.0, list->GetNth(2).GetNumber());
	EXPECT_EQ((std::vector<std::string>{"plim906 #/nothing", "plim906 #/nothing"}), Recorded(*resolver));
	resolver->Release();
}

TEST(JSONPointerResolver, ReferenceCyclesStop)
{
	// A pointer that passes through the reference being resolved.
	VJSONValue document = ParseText("{\"loop\": {\"$ref\": \"#/loop/x\"}, \"a\": {\"$ref\": \"#/b\"}, \"b\": {\"$ref\": \"#/a\"}}");
	VJSONPointerResolver* resolver = new VJSONPointerResolver(document);
	VJSONValue out;
	EXPECT_TRUE(resolver->ResolveOnePointer(document.GetProperty(VString("loop")).GetObject(), true, out));
	EXPECT_TRUE(out.IsUndefined());
	EXPECT_EQ(std::vector<std::string>{"plim908 #/loop/x"}, Recorded(*resolver));
	resolver->Release();

	// Two references to each other end without looping.
	resolver = new VJSONPointerResolver(document);
	resolver->ResolveRecursively(document, false);
	EXPECT_FALSE(Recorded(*resolver).empty());
	resolver->Release();
	// Cut what the resolution may have linked back into the document.
	for (const char* name : {"loop", "a", "b"})
		document.GetObject()->RemoveProperty(VString(name));
}

TEST(JSONPointerResolver, ReferencesThatMakeAnArrayHoldItselfStop)
{
	// The whole document, and an array's own place: the array ends up holding itself, and the
	// walk does not go round it.
	VJSONValue document = ParseText("[{\"$ref\": \"#\"}, 1]");
	VJSONPointerResolver* resolver = new VJSONPointerResolver(document);
	resolver->ResolveRecursively(document, false);
	EXPECT_TRUE(Recorded(*resolver).empty());
	resolver->Release();
	VJSONArray* array = document.GetArray();
	ASSERT_NE(nullptr, array);
	EXPECT_EQ(array, array->GetNth(0).GetArray());
	array->SetAt(0, VJSONValue::sNull);

	document = ParseText("{\"a\": [{\"$ref\": \"#/a\"}]}");
	resolver = new VJSONPointerResolver(document);
	resolver->ResolveRecursively(document, true);
	EXPECT_TRUE(Recorded(*resolver).empty());
	resolver->Release();
	array = document.GetProperty(VString("a")).GetArray();
	ASSERT_NE(nullptr, array);
	EXPECT_EQ(array, array->GetNth(0).GetArray());
	array->SetAt(0, VJSONValue::sNull);
}

TEST(JSONPointerResolver, ReferencesThatDoubleAtEachStepAreRefused)
{
	// Each list refers twice to the one before: 40 steps would write 2^40 values. Listed in
	// both orders, so that lists are reached before and after what they refer to is resolved.
	for (const bool forward : {true, false})
	{
		SCOPED_TRACE(forward);
		std::vector<std::string> members;
		members.push_back("\"l0\":[\"leaf\",1]");
		for (int i = 1; i <= 40; ++i)
		{
			const std::string ref = "{\"$ref\":\"#/l" + std::to_string(i - 1) + "\"}";
			members.push_back("\"l" + std::to_string(i) + "\":[" + ref + "," + ref + "]");
		}
		if (!forward)
			std::reverse(members.begin(), members.end());
		std::string text = "{";
		for (size_t i = 0; i < members.size(); ++i)
			text += (i == 0 ? "" : ",") + members[i];
		text += "}";
		VJSONValue document = ParseText(text.c_str());
		const std::string before = CompactMarkingCircular(document);
		VJSONPointerResolver* resolver = new VJSONPointerResolver(document);
		resolver->ResolveRecursively(document, false);
		const std::vector<std::string> recorded = Recorded(*resolver);
		ASSERT_EQ(1u, recorded.size());
		EXPECT_EQ(0u, recorded[0].find("plim908 #/l"));
		resolver->Release();
		// Refused whole: the document keeps its references.
		EXPECT_EQ(before, CompactMarkingCircular(document));
	}

	// A few levels of the same stay well inside the bound.
	VJSONValue document = ParseText(
	    "{\"l0\":[1,2], \"l1\":[{\"$ref\":\"#/l0\"},{\"$ref\":\"#/l0\"}], \"l2\":[{\"$ref\":\"#/l1\"},{\"$ref\":\"#/l1\"}]}");
	VJSONPointerResolver* resolver = new VJSONPointerResolver(document);
	resolver->ResolveRecursively(document, false);
	EXPECT_TRUE(Recorded(*resolver).empty());
	resolver->Release();
	EXPECT_EQ("{\"l0\":[1,2],\"l1\":[[1,2],[1,2]],\"l2\":[[[1,2],[1,2]],[[1,2],[1,2]]]}", CompactMarkingCircular(document));
}
