#include <gtest/gtest.h>

#include "JSONModelTestSupport.h"
#include "VJSONBinaryWriter.h"
#include "VJSONGraph.h"

using namespace plim;
using namespace plim::jsonmodel;

namespace {

VJSONValue NewObject() { return VJSONValue(kJSONTypeObject); }
VJSONValue NewArray() { return VJSONValue(kJSONTypeArray); }

}  // namespace

TEST(JSONGraph, ObjectHoldingItselfIsFreedWithItsLastOutsideReference)
{
	StNoLeak noLeak;
	const int32 before = LiveContainers();
	{
		VJSONValue root = NewObject();
		VJSONValue child = NewArray();
		root.GetObject()->SetProperty(VString("list"), child);
		root.GetObject()->SetProperty(VString("self"), root);
		child.GetArray()->Push(root);
		EXPECT_EQ(before + 2, LiveContainers());
		child.SetNull();
		EXPECT_EQ(before + 2, LiveContainers()) << "a cycle still held from outside stays";
	}
}

TEST(JSONGraph, TwoObjectsHoldingEachOtherDieWithTheSecondLocal)
{
	const int32 before = LiveContainers();
	VJSONValue a = NewObject();
	VJSONValue b = NewObject();
	a.GetObject()->SetProperty(VString("b"), b);
	b.GetObject()->SetProperty(VString("a"), a);
	VJSONGraph* graph = a.GetObject()->GetGraph();
	ASSERT_NE(nullptr, graph);
	EXPECT_EQ(graph, b.GetObject()->GetGraph());
	EXPECT_TRUE(graph->NeedsCheck());
	EXPECT_EQ(2, graph->GetInternal());
	EXPECT_EQ(4, graph->GetTotal());
	a.SetNull();
	EXPECT_EQ(before + 2, LiveContainers());
	b.SetNull();
	EXPECT_EQ(before, LiveContainers());
}

TEST(JSONGraph, DiamondChildSurvivesOneReplacedLink)
{
	const int32 before = LiveContainers();
	VJSONValue parent = NewObject();
	{
		VJSONValue child = NewObject();
		child.GetObject()->SetProperty(VString("x"), Num(1));
		parent.GetObject()->SetProperty(VString("left"), child);
		parent.GetObject()->SetProperty(VString("right"), child);
		EXPECT_EQ(2, child.GetObject()->GetInternalCount());
	}
	parent.GetObject()->SetProperty(VString("left"), Num(0));
	VJSONValue right = parent.GetObject()->GetProperty(VString("right"));
	ASSERT_TRUE(right.IsObject());
	EXPECT_EQ(1, right.GetObject()->GetInternalCount());
	EXPECT_EQ(1, right.GetProperty(VString("x")).GetNumber());
	right.SetNull();
	parent.SetNull();
	EXPECT_EQ(before, LiveContainers());
}

TEST(JSONGraph, RemovingTheLinkToACycleFreesItAtOnceWhileTheParentLives)
{
	const int32 before = LiveContainers();
	VJSONValue parent = NewObject();
	{
		VJSONValue x = NewObject();
		VJSONValue y = NewArray();
		x.GetObject()->SetProperty(VString("y"), y);
		y.GetArray()->Push(x);
		parent.GetObject()->SetProperty(VString("x"), x);
	}
	EXPECT_EQ(before + 3, LiveContainers());
	parent.GetObject()->RemoveProperty(VString("x"));
	EXPECT_EQ(before + 1, LiveContainers());
	parent.SetNull();
	EXPECT_EQ(before, LiveContainers());
}

// A container that dies while its graph has other live members lets its children go as a
// removed property does, so a cycle under it is freed although the graph's totals stay high.
TEST(JSONGraph, DestroyedParentFreesTheCycleUnderItWhileASiblingLives)
{
	const int32 before = LiveContainers();
	VJSONValue sibling = NewObject();
	{
		VJSONValue root = NewObject();
		VJSONValue x = NewObject();
		VJSONValue y = NewObject();
		x.GetObject()->SetProperty(VString("y"), y);
		y.GetObject()->SetProperty(VString("x"), x);
		root.GetObject()->SetProperty(VString("x"), x);
		root.GetObject()->SetProperty(VString("sibling"), sibling);
	}
	EXPECT_EQ(before + 1, LiveContainers());
	sibling.SetNull();
	EXPECT_EQ(before, LiveContainers());
}

