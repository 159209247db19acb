#pragma once
// `VJSONPointerResolver` replaces reference objects ({"$ref": "document#/json/pointer"}) inside
// a JSON value by what they point to: a place in the resolver's own document (an empty document
// part) or in another JSON file, parsed once and kept in a `VJSONFileCache` that the resolvers
// made for other documents share. Failures are never pushed: each one is recorded as a JSON
// error object ({"code", "component", "message", "pointerURI"...}) in the resolver's errors.
// Remote documents ("http:", "https:") and file URLs ("file:") are refused. A recursive
// resolution whose text would grow by more than kMaxResolvedExpansion units (references share
// their targets, so each reference to a reference can double it) is refused whole with 908.

#include <map>
#include <set>
#include <utility>
#include <vector>

#include "PlimTypes.h"
#include "VJSONValue.h"
#include "VObject.h"
#include "VString.h"

namespace plim {

constexpr VError kJSONPointerErrNotFound = MakeKernelError(906);
constexpr VError kJSONPointerErrMalformed = MakeKernelError(907);
constexpr VError kJSONPointerErrRecursive = MakeKernelError(908);
constexpr VError kJSONPointerErrUnsupported = MakeKernelError(909);
constexpr VError kJSONPointerErrNotContainer = MakeKernelError(910);
constexpr VError kJSONPointerErrDocumentInvalid = MakeKernelError(912);
constexpr VError kJSONPointerErrDocumentNotFound = MakeKernelError(913);

class IFolder;
class VFilePath;
class VFileSystemNamespace;

// Parsed referred documents by the POSIX path of their file (case and diacritics not counting).
// No eviction and no lock: a cache belongs to the task of its resolvers.
class VJSONFileCache : public VObject, public IRefCountable
{
public:
	VJSONValue GetValue(const VFilePath& inPath) const;
	// An undefined value removes the entry.
	void SetValue(const VFilePath& inPath, const VJSONValue& inValue);

private:
	struct PathLess
	{
		bool operator()(const VString& inA, const VString& inB) const;
	};
	std::map<VString, VJSONValue, PathLess> fValues;
};

class VJSONPointerResolver : public VObject, public IRefCountable
{
public:
	// Other documents are found from the base folder or through the namespace; resolvers made
	// for them share the cache (a new one when none is given).
	explicit VJSONPointerResolver(const VJSONValue& inDocument, IFolder* inBase = nullptr,
	                              VFileSystemNamespace* inNamespace = nullptr, VJSONFileCache* inCache = nullptr);
	~VJSONPointerResolver() override;
	VJSONPointerResolver(const VJSONPointerResolver&) = delete;
	VJSONPointerResolver& operator=(const VJSONPointerResolver&) = delete;

	// Replaces the reference object by its target (or undefined when it does not resolve).
	// False when the object has no string "$ref".
	bool ResolveOnePointer(VJSONObject* inReference, bool inFollowReferences, VJSONValue& outValue);
	// Resolves every reference inside the value, in place. With inPatch a reference object's
	// other properties are laid over an object target.
	void ResolveRecursively(VJSONValue& ioValue, bool inPatch);

	// The recorded error objects, null when there is none (not retained).
	const VJSONArray* GetErrors() const { return fErrors; }

	static const VString sRefPropertyName;  // "$ref"

	// How many UTF-16 units (about one per value, plus each string and member name) resolving a
	// value recursively may add to its text, every shared container counted where it is reached.
	static constexpr uint64 kMaxResolvedExpansion = 16 * 1024 * 1024;

	struct Context
	{
		explicit Context(bool inPatch) : fPatch(inPatch), fFollowReferences(true) {}
		// A value stored back by the recursive walk: the container and what it held before (the
		// property's value, or all the array's elements).
		struct Change
		{
			VJSONValue fContainer;
			VString fName;
			std::vector<VJSONValue> fOld;
		};
		std::set<const VJSONObject*> fVisited;
		// Arrays walked in this run: a reference can make an array hold itself.
		std::set<const VJSONArray*> fVisitedArrays;
		std::vector<const VJSONObject*> fInProgress;
		std::vector<std::pair<VJSONPointerResolver*, VJSONValue>> fPending;
		std::vector<Change> fChanges;
		bool fPatch;
		bool fFollowReferences;
		VString fCurrentURI;
	};

private:
	bool Resolve(Context& ioContext, VJSONValue& ioValue, VJSONPointerResolver** outResolver, bool* outInProgress,
	             bool* outDescend);
	bool _ResolveRecursively(Context& ioContext, VJSONValue& ioValue);
	// Undoes the run's changes and records 908 when they made the value's text grow past the
	// bound; false then.
	bool _CheckExpansion(Context& ioContext, VJSONValue& ioValue, const VJSONValue& inOriginal, uint64 inUnitsBefore);
	bool ResolvePointerURI(Context& ioContext, const VString& inURI, VJSONValue& outTarget, VJSONValue& outDocument,
	                       IFolder** outFolder);
	bool LoadDocument(Context& ioContext, const VString& inURI, const VString& inDocumentPart, VJSONValue& outDocument,
	                  IFolder** outFolder);
	bool ResolvePointerString(Context& ioContext, const VJSONValue& inDocument, const VString& inPointer,
	                          VJSONValue& outValue);
	bool ResolveOnePart(Context& ioContext, VJSONValue& ioValue, const VString& inPart);
	void PatchPointerValue(Context& ioContext, VJSONValue& ioValue, const VJSONValue& inTarget);
	void _ThrowError(VError inError, const VString& inValue1, const char* inName1, const VString& inValue2,
	                 const char* inName2);
	void _ThrowURIError(VError inError, const VString& inURI) { _ThrowError(inError, inURI, "pointerURI", VString(), ""); }

	VJSONValue fDocument;
	IFolder* fBase;
	VFileSystemNamespace* fNamespace;
	VJSONFileCache* fCache;
	VJSONArray* fErrors;
};

}  // namespace plim
