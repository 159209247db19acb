// The string model: null and empty, copy-on-write sharing, inline and wrapped buffers, growth,
// construction from the various sources, and the buffer hand-over to VInlineString.

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "VError.h"
#include "VErrorContext.h"
#include "VMemory.h"
#include "VString.h"
#include "VStringPrivate.h"
#include "VTask.h"
#include "StringTestSupport.h"

using namespace plim;
using plim::test::Units;

namespace {

// Strings take their buffers from the memory manager once it exists, as in a running process.
class MemoryManagerEnvironment : public ::testing::Environment
{
public:
	void SetUp() override { ASSERT_NE(VCppMemMgr::Get(), nullptr); }
};
::testing::Environment* const sMemoryEnvironment =
	::testing::AddGlobalTestEnvironment(new MemoryManagerEnvironment());

// A text long enough to need a heap buffer.
const char16_t kLongText[] = u"a text well beyond any inline capacity";

}  // namespace

TEST(StringModel, NullIsDistinctFromEmpty)
{
	VString empty;
	EXPECT_FALSE(empty.IsNull());
	EXPECT_TRUE(empty.IsEmpty());
	EXPECT_TRUE(empty.IsInline());

	VString null(true);
	EXPECT_TRUE(null.IsNull());
	EXPECT_EQ(null.GetLength(), 0);
	EXPECT_EQ(null.GetCPointer()[0], 0);

	// Copies and assignments carry the null flag; a null source empties the target.
	VString copy(null);
	EXPECT_TRUE(copy.IsNull());
	VString target(kLongText);
	target.FromString(null);
	EXPECT_TRUE(target.IsNull());
	EXPECT_EQ(target.GetLength(), 0);
	EXPECT_TRUE(target.IsInline());

	// Setting the null flag drops the text; any successful write clears it.
	VString text(kLongText);
	text.SetNull(true);
	EXPECT_TRUE(text.IsNull());
	EXPECT_EQ(text.GetLength(), 0);
	EXPECT_TRUE(text.IsInline());
	text.AppendUniChar(u'x');
	EXPECT_FALSE(text.IsNull());
	EXPECT_EQ(Units(text), u"x");

	// Clear gives an empty text that is not null.
	null.Clear();
	EXPECT_FALSE(null.IsNull());

	// A wrapped null pointer gives a null string.
	VString wrappedNull(static_cast<UniChar*>(nullptr), 3, size_t(-1));
	EXPECT_TRUE(wrappedNull.IsNull());

	EXPECT_FALSE(VString::sEmpty.IsNull());
	EXPECT_TRUE(VString::sEmpty.IsEmpty());
}

TEST(StringModel, CopySharesTheBufferUntilOneSideWrites)
{
	VString original(kLongText);
	ASSERT_FALSE(original.IsInline());
	EXPECT_FALSE(original.IsShared());

	VString copy(original);
	EXPECT_EQ(copy.GetCPointer(), original.GetCPointer());
	EXPECT_TRUE(original.IsShared());

	VString assigned;
	assigned = original;
	EXPECT_EQ(assigned.GetCPointer(), original.GetCPointer());

	// Writing to the copy gives it its own buffer; the others keep the text and the buffer.
	const UniChar* shared = original.GetCPointer();
	copy.AppendUniChar(u'!');
	EXPECT_NE(copy.GetCPointer(), shared);
	EXPECT_EQ(original.GetCPointer(), shared);
	EXPECT_EQ(Units(original), kLongText);
	EXPECT_EQ(Units(copy), std::u16string(kLongText) + u"!");

	// Editing in place also copies first.
	assigned.SetUniChar(1, u'A');
	EXPECT_EQ(Units(original), kLongText);
	EXPECT_EQ(assigned.GetUniChar(1), u'A');
	EXPECT_FALSE(original.IsShared());

	// A clone is a copy sharing the buffer too.
	VValue* clone = original.Clone();
	EXPECT_EQ(static_cast<VString*>(clone)->GetCPointer(), original.GetCPointer());
	delete clone;
	EXPECT_FALSE(original.IsShared());
}

