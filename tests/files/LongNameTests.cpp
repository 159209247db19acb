// Names near the longest a folder entry may have (255 bytes): whatever a plain create accepts,
// every replacing writer creates, replaces and copies over, and the temporary sibling it makes
// on the way is gone afterwards. Each case runs with a 250-byte and a 255-byte name, and with a
// name of three-byte characters, so a temporary name cut from it must keep whole characters.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "CopyEngine.h"
#include "FaultInjection.h"
#include "FileTestSupport.h"
#include "PropertyList.h"
#include "TemporaryName.h"
#include "VContainedFile.h"
#include "VFile.h"
#include "VFolder.h"

using namespace plim;
using namespace filetest;
using platformtest::EntriesOf;
using platformtest::Exists;
using platformtest::ReadFile;

namespace
{

// Whether the bytes are well-formed UTF-8.
bool IsUTF8(const std::string& inBytes)
{
	for (size_t i = 0; i < inBytes.size();)
	{
		const unsigned char lead = static_cast<unsigned char>(inBytes[i]);
		const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
		if (length == 0 || i + length > inBytes.size())
			return false;
		for (size_t k = 1; k < length; ++k)
			if ((static_cast<unsigned char>(inBytes[i + k]) & 0xC0) != 0x80)
				return false;
		i += length;
	}
	return true;
}

// A name of exactly inBytes bytes: inUnit repeated, then ASCII to fill (at least one byte).
std::string NameOf(size_t inBytes, const std::string& inUnit)
{
	std::string name;
	while (name.size() + inUnit.size() < inBytes)
		name += inUnit;
	name.append(inBytes - name.size(), 'n');
	return name;
}

struct NameCase
{
	const char* fLabel;
	size_t fBytes;
	const char* fUnit;
};

void PrintTo(const NameCase& inCase, std::ostream* outStream) { *outStream << inCase.fLabel; }

const NameCase kLongNames[] = {
	{"ascii250", 250, "a"},
	{"ascii255", 255, "b"},
	{"threeByte255", 255, "\xE2\x82\xAC"}, // 84 times U+20AC and three ASCII bytes
};

class LongName : public platformtest::TempTree, public ::testing::WithParamInterface<NameCase>
{
protected:
	void SetUp() override
	{
		TempTree::SetUp();
		fName = NameOf(GetParam().fBytes, GetParam().fUnit);
		// The file system itself takes the name: what follows is about the writers alone.
		const std::string probe = Path(fName);
		const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
		ASSERT_GE(fd, 0) << "a plain create of a " << fName.size() << "-byte name";
		::close(fd);
		::unlink(probe.c_str());
	}
	void TearDown() override
	{
		DisarmAllFaults();
		TempTree::TearDown();
	}
	VFilePath FolderPath(const std::string& inRelative) const
	{
		return VFilePath(Text(Path(inRelative) + "/"), FilePathStyle_Posix);
	}
	VRefPtr<VFile> FileAt(const std::string& inRelative) const
	{
		return VRefPtr<VFile>(new VFile(Text(Path(inRelative)), FilePathStyle_Posix), true);
	}

