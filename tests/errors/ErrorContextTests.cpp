/*
 * Checks how errors pushed on a task travel through its stack of error contexts. An installer
 * opens a context for a scope; at the end of that scope its errors are either handed to the
 * context below or dropped, and a silent context holds back their logging. A recording logger
 * behind a process link shows what was announced, and the context queries show what was stored.
 * Tests that depend on the depth of the stack run on a new task, so that they start with no
 * contexts of other tests. The remaining tests use contexts directly, for searches, copies, and
 * bag and JSON forms.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ErrorTestSupport.h"
#include "VJSONValue.h"

namespace plim::test
{

namespace
{

const VError kBefore = MakeKernelError(10);
const VError kE1 = MakeKernelError(11);
const VError kE2 = MakeKernelError(12);
const VError kFiltered = MakeKernelError(200);

void Push(VError inCode)
{
	// The reference made by new goes with the call, so nothing here releases the error.
	EXPECT_TRUE(VErrorTaskContext::PushRetainedErrorOnCurrentTask(new VErrorBase(inCode)));
}

// The result is null on a thread that isn't a task, so this helper is for code running on one.
VErrorTaskContext* Tasks() { return VErrorTaskContext::GetCurrent(true); }

} // namespace

TEST(ErrorContexts, ScopesKeepSilenceFilterAndFlushAsTheyShould)
{
	RecordingLogger logger;
	StProcessLink link(&logger);

	struct Case
	{
		const char* fName;
		// Push kBefore on the fresh task first (and forget its record).
		bool fWithBefore;
		std::function<void()> fBody;
		std::vector<VError> fLogged;
		VError fLastAfter;
	};
	// The installer's two flags are keep and silent, in that order. The bodies capture the logger
	// by reference, so they can check what was logged while the scope is still open; fLogged and
	// fLastAfter describe the state after it has closed.
	const Case cases[] = {
	    {"keep, not silent: announced once at push, kept outside",
	     true,
	     [&]
	     {
		     StErrorContextInstaller scope(true, false);
		     Push(kE1);
		     EXPECT_EQ(logger.LoggedCodes(), std::vector<VError>{kE1});
	     },
	     {kE1},
	     kE1},
	    {"not keeping: the last error is what it was",
	     true,
	     [&]
	     {
		     // The error is announced at the push but leaves with its scope, so kBefore is the
		     // last error again.
		     StErrorContextInstaller scope(false, false);
		     Push(kE1);
		     EXPECT_EQ(scope.GetLastError(), kE1);
	     },
	     {kE1},
	     kBefore},
	    {"keep and silent at the outermost level: logged when the scope ends",
	     false,
	     [&]
	     {
		     {
			     // The inner block ends the scope early, so that the checks after it see the task
			     // once the held-back error has been logged.
			     StErrorContextInstaller scope(true, true);
			     Push(kE1);
			     EXPECT_TRUE(logger.LoggedCodes().empty());
		     }
		     // The task keeps a clean bottom context that is no longer silent.
		     ASSERT_EQ(Tasks()->GetContextCount(), 1u);
		     EXPECT_FALSE(Tasks()->GetTopContext()->IsSilent());
	     },
	     {kE1},
	     kE1},
	    {"keep and silent above a kept context: logged when the scope ends",
	     true,
	     [&]
	     {
		     StErrorContextInstaller scope(true, true);
		     Push(kE1);
		     EXPECT_TRUE(logger.LoggedCodes().empty());
	     },
	     {kE1},
	     kE1},
	    {"nested silent scopes that keep: logged once, at the outer end",
	     false,
	     [&]
	     {
		     StErrorContextInstaller outer(true, true);
		     {
			     // The end of the inner scope only moves kE1 up to the outer one. That scope is
			     // silent too, so logging waits for its end and happens once.
			     StErrorContextInstaller inner(true, true);
			     Push(kE1);
		     }
		     EXPECT_TRUE(logger.LoggedCodes().empty());
		     EXPECT_EQ(outer.GetLastError(), kE1);
	     },
	     {kE1},
	     kE1},
	    {"a filter drops every error of its scope and silences from the filtered one on",
	     true,
	     [&]
	     {
		     // A list of codes ending in 0 makes the scope a filter. kE1 is announced before the
		     // filtered code arrives; kFiltered and the later kE2 are stored but not logged. All
		     // three then go with the scope.
		     StErrorContextInstaller scope(kFiltered, 0);
		     Push(kE1);
		     Push(kFiltered);
		     Push(kE2);
		     EXPECT_EQ(scope.GetContext()->GetErrorCount(), 3u);
	     },
	     {kE1},
	     kBefore},
	    {"an outer filter silences an inner scope, which is then dropped",
	     true,
	     [&]
	     {
		     StErrorContextInstaller outer(kE2, kFiltered, 0);
		     {
			     // This scope asks to keep its errors, but the outer filter overrules it once
			     // kFiltered is pushed: it turns silent and stops keeping. kE1 was already logged
			     // by then, and nothing reaches the outer context, whose last error stays 0.
			     StErrorContextInstaller inner(true, false);
			     Push(kE1);
			     Push(kFiltered);
			     EXPECT_TRUE(inner.GetContext()->IsSilent());
			     EXPECT_FALSE(inner.GetContext()->IsKeepingErrors());
		     }
		     EXPECT_EQ(outer.GetLastError(), 0u);
	     },
	     {kE1},
	     kBefore},
	    {"Flush clears only the top context",
	     true,
	     [&]
	     {
		     StErrorContextInstaller scope(true, false);
		     Push(kE1);
		     Tasks()->Flush();
		     EXPECT_EQ(scope.GetLastError(), 0u);
		     // With the top context emptied, GetLast goes on to the context below and finds
		     // kBefore.
		     ASSERT_NE(Tasks()->GetLast(), nullptr);
		     EXPECT_EQ(Tasks()->GetLast()->GetError(), kBefore);
	     },
	     {kE1},
	     kBefore},
	    {"GetLastError reads the top context only",
	     true,
	     [&]
	     {
		     StErrorContextInstaller scope(true, false);
		     // GetLastError gives 0 for an empty top context, whereas GetLast on the next line
		     // looks further down.
		     EXPECT_EQ(Tasks()->GetLastError(), 0u);
		     EXPECT_EQ(Tasks()->GetLast()->GetError(), kBefore);
		     Push(kE1);
		     EXPECT_EQ(Tasks()->GetLastError(), kE1);
	     },
	     {kE1},
	     kE1},
	};

	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.fName);
		logger.Clear();
		// No row expects 1, so a value that was never written shows up as a failure.
		VError lastAfter = 1;
		RunOnNewTask(
		    [&]
		    {
			    if (c.fWithBefore)
			    {
				    Push(kBefore);
				    // The record of kBefore is forgotten, so fLogged lists only what the body
				    // caused.
				    logger.Clear();
			    }
			    // A failed ASSERT inside a body returns from that body only; the last error is
			    // still read afterwards.
			    c.fBody();
			    lastAfter = Tasks()->GetLastError();
		    });
		EXPECT_EQ(logger.LoggedCodes(), c.fLogged);
		EXPECT_EQ(lastAfter, c.fLastAfter);
	}
}

TEST(ErrorContexts, EachTaskHasItsOwnErrors)
{
	RecordingLogger logger;
	StProcessLink link(&logger);
	// Not kept and silent: the error stays in this scope and leaves no trace for later tests on
	// the same task.
	StErrorContextInstaller scope(false, true);
	Push(kE1);
	VError otherLast = 1;
	RunOnNewTask([&] { otherLast = Tasks()->GetLastError(); });
	EXPECT_EQ(otherLast, 0u);
	EXPECT_EQ(Tasks()->GetLastError(), kE1);
}

TEST(ErrorContexts, AnErrorRaisedWhileReportingIsStoredButNotReportedAgain)
{
	// A logger that raises an error of its own for every record it is handed.
	struct RaisingLogger : RecordingLogger
	{
		void LogBag(const VValueBag* inBag) override
		{
			RecordingLogger::LogBag(inBag);
			// Raised from within the logging of kE1. If this error were reported too, LogBag would
			// be entered again without end. Expected are two stored errors, one log record, and
			// kE2 as the last error.
			_ThrowError(kE2);
		}
	};
	RaisingLogger logger;
	StProcessLink link(&logger);
	StErrorContextInstaller scope(false, false);
	Push(kE1);
	EXPECT_EQ(logger.LoggedCodes(), std::vector<VError>{kE1});
	ASSERT_EQ(scope.GetContext()->GetErrorCount(), 2u);
	EXPECT_EQ(scope.GetLastError(), kE2);
}

TEST(ErrorContexts, ParametersOfTheContextOverrideTheErrors)
{
	RecordingLogger logger;
	StProcessLink link(&logger);
	StErrorContextInstaller scope(false, true);
	// These parameters are merged into each error pushed on the context. "path" is set on both
	// sides and the context's value wins; "name" exists only on the error and survives.
	VValueBag* parameters = scope.GetContext()->GetParametersForPushedErrors(true);
	ASSERT_NE(parameters, nullptr);
	parameters->SetValue(StPackedDictionaryKey("path"), VString("/from/context"));

	VErrorBase* error = new VErrorBase(kE1);
	error->GetBag()->SetValue(StPackedDictionaryKey("path"), VString("/from/error"));
	error->GetBag()->SetValue(StPackedDictionaryKey("name"), VString("kept"));
	VErrorTaskContext::PushRetainedErrorOnCurrentTask(error);

	VString value;
	// The error is read back through the context, since the reference held by the local pointer
	// was given away with the push.
	VErrorBase* pushed = scope.GetContext()->GetLast();
	ASSERT_TRUE(pushed->GetBag()->GetValue(StPackedDictionaryKey("path"), value));
	EXPECT_EQ(ToUTF8(value), "/from/context");
	ASSERT_TRUE(pushed->GetBag()->GetValue(StPackedDictionaryKey("name"), value));
	EXPECT_EQ(ToUTF8(value), "kept");
}

TEST(ErrorContexts, QueriesMemoryFlagAndCopy)
{
	VRefPtr<VErrorContext> context(new VErrorContext, true);
	EXPECT_EQ(context->GetLastError(), 0u);
	EXPECT_FALSE(context->FindAny(kE1, kE2, 0));
	// The temporary pointer drops its reference at the end of the statement, so the context must
	// hold one of its own for the later queries to work.
	context->PushError(VRefPtr<VErrorBase>(new VErrorBase(kE1), true).Get());
	context->PushError(VRefPtr<VErrorBase>(new VErrorBase(VE_MEMORY_FULL), true).Get());
	context->PushError(VRefPtr<VErrorBase>(new VErrorBase(kE1), true).Get());
	EXPECT_TRUE(context->FailedForMemory());
	// kE1 was pushed twice as separate objects. Find gives the first of them, so the last error
	// differs from it although the code is the same.
	EXPECT_EQ(context->GetFirst(), context->Find(kE1));
	EXPECT_NE(context->GetLast(), context->Find(kE1));
	EXPECT_TRUE(context->FindAny(kE2, VE_MEMORY_FULL, 0));
	// The list ends at its first 0.
	EXPECT_FALSE(context->FindAny(kE2, 0, kE1));
	EXPECT_FALSE(context->PushError(nullptr));

	context->SetSilent(true);
	context->AddErrorToFilter(kE2);
	// The copy takes over the errors and the memory flag, but neither the silence nor the filter.
	VRefPtr<VErrorContext> copy(new VErrorContext(*context), true);
	EXPECT_EQ(copy->GetErrorCount(), 3u);
	EXPECT_TRUE(copy->FailedForMemory());
	EXPECT_FALSE(copy->IsSilent());
	EXPECT_FALSE(copy->IsErrorFiltered(kE2));
	EXPECT_EQ(copy->GetFirst(), context->GetFirst()); // errors are shared, not copied

	context->Flush();
	EXPECT_TRUE(context->IsEmpty());
	EXPECT_FALSE(context->FailedForMemory());
}

TEST(ErrorContexts, BagAndJSONForms)
{
	VRefPtr<VErrorContext> context(new VErrorContext, true);
	VJSONValue json;
	context->SaveToJSONArray(json);
	// An empty context leaves the value undefined instead of making an empty array.
	EXPECT_EQ(json.GetType(), kJSONTypeUndefined);

	VErrorBase* first = new VErrorBase(MakeVError(FourCC("UP7J"), 101));
	first->GetBag()->SetValue(StPackedDictionaryKey("error_description"), VString("one"));
	context->PushError(first);
	first->Release();
	VErrorBase* second = new VErrorBase(MakeVError(FourCC("CARB"), -43));
	context->PushError(second);
	second->Release();

	context->SaveToJSONArray(json);
	ASSERT_EQ(json.GetType(), kJSONTypeArray);
	VJSONArray* array = json.GetArray();
	ASSERT_EQ(array->GetCount(), 2u);
	// This form names its fields "componentSignature" and "errCode", unlike the JSON object made
	// by a single error. The number is signed, so -43 comes out as such.
	EXPECT_EQ(FlatJSON(*array->GetNth(0).GetObject()),
	          R"({"message":"one","componentSignature":"UP7J","errCode":101})");
	EXPECT_EQ(FlatJSON(*array->GetNth(1).GetObject()),
	          R"({"message":"File not found (fnfErr).","componentSignature":"CARB","errCode":-43})");
	VString text;

	VRefPtr<VValueBag> bag(new VValueBag, true);
	EXPECT_EQ(context->SaveToBag(*bag), 0u);
	ASSERT_NE(bag->GetElements(ErrorBagKeys::error), nullptr);
	EXPECT_EQ(bag->GetElements(ErrorBagKeys::error)->GetCount(), 2);
	VRefPtr<VErrorContext> loaded(new VErrorContext, true);
	EXPECT_EQ(loaded->LoadFromBag(*bag), 0u);
	ASSERT_EQ(loaded->GetErrorCount(), 2u);
	EXPECT_EQ(loaded->GetFirst()->GetError(), MakeVError(FourCC("UP7J"), 101));
	loaded->GetFirst()->GetErrorDescription(text);
	EXPECT_EQ(ToUTF8(text), "one");
	EXPECT_EQ(loaded->GetLast()->GetError(), MakeVError(FourCC("CARB"), -43));
}

TEST(ErrorContexts, ErrorStackListsTheBottomContextFirst)
{
	RecordingLogger logger;
	StProcessLink link(&logger);
	RunOnNewTask(
	    [&]
	    {
		    Push(MakeVError(FourCC("UP7J"), 1));
		    StErrorContextInstaller scope(true, true);
		    Push(MakeVError(FourCC("UP7J"), -2));
		    VRefPtr<VValueBag> bag(new VValueBag, true);
		    VErrorTaskContext::BuildErrorStack(*bag);
		    // VBagArray counts from 1, while the JSON array in the test above counts from 0. Entry
		    // 1 is the bottom context's error, entry 2 that of the silent scope.
		    VBagArray* entries = bag->GetElements(StPackedDictionaryKey("__ERROR"));
		    ASSERT_NE(entries, nullptr);
		    ASSERT_EQ(entries->GetCount(), 2);
		    const StBagKeyNoDefault<int, VLong> errCode("errCode");
		    const StBagKeyNoDefault<VString, VString> signature("componentSignature");
		    int code = 0;
		    EXPECT_TRUE(errCode.Get(entries->GetNth(1), code));
		    EXPECT_EQ(code, 1);
		    EXPECT_TRUE(errCode.Get(entries->GetNth(2), code));
		    EXPECT_EQ(code, -2);
		    VString text;
		    EXPECT_TRUE(signature.Get(entries->GetNth(2), text));
		    EXPECT_EQ(ToUTF8(text), "UP7J");
	    });
}

TEST(ErrorContexts, MergeAndFlushMovesKeptErrorsDown)
{
	RecordingLogger logger;
	StProcessLink link(&logger);
	RunOnNewTask(
	    [&]
	    {
		    StErrorContextInstaller scope(true, true);
		    Push(kE1);
		    // The held-back error is logged now and moved down, and the scope stays open, empty
		    // and still silent. As the task had one context only, a second one appears beneath it
		    // to take kE1.
		    Tasks()->MergeAndFlushLastContext(true);
		    EXPECT_EQ(logger.LoggedCodes(), std::vector<VError>{kE1});
		    EXPECT_EQ(scope.GetLastError(), 0u);
		    EXPECT_TRUE(scope.GetContext()->IsSilent());
		    // The only context got a copy below it as the new bottom.
		    ASSERT_EQ(Tasks()->GetContextCount(), 2u);
		    EXPECT_EQ(Tasks()->GetFirst()->GetError(), kE1);
	    });
}

TEST(ErrorContexts, ClosedEmptyContextsAreReused)
{
	RunOnNewTask(
	    [&]
	    {
		    // Kept only to compare addresses after the first scope has closed; it must not be used
		    // to reach the context. The reused context has to take the flags of its new scope, not
		    // the old ones.
		    VErrorContext* first = nullptr;
		    {
			    StErrorContextInstaller scope;
			    first = scope.GetContext();
		    }
		    StErrorContextInstaller again(false, true);
		    EXPECT_EQ(again.GetContext(), first);
		    EXPECT_TRUE(again.GetContext()->IsSilent());
		    EXPECT_FALSE(again.GetContext()->IsKeepingErrors());
	    });
}

TEST(ErrorContexts, WithoutATaskTheInstallerHasAPrivateContext)
{
	// A plain std::thread isn't a toolbox task. The installer still offers a context, but a push
	// finds no task to store the error on and returns false, so the scope's last error remains 0.
	std::thread foreign(
	    []
	    {
		    StErrorContextInstaller scope;
		    EXPECT_NE(scope.GetContext(), nullptr);
		    EXPECT_EQ(VErrorTaskContext::GetCurrent(true), nullptr);
		    EXPECT_FALSE(VErrorTaskContext::PushRetainedErrorOnCurrentTask(new VErrorBase(kE1)));
		    EXPECT_EQ(scope.GetLastError(), 0u);
	    });
	// A std::thread destroyed while still joinable ends the program, so it is joined here.
	foreign.join();
}

} // namespace plim::test
