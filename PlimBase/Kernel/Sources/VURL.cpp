/*
 * Splits a URL text into scheme, network location, path, parameters, query and fragment, gives
 * them back plain or escaped, and converts paths between POSIX, Windows and native forms. The
 * parts are 1-based positions into the one text `fText`, which holds the decoded spelling, so they
 * are valid only as long as that text stands. Building a URL stores the text, parses it and then,
 * for encoded input, decodes each part in place. The setters rebuild the whole text from its parts
 * and need a new parse afterwards. `fEncoded` keeps an encoded text as it was given, and a setter
 * that rebuilds the text drops it.
 */
#include "VURL.h"

#include <array>
#include <string>

#include "VFilePath.h"
#include "VFolder.h"
#include "VStringPrivate.h"
#include "VTextConverter.h"
#include "XMacFile.h"

namespace plim
{

namespace
{

// '%' is in the list so that a literal percent sign in decoded text survives a round trip: Encode
// writes "%25" and Decode gives '%' back.
const char kUnsafeChars[] = "<>\"#%{}|\\^[]` ";
// Used only to test text that claims to be encoded already, which is why '%' belongs here as well
// as in the unsafe list.
const char kSafeChars[] = ":/?#[]@!$&'()*+,;=0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-._~%";
const char kHexTable[] = "0123456789ABCDEF";
const char kPOSIXParentStep[] = "../";

// The bytes that Encode escapes: the unsafe characters (with or without the square brackets),
// the controls, 127 and every byte of a multi-byte UTF-8 sequence.
struct EscapeTable
{
	std::array<bool, 256> fEscape{};
	explicit EscapeTable(bool inBrackets)
	{
		// The cast to uint8 keeps the index from going negative where char is signed.
		for (const char* c = kUnsafeChars; *c != 0; ++c)
			if (inBrackets || (*c != '[' && *c != ']'))
				fEscape[uint8(*c)] = true;
		for (int b = 0; b < 32; ++b)
			fEscape[b] = true;
		for (int b = 127; b < 256; ++b)
			fEscape[b] = true;
	}
};

// Built by the static initialiser, so no task can see them half made.
const EscapeTable sCharsToEscape(true);
// For network locations, where the brackets around an IPv6 address such as "[::1]" are syntax and
// have to stay readable.
const EscapeTable sCharsToEscape_withoutBrackets(false);

bool IsSafeUnit(UniChar inUnit)
{
	if (inUnit >= 128)
		return false;
	for (const char* c = kSafeChars; *c != 0; ++c)
		if (UniChar(*c) == inUnit)
			return true;
	return false;
}

// The byte of an escape's two hexadecimal digits.
int HexByte(UniChar inHigh, UniChar inLow)
{
	// Both units must already be known as hexadecimal digits, since the digit lookup gives a
	// negative value for others; '4' and '1' give 4 * 16 + 1 = 65.
	return vstring_detail::HexDigitValue(inHigh) * 16 + vstring_detail::HexDigitValue(inLow);
}

// Gives the 1-based position of the pattern at or after inStart, or 0 when it is absent; inStart
// is 1 or more.
int32 FindRaw(const VString& inText, const char* inPattern, int32 inStart = 1)
{
	VString pattern(inPattern);
	if (inStart > inText.GetLength())
		return 0;
	const int32 found = VString::FindRawString(inText.GetCPointer() + inStart - 1, inText.GetLength() - inStart + 1,
											   pattern.GetCPointer(), pattern.GetLength());
	// The search counts from inStart, so a hit at 3 in a search begun at 5 is position 7 of the
	// whole text.
	return found > 0 ? found + inStart - 1 : 0;
}

void ReplaceAll(VString& ioText, UniChar inOld, UniChar inNew)
{
	if (ioText.FindUniChar(inOld) > 0)
		ioText.Exchange(inOld, inNew);
}

// POSIX relative text to native: '/' separates, "./" goes, "../" is a parent step.
void PosixRelativeToNative(VString& ioText)
{
	const UniChar* units = ioText.GetCPointer();
	const int32 length = ioText.GetLength();
	VString out;
	// The colons owed for the separators and parent steps read so far. They are written only when
	// the next name unit arrives or the text ends, so "a/../b" counts one for '/' and one for
	// "../" and becomes "a::b".
	int32 pending = 0;
	bool componentStart = true;
	int32 i = 0;
	while (i < length)
	{
		if (componentStart)
		{
			// Steps count only at the start of a component and only with their slash; a final "."
			// or ".." is copied like a name.
			while (i + 1 < length && units[i] == '.' && units[i + 1] == '/')
				i += 2;
			if (i >= length)
				break;
			if (i + 2 < length && units[i] == '.' && units[i + 1] == '.' && units[i + 2] == '/')
			{
				++pending;
				i += 3;
				continue;
			}
		}
		const UniChar unit = units[i++];
		if (unit == '/')
		{
			++pending;
			componentStart = true;
			continue;
		}
		for (; pending > 0; --pending)
			out.AppendUniChar(':');
		// The separators swap roles: a colon inside a POSIX name is written as '/' in the native
		// form, and NativeRelativeToPosix reverses this.
		out.AppendUniChar(unit == ':' ? UniChar('/') : unit);
		componentStart = false;
	}
	// A trailing slash is still owed here, so "a/" ends as "a:".
	for (; pending > 0; --pending)
		out.AppendUniChar(':');
	// The result is built apart and assigned last because `units` points into ioText.
	ioText = out;
}

// Native relative text to POSIX: a run of n colons is '/' and n - 1 parent steps.
void NativeRelativeToPosix(VString& ioText)
{
	const UniChar* units = ioText.GetCPointer();
	const int32 length = ioText.GetLength();
	VString out;
	int32 i = 0;
	while (i < length)
	{
		if (units[i] != ':')
		{
			out.AppendUniChar(units[i] == '/' ? UniChar(':') : units[i]);
			++i;
			continue;
		}
		int32 run = 0;
		const bool atStart = i == 0;
		while (i < length && units[i] == ':')
		{
			++run;
			++i;
		}
		// Colons at the very start only mark the path as relative, so they give no slash: ":a:b"
		// becomes "a/b" and "::a" becomes "../a", while "a::b" becomes "a/../b".
		if (!atStart)
			out.AppendUniChar('/');
		for (int32 k = 1; k < run; ++k)
			out.AppendCString(kPOSIXParentStep);
	}
	ioText = out;
}

} // namespace

VURL::VURL() : fParsed(false) {}

VURL::VURL(const VURL& inOther) : VObject(), fText(inOther.fText), fEncoded(inOther.fEncoded), fParsed(inOther.fParsed)
{
	// The positions can be copied as they are because they refer to the text copied with them.
	for (int i = 0; i < e_LastPart; ++i)
		fParts[i] = inOther.fParts[i];
}

VURL::VURL(const VString& inText, bool inEncoded) : fParsed(false) { FromString(inText, inEncoded); }

VURL::VURL(const VFilePath& inPath) : fParsed(false) { FromFilePath(inPath); }

VURL::VURL(const VString& inPath, EURLPathStyle inStyle, const VString& inBase) : fParsed(false)
{
	FromFilePath(inPath, inStyle, inBase);
}

VURL::VURL(const VFolder& inFolder, const VString& inPath, EURLPathStyle inStyle) : fParsed(false)
{
	FromRelativePath(inFolder, inPath, inStyle);
}

VURL::~VURL() = default;

CharSet VURL::DebugDump(char* outBuffer, int& ioSize) const { return fText.DebugDump(outBuffer, ioSize); }

void VURL::FromURL(const VURL& inOther)
{
	if (this == &inOther)
		return;
	fText = inOther.fText;
	fEncoded = inOther.fEncoded;
	fParsed = inOther.fParsed;
	for (int i = 0; i < e_LastPart; ++i)
		fParts[i] = inOther.fParts[i];
}

void VURL::Clear()
{
	fText.Clear();
	fEncoded.Clear();
	fParsed = false;
	for (auto& part : fParts)
		part = URLPart();
}

void VURL::FromString(const VString& inText, bool inEncoded)
{
	fText = inText;
	// Text with a unit outside the safe set is not kept as the encoded form; GetAbsoluteURL then
	// rebuilds one from the parts.
	if (inEncoded && _ContainsOnlySafeCharacters(inText))
		fEncoded = inText;
	else
		fEncoded.Clear();
	_Parse(false);
	if (inEncoded)
		_DecodeParts();
}

void VURL::FromString(const VString& inText, const VString& inBase, bool inEncoded)
{
	if (FindRaw(inText, "://") == 0 && !inBase.IsEmpty())
	{
		VString text(inBase);
		if (inText.IsEmpty() || inText.GetUniChar(1) != '/')
			text.AppendUniChar('/');
		text.AppendString(inText);
		fText = text;
	}
	else
		fText = inText;
	if (inEncoded && _ContainsOnlySafeCharacters(inText))
		fEncoded = inText;
	else
		fEncoded.Clear();
	_Parse(false);
	if (inEncoded)
		_DecodeParts();
}

void VURL::FromFilePath(const VFilePath& inPath)
{
	VString posix;
	inPath.GetPosixPath(posix);
	if (posix.IsEmpty())
	{
		Clear();
		return;
	}
	VString text;
	if (posix.GetLength() >= 2 && posix.GetUniChar(1) == '/' && posix.GetUniChar(2) == '/')
		text = "file:";
	else
	{
		text = "file://";
		if (posix.GetUniChar(1) != '/')
			text.AppendUniChar('/');
	}
	text.AppendString(posix);
	fText = text;
	fEncoded.Clear();
	// Path-only parsing, because ';', '?' and '#' are ordinary characters in a file name and must
	// not start parameters, a query or a fragment.
	_Parse(true);
}

void VURL::FromFilePath(const VString& inPath, EURLPathStyle inStyle, const VString& inBase)
{
	VString posix(inPath);
	if (inStyle == eURL_WIN_STYLE)
		WIN_to_POSIX(posix);
	else if (inStyle == eURL_HFS_STYLE)
		HFS_to_POSIX(posix, true);
	VString text(inBase);
	if (posix.GetLength() >= 2 && posix.GetUniChar(1) == '/' && posix.GetUniChar(2) == '/')
		text.AppendUniChars(posix.GetCPointer() + 2, posix.GetLength() - 2);
	else
	{
		if (posix.IsEmpty() || posix.GetUniChar(1) != '/')
			text.AppendUniChar('/');
		text.AppendString(posix);
	}
	fText = text;
	fEncoded.Clear();
	_Parse(true);
}

void VURL::FromRelativePath(const VFolder& inFolder, const VString& inPath, EURLPathStyle inStyle)
{
	VString relative(inPath);
	// Only Windows text is converted beforehand; native text goes to the path resolver as it is,
	// with the matching style.
	if (inStyle == eURL_WIN_STYLE)
		WIN_to_POSIX(relative);
	VFilePath path;
	path.FromRelativePath(inFolder.GetPath(), relative,
						  inStyle == eURL_HFS_STYLE ? FilePathStyle_Native : FilePathStyle_Posix, false);
	FromFilePath(path);
}

bool VURL::_Parse(bool inPathOnly)
{
	fParsed = _BuildURLArray(fText, inPathOnly, fParts);
	return fParsed;
}

bool VURL::_BuildURLArray(const VString& inText, bool inPathOnly, URLPart* outParts)
{
	for (int i = 0; i < e_LastPart; ++i)
		outParts[i] = URLPart();
	const int32 length = inText.GetLength();
	if (length == 0)
		return true;
	const UniChar* units = inText.GetCPointer();
	bool result = false;
	int32 pathStart = 1;
	const int32 a = FindRaw(inText, "://");
	bool hasScheme = false;
	if (a == 1)
		hasScheme = true;
	else if (a >= 2)
	{
		hasScheme = true;
		for (int32 i = 0; i < a - 1; ++i)
			if (units[i] == '/' || units[i] == ':')
				hasScheme = false;
	}
	if (hasScheme)
	{
		outParts[e_Scheme].fStart = 1;
		outParts[e_Scheme].fLength = a - 1;
		const int32 netStart = a + 3;
		int32 slash = inText.FindUniChar('/', netStart);
		if (netStart > length)
			slash = 0;
		outParts[e_NetLoc].fStart = netStart;
		outParts[e_NetLoc].fLength = (slash > 0 ? slash : length + 1) - netStart;
		if (slash > 0)
		{
			pathStart = slash + 1;
			result = true;
		}
		else
			pathStart = length + 1;
	}
	int32 params = 0, query = 0, fragment = 0;
	if (!inPathOnly && pathStart <= length)
	{
		params = inText.FindUniChar(';', pathStart);
		query = inText.FindUniChar('?', pathStart);
		fragment = inText.FindUniChar('#', pathStart);
	}
	int32 pathEnd = length + 1;
	// The path ends at the nearest delimiter, whichever kind it is, or at the end of the text.
	for (int32 d : {params, query, fragment})
		if (d > 0 && d < pathEnd)
			pathEnd = d;
	outParts[e_Path].fStart = pathStart;
	outParts[e_Path].fLength = pathEnd - pathStart;
	if (params > 0)
	{
		// Parameters and query may come in either order; each ends at the other if that follows,
		// or at a fragment that comes sooner.
		int32 end = (query > params) ? query : length + 1;
		if (fragment > params && fragment < end)
			end = fragment;
		outParts[e_Params].fStart = params + 1;
		outParts[e_Params].fLength = end - params - 1;
	}
	if (query > 0)
	{
		int32 end = (params > query) ? params : length + 1;
		if (fragment > query && fragment < end)
			end = fragment;
		outParts[e_Query].fStart = query + 1;
		outParts[e_Query].fLength = end - query - 1;
	}
	if (fragment > 0)
	{
		outParts[e_Fragment].fStart = fragment + 1;
		// The fragment runs to the end of the text, so its length is the number of units after the
		// '#'.
		outParts[e_Fragment].fLength = length - fragment;
	}
	return result;
}

void VURL::_DecodeParts()
{
	for (int part = e_Fragment; part >= e_Scheme; --part)
	{
		URLPart& current = fParts[part];
		if (current.fStart <= 0 || current.fLength <= 0)
			continue;
		VString text;
		fText.GetSubString(current.fStart, current.fLength, text);
		Decode(text);
		const int32 delta = text.GetLength() - current.fLength;
		fText.Replace(text, current.fStart, current.fLength);
		const int32 oldStart = current.fStart;
		current.fLength = text.GetLength();
		// Parts are compared by position and not by kind, because a query may stand before the
		// parameters.
		if (delta != 0)
			for (int other = 0; other < e_LastPart; ++other)
				if (other != part && fParts[other].fStart > oldStart)
					fParts[other].fStart += delta;
	}
}

// Only a URL with the scheme "file" or none, and with no host or "localhost", names a local file;
// others clear the path and return false.
bool VURL::GetFilePath(VFilePath& outPath) const
{
	VString scheme;
	GetScheme(scheme);
	if (!scheme.IsEmpty() && !scheme.EqualToString(VString("file"), false))
	{
		outPath.Clear();
		return false;
	}
	// A file URL that names another machine does not name a local file.
	VString host;
	GetHostName(host, false);
	if (!host.IsEmpty() && !host.EqualToString(VString("localhost"), false))
	{
		outPath.Clear();
		return false;
	}
	VString path;
	_GetPart(path, e_Path);
	// The parse leaves out the slash before the path, and without it POSIX_to_HFS would take the
	// path as relative.
	if (path.IsEmpty() || path.GetUniChar(1) != '/')
		path.Insert(UniChar('/'), 1);
	POSIX_to_HFS(path);
	return outPath.FromFullPath(path, FilePathStyle_Native);
}

void VURL::_GetPart(VString& outText, EURLParts inPart) const
{
	outText.Clear();
	const URLPart& part = fParts[inPart];
	// A start of 0 marks a part that the text does not have; it reads as empty, just like one of
	// length 0.
	if (part.fStart > 0 && part.fLength > 0)
		fText.GetSubString(part.fStart, part.fLength, outText);
}

void VURL::_GetEncodedPart(VString& outText, EURLParts inPart, bool inEncoded, bool inEscapeBrackets) const
{
	_GetPart(outText, inPart);
	if (inEncoded)
		Encode(outText, false, false, inEscapeBrackets);
}

void VURL::GetAbsoluteURL(VString& outText, bool inEncoded) const
{
	// "about:blank" has no "://" to split at and is given back whole.
	if (!inEncoded || fText.EqualToStringRaw(VString("about:blank")))
	{
		outText = fText;
		return;
	}
	// The spelling the URL was given is preferred to a rebuilt one, so escapes that Encode would
	// not have made are kept.
	if (!fEncoded.IsEmpty())
	{
		outText = fEncoded;
		return;
	}
	VString text, part;
	_GetPart(part, e_Scheme);
	// A URL without a scheme is written without "://": it is a path, not a location.
	if (!part.IsEmpty())
	{
		text.AppendString(part);
		text.AppendCString("://");
		// The brackets stay unescaped here for the sake of IPv6 hosts.
		_GetEncodedPart(part, e_NetLoc, true, false);
		text.AppendString(part);
		text.AppendUniChar('/');
	}
	_GetEncodedPart(part, e_Path, true, true);
	text.AppendString(part);
	_GetEncodedPart(part, e_Query, true, true);
	if (!part.IsEmpty())
		text.AppendUniChar('?').AppendString(part);
	_GetEncodedPart(part, e_Params, true, true);
	if (!part.IsEmpty())
		text.AppendUniChar(';').AppendString(part);
	_GetEncodedPart(part, e_Fragment, true, true);
	if (!part.IsEmpty())
		text.AppendUniChar('#').AppendString(part);
	outText = text;
}

void VURL::GetRelativeURL(VString& outText, bool inEncoded) const
{
	if (!inEncoded)
	{
		outText = fText;
		return;
	}
	// The method is const, so the full parse is done on a copy and this object keeps its own
	// parts.
	VURL parsed(*this);
	parsed._Parse(false);
	VString text, part;
	VString netLoc;
	parsed._GetEncodedPart(netLoc, e_NetLoc, true, true);
	parsed._GetEncodedPart(part, e_Scheme, true, true);
	if (!part.IsEmpty())
		text.AppendString(part).AppendCString(netLoc.IsEmpty() ? ":///" : "://");
	if (!netLoc.IsEmpty())
		text.AppendString(netLoc).AppendUniChar('/');
	parsed._GetEncodedPart(part, e_Path, true, true);
	text.AppendString(part);
	parsed._GetEncodedPart(part, e_Params, true, true);
	if (!part.IsEmpty())
		text.AppendUniChar(';').AppendString(part);
	parsed._GetEncodedPart(part, e_Query, true, true);
	if (!part.IsEmpty())
		text.AppendUniChar('?').AppendString(part);
	parsed._GetEncodedPart(part, e_Fragment, true, true);
	if (!part.IsEmpty())
		text.AppendUniChar('#').AppendString(part);
	outText = text;
}

void VURL::GetNetworkLocation(VString& outText, bool inEncoded) const
{
	_GetEncodedPart(outText, e_NetLoc, inEncoded, false);
}

void VURL::GetQuery(VString& outText, bool inEncoded) const { _GetEncodedPart(outText, e_Query, inEncoded, true); }

void VURL::GetParameters(VString& outText, bool inEncoded) const
{
	_GetEncodedPart(outText, e_Params, inEncoded, true);
}

void VURL::GetFragment(VString& outText, bool inEncoded) const
{
	_GetEncodedPart(outText, e_Fragment, inEncoded, true);
}

void VURL::GetPath(VString& outText, EURLPathStyle inStyle, bool inEncoded) const
{
	// Escaping comes before the change of style, since '\\' is an unsafe character: "a b/c" gives
	// "a%20b\\c" in Windows style, where the other order would turn the separator into "%5C".
	_GetEncodedPart(outText, e_Path, inEncoded, true);
	if (inStyle == eURL_WIN_STYLE)
		POSIX_to_WIN(outText);
	else if (inStyle == eURL_HFS_STYLE)
		POSIX_to_HFS(outText);
}

void VURL::_GetNetPiece(VString& outText, int inPiece, bool inEncoded) const
{
	VString netLoc;
	_GetPart(netLoc, e_NetLoc);
	VString pieces[4];
	// The piece numbers follow this argument order: 0 user, 1 password, 2 host, 3 port.
	ParseNetLocation(netLoc, &pieces[0], &pieces[1], &pieces[2], &pieces[3]);
	outText = pieces[inPiece];
	if (inEncoded)
		Encode(outText, false, false, true);
}

void VURL::GetUserName(VString& outText, bool inEncoded) const { _GetNetPiece(outText, 0, inEncoded); }
void VURL::GetPassword(VString& outText, bool inEncoded) const { _GetNetPiece(outText, 1, inEncoded); }
void VURL::GetHostName(VString& outText, bool inEncoded) const { _GetNetPiece(outText, 2, inEncoded); }
void VURL::GetPortNumber(VString& outText, bool inEncoded) const { _GetNetPiece(outText, 3, inEncoded); }

// Gives 0 when no port is written and -1 when the port holds a blank or goes past 65535.
int32 VURL::GetPortNumber() const
{
	VString port;
	_GetNetPiece(port, 3, false);
	if (port.IsEmpty())
		return 0;
	int32 number = 0;
	for (int32 i = 1; i <= port.GetLength(); ++i)
	{
		const UniChar unit = port.GetUniChar(i);
		if (unit == ' ')
			return -1;
		if (unit >= '0' && unit <= '9')
		{
			// The test after each digit keeps the number at or below 65535 before the next step,
			// so the product cannot overflow however long the text is.
			number = number * 10 + (unit - '0');
			// Ports are 16-bit: 65535 is the last one.
			if (number > 65535)
				return -1;
		}
	}
	return number;
}

// Splits "user:password@host:port"; each output may be null, and a missing piece is written as
// empty.
void VURL::ParseNetLocation(const VString& inNetLocation, VString* outUser, VString* outPassword, VString* outHost,
							VString* outPort)
{
	VString user, password, host, port, userInfo, hostPort;
	const int32 at = inNetLocation.FindUniChar('@');
	if (at > 0)
	{
		inNetLocation.GetSubString(1, at - 1, userInfo);
		inNetLocation.GetSubString(at + 1, inNetLocation.GetLength() - at, hostPort);
	}
	else
		hostPort = inNetLocation;
	const int32 colon = userInfo.FindUniChar(':');
	if (colon > 0)
	{
		userInfo.GetSubString(1, colon - 1, user);
		userInfo.GetSubString(colon + 1, userInfo.GetLength() - colon, password);
	}
	else
		user = userInfo;
	// A bracketed IPv6 address is full of colons, so the port is looked for only after the ']':
	// "[::1]:80" gives the host "::1", without its brackets, and the port "80".
	if (!hostPort.IsEmpty() && hostPort.GetUniChar(1) == '[')
	{
		const int32 close = hostPort.FindUniChar(']');
		if (close > 0)
		{
			hostPort.GetSubString(2, close - 2, host);
			const int32 portColon = close < hostPort.GetLength() ? hostPort.FindUniChar(':', close + 1) : 0;
			if (portColon > 0)
				hostPort.GetSubString(portColon + 1, hostPort.GetLength() - portColon, port);
		}
	}
	else
	{
		// Searched from the end, so that the last colon is the one before the port.
		const int32 portColon = hostPort.FindUniChar(':', hostPort.GetLength(), true);
		if (portColon > 0)
		{
			hostPort.GetSubString(1, portColon - 1, host);
			hostPort.GetSubString(portColon + 1, hostPort.GetLength() - portColon, port);
		}
		else
			host = hostPort;
	}
	// The outputs are written only after all the reading is done, so one of them may be the very
	// string passed in.
	if (outUser != nullptr)
		*outUser = user;
	if (outPassword != nullptr)
		*outPassword = password;
	if (outHost != nullptr)
		*outHost = host;
	if (outPort != nullptr)
		*outPort = port;
}

void VURL::GetResourceSpecifier(VString& outText, bool inEncoded) const
{
	outText.Clear();
	const int32 after = fParts[e_Path].fStart + fParts[e_Path].fLength;
	if (after >= 1 && after <= fText.GetLength())
		fText.GetSubString(after, fText.GetLength() - after + 1, outText);
	if (inEncoded)
		Encode(outText, false, false, true);
}

void VURL::GetRelativePath(VString& outText, EURLPathStyle, bool inEncoded) const
{
	_GetEncodedPart(outText, e_Path, inEncoded, true);
}

void VURL::GetLastPathComponent(VString& outText, bool inEncoded) const
{
	VString path;
	_GetPart(path, e_Path);
	// A final slash is dropped first, so that a folder "a/b/" gives "b" and not an empty name.
	if (!path.IsEmpty() && path.GetUniChar(path.GetLength()) == '/')
		path.Truncate(path.GetLength() - 1);
	const int32 slash = path.FindUniChar('/', path.GetLength(), true);
	if (slash > 0)
		path.GetSubString(slash + 1, path.GetLength() - slash, outText);
	else
		outText = path;
	if (inEncoded)
		Encode(outText, false, false, true);
}

bool VURL::IsRoot() const
{
	VString path;
	_GetEncodedPart(path, e_Path, true, true);
	const int32 slash = path.FindUniChar('/');
	// The path has no leading slash here, so an empty path, "a" and "a/" all count as root, and
	// "a/b" does not.
	return slash == 0 || slash == path.GetLength();
}

// Rebuilds `fText` with one part replaced. A text that does not parse is left untouched. On return
// `fParts` still describe the old text, so `_Parse` must run before any part is read.
void VURL::_SetPart(const VString& inValue, EURLParts inPart)
{
	URLPart parts[e_LastPart];
	if (!_BuildURLArray(fText, false, parts))
		return;
	// The kept encoded spelling belongs to the old text, and GetAbsoluteURL would go on returning
	// it.
	fEncoded.Clear();
	VString values[e_LastPart];
	for (int i = 0; i < e_LastPart; ++i)
		if (parts[i].fStart > 0 && parts[i].fLength > 0)
			fText.GetSubString(parts[i].fStart, parts[i].fLength, values[i]);
	const bool netLocWasEmpty = values[e_NetLoc].IsEmpty();
	values[inPart] = inValue;
	VString text;
	if (!values[e_Scheme].IsEmpty())
		text.AppendString(values[e_Scheme]).AppendCString(netLocWasEmpty ? ":///" : "://");
	if (!values[e_NetLoc].IsEmpty())
		text.AppendString(values[e_NetLoc]).AppendUniChar('/');
	text.AppendString(values[e_Path]);
	// A delimiter is written only for a part that has text, so setting an empty value removes the
	// part together with its mark.
	if (!values[e_Params].IsEmpty())
		text.AppendUniChar(';').AppendString(values[e_Params]);
	if (!values[e_Query].IsEmpty())
		text.AppendUniChar('?').AppendString(values[e_Query]);
	if (!values[e_Fragment].IsEmpty())
		text.AppendUniChar('#').AppendString(values[e_Fragment]);
	fText = text;
}

void VURL::_SetDecodedPart(const VString& inValue, bool inEncoded, EURLParts inPart)
{
	VString value(inValue);
	// `fText` holds decoded text, so an encoded value is decoded before it goes in; otherwise a
	// later Encode would turn its '%' into "%25".
	if (inEncoded)
		Decode(value);
	_SetPart(value, inPart);
	_Parse(false);
}

void VURL::SetScheme(const VString& inScheme)
{
	_SetPart(inScheme, e_Scheme);
	_Parse(false);
}

void VURL::SetNetWorkLocation(const VString& inValue, bool inEncoded)
{
	_SetDecodedPart(inValue, inEncoded, e_NetLoc);
}

void VURL::SetParameters(const VString& inValue, bool inEncoded)
{
	_SetDecodedPart(inValue, inEncoded, e_Params);
}

void VURL::SetQuery(const VString& inValue, bool inEncoded)
{
	_SetDecodedPart(inValue, inEncoded, e_Query);
}

void VURL::SetFragment(const VString& inValue, bool inEncoded)
{
	_SetDecodedPart(inValue, inEncoded, e_Fragment);
}

void VURL::SetRelativePath(const VString& inPath, EURLPathStyle inStyle, bool inEncoded)
{
	VString path(inPath);
	// Decoding comes before the change of style, so an escaped separator counts as one: "a%5Cb" in
	// Windows style becomes "a/b".
	if (inEncoded)
		Decode(path);
	if (inStyle == eURL_WIN_STYLE)
		WIN_to_POSIX(path);
	else if (inStyle == eURL_HFS_STYLE)
		HFS_to_POSIX(path, true);
	_SetPart(path, e_Path);
	_Parse(false);
}

bool VURL::ToParent()
{
	VString path;
	_GetPart(path, e_Path);
	if (IsRoot() || path.IsEmpty())
		return false;
	if (path.GetUniChar(path.GetLength()) == '/')
		path.Truncate(path.GetLength() - 1);
	const int32 slash = path.FindUniChar('/', path.GetLength(), true);
	if (slash == 0)
		return false;
	// The slash itself is kept, so the parent reads as a folder: "a/b/c" becomes "a/b/", which
	// ToSubFolder can extend.
	path.Truncate(slash);
	// A text that does not parse (no scheme, or nothing after the network location) takes no
	// new path, and a rebuilt text may be the old one: the answer is whether the URL changed, so
	// that a climb from parent to parent ends. A URL left as it was keeps every field.
	const VURL before(*this);
	SetRelativePath(path, eURL_POSIX_STYLE, false);
	if (fText.EqualToStringRaw(before.fText))
	{
		// SetRelativePath may already have dropped the encoded form and parsed the text in another
		// mode, so the whole saved state is put back.
		FromURL(before);
		return false;
	}
	return true;
}

// Returns a new object that the caller must delete, or null when there is no parent; this URL does
// not change.
VURL* VURL::RetainParent() const
{
	VURL* parent = new VURL(*this);
	if (!parent->ToParent())
	{
		delete parent;
		return nullptr;
	}
	return parent;
}

// Works only on a path that ends in '/'. The name is added as it is, so a further step down needs
// a name that ends in '/' itself.
bool VURL::ToSubFolder(const VString& inName)
{
	VString path;
	_GetPart(path, e_Path);
	if (path.IsEmpty() || path.GetUniChar(path.GetLength()) != '/')
		return false;
	path.AppendString(inName);
	SetRelativePath(path, eURL_POSIX_STYLE, false);
	return true;
}

void VURL::_RemoveLastPathComponent()
{
	VString path;
	_GetPart(path, e_Path);
	// A path that already ends in '/' has no last component to cut; "a/b" becomes "a/".
	if (!path.IsEmpty() && path.GetUniChar(path.GetLength()) == '/')
		return;
	const int32 slash = path.FindUniChar('/', path.GetLength(), true);
	if (slash > 0)
		path.Truncate(slash);
	else
		path = "/";
	_SetPart(path, e_Path);
}

// Text utilities

void VURL::Encode(VString& ioText, bool inKeepColons, bool inDecompose, bool inEscapeBrackets)
{
	// Expects decoded text: a text that is already encoded would have each '%' escaped a second
	// time.
	const EscapeTable& table = inEscapeBrackets ? sCharsToEscape : sCharsToEscape_withoutBrackets;
	VString text(ioText);
	if (inDecompose)
		text.Decompose();
	// Line ends are made uniform before the bytes are taken, so the same break gives the same
	// escape whatever its form in the text.
	text.ConvertCarriageReturns(eCRM_CR);
	const std::string bytes = text.MAC_RetainCFStringCopy();
	std::string out;
	// The worst case is three characters for each byte.
	out.reserve(bytes.size() * 3);
	for (const char c : bytes)
	{
		const uint8 byte = uint8(c);
		if (table.fEscape[byte] && !(inKeepColons && byte == ':'))
		{
			// The high half of the byte is written first: a blank, 0x20, becomes "%20", and a
			// character of two UTF-8 bytes becomes two escapes.
			out.push_back('%');
			out.push_back(kHexTable[byte >> 4]);
			out.push_back(kHexTable[byte & 15]);
		}
		else
			out.push_back(c);
	}
	if (out.empty())
		ioText.Clear();
	else
		ioText.MAC_FromCFString(out);
}

void VURL::Decode(VString& ioText)
{
	if (ioText.FindUniChar('%') == 0)
	{
		// Text without escapes is still composed, so both ways out of this method give composed
		// text.
		ioText.Compose();
		return;
	}
	const UniChar* units = ioText.GetCPointer();
	const int32 length = ioText.GetLength();
	// An escape is '%' and two hexadecimal digits; a '%' followed by anything else is kept as
	// it stands, so that the result holds no unit that the text did not spell.
	auto isEscape = [units, length](int32 inPosition) {
		// The length test comes first and stops the digits from being read past the end, so a text
		// ending in "%4" keeps those two characters.
		return inPosition + 2 < length && units[inPosition] == '%' &&
			   vstring_detail::HexDigitValue(units[inPosition + 1]) >= 0 &&
			   vstring_detail::HexDigitValue(units[inPosition + 2]) >= 0;
	};
	VString out;
	int32 i = 0;
	while (i < length)
	{
		if (!isEscape(i))
		{
			out.AppendUniChar(units[i]);
			++i;
			continue;
		}
		// A run of escapes is one byte sequence: a lone byte is Latin-1, a longer run UTF-8.
		std::string bytes;
		// The bytes are gathered before any conversion because one character may span several
		// escapes: "%C3%A9" is a single é in UTF-8, while "%E9" alone is é in Latin-1.
		while (isEscape(i))
		{
			bytes.push_back(char(HexByte(units[i + 1], units[i + 2])));
			i += 3;
		}
		out.AppendBlock(bytes.data(), bytes.size(), bytes.size() == 1 ? VTC_ISO_8859_1 : VTC_UTF_8);
	}
	out.Compose();
	ioText = out;
}

bool VURL::_ContainsOnlySafeCharacters(const VString& inText)
{
	for (int32 i = 1; i <= inText.GetLength(); ++i)
		if (!IsSafeUnit(inText.GetUniChar(i)))
			return false;
	// An empty text passes, which is harmless because an empty `fEncoded` counts as none.
	return true;
}

// Pairs not listed here, such as Windows to HFS or a style to itself, leave the text as it is;
// inRelative matters only from HFS to POSIX.
void VURL::Convert(VString& ioText, EURLPathStyle inFrom, EURLPathStyle inTo, bool inRelative)
{
	if (inFrom == eURL_POSIX_STYLE && inTo == eURL_WIN_STYLE)
		POSIX_to_WIN(ioText);
	else if (inFrom == eURL_WIN_STYLE && inTo == eURL_POSIX_STYLE)
		WIN_to_POSIX(ioText);
	else if (inFrom == eURL_POSIX_STYLE && inTo == eURL_HFS_STYLE)
		POSIX_to_HFS(ioText);
	else if (inFrom == eURL_HFS_STYLE && inTo == eURL_POSIX_STYLE)
		HFS_to_POSIX(ioText, inRelative);
}

void VURL::POSIX_to_HFS(VString& ioText)
{
	if (!ioText.IsEmpty() && ioText.GetUniChar(1) == '/')
	{
		const std::string posix = ioText.MAC_RetainCFStringCopy();
		VString native;
		// A full path needs the system's knowledge of volumes. If that fails, the text alone is
		// converted and "/a/b" becomes ":a:b".
		if (XMacFile::PosixFullPathToHFS(posix.c_str(), true, native))
		{
			ioText = native;
			return;
		}
	}
	PosixRelativeToNative(ioText);
}

void VURL::HFS_to_POSIX(VString& ioText, bool inRelative)
{
	if (ioText.IsEmpty())
		return;
	if (inRelative)
		NativeRelativeToPosix(ioText);
	else
	{
		VString posix;
		XMacFile::HFSFullPathToPosix(ioText, posix);
		ioText = posix;
	}
}

// Only the separators change, so a drive letter stays: "C:\\a" becomes "C:/a".
void VURL::WIN_to_POSIX(VString& ioText) { ReplaceAll(ioText, '\\', '/'); }

void VURL::POSIX_to_WIN(VString& ioText) { ReplaceAll(ioText, '/', '\\'); }

} // namespace plim