TEST(StringModel, MoveTakesTheBufferOver)
{
	VString source(kLongText);
	const UniChar* buffer = source.GetCPointer();
	VString moved(std::move(source));
	EXPECT_EQ(moved.GetCPointer(), buffer);
	EXPECT_EQ(source.GetLength(), 0);
	EXPECT_TRUE(source.IsInline());

	VString target(u"xyz");
	target = std::move(moved);
	EXPECT_EQ(target.GetCPointer(), buffer);
	EXPECT_EQ(Units(target), kLongText);
	EXPECT_TRUE(moved.IsInline());
}

TEST(StringModel, InlineFormsKeepShortTextsInTheObject)
{
	VStr<15> fifteen;
	for (int i = 0; i < 15; ++i)
		fifteen.AppendUniChar(UniChar(u'a' + i));
	EXPECT_TRUE(fifteen.IsInline());
	EXPECT_EQ(Units(fifteen), u"abcdefghijklmno");
	fifteen.AppendUniChar(u'p');
	EXPECT_FALSE(fifteen.IsInline());
	EXPECT_EQ(Units(fifteen), u"abcdefghijklmnop");
	// Emptying returns to the inline buffer.
	fifteen.Clear();
	EXPECT_TRUE(fifteen.IsInline());

	VStr<4> four("abcd");
	EXPECT_TRUE(four.IsInline());
	EXPECT_EQ(Units(four), u"abcd");

	VOsTypeString osType(FourCC("TEXT"));
	EXPECT_TRUE(osType.IsInline());
	EXPECT_EQ(Units(osType), u"TEXT");

	// A plain string has room only for its terminator.
	VString plain(u"a");
	EXPECT_FALSE(plain.IsInline());

	VString* made = VString::NewString(10);
	ASSERT_NE(made, nullptr);
	made->FromCString("0123456789");
	EXPECT_TRUE(made->IsInline());
	EXPECT_EQ(Units(*made), u"0123456789");
	delete made;
}

TEST(StringModel, GrowthFollowsTheSlackPolicy)
{
	VString text;
	text.AppendUniChar(u'a');
	// First allocation, tight: (1 + 1 + 2 + 15) rounded down to 16 units, less 3.
	EXPECT_EQ(text.GetMaxLength(), 13);
	for (int i = 1; i < 13; ++i)
		text.AppendUniChar(u'a');
	EXPECT_EQ(text.GetMaxLength(), 13);
	// Then 32 units of slack: (14 + 1 + 32 + 15) & ~15 = 48 units.
	text.AppendUniChar(u'b');
	EXPECT_EQ(text.GetMaxLength(), 45);
	EXPECT_EQ(text.GetLength(), 14);

	// A negative size fails and leaves the text alone.
	EXPECT_FALSE(text._ReallocBuffer(-1, true));
	EXPECT_EQ(text.GetLength(), 14);
	EXPECT_EQ(text.GetUniChar(14), u'b');

	// Shrinking keeps the buffer unless it would waste more than an eighth plus 32 units: from
	// 45 units to 10 it moves to a tight buffer, from there to 5 it stays.
	text.Truncate(10);
	EXPECT_EQ(text.GetMaxLength(), 13);
	EXPECT_EQ(text.GetLength(), 10);
	text.Truncate(5);
	EXPECT_EQ(text.GetMaxLength(), 13);
	EXPECT_EQ(text.GetCPointer()[5], 0);
	text.Clear();
	EXPECT_TRUE(text.IsInline());
}

