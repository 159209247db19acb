#include "VString.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <cwchar>
#include <deque>
#include <vector>

#include "CNumericLocale.h"
#include "VCollator.h"
#include "VError.h"
#include "VIntlMgr.h"
#include "VJSONValue.h"
#include "VJSONValue.h"
#include "VMemory.h"
#include "VMemoryBuffer.h"
#include "VValueBag.h"
#include "Base64Coder.h"
#include "VStream.h"
// The string array is built with the typed arrays; splitting into one waits for it.
#include "VArrayString.h"
#include "VStringPrivate.h"

namespace plim {

using namespace vstring_detail;

// ---------------------------------------------------------------------------------------------
// Formatting and number conversion

namespace {

constexpr size_t kPrintfBufferSize = 1024;
// Widths of toolbox conversions are bounded like the C part of the output.
constexpr int32 kMaxObjectWidth = 1023;
// The output keeps 1023 bytes of what the C library prints.
constexpr size_t kKeptOutput = kPrintfBufferSize - 1;
// Widths and precisions of ordinary conversions handed to the C library as written; past them a
// conversion is rewritten (BoundedConversion) so that the C library never builds more than a
// few kilobytes for it.
constexpr int64 kMaxCWidth = 4096;
// The precision of g and G conversions of a long double past which only zeros follow: more than
// the significant digits of any long double and than its largest decimal exponent. A double's
// are far below kMaxCWidth.
constexpr int64 kMaxLongDoubleGPrecision = 12000;
constexpr char kMarker[] = ";;;";

// Appends bytes of C-formatted output: ASCII is widened straight into the buffer, anything
// else is decoded as UTF-8.
void AppendFormattedBytes(VString& ioString, const char* inBytes, size_t inCount)
{
	if (inCount == 0)
		return;
	const int32 start = ioString.GetLength();
	if (int64(start) + int64(inCount) > INT32_MAX)
	{
		_ThrowError(VE_STRING_ALLOC_FAILED);
		return;
	}
	const int32 total = start + int32(inCount);
	UniChar* units = ioString.GetCPointerForWrite(total);
	if (units == nullptr)
		return;
	if (WidenIfASCII(units + start, inBytes, inCount))
	{
		ioString.Validate(total);
		return;
	}
	// Not ASCII: the widened units are dropped (the terminator comes back) and the bytes are
	// decoded, into the room just prepared.
	units[start] = 0;
	ioString.AppendBlock(inBytes, inCount, VTC_UTF_8);
}

// The text the C library prints for %p ("(nil)" or "0x" and lower-case hexadecimal digits),
// written without a formatting pass: every toolbox conversion of a format needs one. At most 19
// bytes and a terminator.
size_t AppendPointerText(char* outText, const void* inPointer)
{
	if (inPointer == nullptr)
	{
		std::memcpy(outText, "(nil)", 6);
		return 5;
	}
	uintptr_t value = reinterpret_cast<uintptr_t>(inPointer);
	char digits[2 * sizeof(uintptr_t)];
	size_t count = 0;
	while (value != 0)
	{
		digits[count++] = "0123456789abcdef"[value & 0xF];
		value >>= 4;
	}
	outText[0] = '0';
	outText[1] = 'x';
	for (size_t i = 0; i < count; ++i)
		outText[2 + i] = digits[count - 1 - i];
	outText[2 + count] = 0;
	return 2 + count;
}

// The decimal text of a magnitude (with '-' in front for a negative value), appended in one go.
void AppendDecimal(VString& ioString, uint64 inMagnitude, bool inNegative)
{
	UniChar units[21];
	int32 start = 21;
	do
	{
		units[--start] = UniChar(u'0' + inMagnitude % 10);
		inMagnitude /= 10;
	} while (inMagnitude != 0);
	if (inNegative)
		units[--start] = u'-';
	ioString.AppendUniChars(units + start, 21 - start);
}

inline uint64 Magnitude(int64 inValue) { return inValue < 0 ? 0 - uint64(inValue) : uint64(inValue); }

// The argument of %S when it is a valid string, else null.
const VString* ObjectAsString(const void* inPointer)
{
	VCppMemMgr* manager = MemMgr();
	const void* checked = manager != nullptr ? manager->CheckVObject(inPointer) : inPointer;
	return checked != nullptr ? dynamic_cast<const VString*>(static_cast<const VObject*>(checked)) : nullptr;
}

// The text of a toolbox conversion: %S a VString, %A a single value, %V any object.
void GetObjectText(char inConversion, const void* inPointer, VString& outText)
{
	VCppMemMgr* manager = MemMgr();
	const void* checked = manager != nullptr ? manager->CheckVObject(inPointer) : inPointer;
	if (checked == nullptr)
	{
		outText.FromCString("@@invalid VObject@@");
		return;
	}
	const VObject* object = static_cast<const VObject*>(checked);
	switch (inConversion)
	{
		case 'S':
			if (const VString* string = dynamic_cast<const VString*>(object))
				outText.FromString(*string);
			else
				outText.FromCString("@@invalid VString@@");
			break;
		case 'A':
			if (const VValueSingle* value = dynamic_cast<const VValueSingle*>(object))
				value->GetString(outText);
			else
				outText.FromCString("@@invalid VValueSingle@@");
			break;
		default:
			object->DebugDump(outText);
			break;
	}
}

// Flags, width and precision of a toolbox conversion, applied in units: precision cuts (never
// between the halves of a surrogate pair), width pads with spaces, on the left unless '-'.
void ApplyWidth(VString& ioText, bool inLeftAlign, int32 inWidth, int32 inPrecision)
{
	if (inPrecision >= 0 && ioText.GetLength() > inPrecision)
	{
		int32 cut = inPrecision;
		if (cut > 0 && IsHighSurrogate(ioText.GetUniChar(cut)) && IsLowSurrogate(ioText.GetUniChar(cut + 1)))
			--cut;
		ioText.Truncate(cut);
	}
	const int32 pad = std::min(inWidth, kMaxObjectWidth) - ioText.GetLength();
	if (pad <= 0)
		return;
	if (inLeftAlign)
	{
		for (int32 i = 0; i < pad; ++i)
			ioText.AppendUniChar(u' ');
		return;
	}
	VString padded;
	for (int32 i = 0; i < pad; ++i)
		padded.AppendUniChar(u' ');
	padded.AppendString(ioText);
	ioText.FromString(padded);
}

}  // namespace

namespace {

// Where the first pass puts the text of each toolbox conversion, with the exact marker the C
// pass prints in its place. The text may be taken over.
class PrintfTextSink
{
public:
	virtual void Add(VString& ioText, const char* inMarker, size_t inMarkerLength) = 0;
	// The text of a string argument taken as it stands (no width or precision applies).
	virtual void AddString(const VString& inString, const char* inMarker, size_t inMarkerLength)
	{
		VString text(inString);
		Add(text, inMarker, inMarkerLength);
	}
	// The C library's bytes for an ordinary conversion that the first pass formatted itself.
	virtual void AddFormatted(const char* inBytes, size_t inCount, const char* inMarker, size_t inMarkerLength)
	{
		VString text;
		text.AppendBlock(inBytes, inCount, VTC_UTF_8);
		Add(text, inMarker, inMarkerLength);
	}

protected:
	~PrintfTextSink() = default;
};

// The sink of the formatter: the texts and markers of the first eight toolbox conversions stay
// on the stack (a format rarely has more), so that a format costs no heap block of its own.
class StackTextSink final : public PrintfTextSink
{
public:
	// inTarget: the string being formatted, whose text changes before the insertions.
	explicit StackTextSink(const VString* inTarget) : fTarget(inTarget) {}
	StackTextSink(const StackTextSink&) = delete;
	StackTextSink& operator=(const StackTextSink&) = delete;
	~StackTextSink()
	{
		for (size_t i = 0; i < std::min(fCount, kInlineEntries); ++i)
			_Inline(i)->~Entry();
	}

