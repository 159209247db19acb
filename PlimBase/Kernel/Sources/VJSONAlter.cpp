/*
 * Makes single edits to a JSON value through constructors, and steps through arrays and objects.
 * The setting constructors wrap their argument in a `VJSONValue` and go through `_Set`, which
 * replaces a target that is no object, so its former value is lost. The iterator settles its
 * source when it is built: an array slice read live by index, an iterator from the object's
 * delegate, or a list of names. `NextValue` tries them in that order.
 */
#include "VJSONAlter.h"

#include <algorithm>

#include "VStorageLocker.h"

namespace plim {

// ---------------------------------------------------------------------------------------------
// VJSONAlter

void VJSONAlter::_MakeObjIfNecessary(VJSONValue& ioTarget)
{
	if (!ioTarget.IsObject())
		ioTarget = VJSONValue(kJSONTypeObject);
}

void VJSONAlter::_Set(VJSONValue& ioTarget, const VString& inPath, const VJSONValue& inValue)
{
	_MakeObjIfNecessary(ioTarget);
	ioTarget.GetObject()->SetPropertyWithPath(inPath, inValue);
}

VJSONAlter::VJSONAlter(VJSONValue& ioTarget) { _MakeObjIfNecessary(ioTarget); }

VJSONAlter::VJSONAlter(VJSONValue& ioTarget, const VString& inName)
{
	// A target of another kind stays as it is here, whereas the setters would turn it into an
	// object.
	if (VJSONObject* object = ioTarget.GetObject())
		object->RemoveProperty(inName);
}

VJSONAlter::VJSONAlter(VJSONValue& ioTarget, const VString& inPath, bool inValue)
{
	_Set(ioTarget, inPath, VJSONValue(inValue ? kJSONTypeTrue : kJSONTypeFalse));
}

VJSONAlter::VJSONAlter(VJSONValue& ioTarget, const VString& inPath, int inValue)
{
	_Set(ioTarget, inPath, VJSONValue(double(inValue)));
}

VJSONAlter::VJSONAlter(VJSONValue& ioTarget, const VString& inPath, double inValue)
{
	_Set(ioTarget, inPath, VJSONValue(inValue));
}

VJSONAlter::VJSONAlter(VJSONValue& ioTarget, const VString& inPath, const VString& inValue)
{
	_Set(ioTarget, inPath, VJSONValue(inValue));
}

VJSONAlter::VJSONAlter(VJSONValue& ioTarget, const VString& inPath, const char* inValue)
{
	_Set(ioTarget, inPath, VJSONValue(VString(inValue)));
}

VJSONAlter::VJSONAlter(VJSONValue& ioTarget, const VString& inPath, const UniChar* inValue)
{
	_Set(ioTarget, inPath, VJSONValue(VString(inValue)));
}

VJSONAlter::VJSONAlter(VJSONValue& ioTarget, const VString& inPath, const VJSONValue& inValue)
{
	_Set(ioTarget, inPath, inValue);
}

VJSONAlter::VJSONAlter(VJSONValue& ioTarget, const VString& inPath, JSONType inKind, VJSONArray** outArray)
{
	VJSONValue value(inKind);
	_Set(ioTarget, inPath, value);
	// `value` and the copy stored at the path share one container, so filling the array handed out
	// fills the one inside the target.
	if (outArray != nullptr)
		*outArray = value.GetArray();
}

// ---------------------------------------------------------------------------------------------
// VJSONIter

VJSONIter::VJSONIter(VJSONObject* inObject, int32 inStart, int32 inEnd, bool inToEnd)
	: fContainer(inObject), fEnd(inEnd), fCurrent(inStart)
{
	if (inObject == nullptr)
		return;
	fDelegate = inObject->GetDelegate();
	if (fDelegate != nullptr)
	{
		// Negative bounds do not count from the end here: -3 is passed as 0, since a bare cast to
		// size_t would make it huge.
		fDelegateIterator = fDelegate->IJSON_MakeIterator(inObject, size_t(std::max<int32>(inStart, 0)),
														  size_t(std::max<int32>(inEnd, 0)), inToEnd);
		if (fDelegateIterator != nullptr)
			return;
		fDelegate = nullptr;
	}
	for (VJSONPropertyConstOrderedIterator it(inObject, true); it.IsValid(); ++it)
		fNames.push_back(it.GetName());
}

VJSONIter::VJSONIter(VJSONArray* inArray, int32 inStart, int32 inEnd, bool inToEnd) : fContainer(inArray)
{
	if (inArray == nullptr)
		return;
	const int32 count = int32(std::min<size_t>(inArray->GetCount(), size_t(0x7FFFFFFF)));
	// With 5 elements, start -2 becomes 3 and end -1 becomes 4, so only element 3 is given; start
	// -9 becomes -4 and is raised to 0.
	int32 start = (inStart < 0) ? inStart + count : inStart;
	fCurrent = std::max<int32>(start, 0);
	if (inToEnd)
		fEnd = count;
	else
		fEnd = std::min<int32>((inEnd < 0) ? inEnd + count : inEnd, count);
}

VJSONIter::~VJSONIter() { ReleaseRefCountable(&fDelegateIterator); }

bool VJSONIter::NextValue(VJSONValue& outValue)
{
	outValue.SetUndefined();
	if (VJSONArray* array = fContainer.GetArray())
	{
		VStorageLocker* locker = array->GetLocker();
		const bool inUse = (locker != nullptr) && locker->Use();
		bool given = false;
		// The count is tested on each call because the array may have shrunk since `fEnd` was
		// fixed.
		if (fCurrent < fEnd && size_t(fCurrent) < array->GetCount())
		{
			outValue = array->GetAt(size_t(fCurrent));
			++fCurrent;
			given = true;
		}
		if (inUse)
			locker->EndUse();
		return given;
	}
	if (fDelegateIterator != nullptr)
		return fDelegateIterator->NextValue(outValue);
	if (fNextName < fNames.size())
	{
		outValue.SetString(fNames[fNextName]);
		++fNextName;
		return true;
	}
	return false;
}

}  // namespace plim
