// The depth rule of the readers reads the free stack of the thread it runs on: a plain thread
// that is no task, and the main task at a frame above the one where the task manager started.

#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "../support/Sanitizers.h"
#include "JSONModelTestSupport.h"
#include "JSONTextTestSupport.h"
#include "IJSONObject.h"
#include "VJSONArray.h"
#include "VJSONImporter.h"
#include "VJSONObject.h"
#include "VJSONWriter.h"
#include "VTask.h"

using namespace plim;
using namespace plim::jsontest;

namespace {

struct ParseOnThread
{
	std::string fText;
	VError fError = VE_OK;
	std::string fCompact;
};

void* ParseProc(void* inData)
{
	ParseOnThread* job = static_cast<ParseOnThread*>(inData);
	StCaughtErrors errors;
	VJSONValue value;
	job->fError = VJSONImporter::ParseString(U(job->fText), value, 0);
	if (job->fError == VE_OK)
	{
		VString text;
		if (VJSONWriter(kJSONStringifyQuoteStrings).StringifyValue(value, text) == VE_OK)
			job->fCompact = UTF8(text);
	}
	// A deep partial tree is let go from the top, one level at a time.
	while (value.IsArray() && value.GetArray()->GetCount() == 1)
		value = VJSONValue(value.GetArray()->GetNth(0));
	return nullptr;
}

// Parses inText on a new thread that is no task, with a stack of inStackSize bytes.
ParseOnThread ParseOnPlainThread(const std::string& inText, size_t inStackSize)
{
	ParseOnThread job;
	job.fText = inText;
	pthread_attr_t attr;
	::pthread_attr_init(&attr);
	EXPECT_EQ(0, ::pthread_attr_setstacksize(&attr, inStackSize));
	pthread_t thread;
	EXPECT_EQ(0, ::pthread_create(&thread, &attr, &ParseProc, &job));
	::pthread_attr_destroy(&attr);
	::pthread_join(thread, nullptr);
	return job;
}

// Starts the task manager inDepth frames of 1 KiB below the caller.
[[gnu::noinline]] bool InitTaskManagerBelow(int inDepth)
{
	volatile char frame[1024];
	frame[0] = char(inDepth);
	if (inDepth == 0)
		return VTaskMgr::Init(nullptr) && frame[0] == 0;
	return InitTaskManagerBelow(inDepth - 1) && frame[0] == char(inDepth);
}

// 0 when "[1,2]" parses at a frame above the one where the task manager started.
int ParseAboveTheTaskManagerStart()
{
	VTaskMgr::DeInit();
	if (!InitTaskManagerBelow(64))
		return 2;
	VJSONValue value;
	const VError error = VJSONImporter::ParseString(VString("[1,2]"), value, 0);
	return error == VE_OK && value.IsArray() && value.GetArray()->GetCount() == 2 ? 0 : 1;
}

// Runs inBody on a new thread that is no task, with a stack of inStackSize bytes.
void RunOnPlainThread(const std::function<void()>& inBody, size_t inStackSize)
{
	pthread_attr_t attr;
	::pthread_attr_init(&attr);
	EXPECT_EQ(0, ::pthread_attr_setstacksize(&attr, inStackSize));
	pthread_t thread;
	auto proc = [](void* inBody) -> void* {
		(*static_cast<const std::function<void()>*>(inBody))();
		return nullptr;
	};
	EXPECT_EQ(0, ::pthread_create(&thread, &attr, proc, const_cast<std::function<void()>*>(&inBody)));
	::pthread_attr_destroy(&attr);
	::pthread_join(thread, nullptr);
}

}  // namespace

// The recursive walks stop on the stack's bound, well before their depth bound, and the error
// they push from there still fits in what is left (sanitized builds keep a larger margin).
TEST(JSONStack, DeepWalksOnASmallStackStopWithTheDepthError)
{
	if (plim::test::kUnderThreadSanitizer)
		GTEST_SKIP() << plim::test::kDeepRecursionSkipped;
	const VJSONValue a = jsonmodel::NestedArrays(9000);
	const VJSONValue b = jsonmodel::NestedArrays(9000);
	bool equal = true;
	VError cloneError = VE_OK;
	// Half a MiB: the walks' frames differ from build to build (position-independent code makes
	// them smaller), and 9000 levels take more than that in each.
	RunOnPlainThread(
	    [&] {
		    VCompareOptions options;
		    equal = a.DeepEqualTo(b, options);
		    VJSONValue copy;
		    VJSONCloner cloner;
		    cloneError = cloner.CloneArray(a.GetArray(), copy);
	    },
	    size_t(1) << 19);
	EXPECT_FALSE(equal) << "equal trees compare unequal only when the walk stops";
	EXPECT_EQ(108, ErrorNumber(cloneError));
}

// Code that a walk calls at the deepest level it reaches (a delegate, an allocation, an error
// report) still has the walk's margin of stack: in sanitized builds, whose own calls need far
// more, a margin of hundreds of KiB.
TEST(JSONStack, DeepestLevelOfAWalkKeepsTheMarginFree)
{
	if (plim::test::kUnderThreadSanitizer)
		GTEST_SKIP() << plim::test::kDeepRecursionSkipped;
	class Measuring : public IJSONObject
	{
	public:
		EJSONStatus IJSON_DeepEqualTo(const VJSONObject*, const VJSONObject*, bool*) const override
		{
			const size_t free = VTaskMgr::sInstance.GetCurrentFreeStackSize();
			if (free < fLeast)
				fLeast = free;
			return kJSONStatusNotHandled;
		}
		mutable size_t fLeast = ~size_t(0);
	};
	Measuring* measuring = new Measuring;
	VJSONValue root;
	VJSONValue x;
	for (int i = 0; i < 9000; ++i)
	{
		VJSONObject* object = new VJSONObject(measuring, false, nullptr);
		VJSONValue next(object);
		object->Release();
		if (i == 0)
			root = next;
		else
			x.GetObject()->SetProperty(VString("a"), next);
		x = next;
	}
	bool equal = true;
	RunOnPlainThread(
	    [&] {
		    VCompareOptions options;
		    equal = root.DeepEqualTo(root, options);
	    },
	    size_t(1) << 20);
	EXPECT_FALSE(equal) << "the walk went to the bottom of the chain";
	const size_t floor = plim::test::kUnderAddressSanitizer ? size_t(128) << 10 : size_t(4) << 10;
	EXPECT_GT(measuring->fLeast, floor);
	root = VJSONValue();
	x = VJSONValue();
	measuring->Release();
}

TEST(JSONStack, PlainThreadWithASmallStackRefusesDeepNesting)
{
	if (plim::test::kUnderThreadSanitizer)
		GTEST_SKIP() << plim::test::kDeepRecursionSkipped;
	const size_t kStack = size_t(1) << 20;
	const ParseOnThread deep = ParseOnPlainThread(std::string(6000, '['), kStack);
	EXPECT_EQ(108, ErrorNumber(deep.fError));
	const ParseOnThread shallow = ParseOnPlainThread("[1,[2]]", kStack);
	EXPECT_EQ(VE_OK, shallow.fError);
	EXPECT_EQ("[1,[2]]", shallow.fCompact);
}

TEST(JSONStackDeathTest, ParsesAboveTheFrameWhereTheTaskManagerStarted)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(std::_Exit(ParseAboveTheTaskManagerStart()), ::testing::ExitedWithCode(0), "");
}
