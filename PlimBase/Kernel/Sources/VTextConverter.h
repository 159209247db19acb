#pragma once
// Character sets and the converters between bytes and UTF-16 text. `CharSet` names a byte
// encoding; `VToUnicodeConverter` decodes bytes into UTF-16 units and `VFromUnicodeConverter`
// encodes units into bytes. `VTextConverters::Get()` is the process-wide registry that hands
// out a converter for any character set and converts whole strings.

#include <vector>

#include "VObject.h"

namespace plim {

class VString;

// The byte encodings. Ids 100 and up are code pages served by the platform converters.
enum CharSet : int32
{
	VTC_DefaultTextExport = -2,	 // the platform's default 8-bit encoding
	VTC_UNKNOWN = 0,			 // what lookups return when nothing matches
	VTC_UTF_16_BIGENDIAN = 1,
	VTC_UTF_16 = 2,	 // native order (little-endian): the byte form of a VString
	VTC_UTF_32_BIGENDIAN = 3,
	VTC_UTF_32 = 4,	 // native order
	VTC_UTF_32_RAW_BIGENDIAN = 5,  // 32-bit units each holding one UTF-16 unit
	VTC_UTF_32_RAW = 6,			   // native order: the form of wchar_t text
	VTC_UTF_8 = 7,
	VTC_UTF_7 = 8,
	VTC_US_ASCII = 9,
	VTC_EBCDIC_037 = 10,
	VTC_IBM437 = 11,

	VTC_MacOSAnsi = 100,  // Mac Roman
	VTC_Win32Ansi = 101,  // windows-1252
	VTC_MacCentralEurRoman = 102,
	VTC_WinCentralEurope = 103,	 // windows-1250
	VTC_MacCyrillic = 104,
	VTC_WinCyrillic = 105,	// windows-1251
	VTC_MacGreek = 106,
	VTC_WinGreek = 107,	 // windows-1253
	VTC_MacTurkish = 108,
	VTC_WinTurkish = 109,  // windows-1254
	VTC_MacArabic = 110,
	VTC_WinArabic = 111,  // windows-1256
	VTC_MacHebrew = 112,
	VTC_WinHebrew = 113,  // windows-1255
	VTC_MacBaltic = 114,
	VTC_WinBaltic = 115,  // windows-1257
	VTC_MacSimplifiedChinese = 116,
	VTC_WinSimplifiedChinese = 117,	 // GBK, code page 936
	VTC_MacTraditionalChinese = 118,
	VTC_WinTraditionalChinese = 119,  // code page 950
	VTC_MacJapanese = 120,

	VTC_ShiftJIS = 1000,
	VTC_Jis = 1001,	 // ISO-2022-JP
	VTC_Big5 = 1002,
	VTC_Korean_EucKR = 1003,
	VTC_KOI8R = 1004,
	VTC_ISO_8859_1 = 1005,
	VTC_ISO_8859_2 = 1006,
	VTC_ISO_8859_3 = 1007,
	VTC_ISO_8859_4 = 1008,
	VTC_ISO_8859_5 = 1009,
	VTC_ISO_8859_6 = 1010,
	VTC_ISO_8859_7 = 1011,
	VTC_ISO_8859_8 = 1012,
	VTC_ISO_8859_9 = 1013,
	VTC_ISO_8859_10 = 1014,
	VTC_ISO_8859_13 = 1015,
	VTC_GB2312 = 1016,
	VTC_GB2312_80 = 1017,
	VTC_ISO_8859_15 = 1018,
	VTC_Windows31J = 1019
};

// The error raised when a conversion cannot get the room it needs.
constexpr VError VE_CONVERSION_FAILED = MakeKernelError(300);

// Bytes to UTF-16 units. Reference counted: created with a count of 1, deleted at 0.
class VToUnicodeConverter : public VObject, public IRefCountable
{
public:
	VToUnicodeConverter() = default;
	~VToUnicodeConverter() override;

	virtual bool IsValid() const;

