// JSON files exchanged with python3's json module, a reader and writer that other people wrote:
// files python writes are read with VJSONImporter::ParseFile and saved with SaveToFile, and
// python reads the saved bytes back strictly (UTF-8, in which a lone surrogate has no form) to
// the value it wrote. The toolbox reads its own saved file back to the same text too.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "JSONTextTestSupport.h"
#include "VFile.h"
#include "VFilePath.h"
#include "VJSONArray.h"
#include "VJSONImporter.h"
#include "VJSONWriter.h"
#include "VValueBag.h"

using namespace plim;
using namespace plim::jsontest;

namespace {

VRefPtr<VFile> FileAt(const std::string& inPosix)
{
	VFilePath path;
	EXPECT_TRUE(path.FromFullPath(VString(inPosix.c_str()), FilePathStyle_Posix));
	return VRefPtr<VFile>(new VFile(path), true);
}

// Reads each python-written doc-N.json, saves it as saved-N.json with quoted strings, and checks
// that the saved file reads back in the toolbox to the same text.
void ReadAndSave(const StTempTree& inTree, int inCount)
{
	for (int i = 0; i < inCount; ++i)
	{
		SCOPED_TRACE("doc-" + std::to_string(i) + ".json");
		VJSONValue value;
		ASSERT_EQ(VE_OK, VJSONImporter::ParseFile(FileAt(inTree.Path("doc-" + std::to_string(i) + ".json")).Get(), value,
		                                          kJSONImportStrict));
		const VRefPtr<VFile> saved = FileAt(inTree.Path("saved-" + std::to_string(i) + ".json"));
		ASSERT_EQ(VE_OK, value.SaveToFile(saved.Get(), kJSONStringifyQuoteStrings));
		VJSONValue back;
		ASSERT_EQ(VE_OK, VJSONImporter::ParseFile(saved.Get(), back, kJSONImportStrict));
		VString first, second;
		ASSERT_EQ(VE_OK, value.Stringify(first, kJSONStringifyQuoteStrings));
		ASSERT_EQ(VE_OK, back.Stringify(second, kJSONStringifyQuoteStrings));
		EXPECT_TRUE(first == second);
	}
}

// The check python runs on the saved files: each reads strictly as UTF-8 (the byte-order mark
// skipped) to the value python reads from the file it wrote (in which escaped surrogate pairs
// have become one character).
const char kCheckSaved[] = R"(
for i in range(len(docs)):
    with open(f"doc-{i}.json", encoding="utf-8", errors="strict") as f:
        doc = json.load(f)
    with open(f"saved-{i}.json", encoding="utf-8-sig", errors="strict") as f:
        back = json.load(f)
    if back != doc:
        print(f"saved-{i}.json reads back as another value")
print("checked", len(docs))
)";

const char kWriteDocs[] = R"(
for i, doc in enumerate(docs):
    with open(f"doc-{i}.json", "w", encoding="utf-8") as f:
        json.dump(doc, f, ensure_ascii=ascii)
)";

}  // namespace

// Long strings as the first member (the writer's text still in its first buffer), after a long
// member, of units it escapes, and beyond ASCII.
TEST(JSONWithPython, LongStringsReadSavedAndReadBack)
{
	StTempTree tree;
	const std::string docs = R"(import json
ascii = False
docs = []
for n in (32760, 40000, 1 << 20):
    docs.append({"long": "a" * n})
    docs.append({"first": "b" * 600, "long": "a" * n})
docs.append({"long": '"' * 30000})
docs.append(["\u00e9" * 40000, "x"])
)";
	ASSERT_EQ("", tree.RunPython(docs + kWriteDocs));
	ReadAndSave(tree, 8);
	EXPECT_EQ("checked 8\n", tree.RunPython(docs + kCheckSaved));
}

// Python writes lone surrogates as escapes (it cannot encode them); saved, they stay escapes, the
// units after them stay, and a pair becomes its four UTF-8 bytes.
TEST(JSONWithPython, LoneSurrogatesSaveAsUTF8)
{
	StTempTree tree;
	const std::string docs = R"(import json
ascii = True
docs = [
    {"high": "a\ud800b", "low": "\udc00", "pair": "x\U0001F600y", "two highs": "\ud83d\ud83d\ude00",
     "\udbffname": ["z\udfff", "\ude00\ud83d"]},
]
)";
	ASSERT_EQ("", tree.RunPython(docs + kWriteDocs));
	ReadAndSave(tree, 1);
	EXPECT_EQ("checked 1\n", tree.RunPython(docs + kCheckSaved));
	const std::string bytes = tree.Read("saved-0.json");
	EXPECT_NE(std::string::npos, bytes.find("x\xF0\x9F\x98\x80y")) << bytes;
	EXPECT_NE(std::string::npos, bytes.find("\"a\\uD800b\"")) << bytes;
	EXPECT_NE(std::string::npos, bytes.find("\"\\uD83D\xF0\x9F\x98\x80\"")) << bytes;
}

