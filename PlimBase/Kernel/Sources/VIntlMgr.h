#pragma once
// `VIntlMgr` is the international manager of one dialect: it owns the collator through which
// every collated comparison, equality test and search of text runs, answers character-class
// and case questions, carries the locale's separators and date and time patterns, formats
// dates, times and durations, and splits texts into words. Its statics cover dialect codes:
// the dialect table, conversions to and from ISO 639, ISO 3166, RFC 3066bis and BCP 47 tags,
// the user's languages, and the search for localisation folders. A manager is reference
// counted; the process holds one and every task its own copy (`Clone`). The process's manager
// is shared by the program's plain threads: its comparisons, searches, formats and names may be
// asked for on any number of threads at once, and its caches fill once, whatever thread asks
// first.

#include <utility>
#include <vector>

#include "PlimTypes.h"
#include "VObject.h"
#include "VString.h"
#include "XMacIntlMgr.h"

namespace plim {

class VCollator;
class VCompareOptions;
class VDuration;
class VTime;
class VFilePath;
class VFolder;
class VFile;
template <class T>
class VRefPtr;

using DialectCode = uint32;

constexpr DialectCode DC_NONE = 0;
constexpr DialectCode DC_SYSTEM = 0xFFFFFFFF;
constexpr DialectCode DC_USER = 0xFFFFFFFE;	 // also what failed lookups report
constexpr DialectCode DC_ENGLISH_US = 1033;

constexpr VError VE_INTL_CANNOT_CREATE = MakeKernelError(305);

enum NormalizationMode
{
	eNormalizationMode_None = 0,
	eNormalizationMode_Decompose = 2,
	eNormalizationMode_Compose = 4
};

// The filter of FindStrings (see there); other values keep every match.
enum EFindStringMode
{
	eFindStringMode_NotInsideWord = 3,
	eFindStringMode_All = 4,
	eFindStringMode_StartNotInsideWord = 5,
	eFindStringMode_EndNotInsideWord = 6
};

// A run of one text direction: 0-based start, length, a reserved 0, the direction bit
// (0 left-to-right, 1 right-to-left).
class VBidiRun : public VObject
{
public:
	VBidiRun(int32 inStart, int32 inLength, int32 inDirection)
		: fStart(inStart), fLength(inLength), fReserved(0), fDirection(inDirection)
	{
	}
	// "start S length L direction D".
	CharSet DebugDump(char* outBuffer, int& ioSize) const override;
	using VObject::DebugDump;

	int32 fStart;
	int32 fLength;
	int32 fReserved;
	int32 fDirection;
};

// One row of the dialect table.
struct VDialectRow
{
	int32 fCode;
	const char* fISO6391;
	const char* fISO6392;
	const char* fEnglishName;
	const char* fISO3166;
	const char* fRFC3066BisSubTag;
};

extern const VDialectRow sDialectsList[];
extern const int32 sDialectsCount;

// The character-class range tables: {count, split value} then count {first, last} pairs.
extern const uint16 sUniAlphaRanges[];
extern const uint16 sUniDigitRanges[];
extern const uint16 sUniPunctRanges[];
extern const uint16 sUniSpaceRanges[];

class VIntlMgr : public VObject, public IRefCountable
{
public:
	// Creation and copies.
	static VIntlMgr* Create(DialectCode inDialect, DialectCode inCollatorDialect, uint8 inFlags);
	VIntlMgr* Clone() const;
	~VIntlMgr() override;
	// "dialect D collator C" (the collator's dialect).
	CharSet DebugDump(char* outBuffer, int& ioSize) const override;
	using VObject::DebugDump;

	// The manager that collated comparisons use: the current task's, else the process-wide
	// one, else (before any process object exists) a default manager of the system dialect.
	static VIntlMgr* GetCurrentIntlManager();
	// The process-wide manager, installed by the process object. The slot holds a reference of
	// its own (taken by Set, the previous manager's given back), swapped atomically; Get's result
	// is valid while that manager stays installed, Retain's until the caller releases it.
	static void SetProcessIntlManager(VIntlMgr* inManager);
	static VIntlMgr* GetProcessIntlManager();
	static VIntlMgr* RetainProcessIntlManager();
	// Installed by the task layer: gives the current task's manager, or null without one.
	using CurrentTaskIntlManagerProc = VIntlMgr* (*)();
	static void SetCurrentTaskIntlManagerProc(CurrentTaskIntlManagerProc inProc);
	static VIntlMgr* GetCurrentTaskIntlManager();

	void Reset();
	UniChar GetWildChar() const;
	void GetStringComparisonAlgorithmSignature(VString& outSignature) const;
	void GetKewordAlgorithmSignature(VString& outSignature) const;

	DialectCode GetDialectCode() const { return fDialect; }
	VCollator* GetCollator() const { return fCollator; }
	XMacIntlMgr& GetImpl() { return fImpl; }
	int32 GetKeywordSearchMode() const { return fKeywordSearchMode; }
	bool _InitCollator(DialectCode inDialect, uint8 inFlags);