TEST(StringModel, WrappedBuffersAreWrittenInPlaceWithinTheirCapacity)
{
	// A constant text stays untouched: the first write past its capacity moves to the heap.
	static const UniChar kConstant[] = u"abc";
	VString wrapped(const_cast<UniChar*>(kConstant), 3, size_t(-1));
	EXPECT_EQ(wrapped.GetMaxLength(), 3);
	EXPECT_EQ(wrapped.GetCPointer(), kConstant);
	wrapped.AppendUniChar(u'd');
	EXPECT_NE(wrapped.GetCPointer(), kConstant);
	EXPECT_EQ(Units(wrapped), u"abcd");
	EXPECT_EQ(std::u16string(kConstant), u"abc");

	// A writable buffer is edited in place while the text fits.
	UniChar buffer[8] = u"xy";
	VString inPlace(buffer, sizeof(buffer));
	EXPECT_EQ(inPlace.GetLength(), 2);
	EXPECT_EQ(inPlace.GetMaxLength(), 7);
	inPlace.AppendUniChar(u'z');
	EXPECT_EQ(inPlace.GetCPointer(), buffer);
	EXPECT_EQ(std::u16string(buffer), u"xyz");

	// A copy of a wrapped string gets its own text.
	VString copy(inPlace);
	EXPECT_NE(copy.GetCPointer(), buffer);
	EXPECT_EQ(Units(copy), u"xyz");

	// After assignment from a shared buffer the wrapped string holds a count: an append copies
	// first and the other side keeps its text.
	VString other(kLongText);
	inPlace.FromString(other);
	inPlace.AppendUniChar(u'!');
	EXPECT_EQ(Units(other), kLongText);
	EXPECT_EQ(Units(inPlace), std::u16string(kLongText) + u"!");
	EXPECT_EQ(std::u16string(buffer), u"xyz");
}

TEST(StringModel, ConstructsFromEachKindOfSource)
{
	struct Case
	{
		const char* fName;
		VString fString;
		std::u16string fExpected;
	};
	const char utf8[] = "caf\xC3\xA9 \xF0\x9F\x98\x80";
	const char16_t utf16[] = u"h\u00e9";
	const uint8 utf16BE[] = {0x00, 0x68, 0x00, 0xE9};
	const uint8 utf32[] = {0x00, 0xF6, 0x01, 0x00};
	const Case cases[] = {
		{"ascii", VString("abc"), u"abc"},
		{"utf-8 two bytes", VString("\xC3\xA9"), u"\u00e9"},
		{"utf-8 with supplementary", VString(utf8), u"caf\u00e9 \U0001F600"},
		{"utf-8 invalid byte", VString("a\xFF" "b"), u"a\uFFFDb"},
		{"utf-8 cut at the end", VString("ab\xE2\x82"), u"ab\uFFFD"},
		{"utf-16 pointer", VString(utf16), u"h\u00e9"},
		{"utf-16 null pointer", VString(static_cast<const UniChar*>(nullptr)), u""},
		{"one unit", VString(UniChar(u'Q')), u"Q"},
		{"zero unit", VString(UniChar(0)), std::u16string(1, u'\0')},
		{"utf-16 block", VString(utf16, 4, VTC_UTF_16), u"h\u00e9"},
		{"utf-16 odd block", VString(utf16, 3, VTC_UTF_16), u"h\uFFFD"}, // half a unit: U+FFFD
		{"utf-16 big-endian block", VString(utf16BE, 4, VTC_UTF_16_BIGENDIAN), u"h\u00e9"},
		{"utf-32 block", VString(utf32, 4, VTC_UTF_32), u"\U0001F600"},
		{"utf-8 block", VString("\xC3\xA9x", 3, VTC_UTF_8), u"\u00e9x"},
		{"wchar_t cut to 16 bits", VString(L"\U0001F600"), u"\uF600"},
		{"wchar_t ascii", VString(L"wide"), u"wide"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.fName);
		EXPECT_EQ(Units(c.fString), c.fExpected);
		EXPECT_FALSE(c.fString.IsNull());
		EXPECT_EQ(c.fString.GetCPointer()[c.fString.GetLength()], 0);
	}

	// The replacing setters follow the same rules.
	VString text(kLongText);
	text.FromCString("\xC3\xA9t\xC3\xA9");
	EXPECT_EQ(Units(text), u"\u00e9t\u00e9");
	text.FromUniChar(0);
	EXPECT_TRUE(text.IsEmpty());
	text.FromUniString(u"xyz", 2);
	EXPECT_EQ(Units(text), u"xy");
	text.AppendCString(" \xE2\x82\xAC");
	EXPECT_EQ(Units(text), u"xy \u20ac");
}

