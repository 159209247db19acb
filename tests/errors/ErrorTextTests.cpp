// The words a person reads in an error: the toolbox's own English texts for its codes, which an
// application's localizer still overrides, and the system's reason in the dump of the error it
// caused.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "ErrorTestSupport.h"
#include "VFile.h"
#include "VFileDesc.h"
#include "VFileError.h"

namespace fs = std::filesystem;

namespace plim::test
{
namespace
{

std::string TextDescription(const VErrorBase& inError)
{
	VString text;
	inError.GetErrorDescription(text);
	return ToUTF8(text);
}

std::string TextDump(const VErrorBase& inError)
{
	VString text;
	inError.DumpToString(text);
	return ToUTF8(text);
}

std::string TextErrorString(VError inCode)
{
	VRefPtr<VErrorBase> error(new VErrorBase(inCode), true);
	VString text;
	error->GetErrorString(text);
	return ToUTF8(text);
}

size_t TextCount(const std::string& inText, const std::string& inPart)
{
	size_t count = 0;
	for (size_t at = inText.find(inPart); at != std::string::npos; at = inText.find(inPart, at + 1))
		++count;
	return count;
}

TEST(ErrorTexts, DumpOfAMissingFileOpenedSaysWhatFailedOnWhichFileAndWhy)
{
	RecordingLogger logger;
	StProcessLink link(&logger);
	char pattern[] = "/tmp/plim-error-texts-XXXXXX";
	const std::string folder = ::mkdtemp(pattern);
	const std::string missing = folder + "/missing file.txt";

	StErrorContextInstaller context(false, true);
	VRefPtr<VFile> file(new VFile(VString(missing.c_str()), FilePathStyle_Posix), true);
	VFileDesc* desc = nullptr;
	const VError result = file->Open(FileAccess_Read, &desc);
	fs::remove_all(folder);
	ASSERT_NE(result, VE_OK);
	EXPECT_EQ(desc, nullptr);
	const auto& errors = context.GetContext()->GetErrors();
	ASSERT_EQ(errors.size(), 2u);
	EXPECT_EQ(errors[0]->GetError(), MakeVError(kPosixErrorSignature, ENOENT));
	const VErrorBase& error = *errors[1];
	EXPECT_EQ(error.GetError(), VE_FILE_CANNOT_OPEN);

	const std::string dump = TextDump(error);
	// The code once, then words: what failed, on which file as its POSIX path, and the system's
	// reason for it.
	EXPECT_EQ(TextCount(dump, "Error code: 602 (plim)"), 1u) << dump;
	EXPECT_NE(dump.find("Cannot open"), std::string::npos) << dump;
	EXPECT_NE(dump.find("\"" + missing + "\""), std::string::npos) << dump;
	EXPECT_NE(dump.find(std::strerror(ENOENT)), std::string::npos) << dump;
	EXPECT_EQ(dump.find("Macintosh HD"), std::string::npos) << dump;
	EXPECT_EQ(dump.rfind("Error code: 602 (plim)\n", 0), 0u) << dump;
	EXPECT_NE(dump.find("\nplimbase\ntask "), std::string::npos) << dump;
	// The description, which logs and the JSON form carry, names the file too.
	EXPECT_NE(TextDescription(error).find(missing), std::string::npos) << TextDescription(error);
}

TEST(ErrorTexts, ToolboxCodesHaveEnglishTextsThatARegisteredLocalizerOverrides)
{
	// A table of the codes a caller meets most; each reads in words, not as its code.
	const VError codes[] = {VE_UNKNOWN_ERROR,	   VE_INVALID_PARAMETER,   VE_ACCESS_DENIED,
							VE_USER_ABORT,		   MakeKernelError(8),	   VE_MEMORY_FULL,
							VE_STREAM_EOF,		   VE_FILE_NOT_FOUND,	   VE_FILE_CANNOT_OPEN,
							VE_FILE_CANNOT_WRITE,  VE_FILE_CANNOT_DELETE,  VE_FILE_CANNOT_COPY,
							VE_FOLDER_NOT_FOUND,   VE_FOLDER_CANNOT_CREATE, VE_DISK_FULL,
							MakeKernelError(550),  MakeKernelError(1200)};
	for (VError code : codes)
	{
		VRefPtr<VErrorBase> error(new VErrorBase(code), true);
		const std::string text = TextDescription(*error);
		EXPECT_FALSE(text.empty()) << ErrorNumber(code);
		EXPECT_EQ(text.find("Error code"), std::string::npos) << text;
	}
	// A number the toolbox has no text for still falls back on its code.
	VRefPtr<VErrorBase> unknown(new VErrorBase(MakeKernelError(99999)), true);
	EXPECT_EQ(TextDescription(*unknown), "Error code: 99999 (plim)");

	// An application's localizer wins where it has a text, and the toolbox's text stays for
	// the codes it has none for, while it is registered and once it is gone.
	VRefPtr<VErrorBase> open(new VErrorBase(VE_FILE_CANNOT_OPEN), true);
	open->GetBag()->SetValue(StPackedDictionaryKey("name"), VString("a.txt"));
	VRefPtr<VErrorBase> memory(new VErrorBase(VE_MEMORY_FULL), true);
	const std::string builtInOpen = TextDescription(*open);
	const std::string builtInMemory = TextDescription(*memory);
	TableLocalizer localizer;
	localizer.fTemplates[VE_FILE_CANNOT_OPEN] = "Impossible d'ouvrir {name}.";
	VErrorBase::RegisterLocalizer(kKernelSignature, &localizer);
	EXPECT_EQ(TextDescription(*open), "Impossible d'ouvrir a.txt.");
	EXPECT_EQ(TextDescription(*memory), builtInMemory);
	// As the updater lets its localizer go: the entry is cleared.
	VErrorBase::RegisterLocalizer(kKernelSignature, nullptr);
	EXPECT_EQ(TextDescription(*open), builtInOpen);
	VErrorBase::UnregisterLocalizer(kKernelSignature);
	EXPECT_EQ(VErrorBase::GetLocalizer(kKernelSignature), nullptr);
	EXPECT_EQ(TextDescription(*open), builtInOpen);
	EXPECT_NE(builtInOpen, TextErrorString(VE_FILE_CANNOT_OPEN));
}

TEST(ErrorTexts, ACauseIsDumpedWithTheErrorItCausedWhereverThatErrorGoes)
{
	RecordingLogger logger;
	StProcessLink link(&logger);
	StErrorContextInstaller outer(false, true);
	{
		StErrorContextInstaller inner(true, true);
		StThrowError<VErrorBase> error(VE_FOLDER_CANNOT_CREATE);
		error.SetNativeError(MakeVError(kPosixErrorSignature, EACCES));
	}
	// Kept by the inner scope: the caller's context holds both, the cause first.
	const auto& errors = outer.GetContext()->GetErrors();
	ASSERT_EQ(errors.size(), 2u);
	EXPECT_EQ(errors[1]->GetNativeCause(), MakeVError(kPosixErrorSignature, EACCES));
	const std::string dump = TextDump(*errors[1]);
	EXPECT_NE(dump.find(std::strerror(EACCES)), std::string::npos) << dump;
	// The system's error itself has no cause of its own.
	EXPECT_EQ(errors[0]->GetNativeCause(), VE_OK);
	EXPECT_EQ(TextCount(TextDump(*errors[0]), std::strerror(EACCES)), 1u) << TextDump(*errors[0]);

	// A copy keeps the cause; an error without one dumps no reason line.
	VErrorBase copy(*errors[1]);
	EXPECT_EQ(copy.GetNativeCause(), MakeVError(kPosixErrorSignature, EACCES));
	VRefPtr<VErrorBase> plain(new VErrorBase(VE_FOLDER_CANNOT_CREATE), true);
	EXPECT_EQ(TextDump(*plain).find(std::strerror(EACCES)), std::string::npos);
}

} // namespace
} // namespace plim::test
