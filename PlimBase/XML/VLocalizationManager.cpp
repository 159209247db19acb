/*
 * Loads localised texts from files into ordered maps held in memory and answers lookups from those
 * maps. Folder scans and single loads both end in _LoadFile, which sends XLIFF to the XML parser
 * and its handler, and strings files to a line reader; the _Insert methods then store the entries.
 * While an XLIFF file is parsed, fFileUndo points to a list of steps that can take back what the
 * file stored. Scanned paths and file times are kept apart from the texts, so that UpdateIfNeeded
 * can clear the texts and load the same places again.
 */
#include "VLocalizationManager.h"

#include <algorithm>

#include "VFile.h"
#include "VFileError.h"
#include "VFileIterator.h"
#include "VFileStream.h"
#include "VFolder.h"
#include "VIntlMgr.h"
#include "VLocalizationXMLHandler.h"
#include "VXMLParser.h"

namespace plim
{

const VString VLocalizationManager::kXliffExtension("xlf");
const VString VLocalizationManager::kStringsExtension("strings");

// Two paths that this comparison finds equal share one entry in fFileTimes.
bool VLocalizationManager::PathLess::operator()(const VFilePath& inA, const VFilePath& inB) const
{
	return inA.GetPath().CompareToString(inB.GetPath(), false) == CompareResult_Smaller;
}

VLocalizationManager::VLocalizationManager(DialectCode inLanguage)
	: fLanguage(inLanguage), fParser(new VXMLParser), fRootHandler(nullptr)
{
	fRootHandler = new VLocalizationXMLHandler(this);
}

VLocalizationManager::~VLocalizationManager()
{
	// The handler is reference-counted, so the manager gives up its reference, while the parser is
	// a plain owned object and is deleted.
	fRootHandler->Release();
	delete fParser;
}

bool VLocalizationManager::LoadDefaultLocalizationFoldersForComponentOrPlugin(const VFolder* inBundleFolder)
{
	if (inBundleFolder == nullptr || !inBundleFolder->Exists())
		return false;
	VRefPtr<VFolder> resources(new VFolder(*inBundleFolder, VString("Contents/Resources/"), FilePathStyle_Posix), true);
	return LoadDefaultLocalizationFolders(resources.Get());
}

bool VLocalizationManager::LoadDefaultLocalizationFolders(const VFolder* inResourcesFolder)
{
	if (inResourcesFolder == nullptr || !inResourcesFolder->Exists())
		return false;
	// ScanAndLoadFolder answers VE_OK for a folder it could list, whatever became of the files in
	// it. A true result therefore means that some folder was scanned, not that a text was found.
	bool loaded = ScanAndLoadFolder(inResourcesFolder, true) == VE_OK;
	std::vector<VRefPtr<VFolder>> folders;
	if (!VIntlMgr::GetLocalizationFoldersWithDialect(fLanguage, inResourcesFolder->GetPath(), folders))
		return false;
	for (const VRefPtr<VFolder>& folder : folders)
		if (ScanAndLoadFolder(folder.Get(), false) == VE_OK)
			loaded = true;
	return loaded;
}

VError VLocalizationManager::ScanAndLoadFolder(const VFolder* inFolder, bool inNoLanguageCheck)
{
	if (inFolder == nullptr)
		return VE_INVALID_PARAMETER;
	if (!inFolder->Exists())
		return VE_FILE_NOT_FOUND_RETURNED;
	// Directory order is the file system's: the files are read in name order so that which text
	// wins between two files does not change from one machine to the next.
	std::vector<VRefPtr<VFile>> files;
	for (VFileIterator it(inFolder, FSIteratorOptions_Files); it.Current() != nullptr; ++it)
		files.emplace_back(it.Current());
	// CompareToStringRaw is used for the order, and the names are fetched from the files at each
	// comparison.
	std::sort(files.begin(), files.end(), [](const VRefPtr<VFile>& inA, const VRefPtr<VFile>& inB) {
		VString a, b;
		inA->GetName(a);
		inB->GetName(b);
		return a.CompareToStringRaw(b) == CompareResult_Smaller;
	});
	for (const VRefPtr<VFile>& file : files)
		_LoadFile(file.Get(), true, inNoLanguageCheck);
	const VFilePath path = inFolder->GetPath();
	// The folder is recorded once however often it is scanned, and also when none of its files
	// loaded, so that a file added later can be noticed by DoesNeedAnUpdate.
	if (std::none_of(fScannedPaths.begin(), fScannedPaths.end(),
					 [&](const VFilePath& inPath) { return inPath.GetPath().EqualToStringRaw(path.GetPath()); }))
		fScannedPaths.push_back(path);
	return VE_OK;
}

VError VLocalizationManager::LoadFile(const IFile* inFile, bool inNoLanguageCheck)
{
	// Passing false for inFromFolder records the file's own path. Files met in a scan are covered
	// by the path of their folder instead.
	return _LoadFile(inFile, false, inNoLanguageCheck);
}

void VLocalizationManager::_AddScannedPath(const VFilePath& inPath)
{
	if (std::find(fScannedPaths.begin(), fScannedPaths.end(), inPath) == fScannedPaths.end())
		fScannedPaths.push_back(inPath);
}

VError VLocalizationManager::_LoadFile(const IFile* inFile, bool inFromFolder, bool inNoLanguageCheck)
{
	if (inFile == nullptr)
		return VE_INVALID_PARAMETER;
	if (!inFile->Exists())
		return VE_FILE_NOT_FOUND_RETURNED;
	if (!inFile->MatchExtension(kXliffExtension))
	{
		// The result of the strings reader is dropped: the caller gets VE_FILE_NOT_XLIFF here for
		// every extension but the XLIFF one. No time is recorded either, as fFileTimes holds XLIFF
		// files only.
		if (inFile->MatchExtension(kStringsExtension))
			AnalyzeDotStringsFile(inFile);
		return VE_FILE_NOT_XLIFF;
	}
	VError parseError = VE_OK;
	if (_ReadXLIFFFile(inFile, inNoLanguageCheck, parseError) != VE_OK)
		return VE_OK;
	// A file that did not parse is watched as well, so that its mending is seen as an update.
	if (!inFromFolder)
		_AddScannedPath(inFile->GetPath());
	VTime modified;
	inFile->GetTimeAttributes(&modified, nullptr, nullptr);
	fFileTimes[inFile->GetPath()] = modified;
	return parseError;
}

VError VLocalizationManager::AnalyzeXLIFFFile(const IFile* inFile, bool inNoLanguageCheck)
{
	// Two errors are kept apart because _LoadFile treats them differently: a failed read is passed
	// over, a failed parse is reported. Here they are merged, the read's error first.
	VError parseError = VE_OK;
	const VError error = _ReadXLIFFFile(inFile, inNoLanguageCheck, parseError);
	return error != VE_OK ? error : parseError;
}

VError VLocalizationManager::_ReadXLIFFFile(const IFile* inFile, bool inNoLanguageCheck, VError& outParseError)
{
	outParseError = VE_OK;
	fRootHandler->SetAvoidLanguageChecking(inNoLanguageCheck);
	// The flag would otherwise carry over from an earlier refused file and undo this one too.
	fFileBeingReadRefused = false;
	VString text;
	const VError error = inFile->GetContentAsString(text, VTC_UTF_8, eCRM_NONE);
	if (error == VE_OK)
	{
		std::vector<std::function<void()>> undo;
		// From here until the pointer is reset, the _Insert methods add an undo step for each
		// change. The list is local, so the pointer must be null again before this block ends, or
		// later inserts would write to a dead vector.
		fFileUndo = &undo;
		const bool parsed = fParser->Parse(text, fRootHandler, kXMLParseValidateNever);
		fFileUndo = nullptr;
		if (!parsed || fFileBeingReadRefused)
		{
			// The steps run last to first. If a key held "A" and the file set "B" and then "C",
			// the steps are "restore A" and "restore B"; backwards they end on "A", forwards they
			// would end on "B".
			for (auto step = undo.rbegin(); step != undo.rend(); ++step)
				(*step)();
			// The parser's code when it failed; a refusal by the reader is a parse error.
			outParseError = !parsed && fParser->GetError() != VE_OK ? fParser->GetError() : kXMLErrParse;
		}
	}
	// The handler is shared by all loads, so the exemption is taken back after each file, whether
	// or not it could be read.
	fRootHandler->SetAvoidLanguageChecking(false);
	return error;
}

VError VLocalizationManager::AnalyzeDotStringsFile(const IFile* inFile)
{
	if (inFile == nullptr)
		return VE_INVALID_PARAMETER;
	if (!inFile->Exists())
		return VE_FILE_NOT_FOUND_RETURNED;
	// The stream is opened on a VFile. Any other kind of IFile gets a VFile made from its path,
	// which own keeps alive until the function returns.
	const VFile* file = dynamic_cast<const VFile*>(inFile);
	VRefPtr<VFile> own;
	if (file == nullptr)
	{
		own.Adopt(new VFile(inFile->GetPath()));
		file = own.Get();
	}
	VFileStream stream(file);
	VError error = stream.OpenReading();
	if (error != VE_OK)
		return error;
	error = stream.GuessCharSetFromLeadingBytes(VTC_UTF_16_BIGENDIAN, true);
	if (error != VE_OK)
	{
		stream.CloseReading();
		return error;
	}
	stream.SetCarriageReturnMode(eCRM_LF);
	VString line;
	const VString separator("=");
	while (stream.GetTextLine(line) == VE_OK)
	{
		if (line.GetLength() == 0)
			continue;
		// The last character is cut before the split whatever it is, so a line handed over as "a"
		// = "b"; is left without its semicolon.
		line.Truncate(line.GetLength() - 1);
		std::vector<VString> pieces;
		line.GetSubStrings(separator, pieces, false, false, true);
		// A line that does not split into exactly a key and a text is passed over, and reading
		// goes on.
		if (pieces.size() != 2)
			continue;
		VString& key = pieces[0];
		VString& text = pieces[1];
		// Key and text are both trimmed of spaces and tabs, then unquoted. SubString counts from
		// 1, hence begin + 1. For a piece of 8 units made of a space, "Open" in quotes and a
		// space, begin is 1 and end is 7, so SubString(2, 6) keeps the quoted word and
		// SubString(2, 4) leaves Open.
		for (VString* piece : {&key, &text})
		{
			const UniChar* units = piece->GetCPointer();
			int32 begin = 0;
			int32 end = piece->GetLength();
			while (begin < end && (units[begin] == u' ' || units[begin] == u'\t'))
				++begin;
			while (end > begin && (units[end - 1] == u' ' || units[end - 1] == u'\t'))
				--end;
			piece->SubString(begin + 1, end - begin);
			if (piece->GetLength() > 0 && piece->GetCPointer()[0] == u'"')
			{
				// A lone quote has nothing to enclose and becomes empty, which makes the test
				// below drop the whole entry.
				if (piece->GetLength() >= 2)
					piece->SubString(2, piece->GetLength() - 2);
				else
					piece->Clear();
			}
		}
		// An empty key or text is not stored. Replacing is on, so the later of two lines with the
		// same key wins.
		if (key.GetLength() > 0 && text.GetLength() > 0)
			_InsertDotStringsKeyAndString(key, text, true);
	}
	stream.CloseReading();
	return VE_OK;
}

bool VLocalizationManager::DoesNeedAnUpdate()
{
	StLocker lock(&fLock);
	bool answer = false;
	std::map<VFilePath, VTime, PathLess> times;
	// The loop does not stop at the first difference, because it also rebuilds the table of times,
	// and files not yet visited would be lost from it.
	for (const auto& [path, time] : fFileTimes)
	{
		VRefPtr<VFile> file(new VFile(path), true);
		if (!file->Exists())
		{
			answer = true;
			continue;
		}
		VTime modified;
		if (file->GetTimeAttributes(&modified, nullptr, nullptr) != VE_OK)
			continue;
		times[path] = modified;
		if (modified != time)
			answer = true;
	}
	// The new times take over even when the answer is true. A changed time is thus reported by one
	// call only, and a vanished file leaves the table, so a caller that gets true has to reload.
	fFileTimes.swap(times);
	if (!answer)
	{
		for (const VFilePath& path : fScannedPaths)
		{
			// Single files were already checked through their times above; only folders can hold
			// files not seen before.
			if (!path.IsFolder())
				continue;
			VRefPtr<VFolder> folder(new VFolder(path), true);
			if (!folder->Exists())
				answer = true;
			else
				for (VFileIterator it(folder.Get(), FSIteratorOptions_Files); it.Current() != nullptr && !answer; ++it)
					if (it->MatchExtension(kXliffExtension) && fFileTimes.find(it->GetPath()) == fFileTimes.end())
						answer = true;
			if (answer)
				break;
		}
	}
	return answer;
}

bool VLocalizationManager::UpdateIfNeeded()
{
	if (!DoesNeedAnUpdate())
		return false;
	ClearLocalizations();
	// A copy is walked because the loads below may append to fScannedPaths, which would invalidate
	// the iterators of this loop.
	const std::vector<VFilePath> paths = fScannedPaths;
	for (const VFilePath& path : paths)
	{
		// A path that is skipped here or no longer exists stays in fScannedPaths.
		if (!path.IsValid() || path.IsEmpty())
			continue;
		if (path.IsFolder())
		{
			VRefPtr<VFolder> folder(new VFolder(path), true);
			if (folder->Exists())
				ScanAndLoadFolder(folder.Get(), false);
		}
		else
		{
			VRefPtr<VFile> file(new VFile(path), true);
			if (file->Exists())
				_LoadFile(file.Get(), false, false);
		}
	}
	return true;
}

bool VLocalizationManager::ClearLocalizations()
{
	// fScannedPaths and fFileTimes are left alone: UpdateIfNeeded reads the paths right after this
	// call to know what to load.
	StLocker lock(&fLock);
	fSTRSharp.clear();
	fKeys.clear();
	fGroups.clear();
	fDotStringsKeys.clear();
	fGroupBagsByName.clear();
	fGroupBagsByType.clear();
	return true;
}

namespace
{

// Stores the text under the key (replacing only with inReplace); with a list of undo steps, adds
// the step that undoes the change.
template <class Map, class Key>
bool Insert(Map& ioMap, const Key& inKey, const VString& inText, bool inReplace,
			std::vector<std::function<void()>>* ioUndo)
{
	// emplace leaves an existing entry untouched, so one call both stores a new text and finds the
	// old one. The result is true even when the old text was kept.
	auto [it, inserted] = ioMap.emplace(inKey, inText);
	if (inserted)
	{
		if (ioUndo != nullptr)
			ioUndo->push_back([&ioMap, inKey] { ioMap.erase(inKey); });
	}
	else if (inReplace)
	{
		// The old text is copied into the step before it is overwritten. The map is captured by
		// reference, so it must outlive the list of steps.
		if (ioUndo != nullptr)
			ioUndo->push_back([&ioMap, inKey, old = it->second] { ioMap[inKey] = old; });
		it->second = inText;
	}
	return true;
}

// Copies the text stored under the key; false when there is none.
template <class Map, class Key>
bool CopyFound(const Map& inMap, const Key& inKey, VString& outText)
{
	const auto it = inMap.find(inKey);
	if (it == inMap.end())
		return false;
	outText = it->second;
	return true;
}

} // namespace

bool VLocalizationManager::_InsertSTRSharpCodeAndString(const STRSharpCodes& inCodes, const VString& inText, bool inReplace)
{
	return Insert(fSTRSharp, inCodes, inText, inReplace, fFileUndo);
}

bool VLocalizationManager::_InsertObjectURLAndString(const VString& inKey, const VString& inText, bool inReplace)
{
	return Insert(fKeys, inKey, inText, inReplace, fFileUndo);
}

bool VLocalizationManager::_InsertIDAndStringInAGroup(uint32 inID, const VString& inText, const VString& inGroupName, bool)
{
	if (fFileUndo != nullptr)
	{
		// The step is chosen before the store, because fGroups[inGroupName] creates a missing
		// group. A new group is erased whole, a new id is erased from its group, and a replaced
		// text is put back.
		const auto group = fGroups.find(inGroupName);
		if (group == fGroups.end())
			fFileUndo->push_back([this, inGroupName] { fGroups.erase(inGroupName); });
		else if (const auto entry = group->second.find(inID); entry == group->second.end())
			fFileUndo->push_back([this, inGroupName, inID] { fGroups[inGroupName].erase(inID); });
		else
			fFileUndo->push_back([this, inGroupName, inID, old = entry->second] { fGroups[inGroupName][inID] = old; });
	}
	fGroups[inGroupName][inID] = inText;
	return true;
}

bool VLocalizationManager::_InsertDotStringsKeyAndString(const VString& inKey, const VString& inText, bool inReplace)
{
	return Insert(fKeys, inKey, inText, inReplace, fFileUndo);
}

void VLocalizationManager::_InsertGroupBag(const VString& inGroupName, const VString& inGroupType, VValueBag* inBag)
{
	if (inBag == nullptr)
		return;
	// The first bag stored under a name stays, and a later one with that name is not added here.
	// An undo step is recorded only if the bag really went in, so that undoing never removes a bag
	// from an earlier file.
	if (inGroupName.GetLength() > 0 && fGroupBagsByName.emplace(inGroupName, VRefPtr<VValueBag>(inBag)).second &&
		fFileUndo != nullptr)
		fFileUndo->push_back([this, inGroupName] { fGroupBagsByName.erase(inGroupName); });
	// Every bag is kept by type, also one without a name or with a name already taken. The step
	// holds the iterator, since erasing by key would remove all bags of the type; multimap
	// iterators stay valid while other entries come and go.
	const auto byType = fGroupBagsByType.emplace(inGroupType, VRefPtr<VValueBag>(inBag));
	if (fFileUndo != nullptr)
		fFileUndo->push_back([this, byType] { fGroupBagsByType.erase(byType); });
}

bool VLocalizationManager::LocalizeStringWithKey(const VString& inKey, VString& outText)
{
	StLocker lock(&fLock);
	return CopyFound(fKeys, inKey, outText);
}

bool VLocalizationManager::LocalizeStringWithSTRSharpCodes(const STRSharpCodes& inCodes, VString& outText)
{
	StLocker lock(&fLock);
	return CopyFound(fSTRSharp, inCodes, outText);
}

bool VLocalizationManager::LocalizeGroupOfStringsWithAStrSharpID(int32 inID, std::vector<VString>& outTexts)
{
	StLocker lock(&fLock);
	outTexts.clear();
	try
	{
		// Indexes are tried from 1 up to the first gap: with 1, 2 and 4 stored, two texts come
		// back. Without index 1 the result is false.
		for (int32 index = 1;; ++index)
		{
			const auto it = fSTRSharp.find(STRSharpCodes(inID, index));
			if (it == fSTRSharp.end())
				break;
			outTexts.push_back(it->second);
		}
	}
	catch (const std::bad_alloc&)
	{
		// A list cut short by lack of memory is not handed out.
		outTexts.clear();
		return false;
	}
	return !outTexts.empty();
}

bool VLocalizationManager::GetOrderedStringsOfGroup(const VString& inGroupName, std::vector<VString>& outTexts)
{
	StLocker lock(&fLock);
	outTexts.clear();
	const auto it = fGroups.find(inGroupName);
	if (it == fGroups.end() || it->second.empty())
		return false;
	// The map is ordered by id, so ids read as 10 and then 2 give the text of 2 first.
	for (const auto& [id, text] : it->second)
		outTexts.push_back(text);
	return true;
}

bool VLocalizationManager::LocalizeStringWithDotStringsKey(const VString& inKey, VString& outText)
{
	StLocker lock(&fLock);
	return CopyFound(fDotStringsKeys, inKey, outText);
}

bool VLocalizationManager::LocalizeErrorMessage(VError inError, VString& outText)
{
	StLocker lock(&fLock);
	// The high 32 bits hold four characters and the low 32 bits a signed number. With 0x61626364
	// above 0xFFFFFFFE the key is "ERR_abcd_-2". The longest key takes 20 characters and a
	// terminator, well within the buffer.
	const uint32 component = uint32(uint64(inError) >> 32);
	const int32 number = int32(uint32(uint64(inError) & 0xFFFFFFFF));
	char key[48];
	std::snprintf(key, sizeof(key), "ERR_%c%c%c%c_%d", char(component >> 24), char((component >> 16) & 0xFF),
				  char((component >> 8) & 0xFF), char(component & 0xFF), int(number));
	// LocalizeStringWithKey takes fLock again on the same thread, so the lock has to be
	// re-entrant.
	return LocalizeStringWithKey(VString(key), outText);
}

VValueBag* VLocalizationManager::RetainGroupBag(const VString& inGroupName)
{
	StLocker lock(&fLock);
	const auto it = fGroupBagsByName.find(inGroupName);
	if (it == fGroupBagsByName.end())
		return nullptr;
	// The extra reference belongs to the caller, who must release it; the map keeps its own.
	it->second->Retain();
	return it->second.Get();
}

void VLocalizationManager::RetainGroupBagsByRestype(const VString& inGroupType, std::vector<VRefPtr<VValueBag>>& outBags)
{
	// Bags are appended to outBags without clearing it first, unlike the text lists above.
	const auto range = fGroupBagsByType.equal_range(inGroupType);
	for (auto it = range.first; it != range.second; ++it)
		outBags.push_back(it->second);
}

} // namespace plim
