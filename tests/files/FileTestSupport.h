#pragma once
// Helpers of the portable file tests: UTF-8 <-> VString, the errors pushed inside a scope, and a
// fake mount table with 'Macintosh HD' at "/" and 'Data' at a temporary folder.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MountTable.h"
#include "PlatformTestSupport.h"
#include "VErrorContext.h"
#include "VFileError.h"
#include "VFilePath.h"
#include "VLong.h"
#include "VString.h"
#include "XMacVolumes.h"

namespace filetest
{

using platformtest::Text;
using platformtest::UTF8;
using platformtest::Posix;

// inSize bytes of letters that repeat with no short period, so a byte moved or lost shows.
inline std::string Pattern(size_t inSize)
{
	std::string bytes(inSize, '\0');
	for (size_t i = 0; i < inSize; ++i)
		bytes[i] = char('a' + (i * 7 + i / 251) % 26);
	return bytes;
}

inline std::string S(const plim::VString& inText) { return UTF8(inText); }
inline plim::VString V(const char* inUTF8) { return Text(inUTF8); }

inline std::string NativeOf(const plim::VFilePath& inPath) { return S(inPath.GetPath()); }

inline std::string PosixOf(const plim::VFilePath& inPath)
{
	plim::VString posix;
	inPath.GetPosixPath(posix);
	return S(posix);
}

// The codes of the errors pushed on a context, in order.
inline std::vector<plim::VError> Codes(const plim::StErrorContextInstaller& inContext)
{
	std::vector<plim::VError> codes;
	for (const auto& error : inContext.GetContext()->GetErrors())
		codes.push_back(error->GetError());
	return codes;
}

// The last error of the context as a file error (null when it is none).
inline const plim::VFileError* LastFileError(const plim::StErrorContextInstaller& inContext)
{
	const auto& errors = inContext.GetContext()->GetErrors();
	return errors.empty() ? nullptr : dynamic_cast<const plim::VFileError*>(errors.back().Get());
}

inline std::string Param(const plim::VErrorBase* inError, const char* inName)
{
	const plim::VValueSingle* value =
	    inError != nullptr ? inError->GetBag()->GetAttribute(plim::StPackedDictionaryKey(inName)) : nullptr;
	if (value == nullptr)
		return "<missing>";
	plim::VString text;
	value->GetString(text);
	return S(text);
}

inline long long ParamNumber(const plim::VErrorBase* inError, const char* inName)
{
	const plim::VValueSingle* value =
	    inError != nullptr ? inError->GetBag()->GetAttribute(plim::StPackedDictionaryKey(inName)) : nullptr;
	return value == nullptr ? -1 : value->GetLong8();
}

constexpr plim::VError Kernel(int inNumber) { return plim::MakeKernelError(inNumber); }

// A temporary tree whose folder "vol" is mounted (in the fake table) as the volume 'Data'.
class FakeDataVolume : public platformtest::TempTree
{
protected:
	void SetUp() override
	{
		TempTree::SetUp();
		MakeFolder("vol");
		std::vector<plim::MountEntry> table(2);
		table[0].fMountPath = "/";
		table[0].fVolumeName = "Macintosh HD";
		table[0].fFileSystemType = "ext4";
		table[1].fMountPath = Path("vol");
		table[1].fVolumeName = "Data";
		table[1].fFileSystemType = "ext4";
		plim::SetFakeMountTable(&table);
		plim::XMacVolumes::Get().ClearCache();
	}
	void TearDown() override
	{
		plim::SetFakeMountTable(nullptr);
		plim::XMacVolumes::Get().ClearCache();
		TempTree::TearDown();
	}
	// The native text of a POSIX path under the temporary root, on 'Macintosh HD'.
	std::string RootNative(const std::string& inRelative) const
	{
		std::string native = "Macintosh HD" + fRoot + "/" + inRelative;
		for (char& c : native)
			if (c == '/')
				c = ':';
		return native;
	}
};

} // namespace filetest