	// Another string argument is read in place when the texts are inserted, later in the same
	// call: no copy and no count on its buffer. The string being formatted is copied, as its
	// text changes in between.
	void AddString(const VString& inString, const char* inMarker, size_t inMarkerLength) override
	{
		if (&inString == fTarget)
		{
			PrintfTextSink::AddString(inString, inMarker, inMarkerLength);
			return;
		}
		Entry* entry = _NewEntry(inMarker, inMarkerLength);
		entry->fBorrowed = &inString;
	}

	void Add(VString& ioText, const char* inMarker, size_t inMarkerLength) override
	{
		Entry* entry = _NewEntry(inMarker, inMarkerLength);
		entry->fText = std::move(ioText);
	}

	// Kept as bytes: they are part of the C output, and the 1023-byte cut may fall inside them.
	void AddFormatted(const char* inBytes, size_t inCount, const char* inMarker, size_t inMarkerLength) override
	{
		Entry* entry = _NewEntry(inMarker, inMarkerLength);
		entry->fFormatted = true;
		entry->fBytes.assign(inBytes, inCount);
		fFormattedMarkerBytes += entry->fMarkerLength;
	}

	size_t GetCount() const { return fCount; }
	const VString& GetText(size_t inIndex) const
	{
		const Entry* entry = _Get(inIndex);
		return entry->fBorrowed != nullptr ? *entry->fBorrowed : entry->fText;
	}
	// Null for a toolbox conversion's text, else the C library's bytes of an ordinary conversion.
	const std::string* GetFormattedBytes(size_t inIndex) const
	{
		const Entry* entry = _Get(inIndex);
		return entry->fFormatted ? &entry->fBytes : nullptr;
	}
	// The C output bytes taken by the markers of the formatted ordinary conversions.
	size_t GetFormattedMarkerBytes() const { return fFormattedMarkerBytes; }
	std::string_view GetMarker(size_t inIndex) const
	{
		const Entry* entry = _Get(inIndex);
		return std::string_view(entry->fMarker, entry->fMarkerLength);
	}

private:
	struct Entry
	{
		VString fText;
		const VString* fBorrowed = nullptr;
		bool fFormatted = false;
		std::string fBytes;
		size_t fMarkerLength = 0;
		char fMarker[96];
	};
	static constexpr size_t kInlineEntries = 8;

	Entry* _NewEntry(const char* inMarker, size_t inMarkerLength)
	{
		Entry* entry;
		if (fCount < kInlineEntries)
			entry = ::new (static_cast<void*>(fStorage[fCount])) Entry;
		else
			entry = &fMore.emplace_back();
		++fCount;
		// Markers are at most 3 + 4 + 63 + 3 bytes (see the first pass): they always fit.
		entry->fMarkerLength = std::min(inMarkerLength, sizeof(entry->fMarker));
		std::memcpy(entry->fMarker, inMarker, entry->fMarkerLength);
		return entry;
	}

	Entry* _Inline(size_t inIndex) { return std::launder(reinterpret_cast<Entry*>(fStorage[inIndex])); }
	const Entry* _Get(size_t inIndex) const
	{
		if (inIndex < kInlineEntries)
			return std::launder(reinterpret_cast<const Entry*>(fStorage[inIndex]));
		return &fMore[inIndex - kInlineEntries];
	}

