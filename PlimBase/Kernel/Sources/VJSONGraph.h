#pragma once
// The reference graph of JSON containers. Every object or array that holds, or is held by,
// another container belongs to a `VJSONGraph` that counts all references to its members
// (total) and the references among them (internal). When the only references left to a group
// come from inside it, plus the one being dropped, the group is dismantled: each member empties
// itself and the members die by ordinary counting. So cycles are freed without a collector.
//
// Every change to graphs, to container contents and to container counts happens under the one
// recursive `StGraphLocker::sMutex`, always taken before a storage locker's critical section.
// The walks are iterative: the depth of a container tree never costs stack.

#include <vector>

#include "PlimTypes.h"
#include "VCriticalSection.h"
#include "VObject.h"

namespace plim {

class VJSONValue;
class VJSONObject;
class VJSONArray;

// Adds inDelta to ioCounter when the current task is the one the containers' counters
// follow (inTaskToMonitor, -1 for none).
void CountForMonitoredTaskSlow(int32& ioCounter, int32 inDelta, int32 inTaskToMonitor);
inline void CountForMonitoredTask(int32& ioCounter, int32 inDelta, int32 inTaskToMonitor)
{
	// Inline while no task is followed, which is every container's constructor and destructor.
	if (inTaskToMonitor != -1)
		CountForMonitoredTaskSlow(ioCounter, inDelta, inTaskToMonitor);
}

// Holds the global graph lock for a scope.
class StGraphLocker
{
public:
	StGraphLocker() { sMutex.Lock(); }
	~StGraphLocker() { sMutex.Unlock(); }
	StGraphLocker(const StGraphLocker&) = delete;
	StGraphLocker& operator=(const StGraphLocker&) = delete;

	static VCriticalSection sMutex;
};

// Points the field at the new object (retained), releasing the old one; nothing when the same.
template <class T>
void JSONReplaceRetained(T*& ioField, T* inObject)
{
	if (inObject == ioField)
		return;
	RetainRefCountable(inObject);
	ReleaseRefCountable(&ioField);
	ioField = inObject;
}

class VJSONGraph : public VObject, public IRefCountable
{
public:
	VJSONGraph() = default;
	~VJSONGraph() override;

	// The parent container (one of inParentObject, inParentArray) now holds the child (one of
	// inChildObject, inChildArray); the graph arguments are the two containers' graph fields.
	// Called after the child is stored.
	static void Connect(VJSONGraph** ioParentGraph, VJSONGraph** ioChildGraph, const VJSONObject* inParentObject,
						const VJSONArray* inParentArray, const VJSONObject* inChildObject, const VJSONArray* inChildArray);
	// The same for a stored value; nothing unless it holds a container.
	static void Connect(VJSONGraph** ioParentGraph, const VJSONValue& inValue, const VJSONObject* inParentObject,
						const VJSONArray* inParentArray);
	// A parent in inGraph no longer holds the value's container (called while the slot still
	// holds its reference); then the local check runs on the child.
	static void Disconnect(VJSONGraph* inGraph, const VJSONValue& inValue);

	// The local check after an unlink: frees the group under the container when nothing outside
	// holds it but the slot about to let it go.
	static void ReleaseObjectDependenciesIfNecessary(VJSONObject* inObject);
	static void ReleaseArrayDependenciesIfNecessary(VJSONArray* inArray);
	// The whole-graph check of a member's Release: dismantles the graph when the reference being
	// released is the last one from outside; whether it did.
	bool ReleaseGraphDependenciesIfNecessary();

	// Adds everything reachable from the container to this graph (the joining walk).
	void CollectReferences(const VJSONObject* inObject, const VJSONArray* inArray);

	// Connects, in one walk under one graph lock, a tree that a reader built without connecting
	// its links: its containers are new and in no graph, except complete sub-trees that already
	// have one (they are merged, not walked). The result is the graph that connecting every link
	// one at a time would have given: one graph for everything linked, every link counted, and
	// the needs-check flag set when a container is reached by more than one link.
	static void ConnectTree(const VJSONValue& inRoot);
	// The same, container by container, for a reader that builds its tree from the leaves up:
	// called when the container (one of the two) is complete, it links its container children
	// into ioGraph (made on first need; the reader releases it at the end), the container too.
	// Only a reader's new containers, which no other task can reach, go through it: it takes no
	// lock.
	static void AdoptChildren(VJSONGraph*& ioGraph, VJSONObject* inObject, VJSONArray* inArray);

	// For tests and diagnosis.
	bool NeedsCheck() const { return fNeedsCheck; }
	int32 GetTotal() const { return fTotal; }
	int32 GetInternal() const { return fInternal; }
	size_t GetMemberCount() const { return fObjects.size() + fArrays.size(); }
	bool HasMember(const VJSONObject* inObject) const;
	bool HasMember(const VJSONArray* inArray) const;
	void _CheckConsistency() const {}

private:
	friend class VJSONObject;
	friend class VJSONArray;

	// Takes the members of inOther (left empty) into this graph.
	void _Merge(VJSONGraph* inOther);
	// Member lists: each member keeps its place in its list, so adding, finding and removing one
	// cost a constant time whatever the size of the graph.
	bool _AddMember(VJSONObject* inObject);
	bool _AddMember(VJSONArray* inArray);
	void _RemoveMember(VJSONObject* inObject);
	void _RemoveMember(VJSONArray* inArray);
	template <class Member>
	static bool _AddToList(std::vector<Member*>& ioList, Member* inMember);
	template <class Member>
	static void _RemoveFromList(std::vector<Member*>& ioList, Member* inMember);
	// Clears the graph fields of the listed members, empties them and releases them; the counts
	// of this graph lose what the members held.
	void _Dismantle(const std::vector<VJSONObject*>& inObjects, const std::vector<VJSONArray*>& inArrays,
					int32 inInternalLinks);
	// The graph-aware retain of a member (or of a container in no graph), under the graph lock.
	// The container's graph field is read once the lock is held: a merge running meanwhile may
	// move the container to another graph and free the one it was in.
	static int32 _RetainMember(VJSONGraph* const& inGraphField, const IRefCountable* inContainer)
	{
		StGraphLocker lock;
		if (VJSONGraph* graph = inGraphField)
			++graph->fTotal;
		return inContainer->IRefCountable::Retain();
	}
	// The local check and Disconnect with the graph lock already held.
	static void _LocalCheck(VJSONObject* inObject, VJSONArray* inArray);
	static void _DisconnectHeld(VJSONGraph* inGraph, const VJSONValue& inValue);
	// Appends the containers held by the container (one per link), its locker held while read.
	using Node = std::pair<VJSONObject*, VJSONArray*>;
	static void _Children(const Node& inNode, std::vector<Node>& outChildren);
	static int32 _RefCount(const Node& inNode);

public:
	// The containers of a destroyed container are released after it, by the outermost
	// destruction running on the thread, so freeing a deep tree uses a few frames, not one per
	// level. ReleaseLater takes the value's container reference over (the value is left holding
	// none) into a list of plain pointers; FlushReleases runs the pending releases unless an
	// outer call is already doing so.
	static void ReleaseLater(VJSONValue& ioValue);
	static void FlushReleases();

private:

	bool fNeedsCheck = false;
	int32 fTotal = 0;
	int32 fInternal = 0;
	// Unordered; the walks that free members sort them by address first.
	std::vector<VJSONObject*> fObjects;
	std::vector<VJSONArray*> fArrays;
};

}  // namespace plim
