/*
 * Turns the elements of a translation document into calls on a localisation manager. The root
 * handler compares a file's target language with the manager's and, when it takes the file,
 * creates handlers for its groups and for trans-units outside them. One group handler also serves
 * the groups nested in it and passes its number, its stack of resource names and, if typed, its
 * bag down to its units. A unit gathers attributes and texts first and stores them at its own end,
 * before the group inserts its bag. A refusal noted in the manager stops storing from then on.
 */
#include "VLocalizationXMLHandler.h"

#include "VIntlMgr.h"
#include "VLocalizationManager.h"
#include "VXMLBagHandler.h"

namespace plim
{

namespace
{

bool Is(const VString& inName, const char* inLiteral) { return inName.EqualToStringRaw(VString(inLiteral)); }

// A text becomes non-null with its first character run.
void AppendRun(VString& ioText, const VString& inRun)
{
	if (ioText.IsNull())
		ioText.SetNull(false);
	ioText.AppendString(inRun);
}

// Whether the key of a name that goes into a bag is the name's own. A name longer than a key
// refuses the file being read from there on, as the bag reader refuses such a document: the
// error is pushed once and nothing more of the file is stored; what was stored stays.
bool TakesBagKey(VLocalizationManager* inManager, const StPackedDictionaryKey& inKey, const VString& inName)
{
	if (IsKeyOfName(inKey, inName))
		return true;
	if (!inManager->_IsFileBeingReadRefused())
	{
		inManager->_RefuseFileBeingRead();
		ThrowNameLongerThanAKey();
	}
	return false;
}

} // namespace

void CheckPlatformTag(const VString& inValue, bool inInclude, bool* ioExcluded)
{
	std::vector<VString> tokens;
	inValue.GetSubStrings(u' ', tokens, false, true);
	bool thisPlatform = false;
	bool known = false;
	for (const VString& token : tokens)
	{
		if (token.EqualToString(VString("mac"), false) || token.EqualToString(VString("win"), false) ||
			token.EqualToString(VString("linux"), false))
			known = true;
		// This program runs on Linux, and its texts are filtered as the "linux" platform's.
		if (token.EqualToString(VString("linux"), false))
			thisPlatform = true;
	}
	// Only a value naming a known platform can exclude: excludeIf with "mac win" keeps the text
	// here, includeIf with "mac" excludes it, includeIf with "mac linux" keeps it, and a value of
	// unknown words alone changes nothing.
	if (known && ((inInclude && !thisPlatform) || (!inInclude && thisPlatform)) && ioExcluded != nullptr)
		*ioExcluded = true;
}

// Root

IXMLHandler* VLocalizationXMLHandler::StartElement(const VString& inElementName)
{
	if (Is(inElementName, "file"))
		fCurrentElement = VString("file");
	else
		fCurrentElement.Clear();
	const bool take = fAccept || fNoLanguageCheck;
	if (take && Is(inElementName, "group"))
		return new VLocalizationGroupHandler(fReplace, fManager);
	if (take && Is(inElementName, "trans-unit"))
		return new VLocalizationTransUnitHandler(fReplace, fManager);
	// The added reference matches the one a newly created handler comes with, so the caller
	// receives one reference either way.
	Retain();
	return this;
}

void VLocalizationXMLHandler::SetAttribute(const VString& inName, const VString& inValue)
{
	if (!Is(inName, "target-language") || !Is(fCurrentElement, "file"))
		return;
	VString tag;
	if (!VIntlMgr::GetRFC3066BisLanguageCodeWithDialectCode(fManager->GetLocalizationLanguage(), tag, '-') ||
		tag.GetLength() == 0)
		return;
	// Only a result of 4 lets this file's strings replace others; 1 to 3 take the file with
	// fReplace false, and other results refuse its units unless fNoLanguageCheck is set.
	switch (VIntlMgr::Compare2RFC3066LanguageCodes(tag, inValue))
	{
		case 4:
			fAccept = true;
			fReplace = true;
			break;
		case 3:
		case 2:
		case 1:
			fAccept = true;
			fReplace = false;
			break;
		default:
			fAccept = false;
			break;
	}
}

// Group

VLocalizationGroupHandler::VLocalizationGroupHandler(bool inReplace, VLocalizationManager* inManager)
	: fManager(inManager), fReplace(inReplace), fResNames(1)
{
}

VLocalizationGroupHandler::~VLocalizationGroupHandler()
{
	if (fGroupBag != nullptr)
		fGroupBag->Release();
}

void VLocalizationGroupHandler::SetAttribute(const VString& inName, const VString& inValue)
{
	const StPackedDictionaryKey key(inName);
	if (!TakesBagKey(fManager, key, inName))
		return;
	if (fGroupBag == nullptr)
		fGroupBag = new VValueBag;
	if (Is(inName, "id"))
	{
		// A missing or zero id leaves the enclosing group's number in force, since nested groups
		// share this field.
		const int32 id = inValue.GetLong();
		if (id != 0)
			fGroupID = id;
	}
	else if (Is(inName, "resname"))
	{
		if (inValue.GetLength() > 0 && !fResNames.empty())
			fResNames.back() = inValue;
	}
	else if (Is(inName, "restype"))
		fGroupType = inValue;
	fGroupBag->SetValue(key, inValue);
}

IXMLHandler* VLocalizationGroupHandler::StartElement(const VString& inElementName)
{
	// The unit copies the names of the open groups, outermost first. It gets a bag only when the
	// group has a restype; without one it builds no bag of its own.
	if (Is(inElementName, "trans-unit"))
		return new VLocalizationTransUnitHandler(fGroupID, fResNames, fGroupType.GetLength() > 0 ? fGroupBag : nullptr,
												 fReplace, fManager);
	if (Is(inElementName, "group"))
	{
		// Each open group owns one entry, the constructor having made the first. EndElement takes
		// one off, so both must stay paired for the names to match the nesting.
		fResNames.emplace_back();
		Retain();
		return this;
	}
	return nullptr;
}

void VLocalizationGroupHandler::EndElement(const VString&)
{
	if (fGroupBag != nullptr)
	{
		if (fGroupType.GetLength() > 0 && !fManager->_IsFileBeingReadRefused())
		{
			const VString top = fResNames.empty() ? VString() : fResNames.back();
			if (top.GetLength() > 0)
				fGroupBag->SetValue(StPackedDictionaryKey("resname"), top);
			fManager->_InsertGroupBag(top, fGroupType, fGroupBag);
		}
		fGroupBag->Release();
		fGroupBag = nullptr;
	}
	fGroupType.Clear();
	if (!fResNames.empty())
		fResNames.pop_back();
}

// What trans-units and alt-trans elements share

VLocalizationUnitHandler::VLocalizationUnitHandler(const std::vector<VString>& inResNames, VValueBag* inParentBag,
												   VLocalizationManager* inManager)
	: fManager(inManager), fParentBag(inParentBag), fResNames(inResNames)
{
	// fBag exists exactly when fParentBag does, which lets the DoEnd methods test fBag alone
	// before they use fParentBag.
	if (fParentBag != nullptr)
	{
		fParentBag->Retain();
		fBag = new VValueBag;
	}
}

VLocalizationUnitHandler::~VLocalizationUnitHandler()
{
	if (fBag != nullptr)
		fBag->Release();
	if (fParentBag != nullptr)
		fParentBag->Release();
}

void VLocalizationUnitHandler::SetAttribute(const VString& inName, const VString& inValue)
{
	// The attributes of inline markup (its ids, its filters) belong to the markup, not the unit.
	if (fInlineDepth > 0)
		return;
	if (fBag != nullptr)
	{
		const StPackedDictionaryKey key(inName);
		if (!TakesBagKey(fManager, key, inName))
			return;
		fBag->SetValue(key, inValue);
	}
	if (Is(inName, "id"))
	{
		const int32 id = inValue.GetLong();
		if (id > 0)
			fID = id;
	}
	else if (Is(inName, "resname"))
		fResName = inValue;
	else if (Is(inName, "j7:excludeIf"))
		CheckPlatformTag(inValue, false, &fExcluded);
	else if (Is(inName, "j7:includeIf"))
		CheckPlatformTag(inValue, true, &fExcluded);
}

bool VLocalizationUnitHandler::IsInText() const
{
	return fInlineDepth > 0 || Is(fCurrentChild, "source") || Is(fCurrentChild, "target");
}

IXMLHandler* VLocalizationUnitHandler::StartElement(const VString& inElementName)
{
	// Inline markup inside a source or target (<g>, <ph>, <x/>, <mrk>...) is read by this same
	// handler, so that the character content of the whole element makes its text and the end of
	// an inline element is not taken for the end of the unit. The tags themselves are dropped.
	if (IsInText())
	{
		++fInlineDepth;
		Retain();
		return this;
	}
	fCurrentChild = inElementName;
	if (Is(inElementName, "source") || Is(inElementName, "target"))
	{
		Retain();
		return this;
	}
	return nullptr;
}

void VLocalizationUnitHandler::SetText(const VString& inText)
{
	// Inside inline markup the current child is still the source or target around it.
	if (Is(fCurrentChild, "source"))
		AppendRun(fSource, inText);
	else if (Is(fCurrentChild, "target"))
		AppendRun(fTarget, inText);
}

void VLocalizationUnitHandler::EndElement(const VString&)
{
	// With one inline element inside a source, the inner end lowers fInlineDepth from 1 to 0, the
	// source's end clears fCurrentChild, and only the next end, the unit's, calls DoEnd.
	if (fInlineDepth > 0)
	{
		--fInlineDepth;
		return;
	}
	const bool childEnds = Is(fCurrentChild, "source") || Is(fCurrentChild, "target");
	fCurrentChild.Clear();
	if (!childEnds)
		DoEnd();
}

const VString& VLocalizationUnitHandler::GetText() const
{
	static const VString sEmpty;
	// A target that received a run wins even if its text is empty; one without any run stays null
	// and gives way to the source.
	if (!fTarget.IsNull())
		return fTarget;
	if (!fSource.IsNull())
		return fSource;
	return sEmpty;
}

// Trans-unit

VLocalizationTransUnitHandler::VLocalizationTransUnitHandler(bool inReplace, VLocalizationManager* inManager)
	: VLocalizationUnitHandler({}, nullptr, inManager), fReplace(inReplace)
{
}

VLocalizationTransUnitHandler::VLocalizationTransUnitHandler(int32 inGroupID, const std::vector<VString>& inResNames,
															 VValueBag* inGroupBag, bool inReplace,
															 VLocalizationManager* inManager)
	: VLocalizationUnitHandler(inResNames, inGroupBag, inManager), fReplace(inReplace), fGroupID(inGroupID)
{
}

IXMLHandler* VLocalizationTransUnitHandler::StartElement(const VString& inElementName)
{
	// The alternative adds its bag to this unit's fBag when it ends, before DoEnd adds fBag to the
	// group's bag. In a unit without a bag it receives null and stores nothing.
	if (!IsInText() && Is(inElementName, "alt-trans"))
	{
		fCurrentChild = inElementName;
		return new VLocalizationAltTransHandler(fResNames, fBag, fManager);
	}
	return VLocalizationUnitHandler::StartElement(inElementName);
}

void VLocalizationTransUnitHandler::DoEnd()
{
	if (fExcluded || fManager->_IsFileBeingReadRefused())
		return;
	const VString text(GetText());
	if (fBag != nullptr)
	{
		fBag->SetValue(StPackedDictionaryKey("target"), text);
		fParentBag->AddElement(StPackedDictionaryKey("trans-unit"), fBag);
	}
	if (fStored)
		return;
	// This is the only insertion into the manager made for an empty text too, as the length test
	// comes after it. Both numbers must be non-zero.
	if (fID != 0 && fGroupID != 0)
	{
		fManager->_InsertSTRSharpCodeAndString(STRSharpCodes(fGroupID, fID), text, fReplace);
		fStored = true;
	}
	if (text.GetLength() == 0)
		return;
	VString key;
	// Two enclosing names are needed, the outer one in square brackets: [Form], Button and title
	// give the key [Form]#}[{@Button#}[{@title. A unit stored under such a key is not stored under
	// its plain name or its groups.
	if (fResNames.size() >= 2 && fResName.GetLength() > 0)
	{
		const VString& inner = fResNames[fResNames.size() - 1];
		const VString& outer = fResNames[fResNames.size() - 2];
		const int32 length = outer.GetLength();
		if (inner.GetLength() > 0 && length > 0 && outer.GetCPointer()[0] == u'[' &&
			outer.GetCPointer()[length - 1] == u']')
			key.AppendString(outer).AppendCString("#}[{@").AppendString(inner).AppendCString("#}[{@").AppendString(fResName);
	}
	if (key.GetLength() > 0)
	{
		fManager->_InsertObjectURLAndString(key, text, fReplace);
		fStored = true;
		return;
	}
	if (fResName.GetLength() > 0)
	{
		fManager->_InsertObjectURLAndString(fResName, text, fReplace);
		fStored = true;
	}
	// Every enclosing group gets the text, innermost first, under the same number, which is 0 for
	// a unit without a positive id.
	for (auto it = fResNames.rbegin(); it != fResNames.rend(); ++it)
	{
		fManager->_InsertIDAndStringInAGroup(uint32(fID), text, *it, fReplace);
		fStored = true;
	}
}

// Alt-trans

void VLocalizationAltTransHandler::DoEnd()
{
	if (fExcluded || fBag == nullptr || fManager->_IsFileBeingReadRefused())
		return;
	fBag->SetValue(StPackedDictionaryKey("target"), VString(GetText()));
	fParentBag->AddElement(StPackedDictionaryKey("alt-trans"), fBag);
}

} // namespace plim