	const VString* fTarget;
	alignas(Entry) unsigned char fStorage[kInlineEntries][sizeof(Entry)];
	size_t fCount = 0;
	size_t fFormattedMarkerBytes = 0;
	std::deque<Entry> fMore;
};

// The sink of the public first pass: the two vectors of its caller.
class VectorTextSink final : public PrintfTextSink
{
public:
	VectorTextSink(std::vector<VString>& outTexts, std::vector<std::string>* outMarkers)
		: fTexts(outTexts), fMarkers(outMarkers)
	{
	}
	void Add(VString& ioText, const char* inMarker, size_t inMarkerLength) override
	{
		fTexts.push_back(std::move(ioText));
		if (fMarkers != nullptr)
			fMarkers->emplace_back(inMarker, inMarkerLength);
	}

private:
	std::vector<VString>& fTexts;
	std::vector<std::string>* fMarkers;
};

inline bool IsPrintfFlag(char inChar)
{
	switch (inChar)
	{
		case '-':
		case '+':
		case ' ':
		case '#':
		case '0':
		case '\'':
		case 'I':
			return true;
		default:
			return false;
	}
}

// The conversion letters the first pass follows the arguments of.
inline bool IsKnownConversion(char inChar)
{
	switch (inChar)
	{
		case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': case 'b': case 'B':
		case 'c': case 'C': case 's': case 'S': case 'p': case 'n':
		case 'a': case 'A': case 'e': case 'E': case 'f': case 'F': case 'g': case 'G':
		case 'm': case 'V':
			return true;
		default:
			return false;
	}
}

// A conversion of a format as written: % [n$] [flags] [width | * | *m$] [. precision | .* | .*m$]
// [length] conversion. Widths and precisions written as digits are capped at INT32_MAX; '*' ones
// are filled in from the arguments (TakeStarArguments).
struct ConversionSpec
{
	const char* fBegin = nullptr;  // the '%'
	size_t fLength = 0;			   // up to and with the conversion letter
	// The numbers ("n$", from 1) of the argument, the '*' width and the '*' precision; 0 when the
	// conversion takes the next argument, or none.
	int32 fArgNumber = 0;
	int32 fWidthNumber = 0;
	int32 fPrecisionNumber = 0;
	size_t fNumberLength = 0;  // the bytes of the argument's "n$"
	bool fLeftAlign = false;
	std::string_view fFlags;
	bool fStarWidth = false;
	int64 fWidth = 0;
	bool fStarPrecision = false;
	int64 fPrecision = -1;
	// 'H' hh, 'h', 'l', 'L' ll/q/L, 'j', 'z' z/Z, 't'; 0 for none.
	char fLengthModifier = 0;
	std::string_view fLengthText;
	char fConversion = 0;  // 0 when the format ends inside the conversion
};

inline bool IsDigit(char inChar) { return inChar >= '0' && inChar <= '9'; }

// Reads an argument's number ("n$", n from 1) at ioText and moves past it; 0, leaving ioText
// where it is, when there is none there (as for the C library, "0$" is none).
inline int32 ReadArgumentNumber(const char*& ioText)
{
	const char* p = ioText;
	int64 number = 0;
	for (; IsDigit(*p); ++p)
		number = std::min<int64>(number * 10 + (*p - '0'), INT32_MAX);
	if (p == ioText || *p != '$' || number == 0)
		return 0;
	ioText = p + 1;
	return int32(number);
}

// Reads a width or a precision at inText: '*' (with its argument's number, if any) sets ioStar
// and outNumber, digits give the value (capped to int32). Returns what follows.
inline const char* ReadSpecNumber(const char* inText, int64& ioValue, bool& ioStar, int32& outNumber)
{
	const char* p = inText;
	if (*p == '*')
	{
		ioStar = true;
		++p;
		outNumber = ReadArgumentNumber(p);
		return p;
	}
	for (; IsDigit(*p); ++p)
		ioValue = std::min<int64>(ioValue * 10 + (*p - '0'), INT32_MAX);
	return p;
}

// Reads the conversion that begins at inSpec (a '%' not followed by another); returns what
// follows it.
const char* ParseConversionSpec(const char* inSpec, ConversionSpec& outSpec)
{
	outSpec.fBegin = inSpec;
	const char* p = inSpec + 1;
	outSpec.fArgNumber = ReadArgumentNumber(p);
	outSpec.fNumberLength = size_t(p - (inSpec + 1));
	const char* flagsBegin = p;
	while (IsPrintfFlag(*p))
	{
		if (*p == '-')
			outSpec.fLeftAlign = true;
		++p;
	}
	outSpec.fFlags = std::string_view(flagsBegin, size_t(p - flagsBegin));
	p = ReadSpecNumber(p, outSpec.fWidth, outSpec.fStarWidth, outSpec.fWidthNumber);
	if (*p == '.')
	{
		outSpec.fPrecision = 0;
		p = ReadSpecNumber(p + 1, outSpec.fPrecision, outSpec.fStarPrecision, outSpec.fPrecisionNumber);
	}
	const char* lengthBegin = p;
	if (p[0] == 'h' && p[1] == 'h')
	{
		outSpec.fLengthModifier = 'H';
		p += 2;
	}
	else if (p[0] == 'l' && p[1] == 'l')
	{
		outSpec.fLengthModifier = 'L';
		p += 2;
	}
	else if (*p == 'h' || *p == 'l' || *p == 'j' || *p == 't')
		outSpec.fLengthModifier = *p++;
	else if (*p == 'L' || *p == 'q')
	{
		outSpec.fLengthModifier = 'L';
		++p;
	}
	else if (*p == 'z' || *p == 'Z')
	{
		outSpec.fLengthModifier = 'z';
		++p;
	}
	outSpec.fLengthText = std::string_view(lengthBegin, size_t(p - lengthBegin));
	outSpec.fConversion = *p;
	if (outSpec.fConversion != 0)
		++p;
	outSpec.fLength = size_t(p - inSpec);
	return p;
}

// The toolbox conversions: %S, %V, %n, and %A with nothing but its argument's number between
// it and the '%'. With a flag, a width, a precision or a length A is the C library's
// hexadecimal float and takes a double.
inline bool IsObjectConversion(const ConversionSpec& inSpec)
{
	return inSpec.fConversion == 'S' || inSpec.fConversion == 'V' || inSpec.fConversion == 'n' ||
		   (inSpec.fConversion == 'A' && inSpec.fLength == 2 + inSpec.fNumberLength);
}

// The class of a conversion's argument: stepped over so that the toolbox conversions after it
// find theirs, and printed exactly for a marker. A toolbox conversion takes a pointer.
enum class ArgKind { kNone, kInt, kLong, kLongLong, kIntMax, kSize, kPtrDiff, kWint, kPointer, kDouble, kLongDouble };

ArgKind GetArgumentKind(const ConversionSpec& inSpec)
{
	if (IsObjectConversion(inSpec))
		return ArgKind::kPointer;
	switch (inSpec.fConversion)
	{
		case 'd':
		case 'i':
		case 'o':
		case 'u':
		case 'x':
		case 'X':
		case 'b':
		case 'B':
			switch (inSpec.fLengthModifier)
			{
				case 'l': return ArgKind::kLong;
				case 'L': return ArgKind::kLongLong;
				case 'j': return ArgKind::kIntMax;
				case 'z': return ArgKind::kSize;
				case 't': return ArgKind::kPtrDiff;
				default: return ArgKind::kInt;
			}
		case 'c':
		case 'C':
			return (inSpec.fLengthModifier == 'l' || inSpec.fConversion == 'C') ? ArgKind::kWint : ArgKind::kInt;
		case 's':
		case 'p':
			return ArgKind::kPointer;
		case 'a':
		case 'A':
		case 'e':
		case 'E':
		case 'f':
		case 'F':
		case 'g':
		case 'G':
			return inSpec.fLengthModifier == 'L' ? ArgKind::kLongDouble : ArgKind::kDouble;
		default:  // 'm' takes no argument
			return ArgKind::kNone;
	}
}

// The argument of a conversion, read (or stepped over) by its class.
struct ArgValue
{
	ArgKind fKind = ArgKind::kNone;
	union
	{
		int fInt;
		long fLong;
		long long fLongLong;
		intmax_t fIntMax;
		size_t fSize;
		ptrdiff_t fPtrDiff;
		wint_t fWint;
		const void* fPointer;
		double fDouble;
		long double fLongDouble;
	};
};

// Filled in place: a union holding a long double is not passed by value.
void TakeArgument(ArgKind inKind, va_list* ioArgs, ArgValue& outValue)
{
	outValue.fKind = inKind;
	outValue.fLongDouble = 0;
	switch (inKind)
	{
		case ArgKind::kNone: break;
		case ArgKind::kInt: outValue.fInt = va_arg(*ioArgs, int); break;
		case ArgKind::kLong: outValue.fLong = va_arg(*ioArgs, long); break;
		case ArgKind::kLongLong: outValue.fLongLong = va_arg(*ioArgs, long long); break;
		case ArgKind::kIntMax: outValue.fIntMax = va_arg(*ioArgs, intmax_t); break;
		case ArgKind::kSize: outValue.fSize = va_arg(*ioArgs, size_t); break;
		case ArgKind::kPtrDiff: outValue.fPtrDiff = va_arg(*ioArgs, ptrdiff_t); break;
		case ArgKind::kWint: outValue.fWint = va_arg(*ioArgs, wint_t); break;
		case ArgKind::kPointer: outValue.fPointer = va_arg(*ioArgs, const void*); break;
		case ArgKind::kDouble: outValue.fDouble = va_arg(*ioArgs, double); break;
		case ArgKind::kLongDouble: outValue.fLongDouble = va_arg(*ioArgs, long double); break;
	}
}

// The arguments of a format that names them by number ("%2$d", "*3$"). The C library reads them
// all, in order, before it prints, so it must know the kind of each: every argument from the
// first to the last one named must be named by a conversion, always with the same kind, and no
// conversion may take the next argument instead. Such a format's arguments are read here the
// same way; the walk then finds each by its number, and notes which ones the rewritten format
// names, since a cut may drop a conversion that named one.
class NumberedArguments
{
public:
	enum class Form { kSequential, kNumbered, kRefused };

	NumberedArguments() = default;
	NumberedArguments(const NumberedArguments&) = delete;
	NumberedArguments& operator=(const NumberedArguments&) = delete;

	// How the format takes its arguments; kRefused when it mixes numbered and unnumbered ones or
	// its numbers do not give every argument one kind.
	Form Scan(const char* inFormat)
	{
		if (inFormat == nullptr || std::strchr(inFormat, '$') == nullptr)
			return Form::kSequential;
		bool numbered = false;
		bool unnumbered = false;
		bool valid = true;
		for (const char* p = std::strchr(inFormat, '%'); p != nullptr; p = std::strchr(p, '%'))
		{
			if (p[1] == '%')
			{
				p += 2;
				continue;
			}
			ConversionSpec spec;
			p = ParseConversionSpec(p, spec);
			// Unknown letters (and a '%' with flags) are printed as they stand and take nothing.
			if (!IsKnownConversion(spec.fConversion))
				continue;
			const ArgKind kind = GetArgumentKind(spec);
			numbered |= spec.fArgNumber > 0 || spec.fWidthNumber > 0 || spec.fPrecisionNumber > 0;
			unnumbered |= (kind != ArgKind::kNone && spec.fArgNumber == 0) ||
						  (spec.fStarWidth && spec.fWidthNumber == 0) ||
						  (spec.fStarPrecision && spec.fPrecisionNumber == 0);
			if (spec.fWidthNumber > 0)
				valid = valid && _Name(spec.fWidthNumber, ArgKind::kInt);
			if (spec.fPrecisionNumber > 0)
				valid = valid && _Name(spec.fPrecisionNumber, ArgKind::kInt);
			// A numbered %m counts for the C library's last argument without giving it a kind.
			if (spec.fArgNumber > 0)
				valid = valid && _Name(spec.fArgNumber, kind);
			if (numbered && (unnumbered || !valid))
				return Form::kRefused;
		}
		if (!numbered)
			return Form::kSequential;
		for (int32 number = 1; number <= fCount; ++number)
			if (_At(number).fValue.fKind == ArgKind::kNone)
				return Form::kRefused;
		return Form::kNumbered;
	}

