// File errors: their "name" and "path", the wrapping of native failures, and the escaping of
// reserved file-name characters.
#include "FileTestSupport.h"
#include "VFileError.h"

using namespace plim;
using namespace filetest;

namespace
{

TEST(FileError, NameAndPathOfFolderAndFile)
{
	VFileError folder(VFilePath(V("Volume:a:b:"), FilePathStyle_Native), Kernel(653));
	EXPECT_EQ(Param(&folder, "name"), "b");
	EXPECT_EQ(Param(&folder, "path"), "Volume:a:b:");
	VFileError file(VFilePath(V("Volume:a:c.txt"), FilePathStyle_Native), Kernel(604));
	EXPECT_EQ(Param(&file, "name"), "c.txt");
	EXPECT_EQ(Param(&file, "path"), "Volume:a:c.txt");
}

TEST(FileError, WrapsNativeFailuresOnly)
{
	const VFilePath path(V("Volume:f"), FilePathStyle_Native);
	{
		StErrorContextInstaller context;
		EXPECT_EQ(WrapFileError(VE_OK, path, Kernel(602)), VE_OK);
		EXPECT_EQ(WrapFileError(MakeVError(FourCC("POSX"), 0), path, Kernel(602)), VE_OK);
		// A toolbox code of the platform layer passes unchanged, nothing pushed.
		EXPECT_EQ(WrapFileError(Kernel(200), path, Kernel(602)), Kernel(200));
		EXPECT_TRUE(Codes(context).empty());
	}
	{
		StErrorContextInstaller context;
		const VError result = WrapFileError(Posix(2), path, Kernel(602), [](VFileError& ioError) {
			ioError.SetParamLong("access", 1);
		});
		EXPECT_EQ(result, Kernel(602));
		// The native code first, then the file error.
		EXPECT_EQ(Codes(context), (std::vector<VError>{Posix(2), Kernel(602)}));
		const VFileError* error = LastFileError(context);
		ASSERT_NE(error, nullptr);
		EXPECT_EQ(ParamNumber(error, "access"), 1);
		EXPECT_EQ(Param(error, "path"), "Volume:f");
	}
	{
		// A Carbon status with a toolbox counterpart takes it ("file not found" is 600).
		StErrorContextInstaller context;
		EXPECT_EQ(WrapFileError(MakeVError(FourCC("CARB"), uint32(-43)), path, Kernel(602)), Kernel(600));
	}
}

TEST(FileError, ReservedCharacterEscapes)
{
	struct Case
	{
		const char* fPlain;
		const char* fEncoded;
	} cases[] = {
	    {"a/b:c", "a%2Fb%3Ac"}, {"plain name", "plain name"}, {"50%", "50%25"},
	    {"a\tb|c?", "a%09b%7Cc%3F"}, {"\x7F\xC3\xA9", "\x7F\xC3\xA9"},
	};
	for (const auto& c : cases)
	{
		const VString encoded = EncodeReservedFileCharacters(V(c.fPlain));
		EXPECT_EQ(S(encoded), c.fEncoded) << c.fPlain;
		EXPECT_EQ(S(DecodeReservedFileCharacters(encoded)), c.fPlain) << c.fPlain;
	}
	EXPECT_EQ(S(DecodeReservedFileCharacters(V("a%2Fb"))), "a/b");
	EXPECT_EQ(S(DecodeReservedFileCharacters(V("50%"))), "50%");
	EXPECT_EQ(S(DecodeReservedFileCharacters(V("5%2"))), "5%2");
	const VString zero = DecodeReservedFileCharacters(V("%zz"));
	ASSERT_EQ(zero.GetLength(), 1);
	EXPECT_EQ(zero.GetUniChar(1), 0);
}

} // namespace
