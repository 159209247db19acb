#pragma once
// Two small utilities over the value model. `VJSONAlter` is a statement in the form of a class:
// each constructor makes one change to a JSON value (make it an object, set a value at a dotted
// path, remove a property) and the object left behind holds nothing. `VJSONIter` hands out the
// property names of an object, or a slice of an array's elements, one at a time; it is also a
// native-object delegate (with every default) so that it can stand behind an iteration object.

#include <vector>

#include "IJSONObject.h"
#include "VJSONValue.h"

namespace plim {

class VJSONAlter
{
public:
	// Makes the target an empty object unless it is one.
	explicit VJSONAlter(VJSONValue& ioTarget);
	// Removes the property of exactly that name (not a path) from an object target; nothing
	// for another kind.
	VJSONAlter(VJSONValue& ioTarget, const VString& inName);
	// Makes the target an object and stores the value at the path (missing containers made on
	// the way; undefined removes). A null string stores null.
	VJSONAlter(VJSONValue& ioTarget, const VString& inPath, bool inValue);
	VJSONAlter(VJSONValue& ioTarget, const VString& inPath, int inValue);
	VJSONAlter(VJSONValue& ioTarget, const VString& inPath, double inValue);
	VJSONAlter(VJSONValue& ioTarget, const VString& inPath, const VString& inValue);
	VJSONAlter(VJSONValue& ioTarget, const VString& inPath, const char* inValue);
	VJSONAlter(VJSONValue& ioTarget, const VString& inPath, const UniChar* inValue);
	VJSONAlter(VJSONValue& ioTarget, const VString& inPath, const VJSONValue& inValue);
	// Stores a new value of the kind at the path; outArray (when given) receives the new array
	// (borrowed: the stored value holds it) for the array kind, null otherwise.
	VJSONAlter(VJSONValue& ioTarget, const VString& inPath, JSONType inKind, VJSONArray** outArray);

	static void _MakeObjIfNecessary(VJSONValue& ioTarget);

private:
	static void _Set(VJSONValue& ioTarget, const VString& inPath, const VJSONValue& inValue);
};

class VJSONIter : public VObject, public IJSONObject
{
public:
	// The object's property names: the delegate's iterator when it makes one, otherwise the
	// names (the delegate's, then the stored ones in insertion order) taken now.
	VJSONIter(VJSONObject* inObject, int32 inStart, int32 inEnd, bool inToEnd);
	// The elements from start to end (negative counts from the end; inToEnd: to the last).
	VJSONIter(VJSONArray* inArray, int32 inStart, int32 inEnd, bool inToEnd);
	~VJSONIter() override;

	// The next name or element and true; undefined and false at the end.
	bool NextValue(VJSONValue& outValue);

private:
	VJSONValue fContainer;
	std::vector<VString> fNames;
	size_t fNextName = 0;
	int32 fEnd = 0;
	int32 fCurrent = 0;
	IJSONObject* fDelegate = nullptr;
	IJSONIterator* fDelegateIterator = nullptr;
};

}  // namespace plim
