#pragma once
// The toolbox's localiser: the localised strings of a bundle (XLIFF ".xlf" files and ".strings"
// files) for one language, looked up by key, by numeric codes, by group, and as the texts of
// errors under the keys "ERR_abcd_n". Register it with the error layer for the components whose
// error texts it holds.

#include <functional>
#include <map>
#include <vector>

#include "VCriticalSection.h"
#include "VError.h"
#include "VFilePath.h"
#include "VTime.h"
#include "VValueBag.h"

namespace plim
{

class IFile;
class VFolder;
class VXMLParser;
class VLocalizationXMLHandler;

// The key of a string by numeric codes.
struct STRSharpCodes
{
	int32 fID = 0;
	int32 fIndex = 0;

	STRSharpCodes() = default;
	STRSharpCodes(int32 inID, int32 inIndex) : fID(inID), fIndex(inIndex) {}
	bool operator<(const STRSharpCodes& inOther) const
	{
		return fID != inOther.fID ? fID < inOther.fID : uint32(fIndex) < uint32(inOther.fIndex);
	}
};

class VLocalizationManager : public VObject, public IRefCountable, public ILocalizer
{
public:
	explicit VLocalizationManager(DialectCode inLanguage);
	VLocalizationManager(const VLocalizationManager&) = delete;
	VLocalizationManager& operator=(const VLocalizationManager&) = delete;
	~VLocalizationManager() override;

	// Loading.
	// The "Contents/Resources" folder of a bundle.
	bool LoadDefaultLocalizationFoldersForComponentOrPlugin(const VFolder* inBundleFolder);
	// The resources folder itself (no language check), then its folders of the language.
	bool LoadDefaultLocalizationFolders(const VFolder* inResourcesFolder);
	// Every visible file directly in the folder, in name order; the errors of single files do
	// not stop the scan, which answers 0.
	VError ScanAndLoadFolder(const VFolder* inFolder, bool inNoLanguageCheck);
	// A strings file gives VE_FILE_NOT_XLIFF after its entries are stored. An XLIFF file that
	// cannot be read is passed over with 0 and not recorded; one that does not parse (not
	// well-formed, or refused by its reader) keeps nothing, is recorded for the update check
	// all the same, and gives its parse error.
	VError LoadFile(const IFile* inFile, bool inNoLanguageCheck);
	VError _LoadFile(const IFile* inFile, bool inFromFolder, bool inNoLanguageCheck);
	// The read's error, else the parse's: a file that does not parse keeps nothing.
	VError AnalyzeXLIFFFile(const IFile* inFile, bool inNoLanguageCheck);
	VError AnalyzeDotStringsFile(const IFile* inFile);

	// True when a loaded XLIFF file changed or went away, or a scanned folder has a new one.
	bool DoesNeedAnUpdate();
	bool UpdateIfNeeded();
	bool ClearLocalizations();

	// Insertion, used by the readers. With inReplace false an existing entry keeps its text. What
	// an XLIFF file inserts stays only when the whole file is read: one that fails to parse or is
	// refused leaves the manager as it was.
	bool _InsertSTRSharpCodeAndString(const STRSharpCodes& inCodes, const VString& inText, bool inReplace);
	bool _InsertObjectURLAndString(const VString& inKey, const VString& inText, bool inReplace);
	bool _InsertIDAndStringInAGroup(uint32 inID, const VString& inText, const VString& inGroupName, bool inReplace);
	bool _InsertDotStringsKeyAndString(const VString& inKey, const VString& inText, bool inReplace);
	void _InsertGroupBag(const VString& inGroupName, const VString& inGroupType, VValueBag* inBag);
	// A reader that refuses the XLIFF file being read says so here: nothing more of that file
	// is stored, and what it stored is undone. Cleared at the start of each file.
	void _RefuseFileBeingRead() { fFileBeingReadRefused = true; }
	bool _IsFileBeingReadRefused() const { return fFileBeingReadRefused; }

	// Lookups; an absent entry gives false and leaves the output alone.
	bool LocalizeStringWithKey(const VString& inKey, VString& outText) override;
	bool LocalizeStringWithSTRSharpCodes(const STRSharpCodes& inCodes, VString& outText);
	bool LocalizeGroupOfStringsWithAStrSharpID(int32 inID, std::vector<VString>& outTexts);
	bool GetOrderedStringsOfGroup(const VString& inGroupName, std::vector<VString>& outTexts);
	bool LocalizeStringWithDotStringsKey(const VString& inKey, VString& outText) override;
	// The text under "ERR_abcd_n": the component's four characters and the signed number.
	bool LocalizeErrorMessage(VError inError, VString& outText) override;
	DialectCode GetLocalizationLanguage() override { return fLanguage; }
	VValueBag* RetainGroupBag(const VString& inGroupName) override;
	void RetainGroupBagsByRestype(const VString& inGroupType, std::vector<VRefPtr<VValueBag>>& outBags);

	static const VString kXliffExtension;
	static const VString kStringsExtension;

private:
	struct PathLess
	{
		bool operator()(const VFilePath& inA, const VFilePath& inB) const;
	};
	struct ExactLess
	{
		bool operator()(const VString& inA, const VString& inB) const
		{
			return inA.CompareToStringRaw(inB) == CompareResult_Smaller;
		}
	};
	void _AddScannedPath(const VFilePath& inPath);
	// Reads and parses an XLIFF file: the read's error is returned, the parse's goes to
	// outParseError (0 when the file was read whole and kept).
	VError _ReadXLIFFFile(const IFile* inFile, bool inNoLanguageCheck, VError& outParseError);

	VCriticalSection fLock;
	DialectCode fLanguage;
	std::map<STRSharpCodes, VString> fSTRSharp;
	std::map<VString, VString, ExactLess> fKeys;
	std::map<VString, std::map<uint32, VString>, ExactLess> fGroups;
	std::map<VString, VString, ExactLess> fDotStringsKeys;
	std::map<VString, VRefPtr<VValueBag>, ExactLess> fGroupBagsByName;
	std::multimap<VString, VRefPtr<VValueBag>, ExactLess> fGroupBagsByType;
	std::map<VFilePath, VTime, PathLess> fFileTimes;
	std::vector<VFilePath> fScannedPaths;
	VXMLParser* fParser;
	VLocalizationXMLHandler* fRootHandler;
	bool fFileBeingReadRefused = false;
	// While an XLIFF file is read, how to undo each change it made, in order: a file that fails
	// to parse or is refused is undone whole, so that it changes nothing.
	std::vector<std::function<void()>>* fFileUndo = nullptr;
};

} // namespace plim
