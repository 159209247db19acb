// The named file systems' definition file, read from a scratch folder into a namespace that
// already holds the file system "root" over that folder (so definitions can name it as their
// parent). The input is cut at its first zero byte: the file's text, then a path looked up
// through the namespace (a file, a folder, and the file system it names). A file found through
// a file system must lie under its root and be the file the path names.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "FuzzSupport.h"
#include "VFileSystem.h"
#include "VFileSystemNamespace.h"

using namespace plim;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	fuzz::InitToolbox();
	::mkdir((fuzz::ScratchPath() + "root").c_str(), 0700);
	::mkdir((fuzz::ScratchPath() + "root/a").c_str(), 0700);
	fuzz::WriteScratch("root/a/b.txt", "b", 1);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize)
{
	const std::vector<std::string> pieces = fuzz::Pieces(inData, inSize, 2);
	fuzz::WriteScratch("fileSystems.json", pieces[0].data(), pieces[0].size());
	const VString path = pieces.size() > 1 ? fuzz::TextOf(reinterpret_cast<const uint8_t*>(pieces[1].data()), pieces[1].size())
										   : VString("/root/a/b.txt");
	StErrorContextInstaller errors(false, true);
	VRefPtr<VFileSystemNamespace> parent(new VFileSystemNamespace(nullptr), true);
	VRefPtr<VFolder> root = fuzz::ScratchFolder("root");
	parent->RegisterFileSystem(VString("root"), root.Get(), 0);
	VRefPtr<VFileSystemNamespace> space(new VFileSystemNamespace(parent.Get()), true);
	space->LoadFromDefinitionFile(fuzz::ScratchFile("fileSystems.json").Get());

	VRefPtr<VFileSystem> fileSystem;
	VString relative;
	parent->ParsePathWithFileSystem(path, fileSystem, relative, 0);
	space->ParsePathWithFileSystem(path, fileSystem, relative, FileSystemLookupOptions_SearchParents);
	VRefPtr<IFile> file(space->RetainFile(path, nullptr, FileSystemLookupOptions_SearchParents), true);
	// A file reached through a file system lies under that file system's root.
	if (file && file->GetFileSystem() != nullptr)
	{
		VString posix;
		file->GetPlatformPath(posix, FilePathStyle_Posix);
		const std::string text = fuzz::UTF8Of(posix);
		const std::string under = fuzz::ScratchPath() + "root/";
		if (text.compare(0, under.size(), under) != 0)
			fuzz::Broken("a file of a named file system lies outside its root", text);
		// And it is the file the path names: the rest of the path read from the root.
		if (path.BeginsWithRawString(VString("/root/")))
		{
			VString rest;
			path.GetSubString(7, path.GetLength() - 6, rest);
			const VFilePath named(root->GetPath(), rest, FilePathStyle_Posix);
			if (file->GetPath() != named)
				fuzz::Broken("a path of a named file system leads to another file",
							 fuzz::UTF8Of(file->GetPath().GetPath()) + "\n" + fuzz::UTF8Of(named.GetPath()));
		}
	}
	VRefPtr<IFolder> folder(parent->RetainFolder(path, root.Get(), 0), true);
	VRefPtr<IFile> relativeFile(parent->RetainFile(path, root.Get(), 0), true);
	FileSystemMap map;
	space->RetainMapOfFileSystems(map, FileSystemLookupOptions_SearchParents);
	return 0;
}
