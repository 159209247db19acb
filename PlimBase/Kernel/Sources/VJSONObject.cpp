/*
 * Implements a JSON object as an insertion-ordered array of name and value entries, with a hash
 * index added once the array grows. An optional delegate gets the first say in most operations,
 * and its status decides whether the stored entries are consulted at all. An optional locker marks
 * the object as shared; stores into it must pass the group rules first. Containers held as values
 * are linked into a reference graph, so entry changes must be paired with connecting and
 * disconnecting under the graph lock. Where both locks are taken, the graph lock comes before the
 * locker's section. Cloning, path access, stamps and iterators are built on the same entries.
 */
#include "VJSONObject.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "VError.h"
#include "VJSONGraph.h"
#include "VStorageLocker.h"
#include "VTask.h"
#include "VValue.h"

namespace plim {

namespace {

// Reserved name: on a shared object it reads as the group's public ID, and storing under it is
// refused. The string is built on the first call and handed out by reference afterwards.
const VString& LockerIDName()
{
	static const VString sName("__LockerID");
	return sName;
}

// Past this many properties an object keeps a hash index of its names.
constexpr size_t kIndexThreshold = 8;

// Holds one reference on a container in a graph for a change that may walk the graph, so that
// the container itself is never dismantled under the change.
class StKeepAlive
{
public:
	explicit StKeepAlive(const IRefCountable* inObject) : fObject(inObject) { fObject->Retain(); }
	~StKeepAlive() { fObject->Release(); }
	StKeepAlive(const StKeepAlive&) = delete;
	StKeepAlive& operator=(const StKeepAlive&) = delete;

private:
	const IRefCountable* fObject;
};

}  // namespace

std::atomic<int32> VJSONObject::sCount{0};
int32 VJSONObject::sTaskToMonitor = -1;
int32 VJSONObject::sTaskCounter = 0;

// ---------------------------------------------------------------------------------------------
// Life

VJSONObject::VJSONObject(IJSONObject* inDelegate, bool inShared, VStorageLocker* inLocker)
	: fDelegate(RetainRefCountable(inDelegate))
{
	// A shared object needs a group. With no locker given it gets a group of its own, with the
	// storage root's locker it gets a new one built with the opposite flags, and with another
	// locker it joins that group by taking a reference. A null fLocker is what marks an object as
	// unshared in the rest of the code.
	if (inShared)
	{
		if (inLocker == nullptr)
			fLocker = new VStorageLocker(false, true);
		else if (inLocker == StorageRootLocker())
			fLocker = new VStorageLocker(true, false);
		else
			fLocker = RetainRefCountable(inLocker);
	}
	sCount.fetch_add(1);
	CountForMonitoredTask(sTaskCounter, 1, sTaskToMonitor);
}

VJSONObject::~VJSONObject()
{
	// An object released by its last holder has left its graph already, under that lock.
	if (fGraph != nullptr)
	{
		// The pointer is tested again because it was first read without the lock and may have
		// changed before the lock was obtained.
		StGraphLocker lock;
		if (fGraph != nullptr)
			_LeaveGraph();
	}
	ReleaseRefCountable(&fDelegate);
	ReleaseRefCountable(&fLocker);
	ReleaseRefCountable(&fStamp);
	sCount.fetch_sub(1);
	CountForMonitoredTask(sTaskCounter, -1, sTaskToMonitor);
	// Values are handed to ReleaseLater before the entries are cleared, and the flush comes last,
	// when this object's own references and counters are already settled.
	for (Entry& entry : fEntries)
		VJSONGraph::ReleaseLater(entry.fValue);
	fEntries.clear();
	VJSONGraph::FlushReleases();
}

// The caller must hold the graph lock and fGraph must not be null. The member goes first, then its
// links to child containers, and last the reference this object held on the graph.
void VJSONObject::_LeaveGraph()
{
	VJSONGraph* graph = fGraph;
	graph->_RemoveMember(this);
	// Each child is let go as a removed property is: a cycle under it that nothing else holds is
	// freed now.
	for (Entry& entry : fEntries)
	{
		if (IsGraphContainer(entry.fValue))
			VJSONGraph::_DisconnectHeld(graph, entry.fValue);
	}
	// Cleared before the release, as the graph may be destroyed by it; the local pointer serves
	// for the call.
	fGraph = nullptr;
	graph->Release();
}

int32 VJSONObject::Retain(const char*) const { return VJSONGraph::_RetainMember(fGraph, this); }

// The graph's total and the object's own count go down together under the graph lock, so that a
// check of the graph sees matching numbers. Destruction itself runs after the lock is given back,
// and the count is kept in a local because the object may be gone by the return.
int32 VJSONObject::Release(const char*) const
{
	int32 count;
	{
		StGraphLocker lock;
		// A pending check runs before this reference is given up. fGraph is tested again
		// afterwards instead of being assumed unchanged.
		if (fGraph != nullptr && fGraph->fNeedsCheck)
			fGraph->ReleaseGraphDependenciesIfNecessary();
		if (fGraph != nullptr)
			--fGraph->fTotal;
		count = DecrementRefCount();
		// The last reference: the object leaves its graph under this lock, so that its
		// destruction needs the lock no more.
		if (count == 0 && fGraph != nullptr)
			const_cast<VJSONObject*>(this)->_LeaveGraph();
	}
	if (count == 0)
		const_cast<VJSONObject*>(this)->DoOnRefCountZero();
	return count;
}

// Takes back the internal counts for the links this object holds, on each child container and on
// the graph alike. The entries stay in place and no reference is released here;
// ClearInternalProperties is what drops them.
void VJSONObject::DisconnectAll()
{
	StGraphLocker lock;
	if (fGraph == nullptr)
		return;
	for (Entry& entry : fEntries)
	{
		if (VJSONObject* object = entry.fValue.GetObject())
		{
			--object->fInternal;
			--fGraph->fInternal;
		}
		else if (VJSONArray* array = entry.fValue.GetArray())
		{
			--array->fInternal;
			--fGraph->fInternal;
		}
	}
}

void VJSONObject::ClearInternalProperties()
{
	// Declared outside the locked block, so the old values are destroyed after both locks are
	// released. The index is emptied with the entries, since its slots would otherwise point at
	// entries that are gone.
	std::vector<Entry> entries;
	{
		StGraphLocker lock;
		StStorageLocker locker(fLocker);
		fEntries.swap(entries);
		fIndex.clear();
	}
}

void VJSONObject::SetDelegate(IJSONObject* inDelegate) { JSONReplaceRetained(fDelegate, inDelegate); }

void VJSONObject::SetLocker(VStorageLocker* inLocker) { JSONReplaceRetained(fLocker, inLocker); }

// ---------------------------------------------------------------------------------------------
// Lookup

uint32 VJSONObject::_Hash(const UniChar* inName, int32 inLength)
{
	// FNV-1a over the code units.
	uint32 hash = 2166136261u;
	// Each code unit is mixed in whole, not byte by byte. An empty name yields the starting value.
	// Stored hashes and lookups must use this same function, or _Find would miss existing names.
	for (int32 i = 0; i < inLength; ++i)
	{
		hash ^= uint32(inName[i]);
		hash *= 16777619u;
	}
	return hash;
}

// Hash and length reject nearly all mismatches before the units are compared. The comparison is
// exact, so "Name" and "name" are two properties. A zero length skips memcmp, whose pointers must
// be valid even for zero bytes.
bool VJSONObject::Entry::Is(const UniChar* inName, int32 inLength, uint32 inHash) const
{
	if (fHash != inHash || fName.fString.fLength != inLength)
		return false;
	return inLength == 0 || std::memcmp(fName.fString.fString, inName, size_t(inLength) * sizeof(UniChar)) == 0;
}

// Returns the entry's position, or -1. Positions shift when an earlier entry is erased, so a
// result must not be kept across a change of the entries.
ptrdiff_t VJSONObject::_Find(const UniChar* inName, int32 inLength, uint32 inHash) const
{
	if (!fIndex.empty())
	{
		// The slot count is a power of two, so the mask replaces a modulo. With 32 slots, hash 35
		// starts at slot 3 and moves on to 4 if that is taken by another name. The index is kept
		// at most half full, so the probing reaches a free slot and ends.
		const size_t mask = fIndex.size() - 1;
		for (size_t slot = inHash & mask;; slot = (slot + 1) & mask)
		{
			// Slots hold the entry's position plus one, which leaves 0 to mean free.
			const uint32 entry = fIndex[slot];
			if (entry == 0)
				return -1;
			if (fEntries[entry - 1].Is(inName, inLength, inHash))
				return ptrdiff_t(entry - 1);
		}
	}
	for (size_t i = 0; i < fEntries.size(); ++i)
	{
		if (fEntries[i].Is(inName, inLength, inHash))
			return ptrdiff_t(i);
	}
	return -1;
}

// Keeps recently seen strings so that equal text can reuse one value. Each hash maps to a set of
// two slots, and a miss overwrites the one used less recently. The returned reference points into
// the cache, so a later call that falls in the same set may change what it refers to.
const VJSONValue& VJSONStringCache::Get(const UniChar* inUnits, int32 inLength, uint32 inHash)
{
	if (fSlots.empty())
	{
		fSlots.resize(2 * kSets);
		fRecent.assign(kSets, 0);
	}
	// The mask picks a set correctly as long as kSets is a power of two.
	const size_t set = inHash & (kSets - 1);
	auto holds = [&](const Slot& inSlot) {
		const VInlineString& held = inSlot.fValue.fString;
		// The type test keeps a slot that has not been filled yet from matching an empty string.
		return inSlot.fValue.IsString() && inSlot.fHash == inHash && held.fLength == inLength &&
			   (inLength == 0 || std::memcmp(held.fString, inUnits, size_t(inLength) * sizeof(UniChar)) == 0);
	};
	for (uint8 way = 0; way < 2; ++way)
	{
		Slot& slot = fSlots[2 * set + way];
		if (holds(slot))
		{
			fRecent[set] = way;
			return slot.fValue;
		}
	}
	// The way not used last is replaced. As fRecent starts at 0, the first miss in a set fills way
	// 1 and the next one way 0.
	const uint8 way = uint8(1 - fRecent[set]);
	Slot& slot = fSlots[2 * set + way];
	fRecent[set] = way;
	slot.fHash = inHash;
	slot.fValue._SetUnits(inUnits, inLength);
	return slot.fValue;
}

// Stores one entry directly, without delegate, locks, stamp or graph link. A repeated name takes
// the later value but keeps its first position: a=1, b=2, a=3 ends as a=3, b=2. An undefined value
// removes an earlier entry of that name and adds nothing itself.
void VJSONObject::_AdoptEntry(Entry&& ioEntry)
{
	const ptrdiff_t index = _Find(ioEntry.fName.fString.fString, ioEntry.fName.fString.fLength, ioEntry.fHash);
	if (ioEntry.fValue.IsUndefined())
	{
		if (index >= 0)
		{
			fEntries.erase(fEntries.begin() + index);
			// Erasing shifts the later entries down by one, so the positions in the index are no
			// longer right.
			_RebuildIndex();
		}
		return;
	}
	if (index >= 0)
	{
		fEntries[size_t(index)].fValue = std::move(ioEntry.fValue);
		return;
	}
	fEntries.push_back(std::move(ioEntry));
	// The ninth entry finds no index and builds one of 32 slots. The seventeenth would need 34, so
	// the index is rebuilt with 64. In between, the new entry is simply added to the index.
	if (fEntries.size() > kIndexThreshold && fEntries.size() * 2 > fIndex.size())
		_RebuildIndex();
	else if (!fIndex.empty())
		_IndexEntry(fEntries.size() - 1);
}

// Places the object and room for inCount entries in one block, entries right behind the object,
// which saves a second allocation. A count of zero falls back to an ordinary object.
VJSONObject* VJSONObject::_NewWithRoom(size_t inCount)
{
	if (inCount == 0)
		return new VJSONObject();
	// The entries begin at the first byte after the object, so its size must be a multiple of
	// their alignment.
	static_assert(sizeof(VJSONObject) % alignof(Entry) == 0);
	void* block = ::operator new(sizeof(VJSONObject) + inCount * sizeof(Entry));
	VJSONObject* object = ::new (block) VJSONObject();
	object->fEntries.UseRoom(reinterpret_cast<Entry*>(static_cast<char*>(block) + sizeof(VJSONObject)), inCount);
	return object;
}

namespace {

// Whether no two of the entries share a hash and none is undefined: then they are all new
// properties, stored in their order.
template <class Entry>
bool AllDistinct(const Entry* inEntries, size_t inCount)
{
	// An undefined value stands for a removal, which needs the one-by-one path.
	for (size_t i = 0; i < inCount; ++i)
	{
		if (inEntries[i].fValue.IsUndefined())
			return false;
	}
	// Small sets are compared pair by pair, at most 120 comparisons for 16 entries, with no
	// allocation. Larger ones sort a copy of the hashes, so that equal ones become neighbours.
	if (inCount <= 16)
	{
		for (size_t i = 1; i < inCount; ++i)
		{
			for (size_t j = 0; j < i; ++j)
			{
				// Two different names with the same hash also end here. That costs just the slower
				// path, where _Find compares the names themselves.
				if (inEntries[j].fHash == inEntries[i].fHash)
					return false;
			}
		}
		return true;
	}
	std::vector<uint32> hashes(inCount);
	for (size_t i = 0; i < inCount; ++i)
		hashes[i] = inEntries[i].fHash;
	std::sort(hashes.begin(), hashes.end());
	return std::adjacent_find(hashes.begin(), hashes.end()) == hashes.end();
}

}  // namespace

// Moves the entries from inFirst to the end of ioEntries into this object and cuts them off the
// vector; those before inFirst stay untouched.
void VJSONObject::_AdoptEntries(std::vector<Entry>& ioEntries, size_t inFirst)
{
	const size_t count = ioEntries.size() - inFirst;
	Entry* entries = ioEntries.data() + inFirst;
	// With nothing stored and no possible duplicate, the entries can be moved over without a
	// lookup for each, and the index is built once at the end.
	if (fEntries.empty() && AllDistinct(entries, count))
	{
		fEntries.reserve(count);
		for (size_t i = 0; i < count; ++i)
			fEntries.emplace_back(std::move(entries[i]));
		_RebuildIndex();
	}
	else
	{
		fEntries.reserve(fEntries.size() + count);
		// For 5 stored and 10 new entries, 30 slots are needed and 32 are made. _AdoptEntry then
		// finds an index large enough and just adds to it, even while the object is still below
		// the threshold.
		if (fEntries.size() + count > kIndexThreshold && fIndex.size() < 2 * (fEntries.size() + count))
		{
			// The index sized once for all the names.
			size_t slots = 16;
			while (slots < (fEntries.size() + count) * 2)
				slots *= 2;
			fIndex.assign(slots, 0);
			// Resetting the slots also dropped the entries stored before, so they are entered
			// again.
			for (size_t i = 0; i < fEntries.size(); ++i)
				_IndexEntry(i);
		}
		for (size_t i = 0; i < count; ++i)
			_AdoptEntry(std::move(entries[i]));
	}
	ioEntries.erase(ioEntries.begin() + ptrdiff_t(inFirst), ioEntries.end());
}

// Needs a non-empty index with a free slot, or the probing would not end. It doesn't look for
// duplicates; callers add a name once.
void VJSONObject::_IndexEntry(size_t inEntry)
{
	const size_t mask = fIndex.size() - 1;
	size_t slot = fEntries[inEntry].fHash & mask;
	while (fIndex[slot] != 0)
		slot = (slot + 1) & mask;
	fIndex[slot] = uint32(inEntry + 1);
}

// Must follow a change that moves entries or outgrows the index. At 8 entries or fewer the index
// stays empty, which sends _Find to its linear search.
void VJSONObject::_RebuildIndex()
{
	fIndex.clear();
	if (fEntries.size() <= kIndexThreshold)
		return;
	// Doubles until there are two slots for each entry: 9 entries need 18 and get 32.
	size_t slots = 16;
	while (slots < fEntries.size() * 2)
		slots *= 2;
	fIndex.assign(slots, 0);
	for (size_t i = 0; i < fEntries.size(); ++i)
		_IndexEntry(i);
}

// ---------------------------------------------------------------------------------------------
// Reading

VJSONValue VJSONObject::GetProperty(const VString& inName) const
{
	// A handled answer is final, and a failure reads as undefined even if an entry of that name is
	// stored. Stored entries are reached just when the delegate declines.
	if (fDelegate != nullptr)
	{
		VJSONValue value;
		const EJSONStatus status = fDelegate->IJSON_GetProperty(this, inName, value);
		if (status == kJSONStatusHandled)
			return value;
		if (status == kJSONStatusFailed)
			return VJSONValue();
	}
	// The result is copied out before the locks are given back, so no reference into the entries
	// escapes. An unshared object is read below without locking.
	if (fLocker != nullptr)
	{
		StGraphLocker lock;
		StStorageLocker locker(fLocker);
		if (inName.EqualToStringRaw(LockerIDName()))
			return VJSONValue(double(fLocker->GetPublicID()));
		const ptrdiff_t index = _Find(inName);
		return (index >= 0) ? fEntries[size_t(index)].fValue : VJSONValue();
	}
	const ptrdiff_t index = _Find(inName);
	return (index >= 0) ? fEntries[size_t(index)].fValue : VJSONValue();
}

// No conversion takes place: a number gives false and leaves outString as it was.
bool VJSONObject::GetPropertyAsString(const VString& inName, VString& outString) const
{
	VJSONValue value = GetProperty(inName);
	if (!value.IsString())
		return false;
	value.GetString(outString);
	return true;
}

bool VJSONObject::GetPropertyAsBool(const VString& inName, bool* outValue) const
{
	VJSONValue value = GetProperty(inName);
	if (!value.IsBool())
		return false;
	// A null outValue turns the call into a plain type test.
	if (outValue != nullptr)
		*outValue = value.IsTrue();
	return true;
}

// Follows the same order as GetProperty. A delegate that handles the name but yields undefined
// counts as not having it, and a shared object reports the reserved locker name as present.
bool VJSONObject::HasProperty(const VString& inName) const
{
	if (fDelegate != nullptr)
	{
		VJSONValue value;
		const EJSONStatus status = fDelegate->IJSON_GetProperty(this, inName, value);
		if (status == kJSONStatusHandled)
			return !value.IsUndefined();
		if (status == kJSONStatusFailed)
			return false;
	}
	if (fLocker != nullptr)
	{
		StGraphLocker lock;
		StStorageLocker locker(fLocker);
		return inName.EqualToStringRaw(LockerIDName()) || _Find(inName) >= 0;
	}
	return _Find(inName) >= 0;
}

// Positions are the delegate's business: without one the result is undefined with status not
// handled, whatever entries are stored. outStatus may be null.
VJSONValue VJSONObject::GetPropertyByIndex(size_t inIndex, EJSONStatus* outStatus) const
{
	VJSONValue value;
	EJSONStatus status = kJSONStatusNotHandled;
	if (fDelegate != nullptr)
	{
		StGraphLocker lock;
		StStorageLocker locker(fLocker);
		status = fDelegate->IJSON_GetPropertyByIndex(this, inIndex, value);
	}
	if (outStatus != nullptr)
		*outStatus = status;
	return value;
}

bool VJSONObject::IsEmpty() const
{
	// The graph lock comes before a locker's section, as everywhere, so that this never waits
	// for the graph while holding a group another task needs.
	if (fLocker != nullptr)
	{
		StGraphLocker lock;
		StStorageLocker locker(fLocker);
		if (!fEntries.empty())
			return false;
		return (fDelegate == nullptr) || fDelegate->IJSON_IsEmpty(this);
	}
	if (!fEntries.empty())
		return false;
	return (fDelegate == nullptr) || fDelegate->IJSON_IsEmpty(this);
}

void VJSONObject::GetString(VString& outString) const { outString.FromString(VJSONValue::sObjectString); }

// Tries the group's section instead of waiting for it, and writes a text such as "<<Shared #12
// Busy>>" when another holder has it. The section is entered by hand here, so a new return added
// before the end must unlock it too.
void VJSONObject::GetDescription(VString& outString) const
{
	StGraphLocker lock;
	if (fLocker != nullptr && !fLocker->TryToLock())
	{
		outString.FromCString("<<Shared #");
		outString.AppendLong(fLocker->GetID());
		outString.AppendCString(" Busy>>");
		return;
	}
	EJSONStatus status = kJSONStatusNotHandled;
	if (fDelegate != nullptr)
		status = fDelegate->IJSON_GetDescription(this, outString);
	// A delegate's failure counts as an answer as well, leaving outString as the delegate left it.
	if (status == kJSONStatusNotHandled)
	{
		VJSONValue(const_cast<VJSONObject*>(this)).Stringify(outString, kJSONStringifyQuoteStrings);
	}
	if (fLocker != nullptr)
		fLocker->Unlock();
}

// The delegate can add type names but cannot take away "Object". A shared object answers to both
// "Object" and "Shared Object".
bool VJSONObject::TypeOf(const VString& inTypeName) const
{
	if (fDelegate != nullptr)
	{
		bool isType = false;
		fDelegate->IJSON_TypeOf(this, inTypeName, &isType);
		if (isType)
			return true;
	}
	if (inTypeName.EqualToStringRaw(VString("Object")))
		return true;
	return fLocker != nullptr && inTypeName.EqualToStringRaw(VString("Shared Object"));
}

// The delegate's name is used if it gave a non-empty one; otherwise the built-in name replaces it.
void VJSONObject::GetClassName(VString& outName) const
{
	outName.Clear();
	if (fDelegate != nullptr)
	{
		const EJSONStatus status = fDelegate->IJSON_GetClassName(this, outName);
		if (status != kJSONStatusNotHandled && !outName.IsEmpty())
			return;
	}
	outName.FromCString(fLocker != nullptr ? "Shared Object" : "Object");
}

// ---------------------------------------------------------------------------------------------
// Writing

bool VJSONObject::_CheckSharedStore(const VString& inName, const VJSONValue& inValue)
{
	// Decides whether a value may be stored in this shared object, moving it into this group where
	// that is allowed. It expects fLocker to be set, and may already have changed the value's
	// locker when it returns true. The reserved name is refused without raising an error.
	VStorageLocker* group = fLocker;
	if (inName.EqualToStringRaw(LockerIDName()))
		return false;
	// Holding a reference to the object isn't enough: the writing task must have its group in use.
	if (!group->IsInUseByCurrentTask())
	{
		_ThrowError(kSharedErrObjectNotInUse);
		return false;
	}
	if (VJSONObject* object = inValue.GetObject())
	{
		// An unshared object can enter if its delegate declares it sharable, and it then joins
		// this group at once. The tests below find it in the same group and accept it.
		if (object->fLocker == nullptr)
		{
			if (object->fDelegate == nullptr || !object->fDelegate->IJSON_IsSharable(object))
			{
				_ThrowError(kSharedErrNotShareable);
				return false;
			}
			// Adoption changes the locker of a single container. Once a second one has joined,
			// moving one of them would split the group, so the group stops being adoptable.
			group->SetAdoptable(false);
			object->SetLocker(group);
		}
		VStorageLocker* other = object->fLocker;
		// An adoptable group is merged by giving its container this group's locker. The storage
		// root takes the container without merging, so each value stored there keeps its own
		// group.
		if (other->IsAdoptable())
		{
			if (!group->IsStorageRoot())
			{
				group->SetAdoptable(false);
				object->SetLocker(group);
			}
		}
		else if (other != group && !group->IsStorageRoot())
		{
			_ThrowError(kSharedErrObjectInOtherGroup);
			return false;
		}
		return true;
	}
	if (VJSONArray* array = inValue.GetArray())
	{
		// Arrays have no delegate route, so an unshared one is refused outright. The group rules
		// are otherwise those for objects.
		VStorageLocker* other = array->fLocker;
		if (other == nullptr)
		{
			_ThrowError(kSharedErrNotShareable);
			return false;
		}
		if (other->IsAdoptable())
		{
			if (!group->IsStorageRoot())
			{
				group->SetAdoptable(false);
				array->SetLocker(group);
			}
		}
		else if (other != group && !group->IsStorageRoot())
		{
			_ThrowError(kSharedErrArrayInOtherGroup);
			return false;
		}
		return true;
	}
	// The storage root takes containers and null; a number, string or boolean raises an error.
	// Other groups accept any scalar.
	if (group->IsStorageRoot() && !inValue.IsNull())
	{
		_ThrowError(kSharedErrStorageScalar);
		return false;
	}
	return true;
}

// Storing undefined means removing the property. False comes back when the delegate fails, a
// shared store is refused, or memory runs out.
bool VJSONObject::SetProperty(const VString& inName, const VJSONValue& inValue)
{
	if (inValue.IsUndefined())
	{
		RemoveProperty(inName);
		return true;
	}
	if (fDelegate != nullptr)
	{
		// Once the delegate handles or fails the store, nothing is kept in the entries here.
		const EJSONStatus status = fDelegate->IJSON_SetProperty(this, inName, inValue);
		if (status != kJSONStatusNotHandled)
			return status == kJSONStatusHandled;
	}
	try
	{
		StGraphLocker lock;
		StStorageLocker locker(fLocker);
		if (fLocker != nullptr)
		{
			if (!_CheckSharedStore(inName, inValue))
				return false;
		}
		else if (fStamp != nullptr)
		{
			fStamp->Increment();
		}
		ptrdiff_t index = _Find(inName);
		if (index >= 0)
		{
			// The old link must leave the graph before the value is overwritten, or the graph
			// would go on counting it. Disconnect may walk the graph and alter these entries,
			// hence the extra reference on this object and the second lookup by name.
			if (fGraph != nullptr && IsGraphContainer(fEntries[size_t(index)].fValue))
			{
				StKeepAlive keep(this);
				VJSONGraph::Disconnect(fGraph, fEntries[size_t(index)].fValue);
				index = _Find(inName);
				if (index >= 0)
					fEntries[size_t(index)].fValue = inValue;
			}
			else
			{
				fEntries[size_t(index)].fValue = inValue;
			}
		}
		// Reached for a new name, and also when the entry vanished during Disconnect.
		if (index < 0)
		{
			Entry entry(inName, _Hash(inName), inValue);
			if (fEntries.empty())
				fEntries.reserve(4);
			fEntries.push_back(std::move(entry));
			index = ptrdiff_t(fEntries.size() - 1);
			if (fEntries.size() > kIndexThreshold && fEntries.size() * 2 > fIndex.size())
				_RebuildIndex();
			else if (!fIndex.empty())
				_IndexEntry(size_t(index));
		}
		// Connect is given the stored slot, not the parameter, so index must be valid on every
		// path above. It also gets the address of fGraph, as this object may not belong to a graph
		// yet.
		if (IsGraphContainer(inValue))
			VJSONGraph::Connect(&fGraph, fEntries[size_t(index)].fValue, this, nullptr);
		return true;
	}
	catch (const std::bad_alloc&)
	{
		return false;
	}
}

// Sets the properties in order between the delegate's begin and end calls and stops at the first
// failure. Those set before it stay set, and the end call is made all the same. An empty list
// makes neither call.
bool VJSONObject::SetProperties(const std::vector<std::pair<VString, VJSONValue>>& inProperties)
{
	if (inProperties.empty())
		return true;
	if (fDelegate != nullptr && fDelegate->IJSON_BeginChangeProperties() == kJSONStatusFailed)
		return false;
	bool ok = true;
	for (const auto& property : inProperties)
	{
		if (!SetProperty(property.first, property.second))
		{
			ok = false;
			break;
		}
	}
	if (fDelegate != nullptr && fDelegate->IJSON_EndChangeProperties() == kJSONStatusFailed)
		ok = false;
	return ok;
}

// The caller holds the locks and passes a valid position.
void VJSONObject::_RemoveEntry(size_t inIndex)
{
	if (fGraph != nullptr && IsGraphContainer(fEntries[inIndex].fValue))
	{
		StKeepAlive keep(this);
		// The value leaves the entry first; the local holds the slot's reference meanwhile.
		VString name(fEntries[inIndex].Name());
		VJSONGraph::Disconnect(fGraph, fEntries[inIndex].fValue);
		// Disconnect may have changed the entries, so the position is found again from the copied
		// name. If the entry is gone, the work is already done.
		const ptrdiff_t index = _Find(name);
		if (index < 0)
			return;
		inIndex = size_t(index);
	}
	// Moved to a local so that the value is destroyed last, after the entry is erased and the
	// index agrees with the entries again.
	VJSONValue old(std::move(fEntries[inIndex].fValue));
	fEntries.erase(fEntries.begin() + ptrdiff_t(inIndex));
	_RebuildIndex();
}

void VJSONObject::RemoveProperty(const VString& inName)
{
	if (fDelegate != nullptr && fDelegate->IJSON_RemoveProperty(this, inName) != kJSONStatusNotHandled)
		return;
	StGraphLocker lock;
	StStorageLocker locker(fLocker);
	// The object's stamp moves even if no such property is stored.
	if (fStamp != nullptr)
		fStamp->Increment();
	const ptrdiff_t index = _Find(inName);
	if (index >= 0)
		_RemoveEntry(size_t(index));
}

// Reads, clears and stores back through the ordinary calls, so the delegate and the shared checks
// apply. A property that doesn't exist is not created.
void VJSONObject::ClearProperty(const VString& inName)
{
	VJSONValue value = GetProperty(inName);
	if (value.IsUndefined())
		return;
	value.Clear();
	SetProperty(inName, value);
}

void VJSONObject::Clear()
{
	// The delegate is told first, but unlike in RemoveProperty its status is not looked at: the
	// stored entries are emptied as well.
	if (fDelegate != nullptr)
		fDelegate->IJSON_Clear(this);
	StGraphLocker lock;
	StStorageLocker locker(fLocker);
	std::vector<Entry> entries;
	// Swapped out before disconnecting, so a walk of the graph finds this object already empty.
	// The local is declared after the locks and thus destroyed while they are still held.
	fEntries.swap(entries);
	fIndex.clear();
	if (fGraph != nullptr)
	{
		StKeepAlive keep(this);
		for (Entry& entry : entries)
			VJSONGraph::Disconnect(fGraph, entry.fValue);
	}
	if (fStamp != nullptr)
		fStamp->Increment();
}

// Takes over the other object's stored entries; names known just to its delegate are not merged.
// With inKeepExisting, names already stored here win. SetProperty enters the same locks again, so
// they must allow nested use by one task.
VError VJSONObject::MergeWith(const VJSONObject* inOther, bool inKeepExisting)
{
	if (inOther == nullptr)
		return VE_OK;
	StGraphLocker lock;
	StStorageLocker locker(fLocker);
	StStorageLocker otherLocker(inOther->fLocker);
	// A copy: merging an object with itself must not walk entries it changes.
	const std::vector<Entry> entries = inOther->fEntries.ToVector();
	for (const Entry& entry : entries)
	{
		const VString name = entry.Name();
		if (inKeepExisting && _Find(name) >= 0)
			continue;
		SetProperty(name, entry.fValue);
	}
	return VE_OK;
}

// The object keeps its own reference on the stamp and passes the same stamp to its delegate.
void VJSONObject::SetJSONStamp(VJSONStamp* inStamp)
{
	JSONReplaceRetained(fStamp, inStamp);
	if (fDelegate != nullptr)
		fDelegate->IJSON_SetJSONStamp(inStamp);
}

// ---------------------------------------------------------------------------------------------
// Comparison, copying, calls

bool VJSONObject::DeepEqualTo(const VJSONObject* inOther, const VCompareOptions& inOptions) const
{
	if (inOther == nullptr)
		return false;
	// The graph lock first, then this object's group and the other's.
	StGraphLocker lock;
	StStorageLocker locker(fLocker);
	StStorageLocker otherLocker(inOther->fLocker);
	return _DeepEqualTo(inOther, inOptions);
}

// Expects the locks taken by DeepEqualTo. A delegate that fails ends the comparison with its own
// answer, false unless it set another. One that handles it can rule equality out, but a positive
// answer still leaves the stored entries to be compared.
bool VJSONObject::_DeepEqualTo(const VJSONObject* inOther, const VCompareOptions& inOptions) const
{
	if (fDelegate != nullptr)
	{
		bool equal = false;
		const EJSONStatus status = fDelegate->IJSON_DeepEqualTo(this, inOther, &equal);
		if (status == kJSONStatusFailed)
			return equal;
		if (status == kJSONStatusHandled && !equal)
			return false;
	}
	else if (inOther == this)
	{
		// The same object, also when it holds itself.
		return true;
	}
	StJSONDepth depth;
	// Nested values recurse back into this method, so very deep structures, or distinct ones that
	// contain themselves, end here with an error instead of a stack overflow.
	if (JSONStackIsLow())
	{
		_ThrowError(kJSONErrStackExhausted);
		return false;
	}
	// Names are unique within an object, so equal counts plus finding each name of this object in
	// the other prove the same set. The order of the properties doesn't matter.
	if (fEntries.size() != inOther->fEntries.size())
		return false;
	for (const Entry& entry : fEntries)
	{
		const ptrdiff_t index = inOther->_Find(entry.Name());
		if (index < 0)
			return false;
		const VJSONValue& theirs = inOther->fEntries[size_t(index)].fValue;
		if (!entry.fValue.DeepEqualTo(theirs, inOptions))
			return false;
	}
	return true;
}

VError VJSONObject::Clone(VJSONValue& outValue, VJSONCloner& ioCloner) const
{
	// Unless the cloner copies shared containers, the result refers to this very object.
	if (!ioCloner.CopiesShared() && fLocker != nullptr)
	{
		outValue.SetObject(const_cast<VJSONObject*>(this));
		return VE_OK;
	}
	StGraphLocker lock;
	StStorageLocker locker(fLocker);
	if (fDelegate != nullptr)
	{
		VError error = VE_OK;
		const EJSONStatus status = fDelegate->IJSON_Clone(this, ioCloner, outValue, &error);
		if (status != kJSONStatusNotHandled)
			return error;
	}
	VJSONObject* copy = new VJSONObject(nullptr, false, nullptr);
	// The result takes its own reference, so the one from creation is dropped. It is filled in
	// before the properties are cloned: when called through the cloner, outValue is the cloner's
	// table slot, and a cycle leading back here must already find the copy there.
	outValue.SetObject(copy);
	copy->Release();
	return CloneProperties(ioCloner, copy);
}

// Replaces the destination's properties with clones of this object's stored ones. All clones are
// made first, so an error from one of them leaves the destination's entries as they were.
VError VJSONObject::CloneProperties(VJSONCloner& ioCloner, VJSONObject* ioDestination) const
{
	if (ioDestination == nullptr)
		return VE_OK;
	StJSONDepth depth;
	if (JSONStackIsLow())
		return ThrowPlainError(kJSONErrStackExhausted);
	StGraphLocker lock;
	StStorageLocker locker(fLocker);
	StStorageLocker destinationLocker(ioDestination->fLocker);
	std::vector<Entry> copy;
	try
	{
		copy.assign(fEntries.begin(), fEntries.end());
	}
	catch (const std::bad_alloc&)
	{
		return ThrowPlainError(VE_MEMORY_FULL);
	}
	for (size_t i = 0; i < copy.size(); ++i)
	{
		Entry& entry = copy[i];
		entry.fValue.fStamp = fEntries[i].fValue.fStamp;
		VError error = VE_OK;
		// Going through the cloner keeps the structure: a container referenced twice in the source
		// becomes one clone referenced twice.
		if (const VJSONObject* object = entry.fValue.GetObject())
		{
			VJSONValue clone;
			error = ioCloner.CloneObject(object, clone);
			entry.fValue = std::move(clone);
		}
		else if (const VJSONArray* array = entry.fValue.GetArray())
		{
			VJSONValue clone;
			error = ioCloner.CloneArray(array, clone);
			entry.fValue = std::move(clone);
		}
		if (error != VE_OK)
			return error;
	}
	// Disconnecting the old values may walk the graph, so the destination is held meanwhile.
	StKeepAlive keep(ioDestination);
	std::vector<Entry> old;
	ioDestination->fEntries.swap(old);
	for (Entry& entry : old)
		VJSONGraph::Disconnect(ioDestination->fGraph, entry.fValue);
	// Stored and connected one at a time, so that the graph counts every link once.
	ioDestination->fIndex.clear();
	ioDestination->fEntries.reserve(copy.size());
	for (Entry& entry : copy)
	{
		ioDestination->fEntries.push_back(std::move(entry));
		if (IsGraphContainer(ioDestination->fEntries.back().fValue))
			VJSONGraph::Connect(&ioDestination->fGraph, ioDestination->fEntries.back().fValue, ioDestination, nullptr);
	}
	// The loop adds entries without touching the index, so it is built here in one go.
	ioDestination->_RebuildIndex();
	return VE_OK;
}

EJSONStatus VJSONObject::CallAsFunction(VJSONObject* inThisObject, VJSONArray* inThisArray,
										std::vector<VJSONValue>* inParameters, VJSONValue& outResult,
										CDB7JBaseContext* inBaseContext, VDBLanguageContext* inLanguageContext)
{
	// Without a delegate the object isn't callable, and outResult is left alone.
	if (fDelegate == nullptr)
		return kJSONStatusNotHandled;
	VJSONFunctionContext context(inThisObject, inThisArray, inParameters, inBaseContext, inLanguageContext);
	EJSONStatus status;
	if (fLocker != nullptr)
	{
		// The group's section is held for the call, after the graph lock.
		StGraphLocker lock;
		StStorageLocker locker(fLocker);
		status = fDelegate->IJSON_CallAsFunction(this, &context);
	}
	else
	{
		status = fDelegate->IJSON_CallAsFunction(this, &context);
	}
	// Fetched for every status, after the locks of a shared object are released.
	context.GetResult(outResult);
	return status;
}

// ---------------------------------------------------------------------------------------------
// Cloner

VJSONCloner::~VJSONCloner() = default;

// Remembers the clone made for each source container, so that shared references and cycles are
// reproduced. Cloning should start through CloneObject or CloneArray: calling Clone directly
// leaves the outermost container out of the table.
template <class Container>
VError VJSONCloner::_Clone(const Container* inSource, VJSONValue& outValue)
{
	if (inSource == nullptr)
	{
		outValue.SetUndefined();
		return VE_OK;
	}
	try
	{
		// The slot is entered before the source is cloned. If a.self is a, the inner visit finds
		// the slot taken and returns the copy still being filled, so the copy's self points to the
		// copy.
		auto [slot, inserted] = fClones.try_emplace(inSource);
		VError error = VE_OK;
		if (inserted)
			error = inSource->Clone(slot->second, *this);
		outValue = slot->second;
		return error;
	}
	catch (const std::bad_alloc&)
	{
		outValue.SetUndefined();
		return ThrowPlainError(VE_MEMORY_FULL);
	}
}

VError VJSONCloner::CloneObject(const VJSONObject* inSource, VJSONValue& outValue) { return _Clone(inSource, outValue); }

VError VJSONCloner::CloneArray(const VJSONArray* inSource, VJSONValue& outValue) { return _Clone(inSource, outValue); }

// ---------------------------------------------------------------------------------------------
// Paths

bool isvalidnumber(const VString& inText)
{
	// Accepts digits alone, so "12" passes while "-1" and "1.5" don't. Empty text passes too, but
	// ExtractPath rejects empty parts before path code gets here.
	const UniChar* units = inText.GetCPointer();
	for (int32 i = 0; i < inText.GetLength(); ++i)
	{
		if (units[i] < '0' || units[i] > '9')
			return false;
	}
	return true;
}

// Splits "a.b[2].c" into a, b, 2, c. On an error outParts ends with the offending part, and the
// parts before it are still there.
VError VJSONObject::ExtractPath(const VString& inPath, std::vector<VString>& outParts)
{
	outParts.clear();
	std::vector<VString> pieces;
	inPath.GetSubStrings(UniChar('.'), pieces, true, true);
	// An empty path is treated as one empty part, which is then reported as an error.
	if (pieces.empty())
		pieces.emplace_back();
	for (const VString& piece : pieces)
	{
		std::vector<VString> subs;
		piece.GetSubStrings(UniChar('['), subs, true, true);
		if (subs.size() <= 1)
		{
			outParts.push_back(piece);
			if (piece.IsEmpty())
				return ThrowPlainError(kJSONErrPathEmptyPart);
			continue;
		}
		// "b[2][3]" arrives as "b", "2]" and "3]": the first is a name, and each later one must
		// end with its bracket.
		for (size_t i = 0; i < subs.size(); ++i)
		{
			const VString& sub = subs[i];
			if (sub.IsEmpty())
			{
				outParts.push_back(sub);
				return ThrowPlainError(kJSONErrPathEmptyPart);
			}
			if (i == 0)
			{
				outParts.push_back(sub);
				continue;
			}
			if (sub.GetCPointer()[sub.GetLength() - 1] != ']')
			{
				outParts.push_back(sub);
				return ThrowPlainError(kJSONErrPathMissingBracket);
			}
			VString index(sub);
			index.Truncate(sub.GetLength() - 1);
			// What stands between the brackets isn't checked to be a number, so "a[x]" gives the
			// same parts as "a.x".
			outParts.push_back(index);
			if (index.IsEmpty())
				return ThrowPlainError(kJSONErrPathEmptyPart);
		}
	}
	return VE_OK;
}

VJSONValue VJSONObject::GetPropertyWithPath(const VString& inPath) const
{
	std::vector<VString> parts;
	// A malformed path reads as undefined, just like a missing property, though ExtractPath has
	// raised an error for it.
	if (ExtractPath(inPath, parts) != VE_OK)
		return VJSONValue();
	return GetPropertyWithPath(parts);
}

// Walks down from this object one part at a time, so each step goes through the container's own
// getter, delegate included. An empty list gives this object itself, and a part applied to a
// scalar gives undefined.
VJSONValue VJSONObject::GetPropertyWithPath(const std::vector<VString>& inParts) const
{
	VJSONValue current(const_cast<VJSONObject*>(this));
	for (const VString& part : inParts)
	{
		if (const VJSONObject* object = current.GetObject())
		{
			current = object->GetProperty(part);
		}
		else if (const VJSONArray* array = current.GetArray())
		{
			if (part.EqualToString(VString("length"), false))
			{
				current = VJSONValue(double(array->GetCount()));
				continue;
			}
			const int32 index = part.GetLong();
			// Reading past either end gives undefined and doesn't grow the array.
			if (index < 0 || size_t(index) >= array->GetCount())
				return VJSONValue();
			current = array->GetAt(size_t(index));
		}
		else
		{
			return VJSONValue();
		}
	}
	return current;
}

// Creates the containers missing along the way. Storing 5 at "a.list[2]" in an empty object makes
// a an object, since "list" is not a number, and list an array, since "2" is; the array grows to
// three elements and the last becomes 5.
bool VJSONObject::SetPropertyWithPath(const VString& inPath, const VJSONValue& inValue)
{
	std::vector<VString> parts;
	if (ExtractPath(inPath, parts) != VE_OK)
		return false;
	VJSONValue current(this);
	VString previous;
	for (size_t i = 0; i < parts.size(); ++i)
	{
		const VString& part = parts[i];
		const bool last = (i + 1 == parts.size());
		const bool nextIsIndex = !last && isvalidnumber(parts[i + 1]);
		if (VJSONObject* object = current.GetObject())
		{
			if (last)
			{
				object->SetProperty(part, inValue);
				break;
			}
			VJSONValue child = object->GetProperty(part);
			// Null is replaced by a new container just like a missing value. Another scalar is
			// kept, and the next step then reports the error.
			if (child.IsUndefined() || child.IsNull())
				child = VJSONValue(nextIsIndex ? kJSONTypeArray : kJSONTypeObject);
			// The child is attached before the walk goes on into it. The stored value and the
			// local refer to the same container, so later steps change the tree itself.
			object->SetProperty(part, child);
			current = std::move(child);
		}
		else if (VJSONArray* array = current.GetArray())
		{
			const int32 index = part.GetLong();
			if (index >= 0 && size_t(index) >= array->GetCount())
				array->Resize(size_t(index) + 1);
			if (last)
			{
				if (index >= 0)
					array->SetAt(size_t(index), inValue);
				break;
			}
			VJSONValue child = (index >= 0) ? array->GetAt(size_t(index)) : VJSONValue();
			if (child.IsUndefined() || child.IsNull())
				child = VJSONValue(nextIsIndex ? kJSONTypeArray : kJSONTypeObject);
			if (index >= 0)
				array->SetAt(size_t(index), child);
			current = std::move(child);
		}
		else
		{
			// The part before is passed along because it names the scalar that could not be
			// entered: for "a.b" with a being 5, that is "a".
			_ThrowError(isvalidnumber(part) ? kJSONErrPathIndexOnNonArray : kJSONErrPathBadIndex, &previous);
			break;
		}
		previous = part;
	}
	return true;
}

// Stops at the first path that fails; values stored before it stay.
bool VJSONObject::SetPropertiesWithPaths(const std::vector<std::pair<VString, VJSONValue>>& inProperties)
{
	for (const auto& property : inProperties)
	{
		if (!SetPropertyWithPath(property.first, property.second))
			return false;
	}
	return true;
}

// ---------------------------------------------------------------------------------------------
// Property stamps

uint32 VJSONObject::GetPropertyStamp(const VString& inName) const
{
	// Zero is the answer for a property that isn't stored and for a delegate that fails.
	StStorageLocker locker(fLocker);
	if (fDelegate != nullptr)
	{
		uint32 stamp = 0;
		const EJSONStatus status = fDelegate->IJSON_GetPropertyStamp(inName, &stamp);
		if (status == kJSONStatusHandled)
			return stamp;
		if (status == kJSONStatusFailed)
			return 0;
	}
	const ptrdiff_t index = _Find(inName);
	return (index >= 0) ? fEntries[size_t(index)].fValue.GetStamp() : 0;
}

// Unless the delegate takes over, the object's own stamp goes up even if the property is not
// found; the property's stamp is renewed just when it is.
void VJSONObject::TouchPropertyStamp(const VString& inName)
{
	StStorageLocker locker(fLocker);
	if (fDelegate != nullptr && fDelegate->IJSON_TouchPropertyStamp(inName) != kJSONStatusNotHandled)
		return;
	if (fStamp != nullptr)
		fStamp->Increment();
	const ptrdiff_t index = _Find(inName);
	if (index >= 0)
		fEntries[size_t(index)].fValue.RenewStamp();
}

uint32 VJSONObject::GetPropertyStampWithPath(const VString& inPath) const
{
	std::vector<VString> parts;
	if (ExtractPath(inPath, parts) != VE_OK)
		return 0;
	if (parts.size() == 1)
		return GetPropertyStamp(parts[0]);
	// The walk stops at the container that holds the last part, since the stamp belongs to the
	// slot there and not to the value read from it.
	const VString last = parts.back();
	parts.pop_back();
	VJSONValue container = GetPropertyWithPath(parts);
	if (const VJSONObject* object = container.GetObject())
		return object->GetPropertyStamp(last);
	if (const VJSONArray* array = container.GetArray())
	{
		// An array's length has no stamp of its own, so the count stands in: it differs whenever
		// the length does.
		if (last.EqualToStringRaw(VString("length")))
			return uint32(array->GetCount());
		const int32 index = last.GetLong();
		return (index >= 0) ? array->GetStampAt(size_t(index)) : 0;
	}
	return 0;
}

void VJSONObject::TouchPropertyStampWithPath(const VString& inPath)
{
	std::vector<VString> parts;
	if (ExtractPath(inPath, parts) != VE_OK)
		return;
	if (parts.size() == 1)
	{
		TouchPropertyStamp(parts[0]);
		return;
	}
	const VString last = parts.back();
	parts.pop_back();
	VJSONValue container = GetPropertyWithPath(parts);
	if (VJSONObject* object = container.GetObject())
	{
		object->TouchPropertyStamp(last);
	}
	else if (VJSONArray* array = container.GetArray())
	{
		// Nothing to renew, as the length's stamp is the count itself.
		if (last.EqualToStringRaw(VString("length")))
			return;
		const int32 index = last.GetLong();
		if (index >= 0)
			array->TouchStampAt(size_t(index));
	}
}

// ---------------------------------------------------------------------------------------------
// Iterators

const VJSONValue& VJSONPropertyIteratorBase::GetValue() const
{
	// Positions run through the collected names first and the stored entries after them: with 2
	// names and 3 entries, positions 2 to 4 are entries 0 to 2. A position past the entries, for
	// instance after a removal, gives undefined.
	if (fPos >= fNames.size())
	{
		const size_t entry = fPos - fNames.size();
		if (entry < fObject->fEntries.size())
			return fObject->fEntries[entry].fValue;
		fRead.SetUndefined();
		return fRead;
	}
	// Read afresh on each call into a member, so the returned reference holds that value just
	// until the next such read.
	fRead = fObject->GetProperty(fNames[fPos].fName);
	return fRead;
}

void VJSONPropertyIteratorBase::_AddDelegateNames()
{
	if (fObject->fDelegate == nullptr)
		return;
	std::vector<VString> names;
	fObject->fDelegate->IJSON_GetPropertyNames(names);
	for (VString& name : names)
		fNames.push_back(Name{std::move(name), true});
}

void VJSONPropertyIteratorBase::_AddStoredNames()
{
	// Another task may change a shared object during the iteration, so the names are copied under
	// the locks and each value is read later by name. A property removed meanwhile then reads as
	// undefined.
	if (fObject->fLocker != nullptr)
	{
		StGraphLocker lock;
		StStorageLocker locker(fObject->fLocker);
		for (const VJSONObject::Entry& entry : fObject->fEntries)
			fNames.push_back(Name{entry.Name(), false});
		return;
	}
	// An unshared object is walked in place, without copying names. The count is fixed here, so
	// entries appended later are not visited.
	fEntryCount = fObject->fEntries.size();
}

VJSONPropertyIterator::VJSONPropertyIterator(VJSONObject* inObject) : VJSONPropertyIteratorBase(inObject)
{
	// The group is put in use before the names are collected, and the result is kept so that the
	// destructor ends exactly a use this iterator obtained.
	if (inObject->fLocker != nullptr)
		fInUse = inObject->fLocker->Use();
	_AddDelegateNames();
	_AddStoredNames();
}

VJSONPropertyIterator::~VJSONPropertyIterator()
{
	if (fInUse)
		fObject->fLocker->EndUse();
}

void VJSONPropertyIterator::SetValue(const VJSONValue& inValue)
{
	const bool atDelegateName = _AtDelegateName();
	// Storing undefined would erase the entry and shift those after it under the iterator's
	// position, so it is ignored for stored properties. For a delegate's name it is passed on as a
	// removal.
	if (!atDelegateName && inValue.IsUndefined())
		return;
	// A copy, so the name stays valid while the store changes the entries.
	const VString name(GetName());
	const_cast<VJSONObject*>(fObject)->SetProperty(name, inValue);
}

// Unlike VJSONPropertyIterator, this one doesn't put a shared object's group in use.
VJSONPropertyConstIterator::VJSONPropertyConstIterator(const VJSONObject* inObject) : VJSONPropertyIteratorBase(inObject)
{
	_AddDelegateNames();
	_AddStoredNames();
}

VJSONPropertyConstOrderedIterator::VJSONPropertyConstOrderedIterator(const VJSONObject* inObject, bool inWithDelegateNames)
	: VJSONPropertyIteratorBase(inObject)
{
	// Delegate names come before the stored ones if wanted. The stored names follow in the order
	// they were added.
	if (inWithDelegateNames)
		_AddDelegateNames();
	_AddStoredNames();
}

}  // namespace plim
