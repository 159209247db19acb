/*
 * Stores the elements of a JSON array and keeps the graph's link counts, the change stamp and the
 * sharing rules in step with them. Storing normally takes the graph lock before the array's own
 * locker, then calls Connect for a container that comes in and Disconnect for one that goes out.
 * Removing, clearing and shrinking first move the values out of `fValues`, so the array is already
 * in its new state when a disconnection walks the graph. Joining, comparing and cloning recurse
 * through nested containers and check the remaining stack.
 */
#include "VJSONArray.h"

#include <algorithm>
#include <iterator>
#include <new>

#include "VError.h"
#include "VJSONGraph.h"
#include "VStorageLocker.h"
#include "VTask.h"
#include "VValue.h"

namespace plim {

namespace {

// Holds one reference on the array while a change may walk its graph.
class StKeepArrayAlive
{
public:
	// The choice made here is remembered in `fArray`: the array may join or leave a graph before
	// the destructor runs, and the release must match what was really retained.
	explicit StKeepArrayAlive(const VJSONArray* inArray) : fArray(inArray->GetGraph() != nullptr ? inArray : nullptr)
	{
		if (fArray != nullptr)
			fArray->Retain();
	}
	~StKeepArrayAlive()
	{
		if (fArray != nullptr)
			fArray->Release();
	}
	StKeepArrayAlive(const StKeepArrayAlive&) = delete;
	StKeepArrayAlive& operator=(const StKeepArrayAlive&) = delete;

private:
	const VJSONArray* fArray;
};

// The graph lock, then the locker's section, for a shared array only.
class StSharedLock
{
public:
	explicit StSharedLock(const VStorageLocker* inLocker) : fLocker(inLocker)
	{
		if (fLocker != nullptr)
		{
			// The graph mutex comes before the locker, as in the methods that declare
			// StGraphLocker ahead of StStorageLocker. Taking them the other way round could leave
			// two tasks waiting for each other.
			StGraphLocker::sMutex.Lock();
			fLocker->Lock();
		}
	}
	~StSharedLock()
	{
		if (fLocker != nullptr)
		{
			fLocker->Unlock();
			StGraphLocker::sMutex.Unlock();
		}
	}
	StSharedLock(const StSharedLock&) = delete;
	StSharedLock& operator=(const StSharedLock&) = delete;

private:
	const VStorageLocker* fLocker;
};

}  // namespace

std::atomic<int32> VJSONArray::sCount{0};
int32 VJSONArray::sTaskToMonitor = -1;
int32 VJSONArray::sTaskCounter = 0;

// ---------------------------------------------------------------------------------------------
// Life

VJSONArray::VJSONArray(bool inShared)
{
	// A null `fLocker` is what marks an array as unshared in the rest of the class; there is no
	// separate flag.
	if (inShared)
		fLocker = new VStorageLocker(false, true);
	sCount.fetch_add(1);
	CountForMonitoredTask(sTaskCounter, 1, sTaskToMonitor);
}

VJSONArray::~VJSONArray()
{
	ReleaseRefCountable(&fLocker);
	ReleaseRefCountable(&fStamp);
	// An array released by its last holder has left its graph already, under that lock.
	if (fGraph != nullptr)
	{
		// The test before the lock spares arrays without a graph the cost of it; the test after it
		// is needed because the graph may have changed while this thread waited.
		StGraphLocker lock;
		if (fGraph != nullptr)
			_LeaveGraph();
	}
	sCount.fetch_sub(1);
	CountForMonitoredTask(sTaskCounter, -1, sTaskToMonitor);
	// The values are handed over before the slots are cleared, and the flush comes last, when this
	// array holds no elements any more.
	for (VJSONValue& value : fValues)
		VJSONGraph::ReleaseLater(value);
	fValues.clear();
	VJSONGraph::FlushReleases();
}

void VJSONArray::_LeaveGraph()
{
	VJSONGraph* graph = fGraph;
	graph->_RemoveMember(this);
	for (VJSONValue& value : fValues)
	{
		if (IsGraphContainer(value))
			VJSONGraph::_DisconnectHeld(graph, value);
	}
	// The pointer is cleared before the member's reference on the graph is dropped, since that
	// release may be the last one; the local `graph` serves for the final call.
	fGraph = nullptr;
	graph->Release();
}

int32 VJSONArray::Retain(const char*) const { return VJSONGraph::_RetainMember(fGraph, this); }

int32 VJSONArray::Release(const char*) const
{
	StGraphLocker lock;
	// A pending check runs before the count goes down. It can change the graph this array belongs
	// to, so `fGraph` is tested again for each later step.
	if (fGraph != nullptr && fGraph->fNeedsCheck)
		fGraph->ReleaseGraphDependenciesIfNecessary();
	// The graph's total falls together with the array's own count, both under the graph lock, so a
	// check never sees one without the other.
	if (fGraph != nullptr)
		--fGraph->fTotal;
	const int32 count = DecrementRefCount();
	if (count == 0)
	{
		// The graph must be left before DoOnRefCountZero, which may end the object. After that
		// call only the local `count` is used, no member.
		if (fGraph != nullptr)
			const_cast<VJSONArray*>(this)->_LeaveGraph();
		const_cast<VJSONArray*>(this)->DoOnRefCountZero();
	}
	return count;
}

void VJSONArray::SetLocker(VStorageLocker* inLocker) { JSONReplaceRetained(fLocker, inLocker); }

void VJSONArray::SetJSONStamp(VJSONStamp* inStamp) { JSONReplaceRetained(fStamp, inStamp); }

void VJSONArray::_StampChange()
{
	if (fStamp != nullptr)
		fStamp->Increment();
}

bool VJSONArray::_CheckInUse() const
{
	if (fLocker != nullptr && !fLocker->IsInUseByCurrentTask())
	{
		_ThrowError(kSharedErrArrayNotInUse);
		return false;
	}
	return true;
}

// ---------------------------------------------------------------------------------------------
// Reading

VJSONValue VJSONArray::GetAt(size_t inIndex) const
{
	// The result is built before `lock` is destroyed, so the element of a shared array is copied
	// while the lock still keeps other tasks from replacing it.
	StSharedLock lock(fLocker);
	return (inIndex < fValues.size()) ? fValues[inIndex] : VJSONValue();
}

void VJSONArray::GetValues(std::vector<VJSONValue>& outValues) const
{
	StSharedLock lock(fLocker);
	outValues.assign(fValues.begin(), fValues.end());
}

uint32 VJSONArray::GetStampAt(size_t inIndex) const
{
	StStorageLocker locker(fLocker);
	return (inIndex < fValues.size()) ? fValues[inIndex].GetStamp() : 0;
}

void VJSONArray::TouchStampAt(size_t inIndex)
{
	StStorageLocker locker(fLocker);
	if (inIndex < fValues.size())
		fValues[inIndex].RenewStamp();
}

// ---------------------------------------------------------------------------------------------
// Storing

namespace {

// The storing rules for a shared container into a shared array of the group: refused when the
// container is not shared, or belongs to a group that can no longer adopt it (unless the array's
// group is a storage root); an adoptable container moves into the group, or, under a storage
// root, keeps its own group, which stops being adoptable.
template <class Container>
bool StoreIntoGroup(VStorageLocker* inGroup, Container* ioContainer, VError inOtherGroupError)
{
	VStorageLocker* other = ioContainer->GetLocker();
	if (other == nullptr)
	{
		_ThrowError(kSharedErrNotShareable);
		return false;
	}
	if (other->IsAdoptable())
	{
		if (inGroup->IsStorageRoot())
		{
			// The container keeps its own locker under a storage root, and from now on no other
			// group can take it over.
			other->SetAdoptable(false);
		}
		else
		{
			// The receiving group stops being adoptable as well: SetLocker moves one container
			// only, so a later adoption of one member would split the group.
			inGroup->SetAdoptable(false);
			ioContainer->SetLocker(inGroup);
		}
	}
	else if (other != inGroup && !inGroup->IsStorageRoot())
	{
		_ThrowError(inOtherGroupError);
		return false;
	}
	return true;
}

}  // namespace

bool VJSONArray::_CheckSharedStore(const VJSONValue& inValue)
{
	if (VJSONObject* object = inValue.GetObject())
		return StoreIntoGroup(fLocker, object, kSharedErrObjectInOtherGroup);
	if (VJSONArray* array = inValue.GetArray())
		return StoreIntoGroup(fLocker, array, kSharedErrArrayInOtherGroup);
	// Values that are no containers have no locker of their own, so no sharing rule applies to
	// them.
	return true;
}

bool VJSONArray::SetAt(size_t inIndex, const VJSONValue& inValue)
{
	StGraphLocker lock;
	StStorageLocker locker(fLocker);
	if (fLocker != nullptr)
	{
		// Both checks come before the element is touched, so a refused store leaves the old value
		// in its slot. The use check goes first because the second one may already move the
		// container into this group.
		if (!_CheckInUse() || !_CheckSharedStore(inValue))
			return false;
	}
	if (inIndex >= fValues.size())
		return true;
	if (fLocker == nullptr)
		_StampChange();
	if (fGraph != nullptr && IsGraphContainer(fValues[inIndex]))
	{
		// The old container is disconnected while it is still in its slot, which keeps it
		// referenced during the call. `keep` does the same for this array.
		StKeepArrayAlive keep(this);
		VJSONGraph::Disconnect(fGraph, fValues[inIndex]);
		// Disconnecting can dismantle part of the graph and empty this very array through
		// ClearFromGraph, so the index is tested again before the slot is written.
		if (inIndex >= fValues.size())
			return true;
	}
	fValues[inIndex] = inValue;
	// Connect receives the address of `fGraph`, so it can give this array a graph if it has none
	// yet. It is passed the stored element, not the caller's value.
	if (IsGraphContainer(inValue))
		VJSONGraph::Connect(&fGraph, fValues[inIndex], nullptr, this);
	return true;
}

bool VJSONArray::SetAt_unchecked(size_t inIndex, const VJSONValue& inValue)
{
	if (fLocker != nullptr)
		return SetAt(inIndex, inValue);
	// The index is checked all the same: past the end nothing is stored.
	if (inIndex >= fValues.size())
		return true;
	// This short way takes no graph lock: when no container goes out or comes in, no link count
	// changes. If either value is a container, SetAt does the full work.
	if (!IsGraphContainer(inValue) && !IsGraphContainer(fValues[inIndex]))
	{
		_StampChange();
		fValues[inIndex] = inValue;
		return true;
	}
	return SetAt(inIndex, inValue);
}

bool VJSONArray::Push(const VJSONValue& inValue)
{
	StGraphLocker lock;
	StStorageLocker locker(fLocker);
	if (fLocker != nullptr)
	{
		if (!_CheckInUse())
			return false;
		try
		{
			// The slot is added as null first, so that SetAt can apply the sharing rules and the
			// graph links to an index that exists. Null is no container, so nothing has to be
			// disconnected there.
			fValues.emplace_back(kJSONTypeNull);
		}
		catch (const std::bad_alloc&)
		{
			return false;
		}
		return SetAt(fValues.size() - 1, inValue);
	}
	_StampChange();
	try
	{
		fValues.push_back(inValue);
	}
	catch (const std::bad_alloc&)
	{
		return false;
	}
	if (IsGraphContainer(inValue))
		VJSONGraph::Connect(&fGraph, fValues.back(), nullptr, this);
	return true;
}

VJSONArray* VJSONArray::_NewWithRoom(size_t inCount)
{
	if (inCount == 0)
		return new VJSONArray(false);
	// The element slots start directly behind the array in the same block, so the size of the
	// class must be a multiple of the element's alignment.
	static_assert(sizeof(VJSONArray) % alignof(VJSONValue) == 0);
	void* block = ::operator new(sizeof(VJSONArray) + inCount * sizeof(VJSONValue));
	// The global form is spelled out because the class declares its own operator new, which hides
	// the placement form.
	VJSONArray* array = ::new (block) VJSONArray(false);
	array->fValues.UseRoom(reinterpret_cast<VJSONValue*>(static_cast<char*>(block) + sizeof(VJSONArray)), inCount);
	return array;
}

void VJSONArray::_AdoptValues(std::vector<VJSONValue>& ioValues, size_t inFirst)
{
	// The values are moved, not copied. With 7 values in the list and `inFirst` 4, entries 4, 5
	// and 6 go to the array and the list keeps its first 4.
	fValues.reserve(fValues.size() + (ioValues.size() - inFirst));
	for (size_t i = inFirst; i < ioValues.size(); ++i)
		fValues.push_back(std::move(ioValues[i]));
	ioValues.erase(ioValues.begin() + ptrdiff_t(inFirst), ioValues.end());
}

void VJSONArray::RemoveAt(size_t inFirst, size_t inCount)
{
	StGraphLocker lock;
	StStorageLocker locker(fLocker);
	if (inFirst >= fValues.size())
		return;
	// The count is compared with what is left instead of being added first, because `inFirst +
	// inCount` could wrap around for a huge count. With 5 elements, first 3 and count 10, 10 is at
	// least 2, so the end is 5.
	const size_t end = (inCount >= fValues.size() - inFirst) ? fValues.size() : inFirst + inCount;
	StKeepArrayAlive keep(this);
	// The removed values hold their references while they are disconnected.
	std::vector<VJSONValue> removed(std::make_move_iterator(fValues.begin() + ptrdiff_t(inFirst)),
									std::make_move_iterator(fValues.begin() + ptrdiff_t(end)));
	fValues.erase(fValues.begin() + ptrdiff_t(inFirst), fValues.begin() + ptrdiff_t(end));
	// The slots are already gone at this point, so a graph walk started by a disconnection sees
	// only the elements that remain.
	for (VJSONValue& value : removed)
		VJSONGraph::Disconnect(fGraph, value);
	_StampChange();
}

bool VJSONArray::_Resize(size_t inCount, const VJSONValue& inFill, bool inConnect)
{
	StGraphLocker lock;
	StStorageLocker locker(fLocker);
	if (inCount < fValues.size())
	{
		StKeepArrayAlive keep(this);
		std::vector<VJSONValue> dropped(std::make_move_iterator(fValues.begin() + ptrdiff_t(inCount)),
										std::make_move_iterator(fValues.end()));
		// The moved-out tail is cut off before the disconnections, for the same reason as in
		// RemoveAt.
		fValues.resize(inCount);
		for (VJSONValue& value : dropped)
			VJSONGraph::Disconnect(fGraph, value);
	}
	else if (inCount > fValues.size())
	{
		try
		{
			if (inConnect && IsGraphContainer(inFill))
			{
				// Each new element is a link to the fill's container, stored and connected one
				// at a time as Push does, so that the graph counts every link once.
				fValues.reserve(inCount);
				while (fValues.size() < inCount)
				{
					fValues.push_back(inFill);
					VJSONGraph::Connect(&fGraph, fValues.back(), nullptr, this);
				}
			}
			else
			{
				// No graph work is needed here: the callers pass `inConnect` as false only with a
				// null or undefined fill, and otherwise the fill has just been found to be no
				// container.
				fValues.resize(inCount, inFill);
			}
		}
		catch (const std::exception&)
		{
			return false;
		}
	}
	if (fLocker == nullptr)
		_StampChange();
	return true;
}

bool VJSONArray::Resize(size_t inCount)
{
	StGraphLocker lock;
	StStorageLocker locker(fLocker);
	if (!_CheckInUse())
		return false;
	return _Resize(inCount, VJSONValue(fLocker != nullptr ? kJSONTypeUndefined : kJSONTypeNull), false);
}

bool VJSONArray::Resize(size_t inCount, JSONType inType)
{
	StGraphLocker lock;
	StStorageLocker locker(fLocker);
	if (!_CheckInUse())
		return false;
	// Without growth no fill is used, so no container of the type is made for nothing.
	if (inCount <= fValues.size())
		return _Resize(inCount, VJSONValue(), false);
	// One container serves all the new elements: growing an empty array to 3 with the array type
	// gives three links to the same inner array, and a change through one shows in the others.
	const VJSONValue fill(inType);
	return _Resize(inCount, fill, true);
}

void VJSONArray::Clear()
{
	StGraphLocker lock;
	StStorageLocker locker(fLocker);
	if (!_CheckInUse())
		return;
	StKeepArrayAlive keep(this);
	std::vector<VJSONValue> values;
	fValues.swap(values);
	for (VJSONValue& value : values)
		VJSONGraph::Disconnect(fGraph, value);
	if (fLocker == nullptr)
		_StampChange();
}

void VJSONArray::SwapValues(std::vector<VJSONValue>& ioValues)
{
	StGraphLocker lock;
	StStorageLocker locker(fLocker);
	if (!_CheckInUse())
		return;
	_StampChange();
	StKeepArrayAlive keep(this);
	std::vector<VJSONValue> old;
	fValues.swap(old);
	for (VJSONValue& value : old)
		VJSONGraph::Disconnect(fGraph, value);
	std::vector<VJSONValue> taken;
	// The caller's vector is emptied at once. `taken` keeps the containers referenced until their
	// copies are stored and connected, then drops its own references on return.
	taken.swap(ioValues);
	fValues.reserve(taken.size());
	// Copies (fresh stamps), each connected as it is stored.
	for (const VJSONValue& value : taken)
	{
		fValues.push_back(value);
		if (IsGraphContainer(value))
			VJSONGraph::Connect(&fGraph, fValues.back(), nullptr, this);
	}
}

void VJSONArray::Sort(IJSONValueComparator* inComparator)
{
	// For a shared array the comparator runs with both locks held, so it must not wait for another
	// task that needs them. Sorting only reorders elements; no link comes or goes, and the graph
	// is left alone.
	StSharedLock lock(fLocker);
	if (!_CheckInUse() || inComparator == nullptr)
		return;
	_StampChange();
	// A merge sort: a comparator that is no strict order gives some order, never a read outside
	// the elements.
	std::stable_sort(fValues.begin(), fValues.end(), [inComparator](const VJSONValue& inA, const VJSONValue& inB) {
		return inComparator->IsLessThan(inA, inB);
	});
}

bool VJSONArray::Concatenate(const VJSONArray& inOther)
{
	// Working from a copy lets an array be appended to itself: [1,2] becomes [1,2,1,2], while a
	// loop over the live elements would chase its own additions.
	std::vector<VJSONValue> values;
	inOther.GetValues(values);
	for (const VJSONValue& value : values)
		Push(value);
	return true;
}

void VJSONArray::DisconnectAll(size_t inFirst)
{
	StGraphLocker lock;
	if (fGraph == nullptr)
		return;
	for (size_t i = inFirst; i < fValues.size(); ++i)
	{
		if (VJSONObject* object = fValues[i].GetObject())
		{
			// Each link is counted in the held container and again in the graph's sum, so both go
			// down together. The element stays in its slot; a second call without emptying the
			// array would subtract the same links twice.
			--object->fInternal;
			--fGraph->fInternal;
		}
		else if (VJSONArray* array = fValues[i].GetArray())
		{
			--array->fInternal;
			--fGraph->fInternal;
		}
	}
}

void VJSONArray::ClearFromGraph()
{
	std::vector<VJSONValue> values;
	{
		StGraphLocker lock;
		StStorageLocker locker(fLocker);
		DisconnectAll(0);
		// DisconnectAll reads `fValues`, so it had to run before the swap. After it the array is
		// empty, and code reached by releasing a value finds no elements here.
		fValues.swap(values);
		// From the last element to the first.
		while (!values.empty())
			values.pop_back();
	}
}

// ---------------------------------------------------------------------------------------------
// Text

void VJSONArray::JoinAsString(const VString& inSeparator, VString& outString, bool inKeepEmpty, bool inWithNulls)
{
	outString.Clear();
	// The group is kept in use for the whole loop, so that the count and the elements read by
	// separate calls belong to the same state.
	const bool inUse = (fLocker != nullptr) && fLocker->Use();
	bool first = true;
	VString text;
	for (size_t i = 0; i < GetCount(); ++i)
	{
		VJSONValue value = GetAt(i);
		if (value.IsNull() || value.IsUndefined())
		{
			if (!inWithNulls)
				continue;
			text.FromString(VJSONValue::sNullString);
		}
		else
		{
			value.GetString(text);
			if (text.IsEmpty() && !inKeepEmpty)
				continue;
		}
		// `first` decides rather than the index, since skipped elements must leave no separator.
		// With "-", the elements 1, null and an empty string give "1" when both options are off
		// and "1-null-" when both are on.
		if (!first)
			outString.AppendString(inSeparator);
		outString.AppendString(text);
		first = false;
	}
	if (inUse)
		fLocker->EndUse();
}

VError VJSONArray::GetString(VString& outString) const
{
	// The arrays being joined on this thread: an array that holds itself, directly or through
	// others, gives an empty text where it meets itself again, instead of recursing forever.
	thread_local std::vector<const VJSONArray*> sJoining;
	outString.Clear();
	if (fValues.empty() || std::find(sJoining.begin(), sJoining.end(), this) != sJoining.end())
		return VE_OK;
	StJSONDepth depth;
	if (JSONStackIsLow())
		return ThrowPlainError(kJSONErrStackExhausted);
	StSharedLock lock(fLocker);
	sJoining.push_back(this);
	VError error = VE_OK;
	VString text;
	for (size_t i = 0; i < fValues.size(); ++i)
	{
		error = fValues[i].GetString(text);
		// The loop is left by break and not by return, because `sJoining` must be popped on
		// failure too; otherwise this array would give an empty text in later calls on the thread.
		if (error != VE_OK)
			break;
		if (i > 0)
			outString.AppendUniChar(',');
		outString.AppendString(text);
	}
	sJoining.pop_back();
	return error;
}

// ---------------------------------------------------------------------------------------------
// Comparison and copying

bool VJSONArray::DeepEqualTo(const VJSONArray* inOther, const VCompareOptions& inOptions) const
{
	if (inOther == nullptr)
		return false;
	// With the graph lock first, two tasks that compare the same pair in opposite order cannot
	// each hold one locker and wait for the other.
	StGraphLocker lock;
	StStorageLocker locker(fLocker);
	StStorageLocker otherLocker(inOther->fLocker);
	return _DeepEqualTo(inOther, inOptions);
}

bool VJSONArray::_DeepEqualTo(const VJSONArray* inOther, const VCompareOptions& inOptions) const
{
	if (inOther == this)
		return true;
	if (fValues.size() != inOther->fValues.size())
		return false;
	StJSONDepth depth;
	if (JSONStackIsLow())
	{
		// False here does not mean that the arrays differ; only the thrown error tells the two
		// cases apart.
		_ThrowError(kJSONErrStackExhausted);
		return false;
	}
	for (size_t i = 0; i < fValues.size(); ++i)
	{
		if (!fValues[i].DeepEqualTo(inOther->fValues[i], inOptions))
			return false;
	}
	return true;
}

VError VJSONArray::Clone(VJSONValue& outValue, VJSONCloner& ioCloner) const
{
	// Unless the cloner copies shared containers, a shared array is handed on as the same object,
	// not duplicated.
	if (!ioCloner.CopiesShared() && fLocker != nullptr)
	{
		outValue.SetArray(const_cast<VJSONArray*>(this));
		return VE_OK;
	}
	StJSONDepth depth;
	if (JSONStackIsLow())
		return ThrowPlainError(kJSONErrStackExhausted);
	VJSONArray* copy = new VJSONArray(false);
	outValue.SetArray(copy);
	// `outValue` has taken its own reference, so the one from creation is given back. On an early
	// error return the copy belongs to `outValue` alone and is still empty, as its elements are
	// stored only at the end.
	copy->Release();
	StGraphLocker lock;
	StStorageLocker locker(fLocker);
	std::vector<VJSONValue> values;
	try
	{
		values.assign(fValues.begin(), fValues.end());
	}
	catch (const std::bad_alloc&)
	{
		return ThrowPlainError(VE_MEMORY_FULL);
	}
	for (size_t i = 0; i < values.size(); ++i)
	{
		// A copied value gets a fresh stamp, so the original's is put back. A container's entry is
		// replaced by its clone just below.
		values[i].fStamp = fValues[i].fStamp;
		VError error = VE_OK;
		if (const VJSONObject* object = values[i].GetObject())
		{
			VJSONValue clone;
			error = ioCloner.CloneObject(object, clone);
			values[i] = std::move(clone);
		}
		else if (const VJSONArray* array = values[i].GetArray())
		{
			VJSONValue clone;
			error = ioCloner.CloneArray(array, clone);
			values[i] = std::move(clone);
		}
		if (error != VE_OK)
			return error;
	}
	copy->fValues.reserve(values.size());
	for (VJSONValue& value : values)
	{
		// Connecting waits until the element has its place in the copy, because the link must name
		// the stored value and the copy's own graph.
		copy->fValues.push_back(std::move(value));
		if (IsGraphContainer(copy->fValues.back()))
			VJSONGraph::Connect(&copy->fGraph, copy->fValues.back(), nullptr, copy);
	}
	return VE_OK;
}

}  // namespace plim
