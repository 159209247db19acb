// Creating and replacing files safely: a creation never follows a link planted at the name, and
// a whole-content write never replaces a file that another handle holds locked.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "FaultInjection.h"
#include "FileTestSupport.h"
#include "VFile.h"
#include "VFileDesc.h"

using namespace plim;
using namespace filetest;

namespace
{

class FileCreationSafety : public platformtest::TempTree
{
protected:
	void TearDown() override
	{
		DisarmAllFaults();
		platformtest::TempTree::TearDown();
	}
	VRefPtr<VFile> File(const std::string& inRelative) const
	{
		return VRefPtr<VFile>(new VFile(Text(Path(inRelative)), FilePathStyle_Posix), true);
	}
};

// A link that appears at the name after the old entry was removed (the removal is made to find
// nothing) is not followed: its target keeps its bytes and the name becomes an empty file.
TEST_F(FileCreationSafety, CreateWithOverwriteNeverFollowsALinkPlantedAtTheName)
{
	MakeFile("victim", "keep");
	VRefPtr<VFile> made = File("made");
	ASSERT_EQ(::symlink(Path("victim").c_str(), Path("made").c_str()), 0);
	ArmFault(FaultPoint::Remove, 1, 1, ENOENT, "made");
	EXPECT_EQ(made->Create(FileOpenOptions_Overwrite), VE_OK);
	EXPECT_EQ(platformtest::ReadFile(Path("victim")), "keep");
	struct stat info;
	ASSERT_EQ(::lstat(Path("made").c_str(), &info), 0);
	EXPECT_TRUE(S_ISREG(info.st_mode));
	EXPECT_EQ(info.st_size, 0);

}

// Writing the whole content takes the file's lock first: while another handle holds it, the
// write is refused with the lock error and replaces nothing, so that handle's writes still
// reach the file.
TEST_F(FileCreationSafety, SetContentRefusesAFileAnotherHandleHoldsLocked)
{
	MakeFile("f.txt", "data");
	VRefPtr<VFile> file = File("f.txt");
	VFileDesc* holder = nullptr;
	ASSERT_EQ(file->Open(FileAccess_ReadWrite, &holder), VE_OK);
	{
		StErrorContextInstaller context;
		EXPECT_EQ(file->SetContent("new", 3), Kernel(602));
		EXPECT_EQ(Codes(context), (std::vector<VError>{Posix(EACCES), Kernel(602)}));
		EXPECT_EQ(Param(LastFileError(context), "name"), "f.txt");
	}
	EXPECT_EQ(holder->PutData("XY", 2, 0, nullptr), VE_OK);
	delete holder;
	EXPECT_EQ(platformtest::ReadFile(Path("f.txt")), "XYta");
	int entries = 0;
	for (const auto& entry : std::filesystem::directory_iterator(fRoot))
		entries += entry.path().filename() != "" ? 1 : 0;
	EXPECT_EQ(entries, 1);

	// Once the lock is given back the write goes through.
	EXPECT_EQ(file->SetContent("new", 3), VE_OK);
	EXPECT_EQ(platformtest::ReadFile(Path("f.txt")), "new");
}

} // namespace
