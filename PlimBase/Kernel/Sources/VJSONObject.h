#pragma once
// `VJSONObject` is the reference-counted JSON object: named properties, each a `VJSONValue`,
// kept in the order in which their names were first set. An object may have a delegate (a
// native object, `IJSONObject`) that answers before the stored properties, and may be shared
// between tasks through a `VStorageLocker`. Objects and arrays that hold each other are linked in
// a `VJSONGraph` so that cycles are freed. Also here: the change stamp record `VJSONStamp`, the
// deep cloner `VJSONCloner`, the property iterators and the call context of native functions.

#include <atomic>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

#include "IJSONObject.h"
#include "VJSONSlots.h"
#include "VJSONValue.h"

namespace plim {

class VJSONGraph;
class VStorageLocker;
class VCompareOptions;

// A reference-counted change count, shared by the containers it is given to.
class VJSONStamp : public VObject, public IRefCountable
{
public:
	VJSONStamp() = default;
	int32 GetCount() const { return fCount.load(std::memory_order_relaxed); }
	void Increment() { fCount.fetch_add(1, std::memory_order_relaxed); }

private:
	std::atomic<int32> fCount{0};
};

// Deep copies of objects and arrays: a container met twice (shared sub-structures, cycles) is
// copied once, and every reference to it in the copy points to the one clone.
class VJSONCloner : public VObject
{
public:
	// Without inCopyShared, shared containers are referenced, not copied.
	explicit VJSONCloner(bool inCopyShared = false) : fCopyShared(inCopyShared) {}
	~VJSONCloner() override;

	VError CloneObject(const VJSONObject* inSource, VJSONValue& outValue);
	VError CloneArray(const VJSONArray* inSource, VJSONValue& outValue);
	bool CopiesShared() const { return fCopyShared; }

private:
	// The one clone of a container met once or more.
	template <class Container>
	VError _Clone(const Container* inSource, VJSONValue& outValue);

	std::map<const VObject*, VJSONValue> fClones;
	bool fCopyShared;
};

class VJSONObject : public VObject, public IRefCountable
{
public:
	// The locker value that makes a new storage-root group.
	static VStorageLocker* StorageRootLocker() { return reinterpret_cast<VStorageLocker*>(intptr_t(-1)); }

	// An empty object (count 1). The delegate is retained. Shared: a given locker is joined, a
	// null one makes a new adoptable group, StorageRootLocker() a new storage root.
	explicit VJSONObject(IJSONObject* inDelegate = nullptr, bool inShared = false, VStorageLocker* inLocker = nullptr);
	~VJSONObject() override;

	// Graph-aware counting, under the graph lock.
	int32 Retain(const char* inDebugInfo = nullptr) const override;
	int32 Release(const char* inDebugInfo = nullptr) const override;
	// Disconnects every container property from the graph (the first step of destruction).
	void DisconnectAll();

	// Reading. A copy of the property (fresh stamp), undefined when missing; the delegate first.
	// A shared object answers "__LockerID" with its locker's public id.
	VJSONValue GetProperty(const VString& inName) const;
	bool GetPropertyAsString(const VString& inName, VString& outString) const;
	bool GetPropertyAsBool(const VString& inName, bool* outValue) const;
	bool HasProperty(const VString& inName) const;
	// Only the delegate answers; without one, undefined and status 1.
	VJSONValue GetPropertyByIndex(size_t inIndex, EJSONStatus* outStatus) const;
	bool IsEmpty() const;
	// Always "[object Object]".
	void GetString(VString& outString) const;
	// The delegate's description, or the object's JSON text; "<<Shared #id Busy>>" when another
	// task holds the group's critical section.
	void GetDescription(VString& outString) const;
	bool TypeOf(const VString& inTypeName) const;
	void GetClassName(VString& outName) const;

