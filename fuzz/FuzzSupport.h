#pragma once
// What the fuzz targets share: the input read as a stream in either byte order, the list of
// character sets the converters serve, the process pieces the readers rely on (a main task, the
// error layer, the file kinds, the XML library), a scratch folder made once per process for the
// readers that take files, and the UTF-8 forms of texts.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "VError.h"
#include "VErrorContext.h"
#include "VFile.h"
#include "VFileKind.h"
#include "VFolder.h"
#include "VMemory.h"
#include "VMemoryStream.h"
#include "VString.h"
#include "VTask.h"
#include "VTextConverter.h"
#include "VXMLParser.h"

namespace plim::fuzz {

// A reading stream over the bytes, swapping when inBigEndian.
class StFuzzStream
{
public:
	StFuzzStream(const uint8_t* inData, size_t inSize, bool inBigEndian) : fStream(inData, int64(inSize))
	{
		if (inBigEndian)
			fStream.SetBigEndian();
		fStream.OpenReading();
	}
	~StFuzzStream() { fStream.CloseReading(); }
	StFuzzStream(const StFuzzStream&) = delete;
	StFuzzStream& operator=(const StFuzzStream&) = delete;

	VStream* operator->() { return &fStream; }
	VStream* Get() { return &fStream; }

private:
	VConstPtrStream fStream;
};

inline constexpr CharSet kCharSets[] = {
	VTC_UTF_16_BIGENDIAN, VTC_UTF_16,	 VTC_UTF_32_BIGENDIAN, VTC_UTF_32,	  VTC_UTF_32_RAW_BIGENDIAN,
	VTC_UTF_32_RAW,		  VTC_UTF_8,	 VTC_UTF_7,			   VTC_US_ASCII, VTC_EBCDIC_037,
	VTC_IBM437,			  VTC_MacOSAnsi, VTC_Win32Ansi,		   VTC_MacJapanese, VTC_ShiftJIS,
	VTC_Jis,			  VTC_Big5,		 VTC_Korean_EucKR,	   VTC_KOI8R,	  VTC_ISO_8859_1,
	VTC_GB2312,			  VTC_Windows31J, VTC_WinSimplifiedChinese,
};
inline constexpr size_t kCharSetCount = sizeof(kCharSets) / sizeof(kCharSets[0]);

// Once per process, before the first input: the memory manager (texts grow with slack only once
// it exists), the calling thread as the main task (so errors have a context and the JSON depth
// rule reads its stack), then the error layer, the file kinds and the XML library.
inline void InitToolbox()
{
	static const bool sDone = [] {
		VCppMemMgr::Get();
		if (!VTaskMgr::Init(nullptr))
			std::abort();
		VErrorProcessLink::Attach(nullptr, nullptr, VString("fuzz"));
		VFileKindManager::Init();
		VXMLParser::Init();
		return true;
	}();
	(void)sDone;
}

// The input's bytes read as UTF-8.
inline VString TextOf(const uint8_t* inData, size_t inSize)
{
	VString text;
	text.FromBlock(inData, inSize, VTC_UTF_8);
	return text;
}

inline std::string UTF8Of(const VString& inText)
{
	StStringConverter<char> text(inText, VTC_UTF_8);
	return std::string(text.GetCPointer(), text.GetSize());
}

// The POSIX path of this process's scratch folder, with a trailing '/': made under $TMPDIR (or
// /tmp) on first use and kept for the process's life.
inline const std::string& ScratchPath()
{
	static const std::string sPath = [] {
		const char* base = std::getenv("TMPDIR");
		std::string pattern = std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/plim-fuzz-XXXXXX";
		std::vector<char> buffer(pattern.begin(), pattern.end());
		buffer.push_back(0);
		if (::mkdtemp(buffer.data()) == nullptr)
			std::abort();
		// Removed when the process ends normally (a crash leaves it for the inspection). The
		// handler keeps a copy of its own: this static is destroyed before it runs.
		static const std::string* sRemoved = new std::string(buffer.data());
		std::atexit([] {
			std::error_code ignored;
			std::filesystem::remove_all(*sRemoved, ignored);
		});
		return std::string(buffer.data()) + "/";
	}();
	return sPath;
}

// Replaces the scratch file (or a file in a subfolder made beforehand) with the bytes.
inline void WriteScratch(const std::string& inRelative, const void* inData, size_t inSize)
{
	const std::string path = ScratchPath() + inRelative;
	const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
	if (fd < 0)
		std::abort();
	const char* bytes = static_cast<const char*>(inData);
	while (inSize > 0)
	{
		const ssize_t written = ::write(fd, bytes, inSize);
		if (written <= 0)
			std::abort();
		bytes += written;
		inSize -= size_t(written);
	}
	::close(fd);
}

inline VRefPtr<VFile> ScratchFile(const std::string& inRelative)
{
	return VRefPtr<VFile>(new VFile(VString((ScratchPath() + inRelative).c_str()), FilePathStyle_Posix), true);
}

inline VRefPtr<VFolder> ScratchFolder(const std::string& inRelative = std::string())
{
	std::string path = ScratchPath() + inRelative;
	if (path.back() != '/')
		path.push_back('/');
	return VRefPtr<VFolder>(new VFolder(VString(path.c_str()), FilePathStyle_Posix), true);
}

// The input cut at its zero bytes, at most inMax pieces (the last one keeps the rest).
inline std::vector<std::string> Pieces(const uint8_t* inData, size_t inSize, size_t inMax)
{
	std::vector<std::string> pieces(1);
	for (size_t i = 0; i < inSize; ++i)
	{
		if (inData[i] == 0 && pieces.size() < inMax)
			pieces.emplace_back();
		else
			pieces.back().push_back(char(inData[i]));
	}
	return pieces;
}

// A broken promise of the library: stops the run where the fuzzer (or the replay) sees it.
[[noreturn]] inline void Broken(const char* inWhat, const std::string& inDetail = std::string())
{
	std::fprintf(stderr, "broken promise: %s\n%s\n", inWhat, inDetail.c_str());
	std::fflush(stderr);
	__builtin_trap();
}

}  // namespace plim::fuzz