	// Decodes the bytes and appends the text to ioString (whose buffer becomes its own). The
	// bytes consumed are reported through outBytesConsumed when it is given; an incomplete
	// sequence at the end is left unconsumed.
	virtual bool ConvertString(const void* inSource, uint64 inSourceBytes, uint64* outBytesConsumed,
							   VString& ioString);

	// Decodes as much as fits into outDest (inDestUnits units). Both counts report exactly what
	// was done, also when the result is false.
	virtual bool Convert(const void* inSource, uint64 inSourceBytes, uint64& outBytesConsumed, UniChar* outDest,
						 int32 inDestUnits, int32& outProducedUnits) = 0;

	// Informational: the bytes per unit of the encoding.
	virtual int32 GetCharSize() const;
};

// UTF-16 units to bytes. Reference counted like the to-Unicode converters.
class VFromUnicodeConverter : public VObject, public IRefCountable
{
public:
	VFromUnicodeConverter() = default;
	~VFromUnicodeConverter() override;

	virtual bool IsValid() const;

	// Appends the encoding of all units to ioBuffer (a memory-manager block, grown as needed)
	// after its first ioBytesUsed bytes, keeping inTrailingBytes free at the end of the block.
	virtual bool ConvertRealloc(const UniChar* inSource, int32 inUnits, void*& ioBuffer, uint64& ioBytesUsed,
								uint64 inTrailingBytes);

	// Encodes as much as fits into outDest (inDestBytes bytes).
	virtual bool Convert(const UniChar* inSource, int32 inUnits, int32& outUnitsConsumed, void* outDest,
						 uint64 inDestBytes, uint64& outBytesProduced) = 0;

	// The output bytes per unit that ConvertRealloc reserves.
	virtual int32 GetCharSize() const = 0;
};

// UTF-16 in native order, copied as it is.
class VToUnicodeConverter_Null : public VToUnicodeConverter
{
public:
	bool ConvertString(const void* inSource, uint64 inSourceBytes, uint64* outBytesConsumed,
					   VString& ioString) override;
	bool Convert(const void* inSource, uint64 inSourceBytes, uint64& outBytesConsumed, UniChar* outDest,
				 int32 inDestUnits, int32& outProducedUnits) override;
};

class VFromUnicodeConverter_Null : public VFromUnicodeConverter
{
public:
	bool Convert(const UniChar* inSource, int32 inUnits, int32& outUnitsConsumed, void* outDest, uint64 inDestBytes,
				 uint64& outBytesProduced) override;
	int32 GetCharSize() const override;
};

// UTF-16 in the other byte order.
class VToUnicodeConverter_Swap : public VToUnicodeConverter
{
public:
	bool ConvertString(const void* inSource, uint64 inSourceBytes, uint64* outBytesConsumed,
					   VString& ioString) override;
	bool Convert(const void* inSource, uint64 inSourceBytes, uint64& outBytesConsumed, UniChar* outDest,
				 int32 inDestUnits, int32& outProducedUnits) override;
};

class VFromUnicodeConverter_Swap : public VFromUnicodeConverter
{
public:
	bool Convert(const UniChar* inSource, int32 inUnits, int32& outUnitsConsumed, void* outDest, uint64 inDestBytes,
				 uint64& outBytesProduced) override;
	int32 GetCharSize() const override;
};

// A converter of 32-bit units, in native order or, with the swap flag, in the other order.
template <class Base>
class VUTF32ConverterBase : public Base
{
public:
	explicit VUTF32ConverterBase(bool inSwap) : fSwap(inSwap) {}

protected:
	bool fSwap;
};

// UTF-32 (code points), native order or, with the swap flag, big-endian.
class VToUnicodeConverter_UTF32 : public VUTF32ConverterBase<VToUnicodeConverter>
{
public:
	using VUTF32ConverterBase::VUTF32ConverterBase;
	bool Convert(const void* inSource, uint64 inSourceBytes, uint64& outBytesConsumed, UniChar* outDest,
				 int32 inDestUnits, int32& outProducedUnits) override;
};

class VFromUnicodeConverter_UTF32 : public VUTF32ConverterBase<VFromUnicodeConverter>
{
public:
	using VUTF32ConverterBase::VUTF32ConverterBase;
	bool Convert(const UniChar* inSource, int32 inUnits, int32& outUnitsConsumed, void* outDest, uint64 inDestBytes,
				 uint64& outBytesProduced) override;
	int32 GetCharSize() const override;
};

// 32-bit units each holding one UTF-16 unit (wchar_t text); no surrogate handling.
class VToUnicodeConverter_UTF32_Raw : public VUTF32ConverterBase<VToUnicodeConverter>
{
public:
	using VUTF32ConverterBase::VUTF32ConverterBase;
	bool ConvertString(const void* inSource, uint64 inSourceBytes, uint64* outBytesConsumed,
					   VString& ioString) override;
	bool Convert(const void* inSource, uint64 inSourceBytes, uint64& outBytesConsumed, UniChar* outDest,
				 int32 inDestUnits, int32& outProducedUnits) override;
};

class VFromUnicodeConverter_UTF32_Raw : public VUTF32ConverterBase<VFromUnicodeConverter>
{
public:
	using VUTF32ConverterBase::VUTF32ConverterBase;
	bool Convert(const UniChar* inSource, int32 inUnits, int32& outUnitsConsumed, void* outDest, uint64 inDestBytes,
				 uint64& outBytesProduced) override;
	int32 GetCharSize() const override;
};

// UTF-8. The decoder never lets an ill-formed sequence through: overlong forms, surrogate code
// points, bad continuation bytes and values above U+10FFFF each give one U+FFFD.
class VToUnicodeConverter_UTF8 : public VToUnicodeConverter
{
public:
	bool Convert(const void* inSource, uint64 inSourceBytes, uint64& outBytesConsumed, UniChar* outDest,
				 int32 inDestUnits, int32& outProducedUnits) override;
};

class VFromUnicodeConverter_UTF8 : public VFromUnicodeConverter
{
public:
	bool Convert(const UniChar* inSource, int32 inUnits, int32& outUnitsConsumed, void* outDest, uint64 inDestBytes,
				 uint64& outBytesProduced) override;
	int32 GetCharSize() const override;