// A C text made into a new string reads as the same text set on a string later, at every length
// around the 16-byte steps of widening, with a non-ASCII byte at the start, in the middle or in
// the last bytes; the new string's block is the same size.
TEST(StringModel, CTextMadeIntoANewStringReadsAsTheGeneralPathGivesIt)
{
	const char* const nonASCII[] = {nullptr, "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xFF"};
	for (size_t length = 0; length <= 70; ++length)
		for (const char* insert : nonASCII)
			for (size_t at : {size_t(0), length / 2, length})
			{
				std::string bytes;
				for (size_t i = 0; i < length; ++i)
					bytes.push_back(char('a' + i % 26));
				if (insert != nullptr)
					bytes.insert(at, insert);
				SCOPED_TRACE(testing::Message() << "length " << length << ", at " << at << ", "
												<< (insert != nullptr ? "with" : "without") << " a non-ASCII character");
				const VString made(bytes.c_str());
				VString set;
				set.FromCString(bytes.c_str());
				EXPECT_EQ(Units(made), Units(set));
				EXPECT_EQ(made.GetMaxLength(), set.GetMaxLength());
				EXPECT_EQ(made.IsDirty(), set.IsDirty());
				EXPECT_FALSE(made.IsNull());
				EXPECT_EQ(made.GetCPointer()[made.GetLength()], 0);
				if (insert == nullptr)
					break;
			}
	EXPECT_TRUE(VString(static_cast<const char*>(nullptr)).IsEmpty());
	EXPECT_FALSE(VString(static_cast<const char*>(nullptr)).IsNull());
}

TEST(StringModel, InlineStringRecordsShareOrBorrowTheBuffer)
{
	VString text(kLongText);
	VInlineString record;
	int32 recordLength = 0;
	int32 recordMaxLength = 0;
	UniChar* const recordBuffer = text.RetainBuffer(&recordLength, &recordMaxLength);
	record.fString = recordBuffer;
	record.fLength = recordLength;
	record.fMaxLength = recordMaxLength;
	ASSERT_EQ(recordBuffer, text.GetCPointer());
	EXPECT_TRUE(text.IsShared());

	{
		VString shared(record);
		EXPECT_EQ(shared.GetCPointer(), recordBuffer);
		VString borrowed(record, true);
		EXPECT_EQ(Units(borrowed), kLongText);
	}

	// A short inline text is handed out as a tight counted copy.
	VStr<8> small("short");
	VInlineString copyRecord;
	UniChar* const copyBuffer = small.RetainBuffer(&recordLength, &recordMaxLength);
	copyRecord.fString = copyBuffer;
	copyRecord.fLength = recordLength;
	copyRecord.fMaxLength = recordMaxLength;
	ASSERT_NE(copyBuffer, nullptr);
	EXPECT_NE(copyBuffer, small.GetCPointer());
	EXPECT_EQ(recordLength, 5);
	EXPECT_EQ(recordMaxLength, 5);
	{
		VString fromCopy(copyRecord);
		EXPECT_EQ(Units(fromCopy), u"short");
		// Writing to a string on a shared record buffer copies first.
		fromCopy.AppendUniChar(u'!');
		EXPECT_EQ(std::u16string(copyBuffer), u"short");
	}

	// Each record holds one count: giving them back through strings that adopt them.
	VString releaseFirst(record);
	releaseFirst._ReleaseBuffer();
	VString releaseSecond(copyRecord);
	releaseSecond._ReleaseBuffer();

	VString empty;
	int32 length = -1;
	int32 maxLength = -1;
	EXPECT_EQ(empty.RetainBuffer(&length, &maxLength), nullptr);
	EXPECT_EQ(length, 0);
	EXPECT_EQ(maxLength, 0);

	VInlineString nullRecord{0, nullptr, 0};
	VString fromNull(nullRecord);
	EXPECT_TRUE(fromNull.IsEmpty());
	EXPECT_FALSE(fromNull.IsNull());
}

