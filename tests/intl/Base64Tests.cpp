#include <gtest/gtest.h>

#include <string>

#include "../kernel/MemoryTestSupport.h"
#include "Base64Coder.h"
#include "IntlTestSupport.h"
#include "VError.h"
#include "VErrorContext.h"
#include "VString.h"
#include "VTask.h"

using namespace plim;

namespace {

std::string Encode(const std::string& inBytes, int inGroupsPerLine)
{
	VMemoryBuffer<> buffer;
	EXPECT_TRUE(Base64Coder::Encode(inBytes.data(), inBytes.size(), buffer, inGroupsPerLine));
	return std::string(static_cast<const char*>(buffer.GetDataPtr()), buffer.GetDataSize());
}

// The decoded bytes, or "<fail>".
std::string Decode(const std::string& inText, Base64Coder::Conformance inConformance)
{
	VMemoryBuffer<> buffer;
	if (!Base64Coder::Decode(inText.data(), inText.size(), buffer, inConformance))
		return "<fail>";
	return std::string(static_cast<const char*>(buffer.GetDataPtr()), buffer.GetDataSize());
}

}  // namespace

TEST(Base64, EncodesGroupsWithPadding)
{
	EXPECT_EQ(Encode("abc", 0), "YWJj");
	EXPECT_EQ(Encode("a", 0), "YQ==");
	EXPECT_EQ(Encode("ab", 0), "YWI=");
	EXPECT_EQ(Encode(std::string("\xFF\xFE\x00", 3), 0), "//4A");
	VMemoryBuffer<> buffer;
	EXPECT_FALSE(Base64Coder::Encode("", 0, buffer, 0));
	EXPECT_FALSE(Base64Coder::Encode(nullptr, 3, buffer, 0));
}

TEST(Base64, BreaksLinesWithCRLFBetweenGroups)
{
	std::string bytes57(57, 'x');  // 19 groups
	std::string line = Encode(bytes57, 19);
	EXPECT_EQ(line.size(), 76u);
	EXPECT_EQ(line.find('\r'), std::string::npos);

	std::string text58 = Encode(bytes57 + "y", 19);
	ASSERT_EQ(text58.size(), 76u + 2 + 4);
	EXPECT_EQ(text58.substr(76, 2), "\r\n");
	EXPECT_EQ(text58.substr(0, 76), line);

	// Three groups per line: CR LF after groups 3 and 6, none after the last.
	std::string text = Encode(std::string(27, 'z'), 3);
	EXPECT_EQ(text, "enp6enp6enp6\r\nenp6enp6enp6\r\nenp6enp6enp6");
	// And the lenient decoder reads it back.
	EXPECT_EQ(Decode(text, Base64Coder::eLenient), std::string(27, 'z'));
	EXPECT_EQ(Decode(text, Base64Coder::eStrict), "<fail>");
}

TEST(Base64, DecodesStrictAndLenient)
{
	struct Case
	{
		const char* text;
		const char* strict;
		const char* lenient;
	} cases[] = {
		{"YWJj", "abc", "abc"},
		{"YQ==", "a", "a"},
		{"YWI=", "ab", "ab"},
		{"YR==", "<fail>", "<fail>"},	// padding bits not zero
		{"YWJ=", "<fail>", "<fail>"},	// padding bits not zero
		{"YQ=", "<fail>", "<fail>"},	// length
		{"YW Jj\r\n", "<fail>", "abc"},
		{"\tY W J j ", "<fail>", "abc"},
		{"Y=Jj", "<fail>", "<fail>"},	// '=' is not a character of the alphabet
		{"YQ==YWJj", "<fail>", "<fail>"},	// padding only in the last group
		{"YW*j", "<fail>", "<fail>"},
		{"YQ=j", "<fail>", "<fail>"},
	};
	for (const Case& c : cases)
	{
		EXPECT_EQ(Decode(c.text, Base64Coder::eStrict), c.strict) << c.text;
		EXPECT_EQ(Decode(c.text, Base64Coder::eLenient), c.lenient) << c.text;
	}
	// A lenient text of white space only is an empty result; strict fails on its length.
	VMemoryBuffer<> buffer;
	EXPECT_TRUE(Base64Coder::Decode(" \r\n\t", 4, buffer, Base64Coder::eLenient));
	EXPECT_EQ(buffer.GetDataSize(), 0u);
	EXPECT_FALSE(Base64Coder::Decode(" \r\n\t", 4, buffer, Base64Coder::eStrict));
	EXPECT_FALSE(Base64Coder::Decode("", 0, buffer, Base64Coder::eLenient));
}

