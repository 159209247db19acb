/*
 * Checks single error objects: the text they give, their dumps, their bag and JSON forms, and the
 * mapping of native codes. A description is looked for in a registered localizer, then in the
 * error's own parameters, then in the built-in texts, and ends as a plain code. The throwing tests
 * follow an error from the call that raises it into the installed context and on to the logger,
 * which needs an attached process link. Localizers and the link are process-wide state, so the
 * tests undo what they register. The last test changes that state on one task while another reads
 * it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>
#include <cstring>
#include <string>

#include "ErrorTestSupport.h"
#include "VJSONValue.h"
#include "VTask.h"

namespace plim::test
{

namespace
{

constexpr uint32 kTestComponent = FourCC("TEST");

std::string Description(const VErrorBase& inError)
{
	VString text;
	inError.GetErrorDescription(text);
	return ToUTF8(text);
}

void SetParam(VErrorBase& ioError, const char* inName, const char* inValue)
{
	// Parameters live in the error's bag under their name, and the same names in braces are
	// replaced in its texts.
	ioError.GetBag()->SetValue(StPackedDictionaryKey(inName), VString(inValue));
}

} // namespace

TEST(ErrorDescription, FollowsLocalizerNativeTextParameterAndCodeInOrder)
{
	TableLocalizer localizer;
	// No row sets "missing", so its placeholder becomes nothing and the text ends in "()".
	localizer.fTemplates[MakeVError(kTestComponent, 5)] = "Cannot open {path} ({missing}).";
	// An empty template counts as no template, which lets error_description take over.
	localizer.fTemplates[MakeVError(kTestComponent, 6)] = "";
	VErrorBase::RegisterLocalizer(kTestComponent, &localizer);

	struct Case
	{
		const char* fName;
		VError fCode;
		std::vector<std::pair<const char*, const char*>> fParams;
		std::string fExpected;
	};
	// The rows go through the order of sources. For kernel error 100, "Own {name}" with name
	// "words" gives "Own words" in place of the toolbox text. In "a {b {name} c}" only the inner
	// pair is a placeholder, so the outer braces stay. Numbers are printed in signed decimal: 0x10
	// appears as 16.
	const Case cases[] = {
	    {"toolbox text without localizer", MakeKernelError(100), {}, "Not enough memory."},
	    {"kernel number without text", MakeKernelError(99999), {}, "Error code: 99999 (plim)"},
	    {"error_description before the toolbox text",
	     MakeKernelError(100),
	     {{"error_description", "Own {name}"}, {"name", "words"}},
	     "Own words"},
	    {"negative number", MakeVError(FourCC("abcd"), -7), {}, "Error code: -7 (abcd)"},
	    {"POSIX code", MakeVError(kPosixErrorSignature, ENOENT), {}, std::strerror(ENOENT)},
	    {"localizer template",
	     MakeVError(kTestComponent, 5),
	     {{"path", "/tmp/a b"}},
	     "Cannot open /tmp/a b ()."},
	    {"template wins over error_description",
	     MakeVError(kTestComponent, 5),
	     {{"path", "x"}, {"error_description", "ignored"}},
	     "Cannot open x ()."},
	    {"empty template falls to error_description",
	     MakeVError(kTestComponent, 6),
	     {{"error_description", "Plain {name}"}, {"name", "text"}},
	     "Plain text"},
	    {"only error_description",
	     MakeVError(FourCC("none"), 3),
	     {{"error_description", "Missing {name}{gone}!"}, {"name", "file.txt"}},
	     "Missing file.txt!"},
	    {"unbalanced braces stay",
	     MakeVError(FourCC("none"), 3),
	     {{"error_description", "a {b {name} c}"}, {"name", "N"}},
	     "a {b N c}"},
	    {"listed Carbon status", MakeVError(kCarbonErrorSignature, -43), {}, "File not found (fnfErr)."},
	    {"unlisted Carbon status", MakeVError(kCarbonErrorSignature, -999), {}, "Error code: -999 (CARB)"},
	    {"Mach code has no system text", MakeVError(kMachErrorSignature, 0x10), {}, "Error code: 16 (MACH)"},
	    {"Cocoa code with a description",
	     MakeVError(kCocoaErrorSignature, 4),
	     {{"error_description", "gone"}},
	     "gone"},
	};
	for (const Case& c : cases)
	{
		VRefPtr<VErrorBase> error(new VErrorBase(c.fCode), true);
		for (const auto& [name, value] : c.fParams)
			SetParam(*error, name, value);
		EXPECT_EQ(Description(*error), c.fExpected) << c.fName;
	}
	// The registry was given the address of a local object, so the entry must be gone before the
	// function returns.
	VErrorBase::UnregisterLocalizer(kTestComponent);
	EXPECT_EQ(VErrorBase::GetLocalizer(kTestComponent), nullptr);
}

TEST(ErrorDescription, ActionDescriptionAndLocation)
{
	VRefPtr<VErrorBase> error(new VErrorBase(MakeVError(FourCC("UP7J"), 101)), true);
	SetParam(*error, "action_description", "Check {what}.");
	SetParam(*error, "what", "the folder");
	VString text;
	// Placeholders are filled in here just as in descriptions.
	error->GetActionDescription(text);
	EXPECT_EQ(ToUTF8(text), "Check the folder.");
	error->GetLocation(text);
	EXPECT_EQ(ToUTF8(text), "component: 'UP7J'");

	VRefPtr<VErrorBase> kernel(new VErrorBase(MakeKernelError(100)), true);
	// text still holds the previous location, so this also shows that an error without an action
	// clears the string it is given.
	kernel->GetActionDescription(text);
	EXPECT_TRUE(text.IsEmpty());
	kernel->GetLocation(text);
	EXPECT_EQ(ToUTF8(text), "plimbase");
}

TEST(ErrorDescription, SubclassesCarryTheirOwnText)
{
	// The text handed to the constructor takes the place of what the kernel code would give, both
	// in the description and in the dump.
	VErrorUserGenerated user(MakeKernelError(1), VString("said by the user"));
	VString text;
	user.DumpToString(text);
	EXPECT_EQ(ToUTF8(text), "said by the user");
	EXPECT_EQ(Description(user), "said by the user");

	VErrorImported imported(MakeKernelError(1), VString("from afar"));
	EXPECT_EQ(Description(imported), "from afar");
	// The location is a fixed text for imported errors and does not depend on the component of the
	// code.
	imported.GetLocation(text);
	EXPECT_EQ(ToUTF8(text), "REST Imported Error");
}

TEST(ErrorDump, ListsStringDescriptionLocationAndTask)
{
	// Made with the default constructor: no task recorded.
	VRefPtr<VErrorBase> error(new VErrorBase, true);
	VRefPtr<VValueBag> bag(new VValueBag, true);
	// The bag holds nothing but the code, so loading leaves the task at 0, as the last line of the
	// dump shows.
	ErrorBagKeys::error_code.Set(bag.Get(), (unsigned long long)MakeKernelError(600));
	error->LoadFromBag(*bag);
	VString text;
	error->DumpToString(text);
	EXPECT_EQ(ToUTF8(text), "Error code: 600 (plim)\nThe file was not found.\nplimbase\ntask 0\n");
}

TEST(ErrorDump, DebugDumpWithoutProcessIsOneUTF8Line)
{
	VRefPtr<VErrorBase> error(new VErrorBase(MakeVError(FourCC("UP7J"), -2)), true);
	char buffer[256];
	// size works both ways: it gives the room in the buffer and comes back as the number of bytes
	// written. It must therefore be set again before each call.
	int size = sizeof(buffer);
	CharSet set = error->DebugDump(buffer, size);
	EXPECT_EQ(int32(set), 7);
	int32 taskID = 0;
	VString name;
	error->GetTaskName(name, &taskID);
	// The text is built from the returned size, without relying on a closing zero byte in the
	// buffer.
	EXPECT_EQ(std::string(buffer, size_t(size)),
	          "Error code: -2, component: 'UP7J', task ID: " + std::to_string(taskID));

	// A small buffer cuts the text.
	size = 10;
	error->DebugDump(buffer, size);
	EXPECT_EQ(size, 10);
}

TEST(ErrorDump, DebugDumpWithProcessIsTheDumpInUTF16)
{
	RecordingLogger logger;
	// The attached process is what changes the form: the same call now writes the whole dump, two
	// bytes per character unit, and returns another character set.
	StProcessLink link(&logger);
	VRefPtr<VErrorBase> error(new VErrorBase(MakeKernelError(5)), true);
	VString expected;
	error->DumpToString(expected);

	char buffer[1024];
	int size = sizeof(buffer);
	EXPECT_EQ(int32(error->DebugDump(buffer, size)), 2);
	ASSERT_EQ(size, expected.GetLength() * 2);
	EXPECT_EQ(std::memcmp(buffer, expected.GetCPointer(), size_t(size)), 0);

	// Cut to half the size in units.
	size = 7;
	error->DebugDump(buffer, size);
	EXPECT_EQ(size, 6);
}

TEST(ErrorForms, BagFormRoundTripsCodeTaskAndParameters)
{
	VRefPtr<VErrorBase> error(new VErrorBase(MakeVError(FourCC("UP7J"), -5)), true);
	SetParam(*error, "path", "/x");
	VRefPtr<VValueBag> bag(new VValueBag, true);
	// An old value is put in first to show that saving overwrites it.
	ErrorBagKeys::task_name.Set(bag.Get(), VString("old"));
	EXPECT_EQ(error->SaveToBag(*bag), 0u);

	unsigned long long code = 0;
	ASSERT_TRUE(ErrorBagKeys::error_code.Get(bag.Get(), code));
	EXPECT_EQ(code, MakeVError(FourCC("UP7J"), -5)); // the full 64-bit code
	VString name;
	ASSERT_TRUE(ErrorBagKeys::task_name.Get(bag.Get(), name));
	// -1 differs from the 0 of an error without a task, so an ID that was never filled in would
	// stand out.
	int32 taskID = -1;
	VString expectedName;
	error->GetTaskName(expectedName, &taskID);
	EXPECT_EQ(ToUTF8(name), ToUTF8(expectedName));
	ASSERT_NE(bag->GetElements(ErrorBagKeys::parameters), nullptr);
	EXPECT_EQ(bag->GetElements(ErrorBagKeys::parameters)->GetCount(), 1);

	// Loading into a fresh error shows that the code, the task and the parameters all come from
	// the bag.
	VRefPtr<VErrorBase> loaded(new VErrorBase, true);
	EXPECT_EQ(loaded->LoadFromBag(*bag), 0u);
	EXPECT_EQ(loaded->GetError(), error->GetError());
	int32 loadedID = -1;
	loaded->GetTaskName(name, &loadedID);
	EXPECT_EQ(loadedID, taskID);
	VString path;
	ASSERT_TRUE(loaded->GetBag()->GetValue(StPackedDictionaryKey("path"), path));
	EXPECT_EQ(ToUTF8(path), "/x");
	// The parameters are a copy, not the saved error's bag.
	EXPECT_NE(loaded->GetBag(), error->GetBag());

	// Saving again replaces rather than adds.
	error->SaveToBag(*bag);
	// A second save into the same bag must not leave two parameter sets, since a reader could then
	// pick up the wrong one.
	EXPECT_EQ(bag->GetElements(ErrorBagKeys::parameters)->GetCount(), 1);
}

TEST(ErrorForms, JSONFormHasSignedCodeComponentAndMessage)
{
	VRefPtr<VErrorBase> error(new VErrorBase(MakeVError(FourCC("UP7J"), 101)), true);
	SetParam(*error, "error_description", "Log failed");
	VRefPtr<VJSONObject> object(error->CreateJSONObject(), true);
	// The 64-bit code is split for this form: the upper half becomes the four-character component
	// and the lower half the signed number.
	EXPECT_EQ(FlatJSON(*object), R"({"code":101,"component":"UP7J","message":"Log failed"})");

	VRefPtr<VErrorBase> negative(new VErrorBase(MakeVError(FourCC("CARB"), -43)), true);
	VRefPtr<VJSONObject> other(negative->CreateJSONObject(), true);
	EXPECT_EQ(FlatJSON(*other), R"({"code":-43,"component":"CARB","message":"File not found (fnfErr)."})");
}

TEST(NativeCodes, CarbonTableAndEncodedNativeConversion)
{
	const VError fallback = MakeKernelError(42);
	struct Case
	{
		VError fIn;
		VError fExpected;
	};
	// POSIX, Mach and Cocoa codes turn into the fallback, while Carbon codes go through a table:
	// -43 becomes kernel error 600, and the unlisted -999 the fallback. Carbon 0 means no error
	// and gives 0, but a POSIX code with number 0 comes back unchanged. A code of another
	// component, such as UP7J, passes through as it is.
	const Case encoded[] = {
	    {MakeVError(kPosixErrorSignature, 13), fallback},
	    {MakeVError(kMachErrorSignature, 3), fallback},
	    {MakeVError(kCocoaErrorSignature, 4), fallback},
	    {MakeKernelError(1), fallback},
	    {MakeKernelError(600), MakeKernelError(600)},
	    {MakeVError(kCarbonErrorSignature, -43), MakeKernelError(600)},
	    {MakeVError(kCarbonErrorSignature, -128), MakeKernelError(6)},
	    {MakeVError(kCarbonErrorSignature, -999), fallback},
	    {MakeVError(kCarbonErrorSignature, 0), 0},
	    {MakeVError(kPosixErrorSignature, 0), MakeVError(kPosixErrorSignature, 0)},
	    {MakeVError(FourCC("UP7J"), 11), MakeVError(FourCC("UP7J"), 11)},
	};
	for (const Case& c : encoded)
		EXPECT_EQ(VErrorBase::EncodedNativeErrorToVError(c.fIn, fallback), c.fExpected) << std::hex << c.fIn;

	EXPECT_EQ(VErrorBase::MAC_MapCarbonErrorToVError(0), 0u);
	EXPECT_EQ(VErrorBase::MAC_MapCarbonErrorToVError(-43), MakeKernelError(600));
	EXPECT_EQ(VErrorBase::MAC_MapCarbonErrorToVError(-108), MakeKernelError(100));
	// Without a fallback to give, an unlisted status keeps its number. The Carbon signature fills
	// the upper 32 bits and -999 the lower ones in two's complement, which is 0xFFFFFC19.
	EXPECT_EQ(VErrorBase::MAC_MapCarbonErrorToVError(-999),
	          (VError(kCarbonErrorSignature) << 32) | 0xFFFFFC19u);
}

TEST(Localizers, LocalizeStringAsksTheProcessLocalizerElseTheFallback)
{
	// Before any process is attached: the fallback, decoded as UTF-8.
	EXPECT_EQ(ToUTF8(LocalizeString(VString("key"), "d\xC3\xA9j\xC3\xA0")), "d\xC3\xA9j\xC3\xA0");
	// A null fallback gives an empty string.
	EXPECT_TRUE(LocalizeString(VString("key"), nullptr).IsEmpty());

	TableLocalizer localizer;
	localizer.fStrings["key"] = "localised";
	RecordingLogger logger;
	// The link goes out of scope before the logger and the localizer it was given, because it is
	// declared after them.
	StProcessLink link(&logger, &localizer);
	EXPECT_EQ(ToUTF8(LocalizeString(VString("key"), "fallback")), "localised");
	EXPECT_EQ(ToUTF8(LocalizeString(VString("other"), "fallback")), "fallback");
}

TEST(Throwing, NothingTravelsWithoutAProcess)
{
	// No link is made in this test on purpose: without a process the raised error is dropped, and
	// the scope stays empty.
	StErrorContextInstaller scope;
	VString p1("one");
	_ThrowError(MakeKernelError(3), &p1);
	EXPECT_EQ(scope.GetLastError(), 0u);
}

TEST(Throwing, ThrowErrorStoresStringParameters)
{
	RecordingLogger logger;
	StProcessLink link(&logger);
	StErrorContextInstaller scope(false, true);
	VString p1("one"), p3("three");
	// Parameters are named by position. The null in second place leaves "p2" unset, and the third
	// is still stored as "p3", not moved up.
	_ThrowError(MakeKernelError(3), &p1, nullptr, &p3);
	VErrorBase* error = scope.GetContext()->GetLast();
	ASSERT_NE(error, nullptr);
	EXPECT_EQ(error->GetError(), MakeKernelError(3));
	VString value;
	EXPECT_TRUE(error->GetBag()->GetValue(StPackedDictionaryKey("p1"), value));
	EXPECT_EQ(ToUTF8(value), "one");
	EXPECT_FALSE(error->GetBag()->GetValue(StPackedDictionaryKey("p2"), value));
	EXPECT_TRUE(error->GetBag()->GetValue(StPackedDictionaryKey("p3"), value));
	EXPECT_EQ(ToUTF8(value), "three");
	// The error names the task that raised it.
	int32 taskID = 0;
	error->GetTaskName(value, &taskID);
	// The error must carry the ID of the task that raised it, which is the one running this test.
	EXPECT_EQ(taskID, VTask::GetCurrent()->GetID());
}

TEST(Throwing, NativeErrorComesFirstAndAFilteredCodeDropsIt)
{
	RecordingLogger logger;
	StProcessLink link(&logger);
	const VError toolbox = MakeKernelError(600);
	const VError native = MakeVError(kPosixErrorSignature, EACCES);

	StErrorContextInstaller outer(false, false);
	{
		StErrorContextInstaller scope(true, false);
		{
			// The errors are pushed when the thrower goes out of scope, once the native code and
			// the parameter have been set. That is why it has a block of its own, and why the
			// checks follow that block.
			StThrowError<VErrorBase> thrower(toolbox);
			thrower.SetNativeError(native);
			thrower.SetParam("path", VString("/locked"));
		}
		const auto& errors = scope.GetContext()->GetErrors();
		ASSERT_EQ(errors.size(), 2u);
		EXPECT_EQ(errors[0]->GetError(), native);
		EXPECT_EQ(errors[1]->GetError(), toolbox);
		EXPECT_EQ(scope.GetLastError(), toolbox);
		// Both were announced, native first.
		EXPECT_EQ(logger.LoggedCodes(), (std::vector<VError>{native, toolbox}));
	}
	logger.Clear();
	{
		// The filter names only the toolbox code, yet the native error must not slip through on
		// its own: it isn't pushed at all, and the count is 1 instead of 2.
		StErrorContextInstaller filter(toolbox, 0);
		{
			StThrowError<VErrorBase> thrower(toolbox);
			thrower.SetNativeError(native);
		}
		ASSERT_EQ(filter.GetContext()->GetErrorCount(), 1u);
		EXPECT_EQ(filter.GetLastError(), toolbox);
	}
	// Silenced, and gone with its scope: the outer context still holds the first pair only.
	EXPECT_TRUE(logger.LoggedCodes().empty());
	// The pair came here when the first scope closed, because that scope keeps its errors. The
	// filtering scope handed nothing down.
	EXPECT_EQ(outer.GetContext()->GetErrorCount(), 2u);
	EXPECT_EQ(outer.GetLastError(), toolbox);
}

TEST(Throwing, UserGeneratedErrorIsPushedAndReturned)
{
	RecordingLogger logger;
	StProcessLink link(&logger);
	StErrorContextInstaller scope(false, true);
	// The call returns the code it was given, so a caller can raise the error and return it in one
	// statement.
	EXPECT_EQ(vThrowUserGeneratedError(MakeVError(FourCC("UP7J"), 9), VString("custom")),
	          MakeVError(FourCC("UP7J"), 9));
	ASSERT_NE(scope.GetContext()->GetLast(), nullptr);
	VString text;
	scope.GetContext()->GetLast()->GetErrorDescription(text);
	EXPECT_EQ(ToUTF8(text), "custom");
}

} // namespace plim::test

namespace plim::test
{

// Process-wide error state changed on one task while others read it: the localizer registry
// and the log source identifier (run under ThreadSanitizer to see the races).
TEST(ProcessWideErrorState, LocalizersAndLogSourceAreSharedSafelyBetweenTasks)
{
	TableLocalizer localizer;
	localizer.fTemplates[MakeVError(FourCC("tsrc"), 1)] = "from the registry";
	RecordingLogger logger;
	StProcessLink link(&logger, nullptr, "first");
	// The flag and the counters are touched by both tasks, so they are atomic; plain variables
	// would be a data race of the test's own.
	std::atomic<bool> stop{false};
	std::atomic<int> readsWithLocalizer{0};
	std::atomic<int> sourcesRead{0};
	std::function<void()> reader = [&]
	{
		while (!stop.load())
		{
			if (VErrorBase::GetLocalizer(FourCC("tsrc")) != nullptr)
				++readsWithLocalizer;
			// Read once into a local, so both comparisons look at the same value even if the
			// writer changes the source in between.
			const VString source = VErrorProcessLink::GetLogSourceIdentifier();
			if (source == VString("first") || source == VString("second"))
				++sourcesRead;
		}
	};
	// The lambda captures nothing, so the reader reaches it through the task's kind data as a
	// pointer to the std::function.
	VTask* task = new VTask(nullptr, 0, eTaskStylePreemptive,
	                        [](VTask* inTask) -> int
	                        {
		                        (*static_cast<std::function<void()>*>(inTask->GetKindData()))();
		                        return 0;
	                        });
	// This has to be set before Run, because the task's function uses the pointer at once. The
	// std::function is a local and must outlive the task.
	task->SetKindData(&reader);
	ASSERT_TRUE(task->Run());
	for (int i = 0; i < 2000; ++i)
	{
		// Each round registers, renames and unregisters, so the reader can meet every state. Even
		// rounds set "second" and odd ones "first"; the last round, 1999, leaves "first".
		VErrorBase::RegisterLocalizer(FourCC("tsrc"), &localizer);
		VErrorProcessLink::SetLogSourceIdentifier(VString(i % 2 == 0 ? "second" : "first"));
		VErrorBase::UnregisterLocalizer(FourCC("tsrc"));
	}
	// The loop ends with the localizer unregistered. It is registered once more so that a reader
	// which has seen only the gaps can still count a hit.
	VErrorBase::RegisterLocalizer(FourCC("tsrc"), &localizer);
	// The wait ends as soon as both counters have moved, or after five seconds, so a reader that
	// makes no progress leads to a failed check and not to a hang.
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
	while ((readsWithLocalizer.load() == 0 || sourcesRead.load() == 0) && std::chrono::steady_clock::now() < deadline)
		std::this_thread::yield();
	// The reader loops until this flag is set, and it uses locals of this function, so it has to
	// be stopped and waited for before they go.
	stop = true;
	EXPECT_TRUE(task->WaitForDeath(10000));
	task->Release();
	EXPECT_GT(readsWithLocalizer.load(), 0);
	EXPECT_GT(sourcesRead.load(), 0);
	// The localizer is a local as well, so its address must leave the registry before the test
	// ends.
	VErrorBase::UnregisterLocalizer(FourCC("tsrc"));
}

} // namespace plim::test