	// Writing. A copy of the value is stored (a new name goes last, a replaced one keeps its
	// place); undefined removes. False when the delegate fails it or a sharing rule refuses it.
	bool SetProperty(const VString& inName, const VJSONValue& inValue);
	bool SetProperties(const std::vector<std::pair<VString, VJSONValue>>& inProperties);
	void RemoveProperty(const VString& inName);
	// Writes the property back cleared (true → false, string → empty, number → 0, container →
	// null); a missing property is left alone.
	void ClearProperty(const VString& inName);
	void Clear();
	// Copies the other's stored properties in; with inKeepExisting, names already here are
	// skipped. Always 0.
	VError MergeWith(const VJSONObject* inOther, bool inKeepExisting);
	void SetJSONStamp(VJSONStamp* inStamp);
	VJSONStamp* GetJSONStamp() const { return fStamp; }

	// Comparison, copying, calls.
	bool DeepEqualTo(const VJSONObject* inOther, const VCompareOptions& inOptions) const;
	VError Clone(VJSONValue& outValue, VJSONCloner& ioCloner) const;
	VError CloneProperties(VJSONCloner& ioCloner, VJSONObject* ioDestination) const;
	EJSONStatus CallAsFunction(VJSONObject* inThisObject, VJSONArray* inThisArray, std::vector<VJSONValue>* inParameters,
							   VJSONValue& outResult, CDB7JBaseContext* inBaseContext, VDBLanguageContext* inLanguageContext);

	// Paths ("a.b[2].c") and property stamps.
	static VError ExtractPath(const VString& inPath, std::vector<VString>& outParts);
	VJSONValue GetPropertyWithPath(const VString& inPath) const;
	VJSONValue GetPropertyWithPath(const std::vector<VString>& inParts) const;
	// Creates the missing containers on the way. False only for a malformed path.
	bool SetPropertyWithPath(const VString& inPath, const VJSONValue& inValue);
	bool SetPropertiesWithPaths(const std::vector<std::pair<VString, VJSONValue>>& inProperties);
	uint32 GetPropertyStamp(const VString& inName) const;
	void TouchPropertyStamp(const VString& inName);
	uint32 GetPropertyStampWithPath(const VString& inPath) const;
	void TouchPropertyStampWithPath(const VString& inPath);

	// Native object and sharing.
	IJSONObject* GetDelegate() const { return fDelegate; }
	// Gives the object a delegate after its creation (binary JSON's native creators); retains it.
	void SetDelegate(IJSONObject* inDelegate);
	VStorageLocker* GetLocker() const { return fLocker; }
	bool IsShared() const { return fLocker != nullptr; }
	// Puts the object into another group (retains the new locker, releases the old). For the
	// importer's shared parse; the object must be shared already or new.
	void SetLocker(VStorageLocker* inLocker);

	// The stored properties in insertion order, without any lock: for unshared objects, or under
	// the locker's critical section.
	size_t GetPropertyCount() const { return fEntries.size(); }
	// The name shares the stored name's buffer.
	VString GetNthPropertyName(size_t inIndex) const { return fEntries[inIndex].Name(); }
	const VJSONValue& GetNthPropertyValue(size_t inIndex) const { return fEntries[inIndex].fValue; }

	// Graph fields, for the graph and tests.
	VJSONGraph* GetGraph() const { return fGraph; }
	int32 GetInternalCount() const { return fInternal; }
	// Removes every stored property (graph dismantling).
	void ClearInternalProperties();

	// Containers come from the global operator new, and their blocks go back to it plainly
	// (unsized): one made with room for its members is larger than the class.
	static void* operator new(size_t inSize) { return ::operator new(inSize); }
	static void operator delete(void* inBlock) { ::operator delete(inBlock); }

	// Leak accounting.
	static std::atomic<int32> sCount;
	static int32 sTaskToMonitor;
	static int32 sTaskCounter;

private:
	friend class VJSONGraph;
	friend class VJSONArray;
	friend class VJSONPropertyIteratorBase;
	friend class VJSONPropertyIterator;
	friend class VJSONPropertyConstIterator;
	friend class VJSONPropertyConstOrderedIterator;
	friend class VJSONImporter;
	friend class VJSONBinaryImporter;
	friend class VJSONWriter;