	// Reads every argument, in order, by the kind Scan found.
	void Read(va_list* ioArgs)
	{
		for (int32 number = 1; number <= fCount; ++number)
		{
			Entry& entry = _At(number);
			TakeArgument(entry.fValue.fKind, ioArgs, entry.fValue);
		}
	}

	const ArgValue& Get(int32 inNumber) const { return _At(inNumber).fValue; }

	// Notes an argument named by the rewritten format, with its kind or (a numbered %m) without.
	void NoteNamed(int32 inNumber, bool inWithKind)
	{
		if (inNumber <= 0)
			return;
		fLargestNamed = std::max(fLargestNamed, inNumber);
		if (inWithKind)
			_At(inNumber).fNamedWithKind = true;
	}
	// The arguments up to the last one the rewritten format names that it does not name with a
	// kind, in order.
	template <class F> bool ForEachUnnamed(F inFunction) const
	{
		for (int32 number = 1; number <= fLargestNamed; ++number)
			if (!_At(number).fNamedWithKind && !inFunction(number, Get(number)))
				return false;
		return true;
	}

private:
	struct Entry
	{
		ArgValue fValue;
		bool fNamedWithKind = false;
	};
	// The largest argument number POSIX asks the C library to take (NL_ARGMAX).
	static constexpr int32 kMaxNumber = 4096;
	// A format rarely names more arguments; the others go to the heap.
	static constexpr int32 kInlineCount = 8;

	// Gives the argument its kind (none for kNone); false when its number is past the limit or
	// it already has another kind.
	bool _Name(int32 inNumber, ArgKind inKind)
	{
		if (inNumber > kMaxNumber)
			return false;
		if (inNumber > fCount)
		{
			fCount = inNumber;
			if (fCount > kInlineCount)
				fMore.resize(size_t(fCount - kInlineCount));
		}
		ArgKind& kind = _At(inNumber).fValue.fKind;
		if (inKind == ArgKind::kNone || kind == inKind)
			return true;
		if (kind != ArgKind::kNone)
			return false;
		kind = inKind;
		return true;
	}
	Entry& _At(int32 inNumber)
	{
		return inNumber <= kInlineCount ? fInline[inNumber - 1] : fMore[size_t(inNumber - kInlineCount - 1)];
	}
	const Entry& _At(int32 inNumber) const { return const_cast<NumberedArguments*>(this)->_At(inNumber); }

	Entry fInline[kInlineCount];
	std::vector<Entry> fMore;
	int32 fCount = 0;
	int32 fLargestNamed = 0;
};

// Where the walk takes a conversion's arguments: the next ones of the list, or, in a numbered
// format, the ones read beforehand.
class ConversionArguments
{
public:
	ConversionArguments(va_list* ioArgs, NumberedArguments* ioNumbered) : fArgs(ioArgs), fNumbered(ioNumbered) {}

	bool IsNumbered() const { return fNumbered != nullptr; }
	int TakeInt(int32 inNumber) { return fNumbered != nullptr ? fNumbered->Get(inNumber).fInt : va_arg(*fArgs, int); }
	void Take(ArgKind inKind, int32 inNumber, ArgValue& outValue)
	{
		if (fNumbered != nullptr && inKind != ArgKind::kNone)
			outValue = fNumbered->Get(inNumber);
		else if (fNumbered != nullptr)
			outValue.fKind = ArgKind::kNone;
		else
			TakeArgument(inKind, fArgs, outValue);
	}
	// Notes the arguments of a conversion the rewritten format now holds.
	void NoteNamed(const ConversionSpec& inSpec)
	{
		if (fNumbered == nullptr)
			return;
		fNumbered->NoteNamed(inSpec.fWidthNumber, true);
		fNumbered->NoteNamed(inSpec.fPrecisionNumber, true);
		fNumbered->NoteNamed(inSpec.fArgNumber, GetArgumentKind(inSpec) != ArgKind::kNone);
	}

private:
	va_list* fArgs;
	NumberedArguments* fNumbered;
};

// The int arguments of a '*' width and a '*' precision, in that order. A negative width aligns
// left by its magnitude; a negative precision is none.
struct StarArguments
{
	int fValues[2];
	int fCount = 0;
};

void TakeStarArguments(ConversionSpec& ioSpec, ConversionArguments& ioArgs, StarArguments& outStars)
{
	if (ioSpec.fStarWidth)
	{
		const int value = ioArgs.TakeInt(ioSpec.fWidthNumber);
		outStars.fValues[outStars.fCount++] = value;
		ioSpec.fWidth = value < 0 ? -int64(value) : int64(value);
		if (value < 0)
			ioSpec.fLeftAlign = true;
	}
	if (ioSpec.fStarPrecision)
	{
		const int value = ioArgs.TakeInt(ioSpec.fPrecisionNumber);
		outStars.fValues[outStars.fCount++] = value;
		ioSpec.fPrecision = value < 0 ? -1 : value;
	}
}

// Appends to the format at ioFormat the conversion ("%hhx", "%p", ...) that prints argument
// inNumber: "%n$hhx" in a numbered format, as it stands in another (inNumber 0).
void AppendArgumentConversion(std::string& ioFormat, int32 inNumber, std::string_view inConversion)
{
	if (inNumber <= 0 || inConversion.empty())
	{
		ioFormat.append(inConversion);
		return;
	}
	ioFormat.push_back('%');
	ioFormat.append(std::to_string(inNumber)).push_back('$');
	ioFormat.append(inConversion.substr(1));
}

// The format of the marker the C pass prints in place of a conversion: the low byte of each '*'
// argument, then the argument by inValueFormat, between two markers, each taken (or, in a
// numbered format, named) as the conversion takes it.
std::string MarkerFormat(const ConversionSpec& inSpec, std::string_view inValueFormat)
{
	std::string format(kMarker);
	if (inSpec.fStarWidth)
		AppendArgumentConversion(format, inSpec.fWidthNumber, "%hhx");
	if (inSpec.fStarPrecision)
		AppendArgumentConversion(format, inSpec.fPrecisionNumber, "%hhx");
	AppendArgumentConversion(format, inSpec.fArgNumber, inValueFormat);
	return format.append(kMarker);
}

// The first pass's output: the format being built, which keeps inSize - 1 bytes of the format as
// written. An ordinary conversion rewritten by the bounds counts as the bytes it was written
// with, so that the format keeps what the C library would have got; the rewritten bytes go on
// in ioSpill (when there is one) once outFormat cannot hold them.
class AdjustedFormat
{
public:
	AdjustedFormat(char* outFormat, unsigned long inSize, std::string* ioSpill)
		: fFormat(outFormat), fRoom(size_t(inSize) - 1), fSpill(ioSpill)
	{
	}