	// The same over 32-bit wchar_t text; a null destination only measures (still bounded by
	// inDestBytes).
	bool ConvertFrom_wchar(const wchar_t* inSource, int32 inUnits, int32& outUnitsConsumed, void* outDest,
						   uint64 inDestBytes, uint64& outBytesProduced);
};

// What the registry hands out for a character set nothing serves: converts nothing.
class VToUnicodeConverter_Void : public VToUnicodeConverter
{
public:
	bool IsValid() const override;
	bool Convert(const void* inSource, uint64 inSourceBytes, uint64& outBytesConsumed, UniChar* outDest,
				 int32 inDestUnits, int32& outProducedUnits) override;
	int32 GetCharSize() const override;
};

class VFromUnicodeConverter_Void : public VFromUnicodeConverter
{
public:
	bool IsValid() const override;
	bool Convert(const UniChar* inSource, int32 inUnits, int32& outUnitsConsumed, void* outDest, uint64 inDestBytes,
				 uint64& outBytesProduced) override;
	int32 GetCharSize() const override;
};

// UTF-8 decoding tables: trailing bytes by lead byte, the offsets subtracted after accumulation
// by sequence length, and the lead-byte marks by total length (index 1 to 6).
extern const uint8 sUTFBytes[256];
extern const uint32 sUTFOffsets[6];
extern const uint8 sFirstByteMark[7];

// One row of the character-set name table (closed by a row whose names are null).
struct CharSetNameMapEntry
{
	CharSet fCharSet;
	int32 fMIBEnum;
	const wchar_t* fName;
	const char* fCName;
	int64 fWebCharSet;	// non-zero: offered as a web character set
};

extern const CharSetNameMapEntry sCharSetNameMap[];

// The process-wide registry of converters.
class VTextConverters : public VObject
{
public:
	// The makers of the platform converters (code pages, UTF-7 and the platform default): the
	// international layer's by default. Null makers leave those character sets to the invalid
	// converters. A maker returns a converter holding one reference, or null when it cannot
	// serve the set. The platform-default pair is made once, when first asked for.
	using NewToUnicodeConverterProc = VToUnicodeConverter* (*)(CharSet inCharSet);
	using NewFromUnicodeConverterProc = VFromUnicodeConverter* (*)(CharSet inCharSet);
	static void SetPlatformConverterMakers(NewToUnicodeConverterProc inToUnicode,
										   NewFromUnicodeConverterProc inFromUnicode);