	// A property: its name held as a JSON string (a shared buffer, not a full string object),
	// the name's hash and the value.
	struct Entry
	{
		Entry(const VString& inName, uint32 inHash, const VJSONValue& inValue)
			: fName(inName), fValue(inValue), fHash(inHash)
		{
		}
		// The name (a string value, shared) and an undefined value, to be read in place.
		Entry(const VJSONValue& inName, uint32 inHash) : fName(inName), fHash(inHash) {}
		// The name (a string value) and the value taken over.
		Entry(VJSONValue&& ioName, uint32 inHash, VJSONValue&& ioValue)
			: fName(std::move(ioName)), fValue(std::move(ioValue)), fHash(inHash)
		{
		}
		VString Name() const { return VString(fName.fString); }
		bool Is(const UniChar* inName, int32 inLength, uint32 inHash) const;

		VJSONValue fName;
		VJSONValue fValue;
		uint32 fHash;
	};
	static uint32 _Hash(const VString& inName) { return _Hash(inName.GetCPointer(), inName.GetLength()); }
	static uint32 _Hash(const UniChar* inName, int32 inLength);

	// The index of the entry of that name, or -1.
	ptrdiff_t _Find(const VString& inName) const { return _Find(inName.GetCPointer(), inName.GetLength(), _Hash(inName)); }
	ptrdiff_t _Find(const UniChar* inName, int32 inLength, uint32 inHash) const;
	// A new empty object (count 1, no delegate, not shared) made in one block from the global
	// operator new with room for inCount properties, which it uses before it allocates.
	static VJSONObject* _NewWithRoom(size_t inCount);
	// Stores the entries from inFirst on (taken from the list, which is cut back to inFirst) into
	// a new object that nothing else sees yet, without locks nor graph links (the reader
	// connects the whole tree at the end): a repeated name sets its property again. When no two
	// names share a hash and no value is undefined, the entries are moved in at once.
	void _AdoptEntries(std::vector<Entry>& ioEntries, size_t inFirst);
	// Appends or replaces one property, likewise; an undefined value removes it.
	void _AdoptEntry(Entry&& ioEntry);
	void _RebuildIndex();
	void _IndexEntry(size_t inEntry);
	// Applies the sharing rules for storing inValue into this shared object.
	bool _CheckSharedStore(const VString& inName, const VJSONValue& inValue);
	// Takes the object out of its graph as its destruction does, under the graph lock.
	void _LeaveGraph();
	// Removes the entry at inIndex (graph-aware), under the locks.
	void _RemoveEntry(size_t inIndex);
	bool _DeepEqualTo(const VJSONObject* inOther, const VCompareOptions& inOptions) const;

	VJSONSlots<Entry> fEntries;
	// Open-addressed slots holding entry index + 1 (0 free), by name hash; built once an object
	// grows past a few properties.
	std::vector<uint32> fIndex;
	VJSONGraph* fGraph = nullptr;
	IJSONObject* fDelegate = nullptr;
	VStorageLocker* fLocker = nullptr;
	VJSONStamp* fStamp = nullptr;
	int32 fInternal = 0;
	// The place of the container in its graph's member list.
	size_t fGraphSlot = 0;
};

// The strings of one read, by hash: equal texts (property names, short values) share one buffer
// instead of each taking its own. Each hash selects a set of two slots; a text that is in
// neither replaces the one used less recently, so a name that recurs through a document stays
// while a stream of one-off texts passes through the other slot.
class VJSONStringCache
{
public:
	// The string value of the units; inHash is VJSONObject's hash of them.
	const VJSONValue& Get(const UniChar* inUnits, int32 inLength, uint32 inHash);

private:
	struct Slot
	{
		uint32 fHash = 0;
		VJSONValue fValue;
	};
	static constexpr size_t kSets = 256;
	// Slots 2n and 2n + 1 are set n; fRecent[n] is the one used last.
	std::vector<Slot> fSlots;
	std::vector<uint8> fRecent;
};

// The call context of a delegate called as a function: lives on the stack of one call.
class VJSONFunctionContext : public VObject, public IJSONFunctionContext
{
public:
	VJSONFunctionContext(VJSONObject* inThisObject, VJSONArray* inThisArray, std::vector<VJSONValue>* inParameters,
						 CDB7JBaseContext* inBaseContext, VDBLanguageContext* inLanguageContext)
		: fThisObject(inThisObject), fThisArray(inThisArray), fParameters(inParameters), fBaseContext(inBaseContext),
		  fLanguageContext(inLanguageContext)
	{
	}

