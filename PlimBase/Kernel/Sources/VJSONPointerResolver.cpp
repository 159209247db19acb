/*
 * Replaces JSON references, objects whose "$ref" string names a document and a pointer into it, by
 * the values they point to. ResolveRecursively walks a value and hands the objects it meets to
 * Resolve, which cuts the URI, loads the document through a file cache and steps along the
 * pointer. A replaced value is queued with a resolver for its own document, so that its relative
 * paths start from the right folder. One Context carries the visited sets, the queue and the undo
 * list through a whole run. Failed references do not stop the run; they are recorded in fErrors.
 */
#include "VJSONPointerResolver.h"

#include <algorithm>

#include "VError.h"
#include "VErrorContext.h"
#include "VFile.h"
#include "VFilePath.h"
#include "VFileSystemNamespace.h"
#include "VFolder.h"
#include "VJSONImporter.h"

namespace plim {

const VString VJSONPointerResolver::sRefPropertyName("$ref");

namespace {

constinit const StPackedDictionaryKey sParam1Key("p1");
constinit const StPackedDictionaryKey sParam2Key("p2");

// %XX escapes read as UTF-8 bytes; other units are kept. A malformed escape stays as it is.
VString PercentDecode(const VString& inText)
{
	const UniChar* units = inText.GetCPointer();
	const int32 length = inText.GetLength();
	bool escaped = false;
	for (int32 i = 0; i < length && !escaped; ++i)
		escaped = units[i] == u'%';
	if (!escaped)
		return inText;
	VString decoded;
	std::string bytes;
	// Escaped bytes are gathered and converted as one run, because a character may span several
	// escapes: "%C3%A9" gives the bytes C3 A9, which together are the one character U+00E9.
	auto flush = [&]() {
		if (!bytes.empty())
		{
			decoded.AppendString(VString(bytes.data(), bytes.size(), VTC_UTF_8));
			bytes.clear();
		}
	};
	for (int32 i = 0; i < length; ++i)
	{
		// Both digits must exist, so a text ending in "%4" keeps its percent sign. "%41" gives 4 *
		// 16 + 1 = 65, the letter A.
		if (units[i] == u'%' && i + 2 < length && JSONHexDigit(units[i + 1]) >= 0 && JSONHexDigit(units[i + 2]) >= 0)
		{
			bytes += char(JSONHexDigit(units[i + 1]) * 16 + JSONHexDigit(units[i + 2]));
			i += 2;
			continue;
		}
		flush();
		decoded.AppendUniChar(units[i]);
	}
	flush();
	return decoded;
}

// Only the text is folded to lower case, so inPrefix must be given in lower case.
bool BeginsWithASCIINoCase(const VString& inText, const char* inPrefix)
{
	const UniChar* units = inText.GetCPointer();
	int32 i = 0;
	for (; inPrefix[i] != 0; ++i)
	{
		if (i >= inText.GetLength())
			return false;
		UniChar unit = units[i];
		if (unit >= u'A' && unit <= u'Z')
			unit = UniChar(unit - u'A' + u'a');
		if (unit != UniChar(uint8(inPrefix[i])))
			return false;
	}
	return true;
}

// An object counts as a reference only when its "$ref" is a string; otherwise it is plain data and
// outText is left as it was.
bool ReferenceText(const VJSONObject* inObject, VString& outText)
{
	const VJSONValue ref = inObject->GetProperty(VJSONPointerResolver::sRefPropertyName);
	if (!ref.IsString())
		return false;
	ref.GetString(outText);
	return true;
}

// The UTF-16 units of the value's text, roughly: one per value plus a string's length, and a
// member's name; every container counted at each place it is reached, and one for a container
// met again inside itself (the writer marks it instead). Saturates at inCap. The sizes of the
// containers measured are kept in ioSizes, so that a shared container is walked once; the walk
// keeps its own stack, as references can make the value far deeper than the text it came from.
uint64 ExpandedUnits(const VJSONValue& inValue, uint64 inCap, std::map<const void*, uint64>& ioSizes)
{
	struct Frame
	{
		const VJSONObject* fObject;
		const VJSONArray* fArray;
		size_t fNext;
		uint64 fUnits;
	};
	// Compares with the room left before adding, so the sum cannot wrap. With a cap of 10, 7 + 2
	// gives 9, while 7 + 3 gives 10 and stays there.
	const auto add = [inCap](uint64 inA, uint64 inB) { return inB >= inCap - std::min(inA, inCap) ? inCap : inA + inB; };
	std::set<const void*> open;
	std::vector<Frame> stack;
	uint64 total = 0;
	// Counts a value into the innermost frame, or opens a frame for a container not measured yet.
	const auto visit = [&](const VJSONValue& inChild, uint64 inExtra) {
		// This points into the stack, so it must not be used after the push_back below, which may
		// move the frames.
		uint64& units = stack.empty() ? total : stack.back().fUnits;
		units = add(units, inExtra);
		const VJSONObject* object = inChild.GetObject();
		const VJSONArray* array = inChild.GetArray();
		const void* container = object != nullptr ? static_cast<const void*>(object) : static_cast<const void*>(array);
		if (container == nullptr)
		{
			uint64 leaf = 1;
			if (inChild.IsString())
			{
				VString text;
				inChild.GetString(text);
				leaf += uint64(text.GetLength());
			}
			units = add(units, leaf);
			return;
		}
		// A container is in ioSizes once it is closed and in open while its frame is on the stack.
		// Meeting an open one therefore means a cycle, and without that test the walk would not
		// end.
		const auto known = ioSizes.find(container);
		if (known != ioSizes.end())
			units = add(units, known->second);
		else if (open.count(container) != 0)
			units = add(units, 1);
		else
		{
			open.insert(container);
			// The frame starts at 1 for the container itself. {"a":"xy"} comes to 1, plus 2 for
			// the name, plus 3 for the string: 6 units.
			stack.push_back({object, array, 0, 1});
		}
	};
	visit(inValue, 0);
	while (!stack.empty())
	{
		// visit may push a frame and invalidate this reference, so fNext is advanced before the
		// call and the loop restarts right after it.
		Frame& frame = stack.back();
		if (frame.fObject != nullptr && frame.fNext < frame.fObject->GetPropertyCount())
		{
			const size_t i = frame.fNext++;
			const VJSONObject* object = frame.fObject;
			visit(object->GetNthPropertyValue(i), 1 + uint64(object->GetNthPropertyName(i).GetLength()));
			continue;
		}
		if (frame.fArray != nullptr && frame.fNext < frame.fArray->GetCount())
		{
			const VJSONValue element = frame.fArray->GetNth(frame.fNext++);
			visit(element, 0);
			continue;
		}
		const void* container = frame.fObject != nullptr ? static_cast<const void*>(frame.fObject)
		                                                 : static_cast<const void*>(frame.fArray);
		const uint64 units = frame.fUnits;
		stack.pop_back();
		open.erase(container);
		ioSizes[container] = units;
		uint64& parent = stack.empty() ? total : stack.back().fUnits;
		parent = add(parent, units);
	}
	return total;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// File cache

bool VJSONFileCache::PathLess::operator()(const VString& inA, const VString& inB) const
{
	return inA.CompareToString(inB, false) == CompareResult_Smaller;
}

VJSONValue VJSONFileCache::GetValue(const VFilePath& inPath) const
{
	VString key;
	inPath.GetPosixPath(key);
	auto found = fValues.find(key);
	return found != fValues.end() ? found->second : VJSONValue::sUndefined;
}

// Undefined is what GetValue answers for a path it does not hold, so storing it amounts to
// forgetting the path.
void VJSONFileCache::SetValue(const VFilePath& inPath, const VJSONValue& inValue)
{
	VString key;
	inPath.GetPosixPath(key);
	if (inValue.IsUndefined())
		fValues.erase(key);
	else
		fValues[key] = inValue;
}

// ---------------------------------------------------------------------------------------------
// Resolver

VJSONPointerResolver::VJSONPointerResolver(const VJSONValue& inDocument, IFolder* inBase, VFileSystemNamespace* inNamespace,
                                           VJSONFileCache* inCache)
	: fDocument(inDocument),
	  fBase(RetainRefCountable(inBase)),
	  fNamespace(RetainRefCountable(inNamespace)),
	  fCache(inCache != nullptr ? RetainRefCountable(inCache) : new VJSONFileCache()),
	  fErrors(nullptr)
{
}

// The cache is released in both cases: the constructor either retained the caller's or made one of
// its own, and holds one reference either way.
VJSONPointerResolver::~VJSONPointerResolver()
{
	ReleaseRefCountable(&fBase);
	ReleaseRefCountable(&fNamespace);
	ReleaseRefCountable(&fCache);
	ReleaseRefCountable(&fErrors);
}

// Adds a record of the error to fErrors, with each value under its given name. An empty name
// leaves its value out; a null one is not allowed, as the first character is read.
void VJSONPointerResolver::_ThrowError(VError inError, const VString& inValue1, const char* inName1,
                                       const VString& inValue2, const char* inName2)
{
	VErrorBase* error = new VErrorBase(inError);
	if (inName1[0] != 0)
		error->GetBag()->SetValue(sParam1Key, inValue1);
	if (inName2[0] != 0)
		error->GetBag()->SetValue(sParam2Key, inValue2);
	VJSONObject* record = error->CreateJSONObject();
	if (inName1[0] != 0)
		record->SetProperty(VString(inName1), VJSONValue(inValue1));
	if (inName2[0] != 0)
		record->SetProperty(VString(inName2), VJSONValue(inValue2));
	// Made with the first error, so a null fErrors means that nothing was recorded;
	// ResolveRecursively relies on this.
	if (fErrors == nullptr)
		fErrors = new VJSONArray(false);
	fErrors->Push(VJSONValue(record));
	record->Release();
	error->Release();
}

// Returns true whenever inReference was a reference, even one that could not be resolved, in which
// case outValue is undefined. An object without a "$ref" string comes back as it is, with false.
// The target is not walked, so the resolver made for its document is dropped.
bool VJSONPointerResolver::ResolveOnePointer(VJSONObject* inReference, bool inFollowReferences, VJSONValue& outValue)
{
	StErrorContextInstaller silent(false, true);
	Context context(false);
	context.fFollowReferences = inFollowReferences;
	outValue.SetObject(inReference);
	VJSONPointerResolver* resolver = nullptr;
	bool inProgress = false;
	bool descend = false;
	const bool replaced = Resolve(context, outValue, &resolver, &inProgress, &descend);
	ReleaseRefCountable(&resolver);
	return replaced;
}

// Returns true when ioValue was a reference and has been replaced, by its target or, on failure,
// by undefined. outInProgress reports a reference that is already being resolved further up the
// call chain; outDescend tells the caller that the contents are still to be walked. The caller
// must release the resolver it gets in outResolver.
bool VJSONPointerResolver::Resolve(Context& ioContext, VJSONValue& ioValue, VJSONPointerResolver** outResolver,
                                   bool* outInProgress, bool* outDescend)
{
	*outResolver = nullptr;
	*outInProgress = false;
	*outDescend = false;
	VJSONObject* object = ioValue.GetObject();
	if (object == nullptr)
	{
		*outDescend = ioValue.IsArray();
		return false;
	}
	for (const VJSONObject* pending : ioContext.fInProgress)
	{
		if (pending == object)
		{
			*outInProgress = true;
			return false;
		}
	}
	// An object seen before leaves outDescend false, which ends the walk on cycles of plain
	// objects.
	if (ioContext.fVisited.count(object) != 0)
		return false;
	ioContext.fVisited.insert(object);
	VString uri;
	if (!ReferenceText(object, uri))
	{
		*outDescend = true;
		return false;
	}
	// The reference object stays alive while its value is replaced.
	const VJSONValue reference(ioValue);
	// The list serves as a stack: stepping along the pointer may call Resolve again, and the loop
	// above then finds this object instead of recursing without end.
	ioContext.fInProgress.push_back(object);
	VJSONValue target;
	VJSONValue document;
	IFolder* folder = nullptr;
	if (ResolvePointerURI(ioContext, uri, target, document, &folder))
	{
		if (ioContext.fPatch)
			PatchPointerValue(ioContext, ioValue, target);
		else
			ioValue = target;
		*outResolver = new VJSONPointerResolver(document, folder, fNamespace, fCache);
	}
	else
	{
		ioValue.SetUndefined();
	}
	ReleaseRefCountable(&folder);
	ioContext.fInProgress.pop_back();
	// A replaced reference is forgotten, so that the same object met at another place is resolved
	// there too. One that points to itself, as in {"a":{"$ref":"#/a"}}, stays visited and is left
	// alone from then on.
	if (ioValue.GetObject() != object)
		ioContext.fVisited.erase(object);
	*outDescend = true;
	return true;
}

// outFolder may be set even when the result is false, so the caller releases it in both cases.
bool VJSONPointerResolver::ResolvePointerURI(Context& ioContext, const VString& inURI, VJSONValue& outTarget,
                                             VJSONValue& outDocument, IFolder** outFolder)
{
	*outFolder = nullptr;
	VString documentPart;
	VString pointer;
	// Positions count from 1. In "a.json#/b" the mark is at 7: the document is the first 6
	// characters and the pointer the last 9 - 7 = 2. Without a mark the pointer stays empty, which
	// selects the whole document.
	const int32 mark = inURI.FindUniChar(u'#');
	if (mark > 0)
	{
		inURI.GetSubString(1, mark - 1, documentPart);
		inURI.GetSubString(mark + 1, inURI.GetLength() - mark, pointer);
	}
	else
	{
		documentPart = inURI;
	}
	// Decoding comes after the cut, so an escaped "%23" stays part of a name and does not act as
	// the mark.
	documentPart = PercentDecode(documentPart);
	pointer = PercentDecode(pointer);
	documentPart.TrimeSpaces();
	outDocument.SetUndefined();
	if (BeginsWithASCIINoCase(documentPart, "http:") || BeginsWithASCIINoCase(documentPart, "https:") ||
		BeginsWithASCIINoCase(documentPart, "file:"))
	{
		_ThrowURIError(kJSONPointerErrUnsupported, inURI);
		return false;
	}
	VJSONValue document;
	if (!LoadDocument(ioContext, inURI, documentPart, document, outFolder))
		return false;
	// Errors name the URI held in fCurrentURI. Following a reference met on the way comes back
	// here with another URI, so the outer one is put back afterwards.
	const VString savedURI(ioContext.fCurrentURI);
	ioContext.fCurrentURI = inURI;
	const bool resolved = ResolvePointerString(ioContext, document, pointer, outTarget);
	ioContext.fCurrentURI = savedURI;
	if (resolved)
		outDocument = document;
	return resolved;
}

// An empty document part means the resolver's own document and base folder. On success outFolder
// carries a reference that the caller must release.
bool VJSONPointerResolver::LoadDocument(Context&, const VString& inURI, const VString& inDocumentPart,
                                        VJSONValue& outDocument, IFolder** outFolder)
{
	if (inDocumentPart.IsEmpty())
	{
		outDocument = fDocument;
		*outFolder = RetainRefCountable(fBase);
		return true;
	}
	VRefPtr<IFile> file;
	// Without a namespace only a relative path with a base folder can be looked up; in the other
	// cases file stays null and the error below is recorded.
	if (fNamespace != nullptr)
		file = VRefPtr<IFile>(fNamespace->RetainFile(inDocumentPart, fBase, 0x3), true);
	else if (inDocumentPart.GetCPointer()[0] != u'/' && fBase != nullptr)
		file = VRefPtr<IFile>(fBase->_RetainRelativeIFile(inDocumentPart, FilePathStyle_Native), true);
	if (!file)
	{
		_ThrowError(kJSONPointerErrDocumentNotFound, inURI, "pointerURI", inDocumentPart, "referredPath");
		return false;
	}
	VString nativePath;
	file->GetPlatformPath(nativePath, FilePathStyle_Native);
	// The cache is asked before the disk, so a cached document is returned without testing that
	// its file exists. A failed read is not stored and is tried again at the next reference.
	VJSONValue cached = fCache->GetValue(file->GetPath());
	if (cached.IsUndefined())
	{
		if (!file->Exists())
		{
			_ThrowError(kJSONPointerErrDocumentNotFound, inURI, "pointerURI", nativePath, "referredPath");
			return false;
		}
		VError error = VE_OK;
		{
			StErrorContextInstaller silent(false, true);
			error = VJSONImporter::ParseFile(file.Get(), cached,
			                                 kJSONImportUndefinedOnError | kJSONImportStrict | kJSONImportISODates);
		}
		if (error != VE_OK)
		{
			_ThrowError(kJSONPointerErrDocumentInvalid, inURI, "pointerURI", nativePath, "referredPath");
			return false;
		}
		fCache->SetValue(file->GetPath(), cached);
	}
	outDocument = cached;
	*outFolder = file->RetainParentFolder(false);
	return true;
}

bool VJSONPointerResolver::ResolvePointerString(Context& ioContext, const VJSONValue& inDocument,
                                                const VString& inPointer, VJSONValue& outValue)
{
	// An empty pointer is the whole document, whereas "/" is one step with an empty name.
	if (inPointer.IsEmpty())
	{
		outValue = inDocument;
		return true;
	}
	if (inPointer.GetCPointer()[0] != u'/')
	{
		_ThrowURIError(kJSONPointerErrMalformed, ioContext.fCurrentURI);
		return false;
	}
	VJSONValue value(inDocument);
	// Each step follows a slash; empty steps are kept.
	const UniChar* units = inPointer.GetCPointer();
	const int32 length = inPointer.GetLength();
	int32 start = 1;
	// Runs up to i == length so that the last step, which no slash follows, is taken too. "/a//b"
	// gives "a", "" and "b".
	for (int32 i = 1; i <= length; ++i)
	{
		if (i < length && units[i] != u'/')
			continue;
		VString part;
		part.FromUniString(units + start, i - start);
		if (!ResolveOnePart(ioContext, value, part))
			return false;
		start = i + 1;
	}
	outValue = value;
	return true;
}

bool VJSONPointerResolver::ResolveOnePart(Context& ioContext, VJSONValue& ioValue, const VString& inPart)
{
	VString part;
	const UniChar* units = inPart.GetCPointer();
	// "~1" is undone in a pass of its own before "~0". "~01" passes through here untouched and
	// becomes "~1" in the second pass; in the opposite order it would end as "/".
	for (int32 i = 0; i < inPart.GetLength(); ++i)
	{
		if (units[i] == u'~' && i + 1 < inPart.GetLength() && units[i + 1] == u'1')
		{
			part.AppendUniChar(u'/');
			++i;
		}
		else
		{
			part.AppendUniChar(units[i]);
		}
	}
	VString unescaped;
	units = part.GetCPointer();
	for (int32 i = 0; i < part.GetLength(); ++i)
	{
		if (units[i] == u'~' && i + 1 < part.GetLength() && units[i + 1] == u'0')
		{
			unescaped.AppendUniChar(u'~');
			++i;
		}
		else
		{
			unescaped.AppendUniChar(units[i]);
		}
	}

	if (VJSONArray* array = ioValue.GetArray())
	{
		const int32 length = unescaped.GetLength();
		const UniChar* digits = unescaped.GetCPointer();
		// In JSON Pointer "-" names the place after the last element, where there is nothing to
		// read.
		if (length == 1 && digits[0] == u'-')
		{
			_ThrowURIError(kJSONPointerErrUnsupported, ioContext.fCurrentURI);
			return false;
		}
		// An index has no leading zero: "0" and "10" pass, while "01" and an empty step are
		// malformed.
		bool isIndex = length > 0 && !(length > 1 && digits[0] == u'0');
		uint64 index = 0;
		for (int32 i = 0; i < length && isIndex; ++i)
		{
			isIndex = digits[i] >= u'0' && digits[i] <= u'9';
			index = index * 10 + uint64(digits[i] - u'0');
			// Held just above the limit, index cannot overflow however many digits follow, and it
			// ends as not found below.
			if (index > uint64(INT32_MAX))
				index = uint64(INT32_MAX) + 1;  // beyond any array
		}
		if (!isIndex)
		{
			_ThrowURIError(kJSONPointerErrMalformed, ioContext.fCurrentURI);
			return false;
		}
		if (index >= array->GetCount() || array->GetNth(size_t(index)).IsUndefined())
		{
			_ThrowURIError(kJSONPointerErrNotFound, ioContext.fCurrentURI);
			return false;
		}
		ioValue = array->GetNth(size_t(index));
		return true;
	}
	if (ioValue.IsObject())
	{
		if (ioContext.fFollowReferences)
		{
			VJSONPointerResolver* resolver = nullptr;
			bool inProgress = false;
			bool descend = false;
			// A reference on the way is replaced by its target before the step is taken. In
			// {"a":{"$ref":"#/a/b"}} the step "b" meets the very object being resolved, which is
			// reported as recursive.
			Resolve(ioContext, ioValue, &resolver, &inProgress, &descend);
			ReleaseRefCountable(&resolver);
			if (inProgress)
			{
				_ThrowURIError(kJSONPointerErrRecursive, ioContext.fCurrentURI);
				return false;
			}
		}
		VJSONObject* object = ioValue.GetObject();
		// A reference that could not be followed has left ioValue undefined, hence the null test.
		if (object == nullptr || !object->HasProperty(unescaped))
		{
			_ThrowURIError(kJSONPointerErrNotFound, ioContext.fCurrentURI);
			return false;
		}
		ioValue = object->GetProperty(unescaped);
		return true;
	}
	_ThrowURIError(kJSONPointerErrNotContainer, ioContext.fCurrentURI);
	return false;
}

// Lays the reference's other properties over the target's: {"x":1,"y":2} patched by a reference
// that also holds "y":3 gives {"x":1,"y":3}. The result is a new object, since the target may be
// referred to from elsewhere and must keep its values. A target that is not an object, or a
// reference with nothing but "$ref", is replaced plainly.
void VJSONPointerResolver::PatchPointerValue(Context&, VJSONValue& ioValue, const VJSONValue& inTarget)
{
	VJSONObject* reference = ioValue.GetObject();
	VJSONObject* target = inTarget.GetObject();
	bool hasOthers = false;
	if (reference != nullptr)
	{
		for (size_t i = 0; i < reference->GetPropertyCount() && !hasOthers; ++i)
			hasOthers = !reference->GetNthPropertyName(i).EqualToStringRaw(sRefPropertyName);
	}
	if (target == nullptr || !hasOthers)
	{
		ioValue = inTarget;
		return;
	}
	VJSONObject* patched = new VJSONObject();
	for (size_t i = 0; i < target->GetPropertyCount(); ++i)
		patched->SetProperty(target->GetNthPropertyName(i), target->GetNthPropertyValue(i));
	for (size_t i = 0; i < reference->GetPropertyCount(); ++i)
	{
		const VString& name = reference->GetNthPropertyName(i);
		if (!name.EqualToStringRaw(sRefPropertyName))
			patched->SetProperty(name, reference->GetNthPropertyValue(i));
	}
	ioValue.SetObject(patched);
	patched->Release();
}

// Returns true only when ioValue itself was replaced, and the caller must then store it back.
// Containers whose contents change are altered in place and give false.
bool VJSONPointerResolver::_ResolveRecursively(Context& ioContext, VJSONValue& ioValue)
{
	if (ioValue.IsObject())
	{
		VJSONPointerResolver* resolver = nullptr;
		bool inProgress = false;
		bool descend = false;
		if (Resolve(ioContext, ioValue, &resolver, &inProgress, &descend))
		{
			// The queue takes over the resolver's reference until ResolveRecursively releases it.
			// A failed reference has no resolver and nothing to walk.
			if (resolver != nullptr)
				ioContext.fPending.emplace_back(resolver, ioValue);
			return true;
		}
		if (!descend)
			return false;
		VJSONObject* object = ioValue.GetObject();
		for (size_t i = 0; i < object->GetPropertyCount(); ++i)
		{
			VJSONValue property = object->GetNthPropertyValue(i);
			// Storing undefined would remove the property, so a reference that cannot be resolved
			// stays in the object. A replaced property keeps its place, so i remains valid.
			if (_ResolveRecursively(ioContext, property) && !property.IsUndefined())
			{
				VString name(object->GetNthPropertyName(i));
				ioContext.fChanges.push_back({VJSONValue(object), name, {object->GetNthPropertyValue(i)}});
				object->SetProperty(name, property);
			}
		}
		return false;
	}
	if (VJSONArray* array = ioValue.GetArray())
	{
		// An array already walked is skipped, which also ends cycles through arrays.
		if (!ioContext.fVisitedArrays.insert(array).second)
			return false;
		std::vector<VJSONValue> elements;
		for (size_t i = 0; i < array->GetCount(); ++i)
			elements.push_back(array->GetNth(i));
		bool changed = false;
		for (VJSONValue& element : elements)
			changed = _ResolveRecursively(ioContext, element) || changed;
		if (changed)
		{
			// The elements are stored back in order, the replaced ones even when undefined.
			Context::Change change{VJSONValue(array), VString(), {}};
			for (size_t i = 0; i < array->GetCount(); ++i)
				change.fOld.push_back(array->GetNth(i));
			ioContext.fChanges.push_back(std::move(change));
			array->Clear();
			for (const VJSONValue& element : elements)
				array->Push(element);
		}
	}
	return false;
}

// Shared targets cost little memory but much text: with twenty objects that each hold the next one
// twice, the last value is written 2^20 times, over a million. When the growth exceeds
// kMaxResolvedExpansion, the recorded changes are undone and false is returned.
bool VJSONPointerResolver::_CheckExpansion(Context& ioContext, VJSONValue& ioValue, const VJSONValue& inOriginal,
                                           uint64 inUnitsBefore)
{
	const uint64 limit = inUnitsBefore + kMaxResolvedExpansion;
	std::map<const void*, uint64> sizes;
	// The cap of limit + 1 is the smallest that still tells a value over the limit from one
	// exactly at it.
	if (ExpandedUnits(ioValue, limit + 1, sizes) <= limit)
		return true;
	// The reference named is the stored one whose target expands most.
	VString uri;
	uint64 largest = 0;
	const auto weigh = [&](const VJSONValue& inOld, const VJSONValue& inNow) {
		VString text;
		if (inOld.GetObject() == nullptr || !ReferenceText(inOld.GetObject(), text))
			return;
		const void* container = inNow.IsObject() ? static_cast<const void*>(inNow.GetObject())
		                                         : static_cast<const void*>(inNow.GetArray());
		const auto known = sizes.find(container);
		const uint64 units = known != sizes.end() ? known->second : 1;
		if (uri.IsEmpty() || units > largest)
		{
			uri = text;
			largest = units;
		}
	};
	// Reads the replaced values where they are now stored, so it must run before the changes are
	// undone.
	for (const Context::Change& change : ioContext.fChanges)
	{
		if (const VJSONObject* object = change.fContainer.GetObject())
			weigh(change.fOld[0], object->GetProperty(change.fName));
		else if (const VJSONArray* array = change.fContainer.GetArray())
		{
			for (size_t i = 0; i < change.fOld.size() && i < array->GetCount(); ++i)
				weigh(change.fOld[i], array->GetNth(i));
		}
	}
	// Undone in the reverse order, so that every container holds again what it held.
	for (auto change = ioContext.fChanges.rbegin(); change != ioContext.fChanges.rend(); ++change)
	{
		if (VJSONObject* object = change->fContainer.GetObject())
			object->SetProperty(change->fName, change->fOld[0]);
		else if (VJSONArray* array = change->fContainer.GetArray())
		{
			array->Clear();
			for (const VJSONValue& element : change->fOld)
				array->Push(element);
		}
	}
	ioContext.fChanges.clear();
	// A reference replaced at the top level has no entry in fChanges, so it is put back here.
	ioValue = inOriginal;
	_ThrowURIError(kJSONPointerErrRecursive, uri);
	return false;
}

void VJSONPointerResolver::ResolveRecursively(VJSONValue& ioValue, bool inPatch)
{
	VError caught = VE_OK;
	{
		StErrorContextInstaller silent(false, true);
		Context context(inPatch);
		const VJSONValue original(ioValue);
		std::map<const void*, uint64> sizes;
		// Measured before anything changes, as the base for the allowed growth. The cap leaves
		// headroom for the additions in _CheckExpansion.
		const uint64 unitsBefore = ExpandedUnits(ioValue, UINT64_MAX / 4, sizes);
		_ResolveRecursively(context, ioValue);
		while (!context.fPending.empty())
		{
			std::vector<std::pair<VJSONPointerResolver*, VJSONValue>> pending;
			// Walking an entry may queue more, so each round runs on its own list; growing the
			// vector being looped over would invalidate the loop.
			pending.swap(context.fPending);
			for (auto& entry : pending)
			{
				// Runs on the other document's resolver but with the same context, so the visited
				// sets and recorded changes span all documents of the run.
				entry.first->_ResolveRecursively(context, entry.second);
				// What the other document's resolver recorded belongs to this run.
				if (entry.first->fErrors != nullptr)
				{
					if (fErrors == nullptr)
						fErrors = new VJSONArray(false);
					for (size_t i = 0; i < entry.first->fErrors->GetCount(); ++i)
						fErrors->Push(entry.first->fErrors->GetNth(i));
				}
				entry.first->Release();
			}
		}
		// Waits until the queue is empty, since later rounds can still enlarge the value.
		_CheckExpansion(context, ioValue, original, unitsBefore);
		caught = silent.GetLastError();
	}
	// An error caught without leaving a record is still reported in fErrors, by its code alone.
	if (caught != VE_OK && fErrors == nullptr)
		_ThrowError(caught, VString(), "", VString(), "");
}

}  // namespace plim
