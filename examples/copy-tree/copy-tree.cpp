// Copies the folder SOURCE, with all it holds, to DESTINATION (which must not exist yet), then
// lists the copy: one line per item, its path inside the copy, a '/' after a folder, the size of
// a file, the target of a symbolic link. It lists the source the same way and ends with exit
// code 1 when the two listings differ; a failure prints the errors' codes and parameters and
// ends with exit code 1 too.
//   copy-tree SOURCE DESTINATION

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <PlimBase/VError.h>
#include <PlimBase/VErrorContext.h>
#include <PlimBase/VFile.h>
#include <PlimBase/VFileIterator.h>
#include <PlimBase/VFolder.h>
#include <PlimBase/VProcess.h>
#include <PlimBase/VString.h>
#include <PlimBase/VValueBag.h>

using namespace plim;

namespace
{

// The errors of the context, oldest first: each one's component and number, then its
// parameters, which say what went wrong ("'POSX' 2; 'plim' 605 (name a, path Macintosh HD:a:)":
// the system's error, then the copy's). An error's DumpToString gives only its code, component
// and task.
std::string ErrorsText(StErrorContextInstaller& inErrors)
{
	std::string text;
	for (const VRefPtr<VErrorBase>& error : inErrors.GetContext()->GetErrors())
	{
		const uint32 component = ErrorComponent(error->GetError());
		const char name[] = {char(component >> 24), char(component >> 16), char(component >> 8), char(component), 0};
		text += (text.empty() ? "'" : "; '") + std::string(name) + "' " + std::to_string(ErrorNumber(error->GetError()));
		const VValueBag* parameters = error->GetBag();
		const int32 count = parameters != nullptr ? parameters->GetAttributesCount() : 0;
		for (int32 i = 1; i <= count; ++i)
		{
			VString key, value;
			parameters->GetNthAttribute(i, &key)->GetString(value);
			text += (i == 1 ? " (" : ", ") + ToUTF8(key) + " " + ToUTF8(value) + (i == count ? ")" : "");
		}
	}
	return text;
}

std::string PosixPath(const VFilePath& inPath)
{
	VString path;
	inPath.GetPosixPath(path);
	return ToUTF8(path);
}

// Appends the lines of what the folder holds, below it, to outLines: the invisible items (dot
// names) too. The iterators hand out a new reference for each item, which they release as they
// move on; a symbolic link comes as a file that names the link itself, not its target, whose
// path is written from the top of the tree (inTop) when it lies inside.
void List(const VFolder& inFolder, const std::string& inTop, const std::string& inPrefix,
          std::vector<std::string>& outLines)
{
	const FSIteratorOptions options = FSIteratorOptions_Default | FSIteratorOptions_Invisibles;
	for (VFileIterator file(&inFolder, options); file.IsValid(); ++file)
	{
		VString name;
		file->GetPath().GetName(name);
		std::string line = inPrefix + ToUTF8(name);
		if (file->IsAliasFile())
		{
			VFilePath target;
			file->ResolveAlias(target);
			const std::string path = PosixPath(target);
			line += " -> " + (path.starts_with(inTop) ? path.substr(inTop.size()) : path);
		}
		else
		{
			int64 size = 0;
			file->GetSize(&size);
			line += ' ';
			line += std::to_string(size);
		}
		outLines.push_back(line);
	}
	for (VFolderIterator folder(&inFolder, options); folder.IsValid(); ++folder)
	{
		VString name;
		folder->GetPath().GetName(name);
		outLines.push_back(inPrefix + ToUTF8(name) + "/");
		List(*folder.Current(), inTop, inPrefix + ToUTF8(name) + "/", outLines);
	}
}

std::vector<std::string> Listing(const VFolder& inFolder)
{
	std::vector<std::string> lines;
	List(inFolder, PosixPath(inFolder.GetPath()), "", lines);
	// The iterators follow the directory's own order.
	std::sort(lines.begin(), lines.end());
	return lines;
}

class CopyTree : public VProcess
{
public:
	CopyTree(const char* inSource, const char* inDestination)
	    : fSource(std::filesystem::absolute(inSource).string()),
	      fDestination(std::filesystem::absolute(inDestination).string())
	{
	}

	int GetExitCode() const { return fExitCode; }

	void DoRun() override
	{
		StErrorContextInstaller errors;
		// A folder made from a full path names that folder whether or not the text ends with '/'.
		VRefPtr<VFolder> source(new VFolder(FromUTF8(fSource), FilePathStyle_Posix), true);
		VRefPtr<VFolder> destination(new VFolder(FromUTF8(fDestination), FilePathStyle_Posix), true);
		if (destination->Exists())
			return Fail("copy-tree: " + fDestination + " exists already");
		// The copy goes into the destination's parent under the destination's name; RetainParentFolder
		// hands over a reference, which the holder adopts.
		VRefPtr<VFolder> parent(destination->RetainParentFolder(), true);
		VString name;
		destination->GetPath().GetName(name);
		VFolder* made = nullptr;
		const VError error = source->CopyTo(*parent, name, &made);
		VRefPtr<VFolder> copy(made, true);
		if (error != VE_OK)
			return Fail("copy-tree: " + ErrorsText(errors));

		const std::vector<std::string> copied = Listing(*copy);
		for (const std::string& line : copied)
			std::printf("%s\n", line.c_str());
		const std::vector<std::string> original = Listing(*source);
		if (copied != original || copied.empty())
			return Fail("copy-tree: the copy holds " + std::to_string(copied.size()) + " items, the source " +
			            std::to_string(original.size()));
	}

private:
	void Fail(const std::string& inMessage)
	{
		std::fprintf(stderr, "%s\n", inMessage.c_str());
		fExitCode = 1;
	}

	std::string fSource;
	std::string fDestination;
	int fExitCode = 0;
};

} // namespace

int main(int argc, char** argv)
{
	if (argc != 3)
	{
		std::fprintf(stderr, "usage: copy-tree SOURCE DESTINATION\n");
		return 2;
	}
	CopyTree program(argv[1], argv[2]);
	if (!program.Init(0))
	{
		std::fprintf(stderr, "copy-tree: the toolbox did not start\n");
		return 2;
	}
	program.Run();
	return program.GetExitCode();
}