	VJSONObject* GetThisObject() const override { return fThisObject; }
	VJSONArray* GetThisArray() const override { return fThisArray; }
	void SetResult(const VJSONValue& inValue) override { fResult = inValue; }
	void GetResult(VJSONValue& outValue) const override { outValue = fResult; }
	int32 GetParametersAsJSONValues(std::vector<VJSONValue>** outParameters) const override
	{
		*outParameters = fParameters;
		return 0;
	}
	CDB7JBaseContext* GetBaseContext() const override { return fBaseContext; }
	VDBLanguageContext* GetLanguageContext() const override { return fLanguageContext; }

private:
	VJSONObject* fThisObject;
	VJSONArray* fThisArray;
	std::vector<VJSONValue>* fParameters;
	VJSONValue fResult;
	CDB7JBaseContext* fBaseContext;
	VDBLanguageContext* fLanguageContext;
};

// The base of the property iterators: a list of names taken when the iterator is made (the
// delegate's, and a shared object's copied under its lock), then, for an unshared object, its
// entries read in place (no copy). Names from the list are read through GetProperty.
class VJSONPropertyIteratorBase : public VObject
{
public:
	bool IsValid() const { return fPos < fNames.size() + fEntryCount; }
	void operator++() { ++fPos; }
	VString GetName() const
	{
		return (fPos < fNames.size()) ? fNames[fPos].fName : fObject->fEntries[fPos - fNames.size()].Name();
	}
	// The value at the current name (the stored value itself for an unshared object's entry).
	const VJSONValue& GetValue() const;

protected:
	explicit VJSONPropertyIteratorBase(const VJSONObject* inObject) : fObject(inObject) {}
	void _AddDelegateNames();
	void _AddStoredNames();
	bool _AtDelegateName() const { return fPos < fNames.size() && fNames[fPos].fFromDelegate; }

	struct Name
	{
		VString fName;
		bool fFromDelegate;
	};
	const VJSONObject* fObject;
	std::vector<Name> fNames;
	// The unshared object's entries that follow the names.
	size_t fEntryCount = 0;
	size_t fPos = 0;
	mutable VJSONValue fRead;
};

// Delegate names, then stored properties; takes a shared object's group in use for its life.
class VJSONPropertyIterator : public VJSONPropertyIteratorBase
{
public:
	explicit VJSONPropertyIterator(VJSONObject* inObject);
	~VJSONPropertyIterator() override;
	// Sets the current property; an undefined value is ignored at a stored property.
	void SetValue(const VJSONValue& inValue);

private:
	bool fInUse = false;
};

// Delegate names, then stored properties.
class VJSONPropertyConstIterator : public VJSONPropertyIteratorBase
{
public:
	explicit VJSONPropertyConstIterator(const VJSONObject* inObject);
};

// Optionally the delegate names, then the stored properties in insertion order: the order of
// the writers.
class VJSONPropertyConstOrderedIterator : public VJSONPropertyIteratorBase
{
public:
	VJSONPropertyConstOrderedIterator(const VJSONObject* inObject, bool inWithDelegateNames);
};

// Whether path parts are indexes: empty or digits only.
bool isvalidnumber(const VString& inText);

}  // namespace plim
