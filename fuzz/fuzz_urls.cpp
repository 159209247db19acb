// URLs and file URLs. The input is cut at its first zero byte into a text and a second text;
// the first byte picks whether the text is already encoded (bit 0), whether the second text is
// its base (bit 1) and the style of the second text as a path (bits 2-3). Every part is read in
// both forms, the URL climbs to its root (each step changing it, so the climb ends), and a file
// path made from a file URL gives a file URL that leads back to the same path once the names
// that exist have taken their case on disk.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "VFilePath.h"
#include "VURL.h"

using namespace plim;

namespace {

void ReadEverything(const VURL& inURL)
{
	VString text;
	for (bool encoded : {false, true})
	{
		inURL.GetAbsoluteURL(text, encoded);
		inURL.GetRelativeURL(text, encoded);
		inURL.GetNetworkLocation(text, encoded);
		inURL.GetQuery(text, encoded);
		inURL.GetParameters(text, encoded);
		inURL.GetFragment(text, encoded);
		inURL.GetHostName(text, encoded);
		inURL.GetPortNumber(text, encoded);
		inURL.GetUserName(text, encoded);
		inURL.GetPassword(text, encoded);
		inURL.GetResourceSpecifier(text, encoded);
		inURL.GetLastPathComponent(text, encoded);
		for (EURLPathStyle style : {eURL_POSIX_STYLE, eURL_HFS_STYLE, eURL_WIN_STYLE})
		{
			inURL.GetPath(text, style, encoded);
			inURL.GetRelativePath(text, style, encoded);
		}
	}
	inURL.GetPortNumber();
	inURL.IsRoot();
}

// Climbs from parent to parent. Each step up changes the URL and only shortens its path, so
// that the climb ends within as many steps as the text has units.
void Climb(const VURL& inURL)
{
	VURL climbing(inURL);
	VString before;
	climbing.GetAbsoluteURL(before, false);
	const int32 bound = before.GetLength() + 1;
	for (int32 steps = 1; climbing.ToParent(); ++steps)
	{
		VString after;
		climbing.GetAbsoluteURL(after, false);
		if (after.EqualToStringRaw(before))
			fuzz::Broken("ToParent answered true and left the URL as it was", fuzz::UTF8Of(after));
		if (steps > bound)
			fuzz::Broken("the climb to the parents does not end", fuzz::UTF8Of(after));
		before = after;
		ReadEverything(climbing);
	}
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	fuzz::InitToolbox();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize)
{
	if (inSize < 1)
		return 0;
	const bool encoded = (inData[0] & 1) != 0;
	const bool withBase = (inData[0] & 2) != 0;
	const EURLPathStyle style = EURLPathStyle((inData[0] >> 2) % 3);
	const std::vector<std::string> pieces = fuzz::Pieces(inData + 1, inSize - 1, 2);
	const VString text = fuzz::TextOf(reinterpret_cast<const uint8_t*>(pieces[0].data()), pieces[0].size());
	const VString other = pieces.size() > 1 ? fuzz::TextOf(reinterpret_cast<const uint8_t*>(pieces[1].data()), pieces[1].size()) : VString();
	StErrorContextInstaller errors(false, true);

	VURL url;
	if (withBase)
		url.FromString(text, other, encoded);
	else
		url.FromString(text, encoded);
	ReadEverything(url);

	// The conversion to a file path resolves what exists (names take their case on disk), so a
	// path from a file URL is the fixed point: its own URL leads back to it.
	VFilePath path;
	VFilePath resolved;
	if (url.GetFilePath(path) && VURL(path).GetFilePath(resolved))
	{
		VFilePath back;
		if (!VURL(resolved).GetFilePath(back) || back != resolved)
			fuzz::Broken("a file path's URL does not lead back to it",
						 fuzz::UTF8Of(resolved.GetPath()) + "\n" + fuzz::UTF8Of(back.GetPath()));
	}

	Climb(url);
	VURL changed(url);
	changed.SetRelativePath(other, style, encoded);
	changed.ToSubFolder(other);
	changed.SetQuery(other, encoded);
	changed.SetFragment(other, encoded);
	changed.SetNetWorkLocation(other, encoded);
	ReadEverything(changed);
	VURL fromPath(other, style, text);
	ReadEverything(fromPath);
	Climb(fromPath);

	VString coded(text);
	VURL::Encode(coded, (inData[0] & 0x10) != 0, (inData[0] & 0x20) != 0, (inData[0] & 0x40) != 0);
	VURL::Decode(coded);
	return 0;
}