	// Collated comparison (diacritical true: case and diacritics count).
	int CompareString(const UniChar* inText1, int inSize1, const UniChar* inText2, int inSize2, bool inDiacritical);
	int CompareString(const UniChar* inText1, int inSize1, const UniChar* inText2, int inSize2,
					  const VCompareOptions& inOptions);
	int CompareString_Like(const UniChar* inText1, int inSize1, const UniChar* inPattern, int inSize2,
						   bool inDiacritical);
	bool EqualString(const UniChar* inText1, int inSize1, const UniChar* inText2, int inSize2, bool inDiacritical);
	bool EqualString_Like(const UniChar* inText1, int inSize1, const UniChar* inPattern, int inSize2,
						  bool inDiacritical);

	// Character classes (the dialect plays no part).
	bool IsAlpha(UniChar inChar) const;
	bool IsDigit(UniChar inChar) const;
	bool IsPunctuation(UniChar inChar) const;
	bool IsSpace(UniChar inChar, bool inUnused = false) const;
	bool IsUpper(UniChar) const { return false; }
	bool IsLower(UniChar) const { return false; }
	bool IsSymbol32(uint32) const { return false; }
	int CharDigitValue(UniChar inChar) const;
	int CharType(UniChar) const { return 0; }
	static bool _CharTest(UniChar inChar, const uint16* inTable);
	// A range table from 65536 flag words: each maximal run of code points whose flags share
	// a bit with the mask is one range. A block of the memory manager (tag 'strU') the caller
	// frees with VMemory::DisposePtr; null when memory runs out.
	static uint16* _FillOneRangesArray(const uint16* inFlags, uint8 inMask);

	// Case mapping without a locale; the second bool has no effect.
	void ToUpperLowerCase(VString& ioText, bool inUnused, bool inUpper);
	void NormalizeString(VString&, NormalizationMode) {}
	void AdjustUniCharPosToCharacterBoundary() {}

	// Locale formats. A null time or duration gives an empty text.
	void FormatDate(const VTime& inTime, VString& outText, EOSFormats inFormat, bool inUTC);
	void FormatTime(const VTime& inTime, VString& outText, EOSFormats inFormat, bool inUTC);
	// The same from UTC fields already split.
	void FormatDate(const VIntlTime& inTime, VString& outText, EOSFormats inFormat, bool inUTC);
	void FormatTime(const VIntlTime& inTime, VString& outText, EOSFormats inFormat, bool inUTC);
	// A duration in the layout of the locale's time pattern (hours count the days too).
	void FormatDuration(const VDuration& inDuration, VString& outText, EOSFormats inFormat);
	// inMonthName (may be null) replaces the looked-up month name in the name forms.
	void FormatDateTimeWithPattern(const VTime& inTime, const VString& inPattern, bool inUTC,
								   const VString* inMonthName, VString& outText);
	void GetMonthName(int inMonth, bool inAbbreviated, VString& outName);
	void GetWeekDayName(int inDay, bool inAbbreviated, VString& outName);

	// Locale strings.
	const VString& GetAMString() const { return fAMString; }
	const VString& GetPMString() const { return fPMString; }
	bool GetUseAMPM() const { return fUseAMPM; }
	const VString& GetDecimalSeparator() const { return fDecimalSeparator; }
	const VString& GetThousandSeparator() const { return fThousandSeparator; }
	const VString& GetDateSeparator() const { return fDateSeparator; }
	const VString& GetTimeSeparator() const { return fTimeSeparator; }
	const VString& GetCurrency() const { return fCurrency; }
	const VString& GetDatePattern(EOSFormats inFormat) const;	  // 0-2 short, medium, long
	const VString& GetFullDatePattern() const { return fDatePatterns[3]; }
	const VString& GetTimePattern(EOSFormats inFormat) const;
	const VString& GetFullTimePattern() const { return fTimePatterns[3]; }
	int32 GetDateOrder() const { return fDateOrder; }
	// Reads a short time pattern and a short date pattern the way the locale fields are filled
	// (exposed so that the scanning rules can be checked on given patterns).
	static void ScanTimePattern(const VString& inPattern, bool& outUseAMPM, VString& outTimeSeparator);
	static void ScanDatePattern(const VString& inPattern, VString& outDateSeparator, int32& outDateOrder);

	// Words.
	bool GetWordBoundariesWithOptions(const VString& inText, std::vector<std::pair<int, int>>& outBoundaries,
									  unsigned inOptions);
	bool FindWord(const VString& inText, const VString& inWord, const VCompareOptions& inOptions);
	void FindStrings(const VString& inText, const VString& inPattern, EFindStringMode inMode, bool inDiacritical,
					 std::vector<std::pair<int, int>>& outFound);
	bool GetBidiRuns(const UniChar* inText, int inLength, std::vector<VBidiRun>& outRuns, std::vector<int>& outOrder,
					 int inParagraphLevel, bool inIgnoreTrailingCR);
	bool _IsItaDeadChar(UniChar inChar) const;
	bool _HasApostropheSecondFollowedByVowel(const VString& inText, int inPosition, int inLength);