TEST(JSONGraph, TreeIsFreedByPlainCounting)
{
	const int32 before = LiveContainers();
	{
		VJSONValue root = NewObject();
		for (int i = 0; i < 3; ++i)
		{
			VJSONValue list = NewArray();
			list.GetArray()->Push(NewObject());
			root.GetObject()->SetProperty(VString("k").AppendLong(i), list);
		}
		EXPECT_FALSE(root.GetObject()->GetGraph()->NeedsCheck());
		EXPECT_EQ(before + 7, LiveContainers());
	}
	EXPECT_EQ(before, LiveContainers());
}

TEST(JSONGraph, JoiningTwoGraphsSumsTheirCounts)
{
	VJSONValue a = NewObject();
	a.GetObject()->SetProperty(VString("child"), NewObject());
	VJSONValue b = NewArray();
	b.GetArray()->Push(NewArray());
	VJSONGraph* first = a.GetObject()->GetGraph();
	VJSONGraph* second = b.GetArray()->GetGraph();
	ASSERT_NE(first, second);
	const int32 total = first->GetTotal() + second->GetTotal();
	const int32 internal = first->GetInternal() + second->GetInternal();
	a.GetObject()->SetProperty(VString("b"), b);
	EXPECT_EQ(first, b.GetArray()->GetGraph());
	EXPECT_EQ(first, b.GetArray()->GetAt(0).GetArray()->GetGraph());
	EXPECT_EQ(4u, first->GetMemberCount());
	EXPECT_EQ(internal + 1, first->GetInternal());
	// The stored link adds one reference to b: the merged total is the sum plus that one.
	EXPECT_EQ(total + 1, first->GetTotal());
}

TEST(JSONGraph, MemberHeldFromOutsideKeepsItsGroupAlive)
{
	const int32 before = LiveContainers();
	VJSONValue a = NewObject();
	VJSONValue b = NewObject();
	a.GetObject()->SetProperty(VString("b"), b);
	b.GetObject()->SetProperty(VString("a"), a);
	VJSONValue held = b;
	a.SetNull();
	b.SetNull();
	EXPECT_EQ(before + 2, LiveContainers());
	EXPECT_TRUE(held.GetProperty(VString("a")).IsObject());
	held.SetNull();
	EXPECT_EQ(before, LiveContainers());
}

// Resize with a container type stores one new container in every new element: each is a link
// that the graph counts, so a cycle made through them is freed once and only once.
TEST(JSONGraph, ResizeWithContainerTypeConnectsTheNewContainers)
{
	const int32 before = LiveContainers();
	{
		VJSONValue list = NewArray();
		ASSERT_TRUE(list.GetArray()->Resize(3, kJSONTypeObject));
		VJSONObject* shared = list.GetArray()->GetAt(0).GetObject();
		ASSERT_NE(nullptr, shared);
		EXPECT_EQ(shared, list.GetArray()->GetAt(2).GetObject());
		EXPECT_EQ(list.GetArray()->GetGraph(), shared->GetGraph());
		EXPECT_EQ(3, shared->GetInternalCount());
		shared->SetProperty(VString("back"), list);
		ASSERT_TRUE(list.GetArray()->Resize(1));
		EXPECT_EQ(1, shared->GetInternalCount());
	}
	EXPECT_EQ(before, LiveContainers());
}

TEST(JSONGraph, DeepTreesAreBuiltLinkedAndFreedWithoutDeepRecursion)
{
	const int32 before = LiveContainers();
	{
		VJSONValue root = NewArray();
		VJSONValue current = root;
		for (int i = 0; i < 30000; ++i)
		{
			VJSONValue next = NewArray();
			current.GetArray()->Push(next);
			current = next;
		}
		// A cycle from the bottom to the top: the whole chain becomes one garbage group.
		current.GetArray()->Push(root);
	}
	EXPECT_EQ(before, LiveContainers());
	{
		VJSONValue root = NewObject();
		VJSONValue current = root;
		for (int i = 0; i < 30000; ++i)
		{
			VJSONValue next = NewObject();
			current.GetObject()->SetProperty(VString("n"), next);
			current = next;
		}
	}
	EXPECT_EQ(before, LiveContainers());
}

// A group freed by the local check leaves the graph with its counts, so the whole-graph check
// still finds the rest of the graph garbage later.
TEST(JSONGraph, GraphCountsStayExactAfterASubGroupIsFreed)
{
	const int32 before = LiveContainers();
	VJSONValue parent = NewObject();
	parent.GetObject()->SetProperty(VString("self"), parent);
	{
		VJSONValue x = NewObject();
		VJSONValue y = NewObject();
		x.GetObject()->SetProperty(VString("y"), y);
		y.GetObject()->SetProperty(VString("x"), x);
		parent.GetObject()->SetProperty(VString("x"), x);
	}
	parent.GetObject()->RemoveProperty(VString("x"));
	EXPECT_EQ(before + 1, LiveContainers());
	VJSONGraph* graph = parent.GetObject()->GetGraph();
	ASSERT_NE(nullptr, graph);
	EXPECT_EQ(1, graph->GetInternal());
	EXPECT_EQ(2, graph->GetTotal());
	parent.SetNull();
	EXPECT_EQ(before, LiveContainers());
}