	// The singleton, created on the first call and never destroyed.
	static VTextConverters* Get();

	~VTextConverters() override;

	// A converter holding one reference for the caller; never null.
	VToUnicodeConverter* RetainToUnicodeConverter(CharSet inCharSet);
	VFromUnicodeConverter* RetainFromUnicodeConverter(CharSet inCharSet);

	// The shared UTF-8 pair, without a new reference.
	VToUnicodeConverter* GetStdLibToUnicodeConverter() const { return fToUTF8; }
	VFromUnicodeConverter* GetStdLibFromUnicodeConverter() const { return fFromUTF8; }

	// Replaces outString's text with the decoded bytes.
	bool ConvertToVString(const void* inSource, uint64 inSourceBytes, CharSet inCharSet, VString& outString);

	// Encodes the string into a bounded buffer.
	bool ConvertFromVString(const VString& inString, int32& outUnitsConsumed, void* outDest, uint64 inDestBytes,
							uint64& outBytesProduced, CharSet inCharSet);

	// Name and number lookups over the name table; each stops at the first matching row.
	void GetNameFromCharSet(CharSet inCharSet, VString& outName) const;
	CharSet GetCharSetFromName(const VString& inName) const;
	int32 GetMIBEnumFromCharSet(CharSet inCharSet) const;
	int32 GetMIBEnumFromName(const VString& inName) const;
	CharSet GetCharSetFromMIBEnum(int32 inMIBEnum) const;
	void GetNameFromMIBEnum(int32 inMIBEnum, VString& outName) const;

	// Names sorted without regard to case, with their ids at the same indices.
	void EnumCharsets(std::vector<VString>& outNames, std::vector<CharSet>& outCharSets) const;
	// The web character sets in table order.
	void EnumWebCharsets(std::vector<VString>& outNames, std::vector<CharSet>& outCharSets) const;

	// Byte-order marks. ParseBOM looks at the first four bytes at most; the outputs are written
	// also when no mark is found (size 0, VTC_UNKNOWN).
	static bool ParseBOM(const void* inBytes, uint64 inByteCount, uint64* outBOMSize, CharSet* outCharSet);
	static const uint8* GetBOMForCharSet(CharSet inCharSet, uint64& outSize);

	static VTextConverters* sInstance;

private:
	VTextConverters();
	VTextConverters(const VTextConverters&) = delete;
	VTextConverters& operator=(const VTextConverters&) = delete;

	// The platform-default pair, made when first asked for (a maker may be installed late).
	VToUnicodeConverter* _GetDefaultToUnicode();
	VFromUnicodeConverter* _GetDefaultFromUnicode();

	VToUnicodeConverter* fToDefault;
	VFromUnicodeConverter* fFromDefault;
	VToUnicodeConverter* fToNull;
	VFromUnicodeConverter* fFromNull;
	VToUnicodeConverter* fToSwap;
	VFromUnicodeConverter* fFromSwap;
	VToUnicodeConverter* fToUTF32Raw;
	VFromUnicodeConverter* fFromUTF32Raw;
	VToUnicodeConverter* fToUTF32;
	VFromUnicodeConverter* fFromUTF32;
	VToUnicodeConverter* fToUTF8;
	VFromUnicodeConverter* fFromUTF8;
};

}  // namespace plim