	std::string fName;
};

TEST_P(LongName, ContainedFileCreatesAndReplacesIt)
{
	MakeFolder("dir");
	VRefPtr<VContainedFile> file(new VContainedFile(FolderPath("dir"), Text(fName)), true);
	{
		StErrorContextInstaller context(false, true);
		ASSERT_EQ(file->SetContent("first", 5), VE_OK);
	}
	EXPECT_EQ(ReadFile(Path("dir/" + fName)), "first");
	::chmod(Path("dir/" + fName).c_str(), 0600);
	{
		StErrorContextInstaller context(false, true);
		ASSERT_EQ(file->SetContent("second", 6), VE_OK);
	}
	EXPECT_EQ(ReadFile(Path("dir/" + fName)), "second");
	EXPECT_EQ(platformtest::ModeOf(Path("dir/" + fName)), mode_t(0600));
	EXPECT_EQ(EntriesOf(Path("dir")), std::set<std::string>{fName});
}

TEST_P(LongName, FileCreatesAndReplacesIt)
{
	MakeFolder("dir");
	VRefPtr<VFile> file = FileAt("dir/" + fName);
	{
		StErrorContextInstaller context(false, true);
		ASSERT_EQ(file->SetContent("first", 5), VE_OK);
		ASSERT_EQ(file->SetContent("second", 6), VE_OK);
	}
	EXPECT_EQ(ReadFile(Path("dir/" + fName)), "second");
	EXPECT_EQ(EntriesOf(Path("dir")), std::set<std::string>{fName});
}

TEST_P(LongName, PropertyListIsSavedOverIt)
{
	MakeFolder("dir");
	const std::string target = Path("dir/" + fName);
	PropertyList list;
	list.SetString("CFBundleShortVersionString", "1.0");
	ASSERT_EQ(list.SaveXMLFile(target), 0);
	list.SetString("CFBundleShortVersionString", "2.0");
	ASSERT_EQ(list.SaveXMLFile(target), 0);
	PropertyList read;
	ASSERT_TRUE(read.LoadFile(target));
	EXPECT_EQ(read.GetString("CFBundleShortVersionString"), "2.0");
	EXPECT_EQ(EntriesOf(Path("dir")), std::set<std::string>{fName});
}

TEST_P(LongName, ReplacingCopyGoesOverAFileAndAFolder)
{
	MakeFolder("from/folder/sub");
	MakeFile("from/folder/sub/new.txt", "new");
	MakeFile("from/file", "new file");
	// A folder and a file of that length side by side (every name ends in an ASCII byte).
	const std::string fileName = fName.substr(0, fName.size() - 1) + "f";
	MakeFolder("to/" + fName + "/old");
	MakeFile("to/" + fName + "/old/old.txt", "old");
	MakeFile("to/" + fileName, "old file");

	std::string leftover = "unset";
	EXPECT_EQ(CopyTreeReplacing(Path("from/folder").c_str(), Path("to/" + fName).c_str(), &leftover), 0);
	EXPECT_TRUE(leftover.empty());
	EXPECT_EQ(ReadFile(Path("to/" + fName + "/sub/new.txt")), "new");
	EXPECT_FALSE(Exists(Path("to/" + fName + "/old")));
	EXPECT_EQ(CopyTreeReplacing(Path("from/file").c_str(), Path("to/" + fileName).c_str(), &leftover), 0);
	EXPECT_EQ(ReadFile(Path("to/" + fileName)), "new file");
	EXPECT_EQ(EntriesOf(Path("to")), (std::set<std::string>{fName, fileName}));

	// Through the file layer: a copy over it with the overwrite option.
	MakeFile("source.txt", "through the file layer");
	VRefPtr<VFile> source = FileAt("source.txt");
	{
		StErrorContextInstaller context(false, true);
		EXPECT_EQ(source->CopyTo(FileAt("to/" + fileName)->GetPath(), nullptr, FileCopyOptions_Overwrite), VE_OK);
	}
	EXPECT_EQ(ReadFile(Path("to/" + fileName)), "through the file layer");
}

TEST_P(LongName, ReplacingCopyLeftoverHasAWholeName)
{
	// The old tree cannot be deleted after the exchange: it stays under its temporary name, which
	// the caller is given and which must be a name the toolbox can show and delete.
	MakeFolder("from/sub");
	MakeFile("from/sub/new.txt", "new");
	MakeFolder("to/" + fName);
	MakeFile("to/" + fName + "/old.txt", "old");
	ArmFault(FaultPoint::Remove, 1, 0, EIO, ".plimcopy");
	std::string leftover;
	EXPECT_EQ(CopyTreeReplacing(Path("from").c_str(), Path("to/" + fName).c_str(), &leftover), 0);
	DisarmAllFaults();
	EXPECT_EQ(ReadFile(Path("to/" + fName + "/sub/new.txt")), "new");
	ASSERT_FALSE(leftover.empty());
	EXPECT_EQ(ReadFile(leftover + "/old.txt"), "old");
	const std::string leftoverName = leftover.substr(leftover.rfind('/') + 1);
	EXPECT_TRUE(IsUTF8(leftoverName)) << leftoverName;
	EXPECT_EQ(leftoverName.front(), '.');
}

TEST(TemporarySiblingName, IsKnownOnlyByTheNamesItGives)
{
	// A name the writers give a sibling of the item, and near misses: another item's, the fields
	// spelt otherwise than %x and %016llx spell them, something after the nonce.
	const std::string shortName = ".My App.app.swap";
	const std::string longName = NameOf(60, "\xE2\x82\xAC");
	for (const std::string& item : {shortName, longName})
	{
		const std::string given = TemporarySiblingName(item);
		EXPECT_TRUE(IsTemporarySiblingName(given, item)) << given;
		const std::string start = given.substr(0, given.find(".plimcopy-") + 10);
		const struct
		{
			std::string fCandidate;
			bool fTaken;
		} cases[] = {
			{start + "1f-0-0123456789abcdef", true},
			{start + "ffffffff-ffffffff-ffffffffffffffff", true},
			{start + "1F-0-0123456789abcdef", false},
			{start + "01f-0-0123456789abcdef", false},
			{start + "1f-00-0123456789abcdef", false},
			{start + "1ffffffff-0-0123456789abcdef", false},
			{start + "1f-0-0123456789abcde", false},
			{start + "1f-0-0123456789abcdef0", false},
			{start + "1f-0-0123456789abcdeg", false},
			{start + "1f0-0123456789abcdef", false},
			{start + "-0-0123456789abcdef", false},
			{given.substr(1), false},
			{given + "~", false},
		};
		for (const auto& c : cases)
			EXPECT_EQ(IsTemporarySiblingName(c.fCandidate, item), c.fTaken) << c.fCandidate;
	}
	EXPECT_FALSE(IsTemporarySiblingName(TemporarySiblingName(shortName), shortName + "-1")) << "another item's name";
	// What is kept of a long name is all that tells: a sibling of another item that starts with the
	// same bytes gives the same names.
	EXPECT_TRUE(IsTemporarySiblingName(TemporarySiblingName(longName), longName + "-1"));
	EXPECT_TRUE(IsUTF8(TemporarySiblingName(longName)));
}

INSTANTIATE_TEST_SUITE_P(Names, LongName, ::testing::ValuesIn(kLongNames),
						 [](const ::testing::TestParamInfo<NameCase>& inInfo) { return std::string(inInfo.param.fLabel); });

} // namespace