TEST(StringModel, SwapExchangesTextsAcrossBufferKinds)
{
	VString heapA(kLongText);
	VString heapB(u"another text that needs the heap");
	heapA.Swap(heapB);
	EXPECT_EQ(Units(heapB), kLongText);
	EXPECT_EQ(Units(heapA), u"another text that needs the heap");

	VStr<8> inlineText("tiny");
	inlineText.Swap(heapA);
	EXPECT_EQ(Units(inlineText), u"another text that needs the heap");
	EXPECT_EQ(Units(heapA), u"tiny");

	VStr<8> left("left");
	VStr<8> right("right");
	left.Swap(right);
	EXPECT_EQ(Units(left), u"right");
	EXPECT_EQ(Units(right), u"left");
}

TEST(StringModel, WithoutAMemoryManagerBuffersComeFromTheCHeap)
{
	VCppMemMgr* manager = VObject::sCppMemMgr;
	VObject::sCppMemMgr = nullptr;
	VString early;
	early.FromUniString(kLongText, int32(std::char_traits<char16_t>::length(kLongText)));
	early.AppendCString(" more");
	VString copy(early);  // a private block is copied, not shared
	VObject::sCppMemMgr = manager;

	EXPECT_NE(copy.GetCPointer(), early.GetCPointer());
	EXPECT_EQ(Units(early), std::u16string(kLongText) + u" more");
	EXPECT_EQ(Units(copy), Units(early));
	EXPECT_TRUE(early.IsStringValid());
	// Once the manager exists, growth moves the text to a counted buffer.
	early.AppendString(early);
	EXPECT_EQ(early.GetLength(), 2 * copy.GetLength());
	VString shared(early);
	EXPECT_EQ(shared.GetCPointer(), early.GetCPointer());
}

// Set in a copy of this program that grows a string on the C heap until the block cannot be had.
constexpr const char* kCHeapChildVariable = "PLIM_STRINGS_C_HEAP_CHILD";

// What the copy tells by its exit status.
enum CHeapChildStatus
{
	kChildGrew = 1,		 // the growth answered a buffer
	kChildSilent = 2,	 // no error on the context
	kChildChanged = 3,	 // the text changed
};

// In the copy: the allocation is bounded (by the sanitizer's largest block, or by the address
// space without one), so a block of 2 GiB cannot be had.
[[noreturn]] void RunCHeapChild()
{
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
	long pages = 0;
	std::ifstream("/proc/self/statm") >> pages;
	const rlim_t limit = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + (rlim_t(512) << 20);
	const struct rlimit bound = {limit, limit};
	::setrlimit(RLIMIT_AS, &bound);
#endif
	VTaskMgr::Init(nullptr);
	VErrorProcessLink::Attach(nullptr, nullptr, VString("StringTests"));
	int status = 0;
	{
		StErrorContextInstaller context;
		VCppMemMgr* manager = VObject::sCppMemMgr;
		VObject::sCppMemMgr = nullptr;
		VString text;
		text.FromUniString(kLongText, int32(std::char_traits<char16_t>::length(kLongText)));
		UniChar* grown = text.GetCPointerForWrite(0x40000000);
		VObject::sCppMemMgr = manager;
		if (grown != nullptr)
			status = kChildGrew;
		else if (context.GetLastError() != vstring_detail::VE_STRING_ALLOC_FAILED)
			status = kChildSilent;
		else if (Units(text) != kLongText)
			status = kChildChanged;
	}
	std::_Exit(status);
}

