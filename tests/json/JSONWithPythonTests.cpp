// JSON files exchanged with python3's json module, a reader and writer that other people wrote:
// files python writes are read with VJSONImporter::ParseFile and saved with SaveToFile, and
// python reads the saved bytes back strictly (UTF-8, in which a lone surrogate has no form) to
// the value it wrote. The toolbox reads its own saved file back to the same text too.

#include <string>

#include "JSONTextTestSupport.h"
#include "VFile.h"
#include "VFilePath.h"
#include "VJSONImporter.h"
#include "VJSONWriter.h"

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
