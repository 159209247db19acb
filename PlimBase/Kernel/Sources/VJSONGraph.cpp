#include "VJSONGraph.h"

#include <unordered_set>
#include <utility>
#include <vector>

#include "VJSONValue.h"
#include "VStorageLocker.h"

namespace plim {

namespace {

// The releases that destructions on this thread left for the outermost one.
struct PendingReleases
{
	std::vector<VJSONValue> fValues;
	bool fFlushing = false;
};

thread_local PendingReleases tPending;

}  // namespace

void VJSONGraph::ReleaseLater(VJSONValue& ioValue)
{
	tPending.fValues.push_back(std::move(ioValue));
}

void VJSONGraph::FlushReleases()
{
	PendingReleases& pending = tPending;
	if (pending.fFlushing)
		return;
	pending.fFlushing = true;
	while (!pending.fValues.empty())
	{
		// Released here; a destruction it causes queues its own containers behind.
		VJSONValue value(std::move(pending.fValues.back()));
		pending.fValues.pop_back();
	}
	pending.fFlushing = false;
}

VJSONGraph::~VJSONGraph() = default;

bool VJSONGraph::HasMember(const VJSONObject* inObject) const
{
	return fObjects.count(const_cast<VJSONObject*>(inObject)) != 0;
}

bool VJSONGraph::HasMember(const VJSONArray* inArray) const
{
	return fArrays.count(const_cast<VJSONArray*>(inArray)) != 0;
}

int32 VJSONGraph::_RefCount(const Node& inNode)
{
	return (inNode.first != nullptr) ? inNode.first->GetRefCount() : inNode.second->GetRefCount();
}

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
	std::vector<Node> stack;
	std::vector<Node> children;
	stack.emplace_back(const_cast<VJSONObject*>(inObject), const_cast<VJSONArray*>(inArray));
	while (!stack.empty())
	{
		Node node = stack.back();
		stack.pop_back();
		VJSONGraph** field = (node.first != nullptr) ? &node.first->fGraph : &node.second->fGraph;
		const bool added = (node.first != nullptr) ? fObjects.insert(node.first).second : fArrays.insert(node.second).second;
		if (!added)
			continue;
		fTotal += _RefCount(node);
		if (*field == nullptr)
		{
			// A container reached without a graph joins this one.
			*field = this;
			Retain();
		}
		children.clear();
		_Children(node, children);
		for (const Node& child : children)
		{
			++fInternal;
			stack.push_back(child);
		}
	}
}

void VJSONGraph::_Merge(VJSONGraph* inOther)
{
	inOther->Retain();
	if (inOther->fNeedsCheck)
		fNeedsCheck = true;
	fTotal += inOther->fTotal;
	fInternal += inOther->fInternal;
	std::set<VJSONObject*> objects;
	std::set<VJSONArray*> arrays;
	objects.swap(inOther->fObjects);
	arrays.swap(inOther->fArrays);
	inOther->fTotal = 0;
	inOther->fInternal = 0;
	for (VJSONObject* object : objects)
	{
		fObjects.insert(object);
		object->fGraph = this;
		Retain();
		inOther->Release();
	}
	for (VJSONArray* array : arrays)
	{
		fArrays.insert(array);
		array->fGraph = this;
		Retain();
		inOther->Release();
	}
	inOther->Release();
}

void VJSONGraph::Connect(VJSONGraph** ioParentGraph, VJSONGraph** ioChildGraph, const VJSONObject* inParentObject,
						 const VJSONArray* inParentArray, const VJSONObject* inChildObject, const VJSONArray* inChildArray)
{
	StGraphLocker lock;
	if (inChildObject != nullptr)
		++const_cast<VJSONObject*>(inChildObject)->fInternal;
	else
		++const_cast<VJSONArray*>(inChildArray)->fInternal;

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
		graph->CollectReferences(inParentObject, inParentArray);
		return;
	}
	if (parent == nullptr && child == nullptr)
	{
		VJSONGraph* graph = new VJSONGraph;
		*ioParentGraph = graph;
		graph->Retain();
		*ioChildGraph = graph;
		graph->CollectReferences(inParentObject, inParentArray);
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
		++parent->fInternal;
		parent->CollectReferences(inChildObject, inChildArray);
		return;
	}
	if (parent == child)
	{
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
	if (inValue.IsObject() && inValue.fObject != nullptr)
	{
		--inValue.fObject->fInternal;
		--inGraph->fInternal;
		ReleaseObjectDependenciesIfNecessary(inValue.fObject);
	}
	else if (inValue.IsArray() && inValue.fArray != nullptr)
	{
		--inValue.fArray->fInternal;
		--inGraph->fInternal;
		ReleaseArrayDependenciesIfNecessary(inValue.fArray);
	}
}

// ---------------------------------------------------------------------------------------------
// Freeing unreachable groups

void VJSONGraph::ReleaseObjectDependenciesIfNecessary(VJSONObject* inObject) { _LocalCheck(inObject, nullptr); }

void VJSONGraph::ReleaseArrayDependenciesIfNecessary(VJSONArray* inArray) { _LocalCheck(nullptr, inArray); }

void VJSONGraph::_LocalCheck(VJSONObject* inObject, VJSONArray* inArray)
{
	StGraphLocker lock;
	const Node start(inObject, inArray);
	VJSONGraph* graph = (inObject != nullptr) ? inObject->fGraph : inArray->fGraph;
	const int32 internal = (inObject != nullptr) ? inObject->fInternal : inArray->fInternal;
	if (graph == nullptr || internal == 0)
		return;
	// Something outside the group holds the container besides the slot letting it go.
	if (_RefCount(start) != internal + 1)
		return;

	// The counting walk: one visit for the start and one per link followed.
	std::vector<VJSONObject*> objects;
	std::vector<VJSONArray*> arrays;
	std::unordered_set<const void*> seen;
	std::vector<Node> stack;
	std::vector<Node> children;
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
	graph->_Dismantle(objects, arrays, int32(visits - 1));
}

bool VJSONGraph::ReleaseGraphDependenciesIfNecessary()
{
	StGraphLocker lock;
	if (fTotal != fInternal + 1)
		return false;
	std::vector<VJSONObject*> objects(fObjects.begin(), fObjects.end());
	std::vector<VJSONArray*> arrays(fArrays.begin(), fArrays.end());
	_Dismantle(objects, arrays, fInternal);
	return true;
}

void VJSONGraph::_Dismantle(const std::vector<VJSONObject*>& inObjects, const std::vector<VJSONArray*>& inArrays,
							int32 inInternalLinks)
{
	Retain();
	// The members leave the graph with what they counted in it.
	for (VJSONObject* object : inObjects)
	{
		fTotal -= object->GetRefCount();
		fObjects.erase(object);
		object->fGraph = nullptr;
		object->fInternal = 0;
		object->Retain();
		Release();
	}
	for (VJSONArray* array : inArrays)
	{
		fTotal -= array->GetRefCount();
		fArrays.erase(array);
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
	for (VJSONObject* object : inObjects)
		object->Release();
	for (VJSONArray* array : inArrays)
		array->Release();
	Release();
}

}  // namespace plim