TEST(Base64, RejectsHighBytes)
{
	std::string text = "YW";
	text.push_back(char(0xFF));
	text.push_back('j');
	EXPECT_EQ(Decode(text, Base64Coder::eStrict), "<fail>");
	EXPECT_EQ(Decode(text, Base64Coder::eLenient), "<fail>");
}

TEST(Base64, RoundTripsEveryByteValue)
{
	std::string bytes;
	for (int i = 0; i < 256; ++i)
		bytes.push_back(char(i));
	for (size_t cut : {size_t(256), size_t(255), size_t(254)})
	{
		std::string part = bytes.substr(0, cut);
		EXPECT_EQ(Decode(Encode(part, 19), Base64Coder::eLenient), part);
		EXPECT_EQ(Decode(Encode(part, 0), Base64Coder::eStrict), part);
	}
}

TEST(Base64, ChecksumTexts)
{
	const uint8_t bytes[] = {0x0F, 0xA0};
	VString text("old");
	Base64Coder::DO_EncodeChecksumHexa(bytes, 2, text);
	EXPECT_EQ(plim::test::ToUTF8(text), "0fa0");
	Base64Coder::DO_EncodeChecksumBase64(reinterpret_cast<const uint8_t*>("abc"), 3, text);
	EXPECT_EQ(plim::test::ToUTF8(text), "YWJj");
	Base64Coder::DO_EncodeChecksumBase64(bytes, 0, text);
	EXPECT_TRUE(text.IsEmpty());
}

// Errors travel only with a task manager (the test thread is its main task) and the process
// link attached; both are set up for this suite alone.
class Base64ErrorTest : public ::testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		ASSERT_TRUE(VTaskMgr::Init(nullptr));
		VErrorProcessLink::Attach(nullptr, nullptr, VString("Base64Tests"));
	}
	static void TearDownTestSuite()
	{
		VErrorProcessLink::Detach();
		VTaskMgr::sInstance.PurgeDeadTasks();
		VTaskMgr::DeInit();
	}

	static constexpr VError kNotASCII = MakeKernelError(210);
	// Blocks above this size are refused by the installed memory manager.
	static constexpr unsigned long kLimit = 512;
};

TEST_F(Base64ErrorTest, NonASCIITextPushes210AndStaysUnchanged)
{
	StErrorContextInstaller errors(false, true);
	VString text(u"YW\u00E9j");
	EXPECT_FALSE(text.DecodeBase64(VTC_UTF_8));
	EXPECT_EQ(errors.GetLastError(), kNotASCII);
	EXPECT_EQ(plim::test::ToUTF8(text), "YW\xC3\xA9j");

	// A clean text pushes nothing.
	errors.Flush();
	VString clean("YWJj");
	EXPECT_TRUE(clean.DecodeBase64(VTC_UTF_8));
	EXPECT_EQ(plim::test::ToUTF8(clean), "abc");
	EXPECT_TRUE(errors.GetContext()->IsEmpty());
}

TEST_F(Base64ErrorTest, NoMemoryForTheInputPushes100)
{
	// 800 units of Base64 with white space: the string's copy of its text and the lenient
	// decoder's copy without the spaces are both larger than the manager allows.
	std::string base64;
	for (int i = 0; i < 200; ++i)
		base64 += "YWJj";
	const VString text(base64.c_str());
	std::string spaced = base64;
	spaced[400] = ' ';

	plim::test::StInstalledMemMgr memory(kLimit);
	StErrorContextInstaller errors(false, true);
	{
		VMemoryBuffer<> out;
		EXPECT_FALSE(text.DecodeBase64(out));
		EXPECT_EQ(errors.GetLastError(), VE_MEMORY_FULL);
	}
	errors.Flush();
	{
		VMemoryBuffer<> out;
		EXPECT_FALSE(Base64Coder::Decode(spaced.data(), spaced.size(), out, Base64Coder::eLenient));
		EXPECT_EQ(errors.GetLastError(), VE_MEMORY_FULL);
	}
	// A strict decode makes no copy: it fails on the output block and pushes nothing.
	errors.Flush();
	{
		VMemoryBuffer<> out;
		EXPECT_FALSE(Base64Coder::Decode(base64.data(), base64.size(), out, Base64Coder::eStrict));
		EXPECT_TRUE(errors.GetContext()->IsEmpty());
	}
	EXPECT_EQ(memory.BackEnd().LiveBlocks(), 0u);
}