// Before the memory manager exists a string grows on the C heap; a block it cannot have is
// pushed as an error, as with the manager, and the text stays.
TEST(StringModel, FailedGrowthOnTheCHeapIsPushed)
{
	if (std::getenv(kCHeapChildVariable) != nullptr)
		RunCHeapChild();
	std::vector<std::string> environment;
	for (char** variable = environ; *variable != nullptr; ++variable)
	{
		if (std::strncmp(*variable, "ASAN_OPTIONS=", 13) != 0 && std::strncmp(*variable, "TSAN_OPTIONS=", 13) != 0)
			environment.emplace_back(*variable);
	}
	const std::string bounded = "allocator_may_return_null=1:max_allocation_size_mb=1024";
	const char* asan = std::getenv("ASAN_OPTIONS");
	const char* tsan = std::getenv("TSAN_OPTIONS");
	environment.push_back("ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") + ":" + bounded);
	environment.push_back("TSAN_OPTIONS=" + std::string(tsan != nullptr ? tsan : "") + ":" + bounded);
	environment.push_back(std::string(kCHeapChildVariable) + "=1");
	std::vector<char*> envp;
	for (std::string& variable : environment)
		envp.push_back(variable.data());
	envp.push_back(nullptr);
	std::string program = "/proc/self/exe";
	std::string filter = "--gtest_filter=StringModel.FailedGrowthOnTheCHeapIsPushed";
	char* argv[] = {program.data(), filter.data(), nullptr};
	pid_t child = 0;
	ASSERT_EQ(0, ::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, envp.data()));
	int status = 0;
	ASSERT_EQ(child, ::waitpid(child, &status, 0));
	ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
	EXPECT_EQ(0, WEXITSTATUS(status)) << "1: grew, 2: no error pushed, 3: text changed";
}

// Strings read the manager pointer on every allocation and release, while another thread may
// be installing it: those reads are atomic (the thread sanitizer reports a plain one racing with
// the install). Texts made on either side of the install stay whole and are freed right.
TEST(StringModel, TheManagerCanBeInstalledWhileOtherThreadsBuildStrings)
{
	VCppMemMgr* const manager = VCppMemMgr::Get();
	ASSERT_NE(manager, nullptr);
	std::atomic_ref<VCppMemMgr*> installed(VObject::sCppMemMgr);
	installed.store(nullptr);
	constexpr int kThreads = 3;
	std::atomic<int> started{0};
	std::atomic<bool> stop{false};
	std::atomic<int> wrong{0};
	std::vector<std::thread> threads;
	for (int t = 0; t < kThreads; ++t)
	{
		threads.emplace_back([&] {
			started.fetch_add(1);
			for (int round = 0; round < 200 || !stop.load(); ++round)
			{
				VString text(kLongText);
				text.AppendCString(" and more");
				VString copy(text);
				copy.AppendUniChar(u'!');
				if (Units(text) != std::u16string(kLongText) + u" and more" || copy.GetLength() != text.GetLength() + 1)
					wrong.fetch_add(1);
			}
		});
	}
	while (started.load() < kThreads)
		std::this_thread::yield();
	installed.store(manager, std::memory_order_release);
	stop.store(true);
	for (std::thread& thread : threads)
		thread.join();
	EXPECT_EQ(wrong.load(), 0);
	EXPECT_EQ(installed.load(), manager);
}

TEST(StringModel, ValidateSetsALengthWrittenByTheCaller)
{
	VString text(true);
	UniChar* units = text.GetCPointerForWrite(20);
	ASSERT_NE(units, nullptr);
	for (int i = 0; i < 20; ++i)
		units[i] = UniChar(u'0' + i % 10);
	EXPECT_FALSE(text.Validate(-1));
	EXPECT_FALSE(text.Validate(text.GetMaxLength() + 1));
	EXPECT_TRUE(text.Validate(20));
	EXPECT_FALSE(text.IsNull());
	EXPECT_EQ(Units(text), u"01234567890123456789");
	EXPECT_EQ(VString::UniCStringLength(u"four"), 4);
	EXPECT_EQ(VString::UniCStringLength(nullptr), 0);
}

TEST(StringModel, FindAndEditUnits)
{
	VString text(u"abcabc");
	EXPECT_EQ(text.FindUniChar(u'c'), 3);
	EXPECT_EQ(text.FindUniChar(u'c', 4), 6);
	EXPECT_EQ(text.FindUniChar(u'a', 100, true), 4);
	EXPECT_EQ(text.FindUniChar(u'a', 100, false), 0);  // the start is clamped to the last unit
	EXPECT_EQ(text.FindUniChar(u'z'), 0);
	EXPECT_EQ(VString().FindUniChar(u'a'), 0);
	EXPECT_EQ(text.GetUniChar(0), 0);
	EXPECT_EQ(text.GetUniChar(7), 0);

	// The raw order compares stored bytes: U+0100 comes before U+00FF.
	EXPECT_EQ(VString(u"\u0100").CompareToStringRaw(VString(u"\u00ff")), CompareResult_Smaller);
	EXPECT_EQ(VString(u"ab").CompareToStringRaw(VString(u"abc")), CompareResult_Smaller);
	EXPECT_TRUE(VString("abc") == VString(u"abc"));
	EXPECT_EQ(Units(VString("ab") + VString("cd")), u"abcd");
}