	// Dialect codes.
	static DialectCode ResolveDialectCode(DialectCode inDialect);
	static bool IsDialectCode(DialectCode inDialect);
	static const char* GetISO6391LanguageCode(DialectCode inDialect);
	static bool GetISO6391LanguageCode(DialectCode inDialect, VString& outCode);
	static bool GetISO6392LanguageCode(DialectCode inDialect, VString& outCode);
	static bool GetISOLanguageName(DialectCode inDialect, VString& outName);
	static const char* GetISO3166RegionCode(DialectCode inDialect);
	static bool GetISO3166RegionCode(DialectCode inDialect, VString& outCode);
	static bool GetRFC3066BisSubTagRegionCode(DialectCode inDialect, VString& outCode);
	static bool GetBCP47LanguageCode(DialectCode inDialect, VString& outCode);
	static bool GetRFC3066BisLanguageCodeWithDialectCode(DialectCode inDialect, VString& outCode,
														 char inSeparator = '-');
	static bool GetDialectCodeWithRFC3066BisLanguageCode(const VString& inTag, DialectCode& outDialect,
														 bool inRetryWithLanguageOnly, bool inBareLanguageGivesPrimary);
	static bool GetDialectCodeWithRFC3066BisLanguageCode(const char* inLanguage, const char* inRegion,
														 DialectCode& outDialect, bool inRetryWithLanguageOnly,
														 bool inBareLanguageGivesPrimary);
	static bool GetDialectCodeWithISOLanguageName(const VString& inName, DialectCode& outDialect);
	static int Compare2RFC3066LanguageCodes(const VString& inCode1, const VString& inCode2);
	static void GetAllDialects(std::vector<uint32>& outDialects);
	static void GetDialectsHavingCollator(std::vector<std::pair<VString, DialectCode>>& outDialects);

	// The user's languages, from LANGUAGE, LC_ALL, LC_MESSAGES and LANG (English without any).
	static DialectCode GetSystemUIDialectCode();
	static void GetSystemUIDialectCodes(std::vector<uint32>& outDialects);
	static bool IsSystemUIDialectIdeographic();
	static bool IsRightToLeftDialect(DialectCode inDialect);
	static uint32 DialectCodeToScriptCode(DialectCode inDialect);
	static DialectCode MAC_LanguageCodeToDialectCode(int inMacLanguage);
	static bool IsAMacCharacter(uint8 inChar, uint8 inKind);
	static bool GetLocalizedLanguageName(DialectCode, VString&) { return false; }
	static bool GetLocalizedLanguageNameFromBCP47(const VString&, VString&) { return false; }

	// The candidate names of a dialect's localisation folders, in the order they are tried
	// ("en-gb.lproj", "en_gb.lproj", "en.lproj", "en_GB.lproj", "English.lproj").
	static void GetLocalizationFolderNames(DialectCode inDialect, std::vector<VString>& outNames);
	// Appends (with one reference each) the existing candidate folders of the folder, in the order
	// of GetLocalizationFolderNames; true when the list is not empty afterwards.
	static bool GetLocalizationFoldersWithDialect(DialectCode inDialect, const VFilePath& inFolder,
												  std::vector<VRefPtr<VFolder>>& ioFolders);
	// The file of that name in the dialect's localisation folders, the last found folder first;
	// null when none holds it. outFoundFolders tells whether any folder was found.
	static VFile* RetainLocalizationFile(const VFilePath& inFolder, const VString& inFileName, DialectCode inDialect,
										 bool* outFoundFolders = nullptr);

	static bool DebugConvertString(const void* inSrc, int inSrcBytes, CharSet inSrcSet, void* outDst,
								   int* ioDstBytes, CharSet inDstSet);

	// The optional collation engine and the morphological analyser are not part of this system.
	static bool sICU_Available;
	static void _InitICU() {}
	static void ICU_Cleanup() {}
	static void _InitMeCab() {}
	static void* _GetMecabModel() { return nullptr; }

private:
	VIntlMgr(DialectCode inDialect, int32 inKeywordSearchMode);
	VIntlMgr(const VIntlMgr& inOther);
	VIntlMgr& operator=(const VIntlMgr&) = delete;

	void _InitLocaleVariables();

	XMacIntlMgr fImpl;
	bool fReserved;	 // copied with the manager; nothing reads it
	int32 fKeywordSearchMode;
	VCollator* fCollator;
	DialectCode fDialect;
	VString fAMString;
	VString fPMString;
	bool fUseAMPM;
	VString fDecimalSeparator;
	VString fThousandSeparator;
	VString fDateSeparator;
	VString fTimeSeparator;
	VString fCurrency;
	VString fDatePatterns[4];
	VString fTimePatterns[4];
	int32 fDateOrder;
};

}  // namespace plim
