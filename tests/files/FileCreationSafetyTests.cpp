// Creating files safely: a creation never follows a link planted at the name.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "FaultInjection.h"
#include "FileTestSupport.h"
#include "VFile.h"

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

} // namespace