// The readers fill their containers without linking each property and connect the tree as it
// closes: the graph must be the one that storing link by link gives, and must free as it does.
TEST(JSONGraph, ReadTreesAreConnectedAsIfBuiltLinkByLink)
{
	const int32 before = LiveContainers();
	{
		VJSONValue parsed;
		ASSERT_EQ(VE_OK, parsed.ParseFromString(VString("{\"a\":[1,{\"b\":[]},[]],\"c\":{},\"d\":2,\"a2\":{\"x\":{}}}")));
		VJSONValue built = NewObject();
		VJSONValue a = NewArray();
		VJSONValue b = NewObject();
		b.GetObject()->SetProperty(VString("b"), NewArray());
		a.GetArray()->Push(VJSONValue(1.0));
		a.GetArray()->Push(b);
		a.GetArray()->Push(NewArray());
		VJSONValue a2 = NewObject();
		a2.GetObject()->SetProperty(VString("x"), NewObject());
		built.GetObject()->SetProperty(VString("a"), a);
		built.GetObject()->SetProperty(VString("c"), NewObject());
		built.GetObject()->SetProperty(VString("d"), VJSONValue(2.0));
		built.GetObject()->SetProperty(VString("a2"), a2);
		a.SetNull();
		b.SetNull();
		a2.SetNull();
		for (const VJSONValue* value : {&parsed, &built})
		{
			const VJSONGraph* graph = value->GetObject()->GetGraph();
			ASSERT_NE(nullptr, graph);
			EXPECT_EQ(8u, graph->GetMemberCount());
			EXPECT_EQ(7, graph->GetInternal());
			EXPECT_EQ(8, graph->GetTotal());
			EXPECT_FALSE(graph->NeedsCheck());
			EXPECT_EQ(1, value->GetObject()->GetProperty(VString("a")).GetArray()->GetInternalCount());
		}
		// A cycle made in the parsed tree is freed with its last outside reference.
		VJSONValue inner = parsed.GetObject()->GetPropertyWithPath(VString("a[1]"));
		inner.GetObject()->SetProperty(VString("up"), parsed);
		EXPECT_TRUE(parsed.GetObject()->GetGraph()->NeedsCheck());
	}
	EXPECT_EQ(before, LiveContainers());
	{
		// A repeated key replaces a container, which dies; a container alone stays out of graphs.
		VJSONValue parsed;
		ASSERT_EQ(VE_OK, parsed.ParseFromString(VString("{\"k\":{\"x\":[1]},\"k\":[2],\"n\":3}")));
		EXPECT_EQ(before + 2, LiveContainers());
		EXPECT_EQ(2u, parsed.GetObject()->GetPropertyCount());
		VJSONValue flat;
		ASSERT_EQ(VE_OK, flat.ParseFromString(VString("[1,2,\"x\"]")));
		EXPECT_EQ(nullptr, flat.GetArray()->GetGraph());
	}
	EXPECT_EQ(before, LiveContainers());
	{
		// Binary references give a read tree its shared child and its cycle back to the root.
		VJSONValue source = NewObject();
		VJSONValue child = NewObject();
		source.GetObject()->SetProperty(VString("first"), child);
		source.GetObject()->SetProperty(VString("second"), child);
		source.GetObject()->SetProperty(VString("self"), source);
		VMemoryBuffer<> bytes;
		ASSERT_EQ(VE_OK, VJSONBinaryWriter().StreamValue(source, bytes));
		VJSONValue read;
		ASSERT_EQ(VE_OK, VJSONBinaryImporter(bytes.GetDataPtr(), bytes.GetDataSize()).GetValue(read));
		const VJSONGraph* graph = read.GetObject()->GetGraph();
		ASSERT_NE(nullptr, graph);
		EXPECT_TRUE(graph->NeedsCheck());
		EXPECT_EQ(2u, graph->GetMemberCount());
		EXPECT_EQ(3, graph->GetInternal());
		EXPECT_EQ(4, graph->GetTotal());
		EXPECT_EQ(2, read.GetObject()->GetProperty(VString("first")).GetObject()->GetInternalCount());
		EXPECT_EQ(before + 4, LiveContainers());
	}
	EXPECT_EQ(before, LiveContainers());
}
