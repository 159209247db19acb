#pragma once
// `VJSONArray` is the reference-counted JSON array: an ordered sequence of `VJSONValue`. Like
// objects it keeps the reference graph's counts up to date when it stores or drops a container,
// and it may be shared between tasks through a `VStorageLocker`. A shared array is changed only
// by the task that holds its group in use.

#include <vector>

#include "VJSONSlots.h"
#include "VJSONValue.h"

namespace plim {

class VJSONGraph;
class VJSONStamp;
class VJSONCloner;
class VStorageLocker;
class VCompareOptions;

// The order of a sort: whether the first value is less than the second.
class IJSONValueComparator
{
public:
	virtual ~IJSONValueComparator() = default;
	virtual bool IsLessThan(const VJSONValue& inFirst, const VJSONValue& inSecond) const = 0;
};

class VJSONArray : public VObject, public IRefCountable
{
public:
	// Empty, count 1; shared: a new adoptable group.
	explicit VJSONArray(bool inShared = false);
	~VJSONArray() override;

	int32 Retain(const char* inDebugInfo = nullptr) const override;
	int32 Release(const char* inDebugInfo = nullptr) const override;

	size_t GetCount() const { return fValues.size(); }
	// A copy of the element (fresh stamp); undefined past the end.
	VJSONValue GetAt(size_t inIndex) const;
	VJSONValue GetNth(size_t inIndex) const { return GetAt(inIndex); }
	void GetValues(std::vector<VJSONValue>& outValues) const;

	// Changes. A shared array refuses them ('7JRT' -10720) unless the current task holds its
	// group in use; the sharing rules may refuse the value stored.
	bool Push(const VJSONValue& inValue);
	// An index at or past the end stores nothing and gives true.
	bool SetAt(size_t inIndex, const VJSONValue& inValue);
	// The same without the shared checks for an unshared array; the index is still checked.
	bool SetAt_unchecked(size_t inIndex, const VJSONValue& inValue);
	void RemoveAt(size_t inFirst, size_t inCount = 1);
	// New elements are null (undefined in a shared array).
	bool Resize(size_t inCount);
	// New elements are copies of one new value of the type; new containers are connected.
	bool Resize(size_t inCount, JSONType inType);
	void Clear();
	// Replaces the elements by the vector's (left empty).
	void SwapValues(std::vector<VJSONValue>& ioValues);
	void Sort(IJSONValueComparator* inComparator);
	// Pushes copies of the other's elements present at the call. Always true.
	bool Concatenate(const VJSONArray& inOther);
	// The elements' texts joined; null and undefined skipped, or "null" with inWithNulls; empty
	// texts written only with inKeepEmpty.
	void JoinAsString(const VString& inSeparator, VString& outString, bool inKeepEmpty, bool inWithNulls);
	// The elements' texts joined with ','; null and undefined give empty texts.
	VError GetString(VString& outString) const;
	bool DeepEqualTo(const VJSONArray* inOther, const VCompareOptions& inOptions) const;
	VError Clone(VJSONValue& outValue, VJSONCloner& ioCloner) const;
	// Disconnects the container elements from inFirst on; the caller holds the graph lock.
	void DisconnectAll(size_t inFirst = 0);
	void TouchStampAt(size_t inIndex);
	uint32 GetStampAt(size_t inIndex) const;
	// Empties an array that its graph dismantles.
	void ClearFromGraph();

	VStorageLocker* GetLocker() const { return fLocker; }
	bool IsShared() const { return fLocker != nullptr; }
	void SetLocker(VStorageLocker* inLocker);
	void SetJSONStamp(VJSONStamp* inStamp);
	VJSONStamp* GetJSONStamp() const { return fStamp; }

	VJSONGraph* GetGraph() const { return fGraph; }
	int32 GetInternalCount() const { return fInternal; }

	// Containers come from the global operator new, and their blocks go back to it plainly
	// (unsized): one made with room for its members is larger than the class.
	static void* operator new(size_t inSize) { return ::operator new(inSize); }
	static void operator delete(void* inBlock) { ::operator delete(inBlock); }

	static std::atomic<int32> sCount;
	static int32 sTaskToMonitor;
	static int32 sTaskCounter;

private:
	friend class VJSONGraph;
	friend class VJSONObject;
	friend class VJSONImporter;
	friend class VJSONBinaryImporter;
	friend class VJSONWriter;
	friend class VJSONBinaryWriter;

	// Appends the values from inFirst on (taken from the list, which is cut back to inFirst) to a
	// new array that nothing else sees yet, without locks nor graph links (the reader connects
	// the whole tree at the end).
	void _AdoptValues(std::vector<VJSONValue>& ioValues, size_t inFirst);
	// A new empty unshared array (count 1) made in one block from the global operator new with
	// room for inCount elements, which it uses before it allocates.
	static VJSONArray* _NewWithRoom(size_t inCount);

	// Takes the array out of its graph as its destruction does, under the graph lock.
	void _LeaveGraph();
	// The use check of a shared array's changes; pushes -10720 when it fails.
	bool _CheckInUse() const;
	// The sharing rules for storing inValue into this shared array.
	bool _CheckSharedStore(const VJSONValue& inValue);
	void _StampChange();
	bool _Resize(size_t inCount, const VJSONValue& inFill, bool inConnect);
	bool _DeepEqualTo(const VJSONArray* inOther, const VCompareOptions& inOptions) const;

	VJSONSlots<VJSONValue> fValues;
	VJSONGraph* fGraph = nullptr;
	int32 fInternal = 0;
	// The place of the container in its graph's member list.
	size_t fGraphSlot = 0;
	VStorageLocker* fLocker = nullptr;
	VJSONStamp* fStamp = nullptr;
};

}  // namespace plim