TEST(StringValue, PointerFormHashAndNumbers)
{
	VString text(u"hello");
	unsigned long long reference = 0;
	EXPECT_EQ(text.GetSpace(reference), 14u);
	char form[32] = {};
	EXPECT_EQ(static_cast<char*>(text.WriteToPtr(form)), form + 14);
	VString back;
	EXPECT_EQ(static_cast<const char*>(back.LoadFromPtr(form)), form + 14);
	EXPECT_EQ(Units(back), u"hello");
	// A byte limit of 9 keeps two units.
	EXPECT_EQ(static_cast<char*>(text.WriteToPtr(form, false, 9)), form + 8);
	int32 length = 0;
	std::memcpy(&length, form, 4);
	EXPECT_EQ(length, 2);
	EXPECT_EQ(VString::sInfo.GetSizeOfValueDataPtr(form), 8u);
	EXPECT_EQ(static_cast<char*>(VString::sInfo.ByteSwapPtr(form, true)), form + 8);
	EXPECT_EQ(static_cast<char*>(VString::sInfo.ByteSwapPtr(form, false)), form + 8);
	EXPECT_EQ(VString::sInfo.GetSizeOfValueDataPtr(form), 8u);

	EXPECT_EQ(VString().GetHashValue(), 0u);
	EXPECT_EQ(VString(u"A").GetHashValue(), 966u);
	EXPECT_EQ(VString(u"abcdefghijklmnopqrst").GetHashValue(), VString(u"abcdefghiXklmnopqrst").GetHashValue());

	EXPECT_EQ(VString("1-2").GetLong8(), 12);
	EXPECT_EQ(VString("-12").GetLong(), -12);
	EXPECT_EQ(VString("12.5").GetLong(), 12);
	EXPECT_EQ(VString("3000000000").GetLong(), 0);
	EXPECT_EQ(VString("40000").GetWord(), 0);
	EXPECT_DOUBLE_EQ(VString("  2.5e3xyz").GetReal(), 2500.0);
	EXPECT_TRUE(VString("TRUE").GetBoolean());
	EXPECT_FALSE(VString("1").GetBoolean());

	VString number;
	number.FromLong(INT32_MIN);
	EXPECT_EQ(Units(number), u"-2147483648");
	number.FromReal(0.5);
	EXPECT_EQ(Units(number), u"0.5");
	number.FromBoolean(true);
	EXPECT_EQ(Units(number), u"true");
	number.FromULong8(18446744073709551615ull);
	EXPECT_EQ(Units(number), u"18446744073709551615");

	EXPECT_EQ(text.GetValueInfo()->GetKind(), ValueKind_String);
	EXPECT_EQ(VValue::ValueInfoFromValueKind(ValueKind_String), &VString::sInfo);
	EXPECT_EQ(text.CompareTo(VString("HELLO"), false), CompareResult_Equal);
	EXPECT_EQ(text.CompareTo(VString("HELLO"), true), CompareResult_Smaller);  // collated: lower case first
}

// The inline-string tag is bumped by every JSON value that stores a string, whatever task it
// runs in (as below): no bump is lost and none races when several do so at once.
TEST(StringModel, InlineStringTagCountsBumpsFromSeveralThreads)
{
	constexpr int kThreads = 4;
	constexpr int kBumps = 5000;
	const int32 before = __VInlineString_tag;
	std::vector<std::thread> threads;
	for (int t = 0; t < kThreads; ++t)
	{
		threads.emplace_back([] {
			for (int i = 0; i < kBumps; ++i)
				++__VInlineString_tag;
		});
	}
	for (std::thread& thread : threads)
		thread.join();
	EXPECT_EQ(__VInlineString_tag - before, kThreads * kBumps);
}