	// Puts the bytes whole, or nothing when they do not fit; inCounted: the bytes of the format
	// as written that they stand for.
	bool Put(const char* inBytes, size_t inCount) { return Put(inBytes, inCount, inCount); }
	bool Put(const char* inBytes, size_t inCount, size_t inCounted)
	{
		if (inCounted > fRoom - fCounted)
			return false;
		if (!fSpilled)
		{
			if (inCount <= fRoom - fUsed)
			{
				std::memcpy(fFormat + fUsed, inBytes, inCount);
				fUsed += inCount;
				fCounted += inCounted;
				return true;
			}
			if (fSpill == nullptr)
				return false;
			fSpill->assign(fFormat, fUsed);
			fSpilled = true;
		}
		fSpill->append(inBytes, inCount);
		fUsed += inCount;
		fCounted += inCounted;
		return true;
	}
	size_t GetRoomLeft() const { return fSpill != nullptr ? fRoom - fCounted : std::min(fRoom - fCounted, fRoom - fUsed); }
	void Terminate()
	{
		if (!fSpilled)
			fFormat[fUsed] = 0;
	}
	const char* GetFormat() const { return fSpilled ? fSpill->c_str() : fFormat; }

private:
	char* fFormat;
	size_t fRoom;
	std::string* fSpill;
	bool fSpilled = false;
	size_t fUsed = 0;
	size_t fCounted = 0;
};

// A toolbox conversion (%S, %V, %A without a length, %n). The C pass prints the argument's
// pointer between two markers (and the low byte of each '*' argument, to consume it); the text
// replaces the whole span later. '%n' is taken as a conversion with an empty text: nothing is
// written through it. False when the marker does not fit.
bool PutObjectConversion(ConversionSpec& ioSpec, AdjustedFormat& ioFormat, PrintfTextSink& ioSink,
						 ConversionArguments& ioArgs)
{
	char marker[64];
	std::memcpy(marker, ";;;", 3);
	size_t markerLength = 3;
	StarArguments stars;
	TakeStarArguments(ioSpec, ioArgs, stars);
	ArgValue argument;
	ioArgs.Take(ArgKind::kPointer, ioSpec.fArgNumber, argument);
	const void* pointer = argument.fPointer;
	for (int i = 0; i < stars.fCount; ++i)
		markerLength += size_t(std::snprintf(marker + markerLength, sizeof(marker) - markerLength, "%hhx",
											 (unsigned char)stars.fValues[i]));
	markerLength += AppendPointerText(marker + markerLength, pointer);
	std::memcpy(marker + markerLength, ";;;", 4);
	markerLength += 3;
	bool put;
	if (stars.fCount == 0 && !ioArgs.IsNumbered())
		put = ioFormat.Put(";;;%p;;;", 8);
	else
	{
		const std::string markerFormat = MarkerFormat(ioSpec, "%p");
		put = ioFormat.Put(markerFormat.data(), markerFormat.size());
	}
	if (!put)
		return false;
	ioArgs.NoteNamed(ioSpec);
	if (ioSpec.fConversion == 'S' && ioSpec.fPrecision < 0)
	{
		// A string that no width pads is read as it stands.
		const VString* string = ObjectAsString(pointer);
		if (string != nullptr && ioSpec.fWidth <= string->GetLength())
		{
			ioSink.AddString(*string, marker, markerLength);
			return true;
		}
	}
	VString text;
	if (ioSpec.fConversion != 'n')
	{
		GetObjectText(ioSpec.fConversion, pointer, text);
		ApplyWidth(text, ioSpec.fLeftAlign, int32(std::min<int64>(ioSpec.fWidth, INT32_MAX)),
				   int32(std::min<int64>(ioSpec.fPrecision, INT32_MAX)));
	}
	ioSink.Add(text, marker, markerLength);
	return true;
}

// snprintf of one conversion (and no other) with its argument.
int FormatArgument(char* outText, size_t inSize, const char* inConversion, const ArgValue& inValue)
{
	switch (inValue.fKind)
	{
		case ArgKind::kNone: return std::snprintf(outText, inSize, inConversion, 0);
		case ArgKind::kInt: return std::snprintf(outText, inSize, inConversion, inValue.fInt);
		case ArgKind::kLong: return std::snprintf(outText, inSize, inConversion, inValue.fLong);
		case ArgKind::kLongLong: return std::snprintf(outText, inSize, inConversion, inValue.fLongLong);
		case ArgKind::kIntMax: return std::snprintf(outText, inSize, inConversion, inValue.fIntMax);
		case ArgKind::kSize: return std::snprintf(outText, inSize, inConversion, inValue.fSize);
		case ArgKind::kPtrDiff: return std::snprintf(outText, inSize, inConversion, inValue.fPtrDiff);
		case ArgKind::kWint: return std::snprintf(outText, inSize, inConversion, inValue.fWint);
		case ArgKind::kPointer: return std::snprintf(outText, inSize, inConversion, inValue.fPointer);
		case ArgKind::kDouble: return std::snprintf(outText, inSize, inConversion, inValue.fDouble);
		case ArgKind::kLongDouble: return std::snprintf(outText, inSize, inConversion, inValue.fLongDouble);
	}
	return 0;
}

// The conversion that prints an argument of the kind exactly, in hexadecimal, for a marker; ""
// for none.
const char* GetValueFormat(ArgKind inKind)
{
	switch (inKind)
	{
		case ArgKind::kNone: return "";
		case ArgKind::kInt: return "%x";
		case ArgKind::kLong: return "%lx";
		case ArgKind::kLongLong: return "%llx";
		case ArgKind::kIntMax: return "%jx";
		case ArgKind::kSize: return "%zx";
		case ArgKind::kPtrDiff: return "%tx";
		case ArgKind::kWint: return "%x";
		case ArgKind::kPointer: return "%p";
		case ArgKind::kDouble: return "%a";
		case ArgKind::kLongDouble: return "%La";
	}
	return "";
}

// The conversion with literal flags, width (none when 0), precision (none when negative) and
// its length modifier.
std::string ConversionText(const ConversionSpec& inSpec, bool inLeftAlign, int64 inWidth, int64 inPrecision)
{
	std::string text("%");
	text.append(inSpec.fFlags);
	if (inLeftAlign && inSpec.fFlags.find('-') == std::string_view::npos)
		text.push_back('-');
	if (inWidth > 0)
		text.append(std::to_string(inWidth));
	if (inPrecision >= 0)
		text.append(".").append(std::to_string(inPrecision));
	text.append(inSpec.fLengthText);
	text.push_back(inSpec.fConversion);
	return text;
}

// An ordinary conversion whose width or precision is past the bound, rewritten so that the C
// library prints the same first 1023 bytes at a bounded cost. The precision is capped where a
// longer one only adds digits past what is kept; the padding is the one the conversion as
// written gets (its width less the length of its text at the full precision), at most a whole
// output of it, and the width is that padding plus the length of the capped text. Widths from
// '*' arguments are written as digits (a negative one as '-').
std::string BoundedConversion(const ConversionSpec& inSpec, const ArgValue& inValue)
{
	const char conversion = inSpec.fConversion;
	const bool general = conversion == 'g' || conversion == 'G';
	const int64 cap = general && inValue.fKind == ArgKind::kLongDouble ? kMaxLongDoubleGPrecision : kMaxCWidth;
	const int64 precision = std::min(inSpec.fPrecision, cap);
	const std::string capped = ConversionText(inSpec, false, 0, precision);
	const int cappedLength = FormatArgument(nullptr, 0, capped.c_str(), inValue);
	if (cappedLength < 0)
		return capped;

	// The length of the text at the precision as written.
	int64 length = cappedLength;
	if (inSpec.fPrecision > precision)
	{
		const bool finite = inValue.fKind == ArgKind::kDouble	   ? std::isfinite(inValue.fDouble)
							: inValue.fKind == ArgKind::kLongDouble ? std::isfinite(inValue.fLongDouble)
																	: true;
		switch (conversion)
		{
			case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': case 'b': case 'B':
			case 'f': case 'F': case 'e': case 'E': case 'a': case 'A':
				// Every unit of precision is one more digit.
				if (finite)
					length += inSpec.fPrecision - precision;
				break;
			case 'g': case 'G':
				// Past the cap only zeros follow, and only '#' keeps them.
				if (finite && inSpec.fFlags.find('#') != std::string_view::npos)
					length += inSpec.fPrecision - precision;
				break;
			case 'p':
				// Digits of a pointer, as for an integer; a null one is a fixed text.
				if (inValue.fPointer != nullptr)
					length += inSpec.fPrecision - precision;
				break;
			case 's': case 'm':
			{
				// The C library reads no further than the text's end: the full precision costs
				// only the text.
				const std::string full = ConversionText(inSpec, false, 0, inSpec.fPrecision);
				const int fullLength = FormatArgument(nullptr, 0, full.c_str(), inValue);
				if (fullLength >= 0)
					length = fullLength;
				break;
			}
			default:  // the precision does not change the text
				break;
		}
	}
	const int64 padding = std::min<int64>(inSpec.fWidth - length, int64(kPrintfBufferSize));
	return ConversionText(inSpec, inSpec.fLeftAlign, padding > 0 ? cappedLength + padding : 0, precision);
}

// The marker the C pass prints for an ordinary conversion formatted by the first pass: the low
// byte of each '*' argument and the argument itself in hexadecimal (so that the C pass takes, or
// names, the same arguments), between two markers. outFormat gets the format that prints it.
void MakeValueMarker(const ConversionSpec& inSpec, const StarArguments& inStars, const ArgValue& inValue,
					 std::string& outFormat, std::string& outMarker)
{
	const char* valueFormat = GetValueFormat(inValue.fKind);
	char valueText[64] = "";
	if (*valueFormat != 0)
		FormatArgument(valueText, sizeof(valueText), valueFormat, inValue);
	outFormat = MarkerFormat(inSpec, valueFormat);
	outMarker.assign(kMarker);
	for (int i = 0; i < inStars.fCount; ++i)
	{
		char hex[8];
		std::snprintf(hex, sizeof(hex), "%hhx", (unsigned char)inStars.fValues[i]);
		outMarker.append(hex);
	}
	outMarker.append(valueText).append(kMarker);
}

// An ordinary conversion with '*' values past the bound: formatted here, bounded, and the C pass
// prints a marker in its place that consumes the same arguments. False when the marker does not
// fit, or when the text leaves nothing after it: it fills what is kept, or it holds a NUL (a %c
// of 0), at which the C library's output ends as a C string.
bool PutFormattedConversion(const ConversionSpec& inSpec, const std::string& inBounded, const StarArguments& inStars,
							const ArgValue& inValue, AdjustedFormat& ioFormat, PrintfTextSink& ioSink,
							ConversionArguments& ioArgs)
{
	char formatted[kPrintfBufferSize] = "";
	const int formattedLength = FormatArgument(formatted, sizeof(formatted), inBounded.c_str(), inValue);
	std::string markerFormat;
	std::string marker;
	MakeValueMarker(inSpec, inStars, inValue, markerFormat, marker);
	if (!ioFormat.Put(markerFormat.data(), markerFormat.size(), inSpec.fLength))
		return false;
	ioArgs.NoteNamed(inSpec);
	const size_t kept = std::strlen(formatted);
	ioSink.AddFormatted(formatted, kept, marker.data(), marker.size());
	return formattedLength >= 0 && size_t(formattedLength) < kKeptOutput && kept == size_t(formattedLength);
}

// An ordinary conversion: to the C library as written when its width and precision are within
// the bound ('*' ones stay for the C pass to take its arguments), else bounded; one with '*'
// values past the bound is formatted by this pass. False when the walk stops.
bool PutOrdinaryConversion(ConversionSpec& ioSpec, AdjustedFormat& ioFormat, PrintfTextSink& ioSink,
						   ConversionArguments& ioArgs)
{
	StarArguments stars;
	TakeStarArguments(ioSpec, ioArgs, stars);
	const ArgKind kind = GetArgumentKind(ioSpec);
	ArgValue value;
	ioArgs.Take(kind, ioSpec.fArgNumber, value);
	if (ioSpec.fWidth <= kMaxCWidth && ioSpec.fPrecision <= kMaxCWidth)
	{
		if (!ioFormat.Put(ioSpec.fBegin, ioSpec.fLength))
			return false;
		ioArgs.NoteNamed(ioSpec);
		return true;
	}
	const std::string bounded = BoundedConversion(ioSpec, value);
	if (stars.fCount > 0)
		return PutFormattedConversion(ioSpec, bounded, stars, value, ioFormat, ioSink, ioArgs);
	std::string numbered;
	AppendArgumentConversion(numbered, ioSpec.fArgNumber, bounded);
	if (!ioFormat.Put(numbered.data(), numbered.size(), ioSpec.fLength))
		return false;
	ioArgs.NoteNamed(ioSpec);
	return true;
}

// A numbered format cut short may have lost the only conversion that named an argument below
// the last one it names: each such argument is named again after it, inside a marker that prints
// nothing, so that the C library knows the kind of every argument it reads. False when a marker
// does not fit.
bool PutUnnamedArguments(const NumberedArguments& inArgs, AdjustedFormat& ioFormat, PrintfTextSink& ioSink)
{
	return inArgs.ForEachUnnamed([&](int32 inNumber, const ArgValue& inValue) {
		ConversionSpec spec;
		spec.fArgNumber = inNumber;
		std::string markerFormat;
		std::string marker;
		MakeValueMarker(spec, StarArguments(), inValue, markerFormat, marker);
		if (!ioFormat.Put(markerFormat.data(), markerFormat.size(), 0))
			return false;
		ioSink.AddFormatted("", 0, marker.data(), marker.size());
		return true;
	});
}

// What a format that cannot be read safely prints in place of its output.
constexpr char kRefusedFormat[] = "@@invalid format@@";

// The first pass, writing each conversion's text to the sink. False when the format is refused,
// before anything is written: it mixes numbered and unnumbered arguments, or its numbers do not
// give each argument one kind (see NumberedArguments); also false when the format has no spill
// and the names of the arguments a cut left unnamed do not fit.
bool AdjustFormat(const char* inFormat, AdjustedFormat& ioFormat, PrintfTextSink& ioSink, va_list inArgs)
{
	NumberedArguments numbered;
	const NumberedArguments::Form form = numbered.Scan(inFormat);
	if (form == NumberedArguments::Form::kRefused)
		return false;
	va_list args;
	va_copy(args, inArgs);
	if (form == NumberedArguments::Form::kNumbered)
		numbered.Read(&args);
	ConversionArguments arguments(&args, form == NumberedArguments::Form::kNumbered ? &numbered : nullptr);
	const char* p = inFormat != nullptr ? inFormat : "";
	while (*p != 0)
	{
		if (*p != '%')
		{
			// Literal text, which may be cut anywhere.
			const char* end = p;
			while (*end != 0 && *end != '%')
				++end;
			const size_t count = std::min(size_t(end - p), ioFormat.GetRoomLeft());
			ioFormat.Put(p, count);
			if (p + count != end)
				break;
			p = end;
			continue;
		}
		if (p[1] == '%')
		{
			if (!ioFormat.Put("%%", 2))
				break;
			p += 2;
			continue;
		}
		ConversionSpec spec;
		p = ParseConversionSpec(p, spec);
		if (spec.fConversion == '%')
		{
			if (!ioFormat.Put("%%", 2))
				break;
			continue;
		}
		// Conversions this walk cannot follow the arguments of (unknown letters, a format ending
		// inside a conversion) are printed as literal text.
		if (!IsKnownConversion(spec.fConversion))
		{
			if (!ioFormat.Put("%%", 2) || !ioFormat.Put(spec.fBegin + 1, spec.fLength - 1))
				break;
			continue;
		}
		if (!(IsObjectConversion(spec) ? PutObjectConversion(spec, ioFormat, ioSink, arguments)
									   : PutOrdinaryConversion(spec, ioFormat, ioSink, arguments)))
			break;
	}
	const bool complete = form != NumberedArguments::Form::kNumbered || PutUnnamedArguments(numbered, ioFormat, ioSink);
	ioFormat.Terminate();
	va_end(args);
	return complete;
}

}  // namespace

void _AdjustPrintfFormat(const char* inFormat, char* outFormat, unsigned long inSize, std::vector<VString>& outTexts,
						 va_list inArgs, std::vector<std::string>* outMarkers)
{
	if (outFormat == nullptr || inSize == 0)
		return;
	const size_t textCount = outTexts.size();
	const size_t markerCount = outMarkers != nullptr ? outMarkers->size() : 0;
	VectorTextSink sink(outTexts, outMarkers);
	AdjustedFormat format(outFormat, inSize, nullptr);
	if (AdjustFormat(inFormat, format, sink, inArgs))
		return;
	// Refused, or a numbered format whose arguments could not all be named in the room given.
	outTexts.erase(outTexts.begin() + std::ptrdiff_t(textCount), outTexts.end());
	if (outMarkers != nullptr)
		outMarkers->erase(outMarkers->begin() + std::ptrdiff_t(markerCount), outMarkers->end());
	const size_t count = std::min(sizeof(kRefusedFormat) - 1, size_t(inSize) - 1);
	std::memcpy(outFormat, kRefusedFormat, count);
	outFormat[count] = 0;
}

VString& VString::Printf(const char* inFormat, ...)
{
	va_list args;
	va_start(args, inFormat);
	_Printf(inFormat, args, true);
	va_end(args);
	return *this;
}

VString& VString::VPrintf(const char* inFormat, va_list inArgs)
{
	_Printf(inFormat, inArgs, true);
	return *this;
}

VString& VString::AppendPrintf(const char* inFormat, ...)
{
	va_list args;
	va_start(args, inFormat);
	_Printf(inFormat, args, false);
	va_end(args);
	return *this;
}

void VString::_Printf(const char* inFormat, va_list inArgs, bool inEmptyFirst)
{
	// First pass: the format rewritten for the C library, the toolbox objects' texts and the
	// exact marker the C pass prints where each of them goes.
	char formatBuffer[kPrintfBufferSize];
	std::string formatSpill;
	AdjustedFormat adjusted(formatBuffer, sizeof(formatBuffer), &formatSpill);
	StackTextSink texts(this);
	va_list args;
	va_copy(args, inArgs);
	const char* format = AdjustFormat(inFormat, adjusted, texts, args) ? adjusted.GetFormat() : kRefusedFormat;
	va_end(args);
	if (inEmptyFirst)
		_EmptyForReuse();

	// Second pass: the C library's formatting, of which 1023 bytes are kept. The marker of an
	// ordinary conversion formatted by the first pass stands for bytes of another length, so the
	// output gets room for those markers on top and is cut below, where the C library's own
	// output would have been; a toolbox conversion's marker counts as printed.
	char stackOutput[kPrintfBufferSize];
	std::string heapOutput;
	char* output = stackOutput;
	size_t outputSize = sizeof(stackOutput);
	if (texts.GetFormattedMarkerBytes() > 0)
	{
		heapOutput.resize(kPrintfBufferSize + texts.GetFormattedMarkerBytes());
		output = heapOutput.data();
		outputSize = heapOutput.size();
	}
	va_copy(args, inArgs);
	const int written = std::vsnprintf(output, outputSize, format, args);
	va_end(args);
	if (written < 0)
		return;
	const bool cut = size_t(written) >= outputSize;
	const std::string_view text(output, std::strlen(output));

	// Room for the whole result at once (the output holds the markers, so it is an upper bound
	// whatever their texts): the pieces then go straight into the buffer, with no regrowth
	// between them.
	int64 bound = int64(fLength) + int64(text.size());
	for (size_t i = 0; i < texts.GetCount(); ++i)
	{
		const std::string* bytes = texts.GetFormattedBytes(i);
		bound += bytes != nullptr ? int64(bytes->size()) : texts.GetText(i).GetLength();
	}
	if (bound > fLength && bound <= INT32_MAX && !_PrepareWriteKeepContent(int32(bound)))
		return;

	// Appends C output bytes within what is kept; false when the cut falls inside them.
	size_t room = kKeptOutput;
	auto appendKept = [&](const char* inBytes, size_t inCount) {
		const size_t count = std::min(inCount, room);
		AppendFormattedBytes(*this, inBytes, count);
		room -= count;
		return count == inCount;
	};

	// Each marker is found by its exact text (pointer included) in the new output only, so
	// neither the string's earlier text nor literal ";;;" in the output can be taken for one.
	size_t position = 0;
	for (size_t i = 0; i < texts.GetCount(); ++i)
	{
		const std::string_view marker = texts.GetMarker(i);
		const size_t found = text.find(marker, position);
		if (found == std::string_view::npos)
		{
			// The cut fell in front of or inside this marker: a partial marker is dropped and
			// the texts from here on have no place.
			size_t end = text.size();
			if (cut)
			{
				for (size_t k = std::min(marker.size() - 1, end - position); k > 0; --k)
				{
					if (text.compare(end - k, k, marker, 0, k) == 0)
					{
						end -= k;
						break;
					}
				}
			}
			appendKept(output + position, end - position);
			return;
		}
		if (!appendKept(output + position, found - position))
			return;
		if (const std::string* bytes = texts.GetFormattedBytes(i))
		{
			if (!appendKept(bytes->data(), bytes->size()))
				return;
		}
		else
		{
			// A toolbox text has its place only when its whole marker is kept.
			if (marker.size() > room)
				return;
			room -= marker.size();
			AppendString(texts.GetText(i));
		}
		position = found + marker.size();
	}
	appendKept(output + position, text.size() - position);
}

VString& VString::Format(const VValueBag* inBag, bool inRemoveMissing)
{
	if (inBag == nullptr || inBag->IsEmpty())
		return *this;
	// The text is read from a copy sharing its buffer; the result is built apart and assigned
	// once, so inserted texts are never scanned again.
	const VString source(*this);
	const UniChar* units = source.fString;
	const int32 length = source.fLength;
	auto find = [&](UniChar inUnit, int32 inFrom) {
		for (int32 i = inFrom; i < length; ++i)
			if (units[i] == inUnit)
				return i;
		return int32(-1);
	};
	VString result;
	int32 copied = 0;
	bool changed = false;
	int32 position = 0;
	while (position < length)
	{
		const int32 open = find(u'{', position);
		if (open < 0)
			break;
		if (open + 1 < length && units[open + 1] == u'{')
		{
			position = open + 2;
			continue;
		}
		const int32 close = find(u'}', open + 1);
		if (close < 0)
			break;
		if (close + 1 < length && units[close + 1] == u'}')
		{
			position = close + 2;
			continue;
		}
		const int32 space = find(u' ', open + 1);
		if (close == open + 1 || (space >= 0 && space < close))
		{
			position = open + 1;
			continue;
		}
		VString name;
		name.FromUniString(units + open + 1, close - open - 1);
		const StPackedDictionaryKey key(name);
		const VValueSingle* value = key.GetKeyLength() > 0 ? inBag->GetAttribute(key) : nullptr;
		if (value == nullptr && !inRemoveMissing)
		{
			position = open + 1;
			continue;
		}
		result.AppendUniChars(units + copied, open - copied);
		if (value != nullptr)
		{
			VString valueText;
			value->GetString(valueText);
			result.AppendString(valueText);
		}
		copied = close + 1;
		position = close + 1;
		changed = true;
	}
	if (changed)
	{
		result.AppendUniChars(units + copied, length - copied);
		FromString(result);
	}
	return *this;
}

// Numbers to text.

void VString::FromByte(int8 inValue) { FromLong8(inValue); }

void VString::FromWord(int16 inValue) { FromLong8(inValue); }

void VString::FromLong(int32 inValue) { FromLong8(inValue); }

void VString::FromLong8(int64 inValue)
{
	_EmptyForReuse();
	AppendDecimal(*this, Magnitude(inValue), inValue < 0);
}

void VString::FromULong8(uint64 inValue)
{
	_EmptyForReuse();
	AppendDecimal(*this, inValue, false);
}

void VString::FromReal(Real inValue)
{
	char buffer[64];
	std::snprintf(buffer, sizeof(buffer), "%.14G", inValue);
	_EmptyForReuse();
	AppendCString(buffer);
}

void VString::FromBoolean(uint8 inValue) { FromCString(inValue ? "true" : "false"); }

VString& VString::AppendLong(int32 inValue)
{
	AppendDecimal(*this, Magnitude(inValue), inValue < 0);
	return *this;
}

VString& VString::AppendLong8(int64 inValue)
{
	AppendDecimal(*this, Magnitude(inValue), inValue < 0);
	return *this;
}

VString& VString::AppendULong8(uint64 inValue)
{
	AppendDecimal(*this, inValue, false);
	return *this;
}

VString& VString::AppendReal(Real inValue)
{
	char buffer[64];
	std::snprintf(buffer, sizeof(buffer), "%.14G", inValue);
	return AppendCString(buffer);
}

void VString::FromOsType(uint32 inOsType)
{
	const char bytes[4] = {char(inOsType >> 24), char(inOsType >> 16), char(inOsType >> 8), char(inOsType)};
	FromBlock(bytes, 4, VTC_UTF_8);
}

VString& VString::AppendOsType(uint32 inOsType)
{
	const char bytes[4] = {char(inOsType >> 24), char(inOsType >> 16), char(inOsType >> 8), char(inOsType)};
	return AppendBlock(bytes, 4, VTC_UTF_8);
}

template <class T>
void StringFromHexLong(VString& outString, T inValue, bool inPrefixed)
{
	constexpr int32 kMaxDigits = int32(sizeof(T) * 2);
	UniChar* units = outString.GetCPointerForWrite(2 * int32(inPrefixed) + kMaxDigits);
	if (units == nullptr)
	{
		outString.Clear();
		return;
	}
	UniChar digits[16];
	int32 count = 0;
	uint64 value = inValue;
	do
	{
		digits[count++] = kUpperHexDigits[value & 0xF];
		value >>= 4;
	} while (value != 0);
	int32 padded = count;
	if (inPrefixed)
	{
		if (sizeof(T) == 1)
			padded = 2;
		else if (count <= 4)
			padded = 4;
		else if (count <= 8)
			padded = 8;
		else
			padded = 16;
	}
	int32 written = 0;
	if (inPrefixed)
	{
		units[written++] = u'0';
		units[written++] = u'x';
	}
	for (int32 i = count; i < padded; ++i)
		units[written++] = u'0';
	while (count > 0)
		units[written++] = digits[--count];
	outString.Validate(written);
}

template void StringFromHexLong<uint64>(VString&, uint64, bool);
template void StringFromHexLong<uint32>(VString&, uint32, bool);
template void StringFromHexLong<uint8>(VString&, uint8, bool);

void VString::FromHexLong(unsigned long long inValue, bool inPrefixed)
{
	StringFromHexLong<uint64>(*this, uint64(inValue), inPrefixed);
}

void VString::FromHexLong(long long inValue, bool inPrefixed)
{
	StringFromHexLong<uint64>(*this, uint64(inValue), inPrefixed);
}

void VString::FromHexLong(unsigned long inValue, bool inPrefixed)
{
	StringFromHexLong<uint64>(*this, uint64(inValue), inPrefixed);
}

void VString::FromHexLong(long inValue, bool inPrefixed) { StringFromHexLong<uint64>(*this, uint64(inValue), inPrefixed); }

void VString::FromHexLong(unsigned int inValue, bool inPrefixed)
{
	StringFromHexLong<uint32>(*this, uint32(inValue), inPrefixed);
}

void VString::FromHexLong(int inValue, bool inPrefixed) { StringFromHexLong<uint32>(*this, uint32(inValue), inPrefixed); }

void VString::FromHexLong(unsigned char inValue, bool inPrefixed)
{
	StringFromHexLong<uint8>(*this, uint8(inValue), inPrefixed);
}

void VString::FromHexLong(char inValue, bool inPrefixed) { StringFromHexLong<uint8>(*this, uint8(inValue), inPrefixed); }

VString ToString(int inValue)
{
	VString text;
	text.FromLong(inValue);
	return text;
}

VString ToString(long inValue)
{
	VString text;
	text.FromLong8(inValue);
	return text;
}

VString ToString(long long inValue)
{
	VString text;
	text.FromLong8(int64(inValue));
	return text;
}

VString ToString(unsigned long inValue)
{
	VString text;
	text.FromULong8(inValue);
	return text;
}

VString ToString(unsigned long long inValue)
{
	VString text;
	text.FromULong8(uint64(inValue));
	return text;
}

// Text to numbers.

int64 VString::GetLong8() const
{
	// Digits accumulate (wrapping), a '-' while the value is still 0 makes the result negative,
	// the first unit of the decimal separator ends the reading, every other unit is skipped. The
	// separator is asked for only when a unit other than a digit or '-' comes.
	uint64 value = 0;
	bool negative = false;
	bool separatorKnown = false;
	UniChar separator = 0;
	for (int32 i = 0; i < fLength; ++i)
	{
		const UniChar unit = fString[i];
		if (unit >= u'0' && unit <= u'9')
		{
			value = value * 10 + uint64(unit - u'0');
			continue;
		}
		if (unit == u'-')
		{
			if (value == 0)
				negative = true;
			continue;
		}
		if (!separatorKnown)
		{
			separatorKnown = true;
			if (VIntlMgr* manager = VIntlMgr::GetCurrentIntlManager())
			{
				const VString& decimal = manager->GetDecimalSeparator();
				separator = decimal.IsEmpty() ? 0 : decimal.GetUniChar(1);
			}
		}
		if (separator != 0 && unit == separator)
			break;
	}
	return negative ? int64(0 - value) : int64(value);
}

int32 VString::GetLong() const
{
	const int64 value = GetLong8();
	return (value >= INT32_MIN && value <= INT32_MAX) ? int32(value) : 0;
}

int16 VString::GetWord() const
{
	const int64 value = GetLong8();
	return (value >= INT16_MIN && value <= INT16_MAX) ? int16(value) : 0;
}

Real VString::GetReal() const
{
	if (fLength == 0)
		return 0;
	const StStringConverter<char> text(*this, VTC_UTF_8);
	StCNumericLocale cLocale;
	return std::strtod(text.GetCPointer(), nullptr);
}

uint8 VString::GetBoolean() const
{
	static const UniChar kTrue[] = u"true";
	VIntlMgr* manager = VIntlMgr::GetCurrentIntlManager();
	return manager != nullptr && manager->EqualString(fString, fLength, kTrue, 4, false);
}

uint32 VString::GetOsType() const
{
	uint8 converted[4] = {0, 0, 0, 0};
	int32 consumed = 0;
	uint64 produced = 0;
	VTextConverters::Get()->ConvertFromVString(*this, consumed, converted, 4, produced, VTC_UTF_8);
	uint8 bytes[4] = {0x20, 0x20, 0x20, 0x20};
	std::memcpy(bytes, converted, size_t(std::min<uint64>(produced, 4)));
	return (uint32(bytes[0]) << 24) | (uint32(bytes[1]) << 16) | (uint32(bytes[2]) << 8) | uint32(bytes[3]);
}

uint64 VString::GetHexLong() const
{
	uint64 value = 0;
	for (int32 i = 0; i < fLength; ++i)
	{
		const int digit = HexDigitValue(fString[i]);
		if (digit >= 0)
			value = value * 16 + uint64(digit);
	}
	return value;
}

}  // namespace plim
