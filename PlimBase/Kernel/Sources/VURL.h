#pragma once
// `VURL` holds one URL as text with the positions of its six parts (scheme, network location,
// path, parameters, query, fragment: "s://n/p;t?q#f"). It makes file URLs from paths and paths
// from file URLs, reads and replaces parts, percent-encodes and decodes, climbs to parents, and
// converts path texts between the POSIX, HFS (native colon) and Windows styles.

#include "PlimTypes.h"
#include "VObject.h"
#include "VString.h"

namespace plim
{

class VFilePath;
class VFolder;

enum EURLPathStyle
{
	eURL_POSIX_STYLE = 0,
	eURL_HFS_STYLE = 1,
	eURL_WIN_STYLE = 2
};

enum EURLParts
{
	e_Scheme = 0,
	e_NetLoc = 1,
	e_Path = 2,
	e_Params = 3,
	e_Query = 4,
	e_Fragment = 5,
	e_LastPart = 6
};

// A part's 1-based start in the text and its length; a length of 0 means the part is absent.
struct URLPart
{
	int32 fStart = 0;
	int32 fLength = 0;
};

class VURL : public VObject
{
public:
	VURL();
	VURL(const VURL& inOther);
	VURL(const VString& inText, bool inEncoded);
	explicit VURL(const VFilePath& inPath);
	VURL(const VString& inPath, EURLPathStyle inStyle, const VString& inBase);
	VURL(const VFolder& inFolder, const VString& inPath, EURLPathStyle inStyle);
	~VURL() override;

	VURL& operator=(const VURL& inOther)
	{
		FromURL(inOther);
		return *this;
	}

	CharSet DebugDump(char* outBuffer, int& ioSize) const override;
	using VObject::DebugDump;

	// Whole-URL setters.
	void FromURL(const VURL& inOther);
	void Clear();
	void FromString(const VString& inText, bool inEncoded);
	void FromString(const VString& inText, const VString& inBase, bool inEncoded);
	void FromFilePath(const VFilePath& inPath);
	void FromFilePath(const VString& inPath, EURLPathStyle inStyle, const VString& inBase);
	void FromRelativePath(const VFolder& inFolder, const VString& inPath, EURLPathStyle inStyle);

	bool IsParsed() const { return fParsed; }
	// A file URL whose host is empty or "localhost" gives a path; any other URL clears it.
	bool GetFilePath(VFilePath& outPath) const;

	// Reading.
	void _GetAbsoluteURL(VString& outText) const { outText = fText; }
	void GetAbsoluteURL(VString& outText, bool inEncoded) const;
	void GetRelativeURL(VString& outText, bool inEncoded) const;
	void _GetPart(VString& outText, EURLParts inPart) const;
	void GetScheme(VString& outText) const { _GetPart(outText, e_Scheme); }
	void GetNetworkLocation(VString& outText, bool inEncoded) const;
	void GetQuery(VString& outText, bool inEncoded) const;
	void GetParameters(VString& outText, bool inEncoded) const;
	void GetFragment(VString& outText, bool inEncoded) const;
	void GetPath(VString& outText, EURLPathStyle inStyle = eURL_POSIX_STYLE, bool inEncoded = false) const;
	void GetHostName(VString& outText, bool inEncoded) const;
	void GetPortNumber(VString& outText, bool inEncoded) const;
	void GetUserName(VString& outText, bool inEncoded) const;
	void GetPassword(VString& outText, bool inEncoded) const;
	// 0 for no port, -1 for a port text that is not a number from 1 to 65535.
	int32 GetPortNumber() const;
	void GetResourceSpecifier(VString& outText, bool inEncoded) const;
	void _GetRelativePath(VString& outText) const { _GetPart(outText, e_Path); }
	void GetRelativePath(VString& outText, EURLPathStyle inStyle, bool inEncoded) const;
	void GetLastPathComponent(VString& outText, bool inEncoded) const;
	bool IsRoot() const;

	static void ParseNetLocation(const VString& inNetLocation, VString* outUser, VString* outPassword,
								 VString* outHost, VString* outPort);

	// Changing; each parses the text again.
	void SetScheme(const VString& inScheme);
	void SetNetWorkLocation(const VString& inValue, bool inEncoded);
	void SetParameters(const VString& inValue, bool inEncoded);
	void SetQuery(const VString& inValue, bool inEncoded);
	void SetFragment(const VString& inValue, bool inEncoded);
	void SetRelativePath(const VString& inPath, EURLPathStyle inStyle, bool inEncoded);
	bool ToParent();
	// A new copy moved to its parent, or null; the caller deletes it.
	VURL* RetainParent() const;
	bool ToSubFolder(const VString& inName);
	void _RemoveLastPathComponent();

	// Text utilities.
	static void Encode(VString& ioText, bool inKeepColons, bool inDecompose, bool inEscapeBrackets);
	// Each run of escapes ('%' and two hexadecimal digits) becomes its bytes, read as ISO-8859-1
	// when the run is one byte long and as UTF-8 otherwise; a '%' not followed by two hexadecimal
	// digits stays as it is. The result is composed.
	static void Decode(VString& ioText);
	static bool _ContainsOnlySafeCharacters(const VString& inText);
	// A conversion of texts, whatever the working folder: POSIX to HFS converts a text that
	// begins with '/' as a full path (links resolved) and any other, or one that names no place,
	// by the relative rules, whatever inRelative says; HFS to POSIX uses the relative rules with
	// inRelative and the full-path conversion without it.
	static void Convert(VString& ioText, EURLPathStyle inFrom, EURLPathStyle inTo, bool inRelative);
	static void POSIX_to_HFS(VString& ioText);
	static void HFS_to_POSIX(VString& ioText, bool inRelative);
	static void WIN_to_POSIX(VString& ioText);
	static void POSIX_to_WIN(VString& ioText);

	bool _Parse(bool inPathOnly);

private:
	static bool _BuildURLArray(const VString& inText, bool inPathOnly, URLPart* outParts);
	void _SetPart(const VString& inValue, EURLParts inPart);
	// Sets one part from a caller's text, decoded first when it comes percent-encoded.
	void _SetDecodedPart(const VString& inValue, bool inEncoded, EURLParts inPart);
	void _DecodeParts();
	void _GetEncodedPart(VString& outText, EURLParts inPart, bool inEncoded, bool inEscapeBrackets) const;
	void _GetNetPiece(VString& outText, int inPiece, bool inEncoded) const;

	URLPart fParts[e_LastPart];
	VString fText;
	VString fEncoded;
	bool fParsed;
};

} // namespace plim
