/*
 * Keeps JSON containers that hold one another in shared graphs, and frees a group of them once the
 * references left come from the group itself. Links enter one at a time through Connect, in one
 * walk through ConnectTree, or through AdoptChildren while a reader builds from the leaves up;
 * graphs that meet are merged. Disconnect takes a link out and runs _LocalCheck on the child,
 * while ReleaseGraphDependenciesIfNecessary compares the counts of the whole graph; both can end
 * in _Dismantle. Apart from AdoptChildren, whose containers no other task can reach, linking and
 * checking rely on the graph lock. Separately, ReleaseLater and FlushReleases turn the freeing of
 * nested containers into a loop on the current thread.
 */
#include "VJSONGraph.h"

#include <algorithm>
#include <functional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "VJSONValue.h"
#include "VStorageLocker.h"
#include "VTask.h"

namespace plim {


// The out-of-line half of CountForMonitoredTask, so that asking for the current task costs nothing
// while no task is followed.
void CountForMonitoredTaskSlow(int32& ioCounter, int32 inDelta, int32 inTaskToMonitor)
{
	if (VTask::GetCurrentID() == inTaskToMonitor)
		ioCounter += inDelta;
}

namespace {

// The containers that destructions on this thread left for the outermost one to release.
struct PendingReleases
{
	// Each pointer stands for one reference taken from a value; nothing gives it back except the
	// Release in FlushReleases.
	std::vector<const IRefCountable*> fContainers;
	// True while a FlushReleases runs on this thread, which makes a nested call return at once.
	bool fFlushing = false;
};

// One list per thread, so queueing and flushing need no lock.
thread_local PendingReleases tPending;

}  // namespace

void VJSONGraph::ReleaseLater(VJSONValue& ioValue)
{
	// The value's reference goes to the list: the value keeps its kind and holds no container.
	if (ioValue.IsObject() && ioValue.fObject != nullptr)
	{
		tPending.fContainers.push_back(ioValue.fObject);
		// Clearing the pointer completes the hand-over: left in place, the same reference would
		// belong to both the value and the list.
		ioValue.fObject = nullptr;
	}
	else if (ioValue.IsArray() && ioValue.fArray != nullptr)
	{
		tPending.fContainers.push_back(ioValue.fArray);
		ioValue.fArray = nullptr;
	}
}

void VJSONGraph::FlushReleases()
{
	PendingReleases& pending = tPending;
	// A destruction started by the loop below ends up here again; the outer loop will reach what
	// it queued, so the stack does not grow with the depth of the tree.
	if (pending.fFlushing)
		return;
	pending.fFlushing = true;
	while (!pending.fContainers.empty())
	{
		// Released here; a destruction it causes queues its own containers behind.
		const IRefCountable* container = pending.fContainers.back();
		// Popped before Release, because Release may push onto this same vector and the last entry
		// would then be another container.
		pending.fContainers.pop_back();
		container->Release();
	}
	pending.fFlushing = false;
}

VJSONGraph::~VJSONGraph() = default;

// The slot alone proves nothing, since a removed member is left with slot 0; the list must also
// hold this very pointer at that place.
bool VJSONGraph::HasMember(const VJSONObject* inObject) const
{
	return inObject->fGraphSlot < fObjects.size() && fObjects[inObject->fGraphSlot] == inObject;
}

bool VJSONGraph::HasMember(const VJSONArray* inArray) const
{
	return inArray->fGraphSlot < fArrays.size() && fArrays[inArray->fGraphSlot] == inArray;
}

template <class Member>
bool VJSONGraph::_AddToList(std::vector<Member*>& ioList, Member* inMember)
{
	// Already listed: the false result is what tells CollectReferences that it has visited this
	// container before.
	if (inMember->fGraphSlot < ioList.size() && ioList[inMember->fGraphSlot] == inMember)
		return false;
	inMember->fGraphSlot = ioList.size();
	ioList.push_back(inMember);
	return true;
}

// The last member takes the place of the one removed.
template <class Member>
void VJSONGraph::_RemoveFromList(std::vector<Member*>& ioList, Member* inMember)
{
	const size_t slot = inMember->fGraphSlot;
	if (slot >= ioList.size() || ioList[slot] != inMember)
		return;
	// When the member is itself the last one, it is written over itself and popped; its slot is
	// therefore reset after the move and not before.
	Member* last = ioList.back();
	ioList[slot] = last;
	last->fGraphSlot = slot;
	ioList.pop_back();
	inMember->fGraphSlot = 0;
}

bool VJSONGraph::_AddMember(VJSONObject* inObject) { return _AddToList(fObjects, inObject); }

bool VJSONGraph::_AddMember(VJSONArray* inArray) { return _AddToList(fArrays, inArray); }

void VJSONGraph::_RemoveMember(VJSONObject* inObject) { _RemoveFromList(fObjects, inObject); }

void VJSONGraph::_RemoveMember(VJSONArray* inArray) { _RemoveFromList(fArrays, inArray); }

// Exactly one side of a node is set; the first side wins the test, and the second is dereferenced
// without one.
int32 VJSONGraph::_RefCount(const Node& inNode)
{
	return (inNode.first != nullptr) ? inNode.first->GetRefCount() : inNode.second->GetRefCount();
}

// Appends to outChildren without clearing it, so a caller that reuses the vector empties it first.
// A container held by two slots is appended twice, which the link counts depend on. The pointers
// are copied out under the storage locker, so callers can merge graphs or go deeper after it is
// let go.
void VJSONGraph::_Children(const Node& inNode, std::vector<Node>& outChildren)
{
	auto add = [&outChildren](const VJSONValue& inValue) {
		if (inValue.IsObject() && inValue.fObject != nullptr)
			outChildren.emplace_back(inValue.fObject, nullptr);
		else if (inValue.IsArray() && inValue.fArray != nullptr)
			outChildren.emplace_back(nullptr, inValue.fArray);
	};
	if (inNode.first != nullptr)
	{
		StStorageLocker locker(inNode.first->fLocker);
		for (const VJSONObject::Entry& entry : inNode.first->fEntries)
			add(entry.fValue);
	}
	else
	{
		StStorageLocker locker(inNode.second->fLocker);
		for (const VJSONValue& value : inNode.second->fValues)
			add(value);
	}
}

// ---------------------------------------------------------------------------------------------
// Joining

void VJSONGraph::CollectReferences(const VJSONObject* inObject, const VJSONArray* inArray)
{
	// An explicit stack replaces recursion, and one vector of children is reused for the whole
	// walk.
	std::vector<Node> stack;
	std::vector<Node> children;
	stack.emplace_back(const_cast<VJSONObject*>(inObject), const_cast<VJSONArray*>(inArray));
	while (!stack.empty())
	{
		Node node = stack.back();
		stack.pop_back();
		// The address of the field is kept, not its value, because the walk may have to fill it in
		// below.
		VJSONGraph** field = (node.first != nullptr) ? &node.first->fGraph : &node.second->fGraph;
		if (*field != nullptr && *field != this)
		{
			// A container of another graph brings its whole graph along.
			_Merge(*field);
			continue;
		}
		// A container met a second time adds neither its reference count nor its links again; the
		// link that led to it was counted when it was pushed.
		const bool added = (node.first != nullptr) ? _AddMember(node.first) : _AddMember(node.second);
		if (!added)
			continue;
		fTotal += _RefCount(node);
		if (*field == nullptr)
		{
			// A container reached without a graph joins this one.
			*field = this;
			// The graph field of each member owns one reference to the graph. A field that Connect
			// filled in beforehand already has its reference, so only an empty one adds it here.
			Retain();
		}
		children.clear();
		_Children(node, children);
		for (const Node& child : children)
		{
			// Counted per link, before knowing whether the child is new, so shared children and
			// cycles are included.
			++fInternal;
			stack.push_back(child);
		}
	}
}

void VJSONGraph::ConnectTree(const VJSONValue& inRoot)
{
	Node root(inRoot.GetObject(), inRoot.GetArray());
	if (root.first == nullptr && root.second == nullptr)
		return;
	// Held for the whole walk, since merging a sub-tree's graph changes containers that other
	// tasks may also reach.
	StGraphLocker lock;
	if (((root.first != nullptr) ? root.first->fGraph : root.second->fGraph) != nullptr)
		return;  // a complete tree read whole (a decoded binary document)
	std::vector<Node> children;
	_Children(root, children);
	if (children.empty())
		return;  // a container that holds no container stays out of any graph

	VJSONGraph* graph = new VJSONGraph;
	auto join = [graph](const Node& inNode) {
		if (inNode.first != nullptr)
		{
			// The field is set before the children are read, so a link leading back to this
			// container finds the graph and is recognised as a repeat.
			inNode.first->fGraph = graph;
			graph->_AddMember(inNode.first);
		}
		else
		{
			inNode.second->fGraph = graph;
			graph->_AddMember(inNode.second);
		}
		graph->fTotal += _RefCount(inNode);
	};
	// The creation reference is the root's.
	join(root);
	std::vector<Node> stack;
	stack.push_back(root);
	while (!stack.empty())
	{
		const Node node = stack.back();
		stack.pop_back();
		children.clear();
		_Children(node, children);
		for (const Node& child : children)
		{
			++graph->fInternal;
			VJSONGraph*& field = (child.first != nullptr) ? child.first->fGraph : child.second->fGraph;
			if (child.first != nullptr)
				++child.first->fInternal;
			else
				++child.second->fInternal;
			if (field == graph)
			{
				// Reached again: a shared sub-tree or a cycle.
				graph->fNeedsCheck = true;
			}
			else if (field != nullptr)
			{
				// The sub-tree is not pushed on the stack: its links are already in the counts
				// that the merge adds. Afterwards its field names this graph, so a second link to
				// it sets the check flag above.
				graph->_Merge(field);
			}
			else
			{
				// This reference belongs to the child's field, which join fills in without
				// retaining.
				graph->Retain();
				join(child);
				stack.push_back(child);
			}
		}
	}
}

void VJSONGraph::_Merge(VJSONGraph* inOther)
{
	// The loops below drop the references that the members' fields own, which may be all there
	// are; this one keeps inOther alive until the last line.
	inOther->Retain();
	if (inOther->fNeedsCheck)
		fNeedsCheck = true;
	fTotal += inOther->fTotal;
	fInternal += inOther->fInternal;
	std::vector<VJSONObject*> objects;
	std::vector<VJSONArray*> arrays;
	// The lists are moved out and the counts zeroed, so that inOther is an empty graph with
	// matching counts if something else still holds it.
	objects.swap(inOther->fObjects);
	arrays.swap(inOther->fArrays);
	inOther->fTotal = 0;
	inOther->fInternal = 0;
	for (VJSONObject* object : objects)
	{
		// Gives the member a new slot in this graph's list; the slot it had in the other list
		// means nothing here.
		_AddMember(object);
		object->fGraph = this;
		Retain();
		inOther->Release();
	}
	for (VJSONArray* array : arrays)
	{
		_AddMember(array);
		array->fGraph = this;
		Retain();
		inOther->Release();
	}
	inOther->Release();
}

// Counts the new link once, whichever of the two containers already has a graph. A parent that was
// in no graph is walked, and the walk finds the link because the child is already stored. A parent
// that was already a member is not walked again, so the link is added by hand.
void VJSONGraph::Connect(VJSONGraph** ioParentGraph, VJSONGraph** ioChildGraph, const VJSONObject* inParentObject,
						 const VJSONArray* inParentArray, const VJSONObject* inChildObject, const VJSONArray* inChildArray)
{
	StGraphLocker lock;
	if (inChildObject != nullptr)
		++const_cast<VJSONObject*>(inChildObject)->fInternal;
	else
		++const_cast<VJSONArray*>(inChildArray)->fInternal;

	// A container stored in itself is a cycle of one; handled apart, because both graph arguments
	// then name the same field.
	const bool itself = (inParentObject != nullptr && inParentObject == inChildObject) ||
						(inParentArray != nullptr && inParentArray == inChildArray);
	VJSONGraph* parent = *ioParentGraph;
	VJSONGraph* child = *ioChildGraph;
	if (itself)
	{
		if (parent != nullptr)
		{
			parent->fNeedsCheck = true;
			++parent->fInternal;
			return;
		}
		VJSONGraph* graph = new VJSONGraph;
		graph->fNeedsCheck = true;
		*ioParentGraph = graph;
		// The walk meets the link to itself among the children and counts it, so fInternal is not
		// raised here.
		graph->CollectReferences(inParentObject, inParentArray);
		return;
	}
	if (parent == nullptr && child == nullptr)
	{
		VJSONGraph* graph = new VJSONGraph;
		*ioParentGraph = graph;
		// The creation reference went to the parent's field; the child's field needs one of its
		// own.
		graph->Retain();
		*ioChildGraph = graph;
		graph->CollectReferences(inParentObject, inParentArray);
		// When the walk from the parent has already reached the child, this finds it listed and
		// adds nothing.
		graph->CollectReferences(inChildObject, inChildArray);
		return;
	}
	if (parent == nullptr)
	{
		child->Retain();
		*ioParentGraph = child;
		child->CollectReferences(inParentObject, inParentArray);
		return;
	}
	if (child == nullptr)
	{
		parent->Retain();
		*ioChildGraph = parent;
		// The walk below starts at the child and would miss the link leading to it.
		++parent->fInternal;
		parent->CollectReferences(inChildObject, inChildArray);
		return;
	}
	if (parent == child)
	{
		// Both ends were already in this graph, so the link may close a cycle or give the child a
		// second holder; from now on _LocalCheck has to walk.
		parent->fNeedsCheck = true;
		++parent->fInternal;
		return;
	}
	parent->_Merge(child);
	++parent->fInternal;
}

void VJSONGraph::Connect(VJSONGraph** ioParentGraph, const VJSONValue& inValue, const VJSONObject* inParentObject,
						 const VJSONArray* inParentArray)
{
	if (inValue.IsObject() && inValue.fObject != nullptr)
		Connect(ioParentGraph, &inValue.fObject->fGraph, inParentObject, inParentArray, inValue.fObject, nullptr);
	else if (inValue.IsArray() && inValue.fArray != nullptr)
		Connect(ioParentGraph, &inValue.fArray->fGraph, inParentObject, inParentArray, nullptr, inValue.fArray);
}

void VJSONGraph::Disconnect(VJSONGraph* inGraph, const VJSONValue& inValue)
{
	if (inGraph == nullptr)
		return;
	StGraphLocker lock;
	_DisconnectHeld(inGraph, inValue);
}

void VJSONGraph::_DisconnectHeld(VJSONGraph* inGraph, const VJSONValue& inValue)
{
	if (inValue.IsObject() && inValue.fObject != nullptr)
	{
		// The link leaves both counts before the check, while the slot still holds its reference.
		// That leftover reference is the one that _LocalCheck allows for.
		--inValue.fObject->fInternal;
		--inGraph->fInternal;
		_LocalCheck(inValue.fObject, nullptr);
	}
	else if (inValue.IsArray() && inValue.fArray != nullptr)
	{
		--inValue.fArray->fInternal;
		--inGraph->fInternal;
		_LocalCheck(nullptr, inValue.fArray);
	}
}

void VJSONGraph::AdoptChildren(VJSONGraph*& ioGraph, VJSONObject* inObject, VJSONArray* inArray)
{
	auto isContainer = [](const VJSONValue& inValue) {
		return (inValue.IsObject() && inValue.fObject != nullptr) || (inValue.IsArray() && inValue.fArray != nullptr);
	};
	// A container without container children gets no graph here; it joins later if a parent adopts
	// it.
	bool any = false;
	if (inObject != nullptr)
	{
		for (const VJSONObject::Entry& entry : inObject->fEntries)
			any = any || isContainer(entry.fValue);
	}
	else
	{
		for (const VJSONValue& value : inArray->fValues)
			any = any || isContainer(value);
	}
	if (!any)
		return;
	// The creation reference stays with ioGraph for the reader to release; the members add their
	// own.
	if (ioGraph == nullptr)
		ioGraph = new VJSONGraph;
	VJSONGraph* graph = ioGraph;
	// A container without a graph joins this one; one with another graph brings it along.
	auto join = [graph](VJSONGraph*& ioField, const Node& inNode) {
		if (ioField == graph)
			return;
		if (ioField != nullptr)
		{
			graph->_Merge(ioField);
			return;
		}
		ioField = graph;
		graph->Retain();
		if (inNode.first != nullptr)
			graph->_AddMember(inNode.first);
		else
			graph->_AddMember(inNode.second);
		graph->fTotal += _RefCount(inNode);
	};
	auto link = [graph, &join](const VJSONValue& inValue) {
		VJSONObject* object = (inValue.IsObject()) ? inValue.fObject : nullptr;
		VJSONArray* array = (inValue.IsArray()) ? inValue.fArray : nullptr;
		if (object == nullptr && array == nullptr)
			return;
		int32& internal = (object != nullptr) ? object->fInternal : array->fInternal;
		// A container linked twice: a shared sub-tree or a cycle.
		if (internal > 0)
			graph->fNeedsCheck = true;
		++internal;
		++graph->fInternal;
		join((object != nullptr) ? object->fGraph : array->fGraph, Node(object, array));
	};
	if (inObject != nullptr)
	{
		// The container joins before its children are linked, so a link back to it finds it in the
		// graph.
		join(inObject->fGraph, Node(inObject, nullptr));
		for (const VJSONObject::Entry& entry : inObject->fEntries)
			link(entry.fValue);
	}
	else
	{
		join(inArray->fGraph, Node(nullptr, inArray));
		for (const VJSONValue& value : inArray->fValues)
			link(value);
	}
}

// ---------------------------------------------------------------------------------------------
// Freeing unreachable groups

void VJSONGraph::ReleaseObjectDependenciesIfNecessary(VJSONObject* inObject)
{
	StGraphLocker lock;
	_LocalCheck(inObject, nullptr);
}

void VJSONGraph::ReleaseArrayDependenciesIfNecessary(VJSONArray* inArray)
{
	StGraphLocker lock;
	_LocalCheck(nullptr, inArray);
}

// Called with the graph lock held.
void VJSONGraph::_LocalCheck(VJSONObject* inObject, VJSONArray* inArray)
{
	const Node start(inObject, inArray);
	VJSONGraph* graph = (inObject != nullptr) ? inObject->fGraph : inArray->fGraph;
	const int32 internal = (inObject != nullptr) ? inObject->fInternal : inArray->fInternal;
	// Without links from inside the graph no cycle can keep the container alive, and plain
	// counting is enough.
	if (graph == nullptr || internal == 0)
		return;
	// Something outside the group holds the container besides the slot letting it go.
	if (_RefCount(start) != internal + 1)
		return;
	// No link of this graph ever met a container already in it: its links form a forest, so
	// the walk below could meet no repeat, and plain counting frees what is let go.
	if (!graph->fNeedsCheck)
		return;

	// The counting walk: one visit for the start and one per link followed.
	std::vector<VJSONObject*> objects;
	std::vector<VJSONArray*> arrays;
	std::unordered_set<const void*> seen;
	std::vector<Node> stack;
	std::vector<Node> children;
	// Starts at 1 for the slot letting go. Take A and B holding each other, with a last outside
	// reference to A: A counts 2 and B counts 1. The walk follows A to B and B to A, so visits
	// ends at 3, equal to the sum 2 + 1, and the pair is freed. One more holder of B would make
	// the sum 4 and keep both.
	int64 visits = 1;
	bool repeat = false;
	stack.push_back(start);
	seen.insert(inObject != nullptr ? static_cast<const void*>(inObject) : inArray);
	while (!stack.empty())
	{
		Node node = stack.back();
		stack.pop_back();
		if (node.first != nullptr)
			objects.push_back(node.first);
		else
			arrays.push_back(node.second);
		children.clear();
		_Children(node, children);
		for (const Node& child : children)
		{
			++visits;
			const void* key = (child.first != nullptr) ? static_cast<const void*>(child.first) : child.second;
			// The link has been counted, but the container is not walked again, so the loop ends
			// even on a cycle.
			if (!seen.insert(key).second)
			{
				repeat = true;
				continue;
			}
			stack.push_back(child);
		}
	}
	// A tree is freed by plain counting.
	if (!repeat)
		return;
	int64 sum = 0;
	for (VJSONObject* object : objects)
		sum += object->GetRefCount();
	for (VJSONArray* array : arrays)
		sum += array->GetRefCount();
	if (sum != visits)
		return;
	// Takes off the visit that stood for the slot, which leaves the links inside the group.
	graph->_Dismantle(objects, arrays, int32(visits - 1));
}

bool VJSONGraph::ReleaseGraphDependenciesIfNecessary()
{
	StGraphLocker lock;
	// For A and B holding each other, with one reference from outside, fTotal is 3 and fInternal
	// is 2: the reference being released is the last outside one.
	if (fTotal != fInternal + 1)
		return false;
	// The members are freed in the order of their addresses.
	std::vector<VJSONObject*> objects(fObjects);
	// Both lists are copies, because _RemoveMember shortens and reorders the graph's own while
	// _Dismantle goes through the members.
	std::vector<VJSONArray*> arrays(fArrays);
	std::sort(objects.begin(), objects.end(), std::less<VJSONObject*>());
	std::sort(arrays.begin(), arrays.end(), std::less<VJSONArray*>());
	_Dismantle(objects, arrays, fInternal);
	return true;
}

void VJSONGraph::_Dismantle(const std::vector<VJSONObject*>& inObjects, const std::vector<VJSONArray*>& inArrays,
							int32 inInternalLinks)
{
	// Each member gives up its field's reference to this graph below; this one keeps the graph
	// alive to the end.
	Retain();
	// The members leave the graph with what they counted in it.
	for (VJSONObject* object : inObjects)
	{
		// Read before the extra Retain, so the total loses exactly what the member had counted in
		// it.
		fTotal -= object->GetRefCount();
		_RemoveMember(object);
		// Cleared before the members are emptied, so that emptying finds no graph and does not
		// count the same links out a second time.
		object->fGraph = nullptr;
		object->fInternal = 0;
		object->Retain();
		Release();
	}
	for (VJSONArray* array : inArrays)
	{
		fTotal -= array->GetRefCount();
		_RemoveMember(array);
		array->fGraph = nullptr;
		array->fInternal = 0;
		array->Retain();
		Release();
	}
	fInternal -= inInternalLinks;
	// Emptying releases the links among them; the extra references keep them alive meanwhile.
	for (VJSONObject* object : inObjects)
		object->ClearInternalProperties();
	for (VJSONArray* array : inArrays)
		array->ClearFromGraph();
	// Done after every member has been emptied: dropping the extra references any sooner could
	// destroy one that is still to be visited.
	for (VJSONObject* object : inObjects)
		object->Release();
	for (VJSONArray* array : inArrays)
		array->Release();
	Release();
}

}  // namespace plim