// Numbers written by the writer and by a bag's JSON form read back in python, and here, as the
// very double that was written: no digit lost, the sign of zero kept, exponents a reader takes.
TEST(JSONWithPython, NumbersReadBackAsTheSameDouble)
{
	const double numbers[] = {0.1 + 0.2, 1.7976931348623157e308, 123456789.12345678, 5e-324, 1e21, -0.0, 0.0,
							  9007199254740994.0, 9007199254740993.0 * 16, 2.2250738585072014e-308, 1.0 / 3.0,
							  -2.0 / 3.0, 3.0, -7.0, 1e13, 99999999999999.0, 1e14, 123456789012345.0,
							  123456789012345.5, 1e22, 1e-7, 0.0001, 4.35, -1.5e-300, 1e300, 100.25};
	constexpr size_t kCount = sizeof(numbers) / sizeof(numbers[0]);
	StTempTree tree;

	VJSONArray* array = new VJSONArray(false);
	VRefPtr<VValueBag> bag(new VValueBag(), true);
	std::string hexes;
	for (size_t i = 0; i < kCount; ++i)
	{
		array->Push(VJSONValue(numbers[i]));
		bag->SetValue(StPackedDictionaryKey(("n" + std::to_string(i)).c_str()), VReal(numbers[i]));
		char hex[64];
		std::snprintf(hex, sizeof(hex), "%a", numbers[i]);
		hexes += std::string(i == 0 ? "" : ", ") + "\"" + hex + "\"";
	}
	const VJSONValue value(array);
	array->Release();
	VString writerText;
	ASSERT_EQ(VE_OK, VJSONWriter(0).StringifyValue(value, writerText));
	VString bagText;
	ASSERT_EQ(VE_OK, bag->GetJSONString(bagText, 0));
	tree.Write("writer.json", UTF8(writerText));
	tree.Write("bag.json", UTF8(bagText));

	const std::string script = "import json\nexpected = [float.fromhex(h) for h in [" + hexes + R"(]]
for name in ("writer.json", "bag.json"):
    with open(name, encoding="utf-8") as f:
        doc = json.load(f)
    got = doc if isinstance(doc, list) else [doc.get(f"n{i}") for i in range(len(expected))]
    if len(got) != len(expected):
        print(name, "holds", len(got), "numbers")
    for i, (g, e) in enumerate(zip(got, expected)):
        if not isinstance(g, (int, float)) or float(g).hex() != e.hex():
            print(name, i, repr(g), "reads back for", repr(e))
print("checked")
)";
	EXPECT_EQ("checked\n", tree.RunPython(script)) << UTF8(writerText) << "\n" << UTF8(bagText);

	// Our own readers give the same doubles, and a bag keeps taking an integer below 1e14 for an
	// integer and the other numbers for reals.
	VJSONValue parsed;
	ASSERT_EQ(VE_OK, VJSONImporter::ParseString(writerText, parsed, kJSONImportStrict));
	ASSERT_TRUE(parsed.IsArray());
	VRefPtr<VValueBag> readBag(new VValueBag(), true);
	ASSERT_EQ(VE_OK, readBag->FromJSONString(bagText));
	for (size_t i = 0; i < kCount; ++i)
	{
		SCOPED_TRACE(i);
		const double read = parsed.GetArray()->GetNth(i).GetNumber();
		EXPECT_EQ(0, std::memcmp(&read, &numbers[i], sizeof(double))) << read << " for " << numbers[i];
		const VValueSingle* attribute = readBag->GetAttribute(StPackedDictionaryKey(("n" + std::to_string(i)).c_str()));
		ASSERT_NE(nullptr, attribute);
		const double fromBag = attribute->GetReal();
		EXPECT_EQ(0, std::memcmp(&fromBag, &numbers[i], sizeof(double))) << fromBag << " for " << numbers[i];
		const bool negativeZero = numbers[i] == 0 && std::signbit(numbers[i]);
		const bool integer = !negativeZero && numbers[i] == std::trunc(numbers[i]) && std::fabs(numbers[i]) < 1e14;
		EXPECT_EQ(integer ? ValueKind_Long8 : ValueKind_Real, attribute->GetValueInfo()->GetKind());
	}
}
