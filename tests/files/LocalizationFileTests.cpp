// The dialect's localisation folders and files found on disk, and the executable search as a
// file path.
#include <sys/stat.h>

#include "FileTestSupport.h"
#include "VFile.h"
#include "VFolder.h"
#include "VIntlMgr.h"
#include "VSystem.h"

using namespace plim;
using namespace filetest;

namespace
{

// Runs the localisation lookups and the executable search against real entries in a temporary
// tree, so the results depend on what exists on disk.
class LocalizationFiles : public platformtest::TempTree
{
};

TEST_F(LocalizationFiles, FoldersInOrderAndFilesFromTheLastFolderFound)
{
	MakeFolder("res/fr.lproj");
	MakeFolder("res/French.lproj");
	// No candidate for dialect 3084 has this name, so it must stay out of the result.
	MakeFolder("res/de.lproj");
	MakeFile("res/fr.lproj/Localizable.strings", "fr");
	MakeFile("res/French.lproj/Localizable.strings", "French");
	// Missing from French.lproj, so the file search has to fall back to the earlier folder.
	MakeFile("res/fr.lproj/Only.strings", "fr only");
	const VFilePath res(Text(Path("res/")), FilePathStyle_Posix);

	std::vector<VRefPtr<VFolder>> folders;
	// An entry put in beforehand shows that the call appends to the vector and leaves its contents
	// alone.
	folders.emplace_back(new VFolder(VFilePath(V("Kept:"), FilePathStyle_Native), nullptr), true);
	// 3084 is French (Canada): fr-ca, fr_ca, fr, fr_CA, French.
	EXPECT_TRUE(VIntlMgr::GetLocalizationFoldersWithDialect(3084, res, folders));
	// Stops the test here on a wrong count, as the indexes below would run past the end.
	ASSERT_EQ(folders.size(), 3u);
	EXPECT_EQ(NativeOf(folders[0]->GetPath()), "Kept:");
	VString name;
	folders[1]->GetName(name);
	EXPECT_EQ(S(name), "fr.lproj");
	folders[2]->GetName(name);
	EXPECT_EQ(S(name), "French.lproj");
	std::vector<VRefPtr<VFolder>> none;
	EXPECT_FALSE(VIntlMgr::GetLocalizationFoldersWithDialect(1041, res, none));
	EXPECT_FALSE(VIntlMgr::GetLocalizationFoldersWithDialect(3084, VFilePath(), none));

	bool found = false;
	VRefPtr<VFile> file(VIntlMgr::RetainLocalizationFile(res, V("Localizable.strings"), 3084, &found), true);
	ASSERT_TRUE(file);
	EXPECT_TRUE(found);
	EXPECT_EQ(platformtest::ReadFile(UTF8(file->GetPathWithFileSystem())), "French");
	VRefPtr<VFile> only(VIntlMgr::RetainLocalizationFile(res, V("Only.strings"), 3084), true);
	ASSERT_TRUE(only);
	EXPECT_EQ(platformtest::ReadFile(UTF8(only->GetPathWithFileSystem())), "fr only");
	EXPECT_FALSE(VRefPtr<VFile>(VIntlMgr::RetainLocalizationFile(res, V("Missing.strings"), 3084), true));
	// found is still true from the first search, so the check after this shows that a failed
	// search resets it.
	EXPECT_FALSE(VRefPtr<VFile>(VIntlMgr::RetainLocalizationFile(res, V("Localizable.strings"), 1041, &found), true));
	EXPECT_FALSE(found);
}

TEST_F(LocalizationFiles, ExecutableSearchGivesAFilePath)
{
	MakeFile("tool", "#!/bin/sh\n");
	::chmod(Path("tool").c_str(), 0755);
	MakeFile("plain", "x");
	VFilePath path;
	EXPECT_TRUE(VSystem::SearchExecutablePath(Text(Path("tool")), path));
	EXPECT_TRUE(path.IsFile());
	EXPECT_EQ(PosixOf(path), Path("tool"));
	// This file exists but was given no execute permission. path still holds the tool's path, so
	// finding it empty afterwards shows that a failed search clears it.
	EXPECT_FALSE(VSystem::SearchExecutablePath(Text(Path("plain")), path));
	EXPECT_TRUE(path.IsEmpty());
}

} // namespace
