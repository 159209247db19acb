#include "VString.h"

#include <algorithm>
#include <cerrno>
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
#include <typeinfo>
#include <cwchar>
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
	if (checked == nullptr)
		return nullptr;
	// A string itself, the usual argument, without the search of a cast.
	const VObject* object = static_cast<const VObject*>(checked);
	if (typeid(*object) == typeid(VString))
		return static_cast<const VString*>(object);
	return dynamic_cast<const VString*>(object);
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

// Where the first pass of _AdjustPrintfFormat puts the text of each toolbox conversion, with
// the exact marker the C pass prints in its place: the two vectors of its caller. The text may
// be taken over.
class PrintfTextSink
{
public:
	PrintfTextSink(std::vector<VString>& outTexts, std::vector<std::string>* outMarkers)
		: fTexts(outTexts), fMarkers(outMarkers)
	{
	}
	void Add(VString& ioText, const char* inMarker, size_t inMarkerLength)
	{
		fTexts.push_back(std::move(ioText));
		if (fMarkers != nullptr)
			fMarkers->emplace_back(inMarker, inMarkerLength);
	}
	// The text of a string argument taken as it stands (no width or precision applies).
	void AddString(const VString& inString, const char* inMarker, size_t inMarkerLength)
	{
		VString text(inString);
		Add(text, inMarker, inMarkerLength);
	}
	// The C library's bytes for an ordinary conversion that the first pass formatted itself.
	void AddFormatted(const char* inBytes, size_t inCount, const char* inMarker, size_t inMarkerLength)
	{
		VString text;
		text.AppendBlock(inBytes, inCount, VTC_UTF_8);
		Add(text, inMarker, inMarkerLength);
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

// The conversion letters whose arguments the walks over a format follow.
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
	size_t fNumberLength = 0;	   // the bytes of the argument's "n$"
	std::string_view fFlags;
	std::string_view fLengthText;
	int64 fWidth = 0;
	int64 fPrecision = -1;
	// The numbers ("n$", from 1) of the argument, the '*' width and the '*' precision; 0 when the
	// conversion takes the next argument, or none.
	int32 fArgNumber = 0;
	int32 fWidthNumber = 0;
	int32 fPrecisionNumber = 0;
	bool fLeftAlign = false;
	bool fStarWidth = false;
	bool fStarPrecision = false;
	// 'H' hh, 'h', 'l', 'L' ll/q/L, 'j', 'z' z/Z, 't'; 0 for none.
	char fLengthModifier = 0;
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
// follows it. Every field is set, so that one spec serves a whole walk (clearing it each time
// costs more than a short conversion's reading).
const char* ParseConversionSpec(const char* inSpec, ConversionSpec& outSpec)
{
	outSpec.fBegin = inSpec;
	outSpec.fWidthNumber = 0;
	outSpec.fPrecisionNumber = 0;
	outSpec.fLeftAlign = false;
	outSpec.fStarWidth = false;
	outSpec.fWidth = 0;
	outSpec.fStarPrecision = false;
	outSpec.fPrecision = -1;
	outSpec.fLengthModifier = 0;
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
	// Cleared as bytes: a long double store there stalls the reads of the value that follow.
	std::memset(static_cast<void*>(&outValue.fLongDouble), 0, sizeof(outValue.fLongDouble));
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
			// Unknown letters take only the arguments of their '*' width and precision, and so does
			// a '%' with a '*' width or precision; a '%' counts its own number, as a %m does,
			// without giving it a kind. A format ending inside a conversion takes nothing.
			if (spec.fConversion == 0)
				continue;
			const bool known = IsKnownConversion(spec.fConversion) || spec.fConversion == '%';
			const ArgKind kind = known ? GetArgumentKind(spec) : ArgKind::kNone;
			numbered |= (known && spec.fArgNumber > 0) || spec.fWidthNumber > 0 || spec.fPrecisionNumber > 0;
			unnumbered |= (kind != ArgKind::kNone && spec.fArgNumber == 0) ||
						  (spec.fStarWidth && spec.fWidthNumber == 0) ||
						  (spec.fStarPrecision && spec.fPrecisionNumber == 0);
			if (spec.fWidthNumber > 0)
				valid = valid && _Name(spec.fWidthNumber, ArgKind::kInt);
			if (spec.fPrecisionNumber > 0)
				valid = valid && _Name(spec.fPrecisionNumber, ArgKind::kInt);
			// A numbered %m counts for the C library's last argument without giving it a kind.
			if (known && spec.fArgNumber > 0)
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

// Appends a '*' width or precision: "*", or "*n$" for argument inNumber.
void AppendStar(std::string& ioFormat, int32 inNumber)
{
	ioFormat.push_back('*');
	if (inNumber > 0)
		ioFormat.append(std::to_string(inNumber)).push_back('$');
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
// with, so that the format keeps what the C library would have got.
class AdjustedFormat
{
public:
	AdjustedFormat(char* outFormat, unsigned long inSize) : fFormat(outFormat), fRoom(size_t(inSize) - 1) {}

	// Puts the bytes whole, or nothing when they do not fit; inCounted: the bytes of the format
	// as written that they stand for.
	bool Put(const char* inBytes, size_t inCount) { return Put(inBytes, inCount, inCount); }
	bool Put(const char* inBytes, size_t inCount, size_t inCounted)
	{
		if (inCounted > fRoom - fCounted || inCount > fRoom - fUsed)
			return false;
		std::memcpy(fFormat + fUsed, inBytes, inCount);
		fUsed += inCount;
		fCounted += inCounted;
		return true;
	}
	size_t GetRoomLeft() const { return std::min(fRoom - fCounted, fRoom - fUsed); }
	void Terminate() { fFormat[fUsed] = 0; }

private:
	char* fFormat;
	size_t fRoom;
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

// A '%' conversion: "%%", or, with a '*' width or precision, the '*'s alone (numbered as
// written) for the C pass to take their arguments, as the C library takes them and prints a '%'
// whatever the flags, the width and the precision. False when it does not fit.
bool PutPercentConversion(ConversionSpec& ioSpec, AdjustedFormat& ioFormat, ConversionArguments& ioArgs)
{
	StarArguments stars;
	TakeStarArguments(ioSpec, ioArgs, stars);
	if (stars.fCount == 0)
		return ioFormat.Put("%%", 2);
	std::string conversion("%");
	if (ioSpec.fStarWidth)
		AppendStar(conversion, ioSpec.fWidthNumber);
	if (ioSpec.fStarPrecision)
		AppendStar(conversion.append("."), ioSpec.fPrecisionNumber);
	conversion.push_back('%');
	if (!ioFormat.Put(conversion.data(), conversion.size(), ioSpec.fLength))
		return false;
	ConversionSpec named;
	named.fWidthNumber = ioSpec.fWidthNumber;
	named.fPrecisionNumber = ioSpec.fPrecisionNumber;
	ioArgs.NoteNamed(named);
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
// give each argument one kind (see NumberedArguments); also false when the names of the
// arguments a cut left unnamed do not fit.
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
			if (!PutPercentConversion(spec, ioFormat, arguments))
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

// The formatter's output as it is built: the bytes of the literal text and of the ordinary
// conversions, in order, and the place (a byte offset among them) of each toolbox conversion's
// text. 1023 bytes of the C library's output are kept; a toolbox text is not part of it and takes
// none of them: it is kept whole at its place when the output was not cut in front of it. The
// output ends where a piece does not fit, and where a conversion prints a NUL (the C library's
// output ends there as a C string).
class PrintfOutput
{
public:
	// inTarget: the string being formatted, whose text changes before the texts are inserted.
	explicit PrintfOutput(const VString* inTarget) : fTarget(inTarget) {}
	PrintfOutput(const PrintfOutput&) = delete;
	PrintfOutput& operator=(const PrintfOutput&) = delete;
	~PrintfOutput()
	{
		for (size_t i = 0; i < std::min(fCount, kInlineEntries); ++i)
			_Inline(i)->~Entry();
	}

	bool IsEnded() const { return fEnded; }
	// Ends the output where it is (at a NUL).
	void End() { fEnded = true; }
	// Whether the C library failed on a conversion (a wide character with no multibyte form):
	// then nothing is printed, as by the C library.
	bool IsFailed() const { return fFailed; }

	// As many of the bytes as there is room for.
	void PutBytes(const char* inBytes, size_t inCount)
	{
		const size_t count = std::min(inCount, GetRoom());
		std::memcpy(fBytes + fUsed, inBytes, count);
		_Advance(count, count < inCount);
	}
	void PutFill(char inByte, int64 inCount)
	{
		if (inCount <= 0)
			return;
		const size_t count = std::min(size_t(inCount), GetRoom());
		std::memset(fBytes + fUsed, inByte, count);
		_Advance(count, count < size_t(inCount));
	}

	// The literal text at inText, up to the next '%' or the end; returns where it stops. Copied
	// as it is read: the pieces between conversions are mostly short.
	const char* PutLiteral(const char* inText)
	{
		char* out = fBytes + fUsed;
		char* const end = fBytes + kKeptOutput;
		const char* p = inText;
		for (; *p != 0 && *p != '%'; ++p)
		{
			if (out == end)
			{
				fEnded = true;
				break;
			}
			*out++ = *p;
		}
		fUsed = size_t(out - fBytes);
		return p;
	}

	// Where the C library prints a conversion: GetRoom() bytes and a terminator, then
	// TakePrinted with what it returned.
	char* GetPrintPlace() { return fBytes + fUsed; }
	size_t GetRoom() const { return kKeptOutput - fUsed; }
	void TakePrinted(int inResult)
	{
		if (inResult < 0)
		{
			fFailed = true;
			fEnded = true;
			return;
		}
		const size_t kept = std::min(size_t(inResult), GetRoom());
		const size_t length = strnlen(fBytes + fUsed, kept);
		_Advance(length, length < size_t(inResult));
	}

	// A toolbox conversion's text, taken over.
	void PutText(VString& ioText) { _NewEntry()->fText = std::move(ioText); }
	// A string argument's text as it stands: read in place when the texts are inserted, later in
	// the same call, unless it is the string being formatted.
	void PutString(const VString& inString)
	{
		if (&inString == fTarget)
		{
			VString text(inString);
			PutText(text);
		}
		else
			_NewEntry()->fBorrowed = &inString;
	}

	const char* GetBytes() const { return fBytes; }
	size_t GetByteCount() const { return fUsed; }
	size_t GetTextCount() const { return fCount; }
	size_t GetTextOffset(size_t inIndex) const { return _Get(inIndex)->fOffset; }
	const VString& GetText(size_t inIndex) const
	{
		const Entry* entry = _Get(inIndex);
		return entry->fBorrowed != nullptr ? *entry->fBorrowed : entry->fText;
	}

private:
	struct Entry
	{
		size_t fOffset = 0;
		VString fText;
		const VString* fBorrowed = nullptr;
	};
	// A format rarely has more toolbox conversions: these cost no heap block.
	static constexpr size_t kInlineEntries = 8;

	void _Advance(size_t inCount, bool inCut)
	{
		fUsed += inCount;
		fEnded = fEnded || inCut;
	}

	// A place for a text at the current offset.
	Entry* _NewEntry()
	{
		Entry* entry;
		if (fCount < kInlineEntries)
			entry = ::new (static_cast<void*>(fStorage[fCount])) Entry;
		else
			entry = &fMore.emplace_back();
		++fCount;
		entry->fOffset = fUsed;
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
	char fBytes[kPrintfBufferSize];
	size_t fUsed = 0;
	bool fEnded = false;
	bool fFailed = false;
	alignas(Entry) unsigned char fStorage[kInlineEntries][sizeof(Entry)];
	size_t fCount = 0;
	std::vector<Entry> fMore;
};

// A toolbox conversion (%S, %V, %A without a length, %n): its text at its place. '%n' takes its
// argument and prints and stores nothing.
void PrintObjectConversion(ConversionSpec& ioSpec, ConversionArguments& ioArgs, PrintfOutput& ioOutput)
{
	StarArguments stars;
	TakeStarArguments(ioSpec, ioArgs, stars);
	ArgValue argument;
	ioArgs.Take(ArgKind::kPointer, ioSpec.fArgNumber, argument);
	if (ioSpec.fConversion == 'n')
		return;
	if (ioSpec.fConversion == 'S' && ioSpec.fPrecision < 0)
	{
		// A string that no width pads is read as it stands.
		const VString* string = ObjectAsString(argument.fPointer);
		if (string != nullptr && ioSpec.fWidth <= string->GetLength())
		{
			ioOutput.PutString(*string);
			return;
		}
	}
	VString text;
	GetObjectText(ioSpec.fConversion, argument.fPointer, text);
	ApplyWidth(text, ioSpec.fLeftAlign, int32(std::min<int64>(ioSpec.fWidth, INT32_MAX)),
			   int32(std::min<int64>(ioSpec.fPrecision, INT32_MAX)));
	ioOutput.PutText(text);
}

// The flags of a conversion as bits. The formatter leaves those of the locale (grouping, the
// locale's digits) to the C library.
enum : unsigned
{
	kMinusFlag = 1,
	kPlusFlag = 2,
	kSpaceFlag = 4,
	kAlternateFlag = 8,
	kZeroFlag = 16,
	kGroupingFlag = 32,
	kLocaleDigitsFlag = 64,
	kLocaleFlags = kGroupingFlag | kLocaleDigitsFlag
};

inline unsigned GetFlagBits(const ConversionSpec& inSpec)
{
	unsigned bits = 0;
	for (const char flag : inSpec.fFlags)
	{
		switch (flag)
		{
			case '-': bits |= kMinusFlag; break;
			case '+': bits |= kPlusFlag; break;
			case ' ': bits |= kSpaceFlag; break;
			case '#': bits |= kAlternateFlag; break;
			case '0': bits |= kZeroFlag; break;
			case '\'': bits |= kGroupingFlag; break;
			default: bits |= kLocaleDigitsFlag; break;  // 'I'
		}
	}
	return bits;
}

// The integer conversions d, i, u, x, X and o with the flags '-', '+', ' ', '#' and '0', printed
// by the C library's rules without a call to it (a format's conversions are mostly these, and
// each call costs more than the digits). False, printing nothing, for the others.
bool PrintIntegerConversion(const ConversionSpec& inSpec, const ArgValue& inValue, PrintfOutput& ioOutput)
{
	const char conversion = inSpec.fConversion;
	const unsigned flags = GetFlagBits(inSpec);
	if ((flags & kLocaleFlags) != 0)
		return false;
	const bool isSigned = conversion == 'd' || conversion == 'i';
	const char modifier = inSpec.fLengthModifier;
	uint64 magnitude = 0;
	bool negative = false;
	if (isSigned)
	{
		int64 value;
		switch (inValue.fKind)
		{
			case ArgKind::kInt:
				value = modifier == 'H' ? int64(static_cast<signed char>(inValue.fInt))
						: modifier == 'h' ? int64(static_cast<short>(inValue.fInt))
										  : int64(inValue.fInt);
				break;
			case ArgKind::kLong: value = int64(inValue.fLong); break;
			case ArgKind::kLongLong: value = int64(inValue.fLongLong); break;
			case ArgKind::kIntMax: value = int64(inValue.fIntMax); break;
			case ArgKind::kSize: value = int64(static_cast<std::make_signed_t<size_t>>(inValue.fSize)); break;
			case ArgKind::kPtrDiff: value = int64(inValue.fPtrDiff); break;
			default: return false;
		}
		negative = value < 0;
		magnitude = Magnitude(value);
	}
	else
	{
		switch (inValue.fKind)
		{
			case ArgKind::kInt:
				magnitude = modifier == 'H' ? uint64(static_cast<unsigned char>(inValue.fInt))
							: modifier == 'h' ? uint64(static_cast<unsigned short>(inValue.fInt))
											  : uint64(static_cast<unsigned int>(inValue.fInt));
				break;
			case ArgKind::kLong: magnitude = uint64(static_cast<unsigned long>(inValue.fLong)); break;
			case ArgKind::kLongLong: magnitude = uint64(static_cast<unsigned long long>(inValue.fLongLong)); break;
			case ArgKind::kIntMax: magnitude = uint64(static_cast<uintmax_t>(inValue.fIntMax)); break;
			case ArgKind::kSize: magnitude = uint64(inValue.fSize); break;
			case ArgKind::kPtrDiff: magnitude = uint64(static_cast<size_t>(inValue.fPtrDiff)); break;
			default: return false;
		}
	}

	// The digits, without leading zeros: none for 0.
	char digits[24];
	size_t start = sizeof(digits);
	if (conversion == 'x' || conversion == 'X')
	{
		const char* alphabet = conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
		for (; magnitude != 0; magnitude >>= 4)
			digits[--start] = alphabet[magnitude & 0xF];
	}
	else if (conversion == 'o')
		for (; magnitude != 0; magnitude >>= 3)
			digits[--start] = char('0' + (magnitude & 7));
	else
		for (; magnitude != 0; magnitude /= 10)
			digits[--start] = char('0' + magnitude % 10);
	const size_t count = sizeof(digits) - start;

	const bool alternate = (flags & kAlternateFlag) != 0;
	// The precision is the least number of digits (1 by default: 0 prints "0", and with a
	// precision of 0 nothing); '#' makes an octal number begin with 0 and puts 0x in front of a
	// hexadecimal one that is not 0.
	const int64 precision = inSpec.fPrecision < 0 ? 1 : inSpec.fPrecision;
	int64 zeros = std::max<int64>(precision - int64(count), 0);
	if (alternate && conversion == 'o' && zeros == 0)
		zeros = 1;
	char prefix[2];
	size_t prefixLength = 0;
	if (isSigned && (negative || (flags & (kPlusFlag | kSpaceFlag)) != 0))
		prefix[prefixLength++] = negative ? '-' : (flags & kPlusFlag) != 0 ? '+' : ' ';
	else if (alternate && (conversion == 'x' || conversion == 'X') && count != 0)
	{
		prefix[prefixLength++] = '0';
		prefix[prefixLength++] = conversion;
	}
	// The width pads with spaces, on the right with '-'; with '0' and no precision, with zeros
	// after the sign or the prefix.
	const int64 padding = inSpec.fWidth - int64(prefixLength) - zeros - int64(count);
	const bool zeroPadded = !inSpec.fLeftAlign && inSpec.fPrecision < 0 && (flags & kZeroFlag) != 0;
	if (!inSpec.fLeftAlign && !zeroPadded)
		ioOutput.PutFill(' ', padding);
	ioOutput.PutBytes(prefix, prefixLength);
	if (zeroPadded)
		ioOutput.PutFill('0', padding);
	ioOutput.PutFill('0', zeros);
	ioOutput.PutBytes(digits + start, count);
	if (inSpec.fLeftAlign)
		ioOutput.PutFill(' ', padding);
	return true;
}

// %s of a C string and %c, with no flag but '-' and no length, printed without a call to the C
// library; false, printing nothing, for the others.
bool PrintTextConversion(const ConversionSpec& inSpec, const ArgValue& inValue, PrintfOutput& ioOutput)
{
	if (inSpec.fLengthModifier != 0 || (GetFlagBits(inSpec) & ~unsigned(kMinusFlag)) != 0)
		return false;
	char character;
	const char* text;
	size_t length;
	if (inSpec.fConversion == 's')
	{
		// A null pointer prints the C library's own text.
		if (inValue.fPointer == nullptr)
			return false;
		text = static_cast<const char*>(inValue.fPointer);
		length = inSpec.fPrecision >= 0 ? strnlen(text, size_t(inSpec.fPrecision)) : std::strlen(text);
	}
	else
	{
		if (inSpec.fPrecision >= 0)
			return false;
		character = char(static_cast<unsigned char>(inValue.fInt));
		text = &character;
		length = 1;
	}
	const int64 padding = inSpec.fWidth - int64(length);
	if (!inSpec.fLeftAlign)
		ioOutput.PutFill(' ', padding);
	if (length == 1 && *text == 0)
	{
		ioOutput.End();
		return true;
	}
	ioOutput.PutBytes(text, length);
	if (inSpec.fLeftAlign)
		ioOutput.PutFill(' ', padding);
	return true;
}

// An ordinary conversion, printed by the C library on its own with its argument: as written
// when its width and precision are within the bound, else bounded (BoundedConversion), with
// '*' values and argument numbers written out.
void PrintOrdinaryConversion(ConversionSpec& ioSpec, ConversionArguments& ioArgs, PrintfOutput& ioOutput,
							 int inErrno)
{
	StarArguments stars;
	TakeStarArguments(ioSpec, ioArgs, stars);
	ArgValue value;
	ioArgs.Take(GetArgumentKind(ioSpec), ioSpec.fArgNumber, value);
	switch (ioSpec.fConversion)
	{
		case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
			if (PrintIntegerConversion(ioSpec, value, ioOutput))
				return;
			break;
		case 's': case 'c':
			if (PrintTextConversion(ioSpec, value, ioOutput))
				return;
			break;
		default:
			break;
	}
	std::string conversion;
	if (ioSpec.fWidth > kMaxCWidth || ioSpec.fPrecision > kMaxCWidth)
		conversion = BoundedConversion(ioSpec, value);
	else if (stars.fCount > 0 || ioSpec.fNumberLength > 0)
		conversion = ConversionText(ioSpec, ioSpec.fLeftAlign, ioSpec.fWidth, ioSpec.fPrecision);
	else
		conversion.assign(ioSpec.fBegin, ioSpec.fLength);
	// %m prints the error of the caller's errno.
	errno = inErrno;
	ioOutput.TakePrinted(FormatArgument(ioOutput.GetPrintPlace(), ioOutput.GetRoom() + 1, conversion.c_str(), value));
}

// A conversion letter the C library does not know: as for the C library, it takes the arguments
// of its '*' width and precision and prints the conversion in a spelling of its own: the flags
// in one order ('0' only without a '-' flag), the width and the precision as numbers, no
// argument number and no length.
void PrintUnknownConversion(ConversionSpec& ioSpec, ConversionArguments& ioArgs, PrintfOutput& ioOutput)
{
	const unsigned flags = GetFlagBits(ioSpec);
	StarArguments stars;
	TakeStarArguments(ioSpec, ioArgs, stars);
	std::string text("%");
	if ((flags & kAlternateFlag) != 0)
		text.push_back('#');
	if ((flags & kGroupingFlag) != 0)
		text.push_back('\'');
	if ((flags & kPlusFlag) != 0)
		text.push_back('+');
	else if ((flags & kSpaceFlag) != 0)
		text.push_back(' ');
	if (ioSpec.fLeftAlign)
		text.push_back('-');
	if ((flags & (kZeroFlag | kMinusFlag)) == kZeroFlag)
		text.push_back('0');
	if ((flags & kLocaleDigitsFlag) != 0)
		text.push_back('I');
	if (ioSpec.fWidth != 0)
		text.append(std::to_string(ioSpec.fWidth));
	if (ioSpec.fPrecision >= 0)
		text.append(".").append(std::to_string(ioSpec.fPrecision));
	text.push_back(ioSpec.fConversion);
	ioOutput.PutBytes(text.data(), text.size());
}

// Prints each piece of the format in turn, until the output ends.
void PrintPieces(const char* inFormat, ConversionArguments& ioArgs, PrintfOutput& ioOutput, int inErrno)
{
	const char* p = inFormat;
	ConversionSpec spec;
	while (*p != 0 && !ioOutput.IsEnded())
	{
		if (*p != '%')
		{
			p = ioOutput.PutLiteral(p);
			continue;
		}
		if (p[1] == '%')
		{
			ioOutput.PutBytes("%", 1);
			p += 2;
			continue;
		}
		p = ParseConversionSpec(p, spec);
		if (spec.fConversion == '%')
		{
			// As for the C library: the '*' arguments are taken, the flags, the width and the
			// precision do not show.
			StarArguments stars;
			TakeStarArguments(spec, ioArgs, stars);
			ioOutput.PutBytes("%", 1);
		}
		else if (spec.fConversion == 0)
			// The format ends inside the conversion: printed as literal text.
			ioOutput.PutBytes(spec.fBegin, spec.fLength);
		else if (!IsKnownConversion(spec.fConversion))
			PrintUnknownConversion(spec, ioArgs, ioOutput);
		else if (IsObjectConversion(spec))
			PrintObjectConversion(spec, ioArgs, ioOutput);
		else
			PrintOrdinaryConversion(spec, ioArgs, ioOutput, inErrno);
	}
}

// The formatter: the format's pieces printed in turn, the arguments taken in order or, when the
// format names them by number, read beforehand; a format whose arguments cannot be read safely
// prints a fixed text.
void PrintFormat(const char* inFormat, va_list inArgs, PrintfOutput& ioOutput)
{
	const int savedErrno = errno;
	const char* format = inFormat != nullptr ? inFormat : "";
	va_list args;
	va_copy(args, inArgs);
	if (std::strchr(format, '$') == nullptr)
	{
		ConversionArguments arguments(&args, nullptr);
		PrintPieces(format, arguments, ioOutput, savedErrno);
	}
	else
	{
		NumberedArguments numbered;
		const NumberedArguments::Form form = numbered.Scan(format);
		if (form == NumberedArguments::Form::kRefused)
			ioOutput.PutBytes(kRefusedFormat, sizeof(kRefusedFormat) - 1);
		else
		{
			if (form == NumberedArguments::Form::kNumbered)
				numbered.Read(&args);
			ConversionArguments arguments(&args, form == NumberedArguments::Form::kNumbered ? &numbered : nullptr);
			PrintPieces(format, arguments, ioOutput, savedErrno);
		}
	}
	va_end(args);
	errno = savedErrno;
}

}  // namespace

void _AdjustPrintfFormat(const char* inFormat, char* outFormat, unsigned long inSize, std::vector<VString>& outTexts,
						 va_list inArgs, std::vector<std::string>* outMarkers)
{
	if (outFormat == nullptr || inSize == 0)
		return;
	const size_t textCount = outTexts.size();
	const size_t markerCount = outMarkers != nullptr ? outMarkers->size() : 0;
	PrintfTextSink sink(outTexts, outMarkers);
	AdjustedFormat format(outFormat, inSize);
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
	// Each piece of the format is printed at its place, so that no text of the output, whatever
	// it spells, is taken for another piece. The toolbox texts are read before the string is
	// emptied (it may be formatted from itself).
	PrintfOutput output(this);
	PrintFormat(inFormat, inArgs, output);
	if (inEmptyFirst)
		_EmptyForReuse();
	if (output.IsFailed())
		return;

	// Room for the whole result at once (the bytes give at least as many units as they are
	// decoded to): the pieces then go straight into the buffer, with no regrowth between them.
	int64 bound = int64(fLength) + int64(output.GetByteCount());
	for (size_t i = 0; i < output.GetTextCount(); ++i)
		bound += output.GetText(i).GetLength();
	if (bound > fLength && bound <= INT32_MAX && !_PrepareWriteKeepContent(int32(bound)))
		return;
	const char* bytes = output.GetBytes();
	size_t position = 0;
	for (size_t i = 0; i < output.GetTextCount(); ++i)
	{
		const size_t offset = output.GetTextOffset(i);
		AppendFormattedBytes(*this, bytes + position, offset - position);
		AppendString(output.GetText(i));
		position = offset;
	}
	AppendFormattedBytes(*this, bytes + position, output.GetByteCount() - position);
}

namespace {

// The next place of one unit from a position on, in a text read from left to right. The place
// found last answers every later question from a position up to it, and a new search starts
// past it, so the text is read once for each unit however often it is asked.
class NextUnitFinder
{
public:
	NextUnitFinder(const UniChar* inUnits, int32 inLength, UniChar inUnit)
		: fUnits(inUnits), fLength(inLength), fUnit(inUnit)
	{
	}
	// The first place at or after inFrom, or -1; inFrom never goes back from one call to the next.
	int32 Find(int32 inFrom)
	{
		if (fFound == fLength || fFound >= inFrom)
			return fFound == fLength ? -1 : fFound;
		int32 i = inFrom;
		while (i < fLength && fUnits[i] != fUnit)
			++i;
		fFound = i;
		return fFound == fLength ? -1 : fFound;
	}

private:
	const UniChar* fUnits;
	int32 fLength;
	UniChar fUnit;
	int32 fFound = -1;	// the last answer, fLength once none is left; -1 before the first search
};

}  // namespace

VString& VString::Format(const VValueBag* inBag, bool inRemoveMissing)
{
	if (inBag == nullptr || inBag->IsEmpty())
		return *this;
	// The text is read from a copy sharing its buffer; the result is built apart and assigned
	// once, so inserted texts are never scanned again. The scan only moves forward, so each
	// search goes on from where the last one of its unit stopped: the cost is linear in the text.
	const VString source(*this);
	const UniChar* units = source.fString;
	const int32 length = source.fLength;
	NextUnitFinder opening(units, length, u'{');
	NextUnitFinder closing(units, length, u'}');
	NextUnitFinder space(units, length, u' ');
	// A name longer than every attribute name is looked up in vain: it is not copied.
	int32 longestName = 0;
	for (int32 i = 1; i <= inBag->GetAttributesCount(); ++i)
	{
		VString attributeName;
		if (inBag->GetNthAttribute(i, &attributeName) != nullptr && attributeName.GetLength() > longestName)
			longestName = attributeName.GetLength();
	}
	VString result;
	int32 copied = 0;
	bool changed = false;
	int32 position = 0;
	while (position < length)
	{
		const int32 open = opening.Find(position);
		if (open < 0)
			break;
		if (open + 1 < length && units[open + 1] == u'{')
		{
			position = open + 2;
			continue;
		}
		const int32 close = closing.Find(open + 1);
		if (close < 0)
			break;
		if (close + 1 < length && units[close + 1] == u'}')
		{
			position = close + 2;
			continue;
		}
		const int32 spaceAt = space.Find(open + 1);
		if (close == open + 1 || (spaceAt >= 0 && spaceAt < close))
		{
			position = open + 1;
			continue;
		}
		const VValueSingle* value = nullptr;
		if (close - open - 1 <= longestName)
		{
			VString name;
			name.FromUniString(units + open + 1, close - open - 1);
			const StPackedDictionaryKey key(name);
			value = key.GetKeyLength() > 0 ? inBag->GetAttribute(key) : nullptr;
		}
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
	int64 value = 0;
	GetExactLong8(value);
	return value;
}

bool VString::GetExactLong8(int64& outValue) const
{
	// Digits accumulate (wrapping), a '-' while the value is still 0 makes the result negative,
	// the first unit of the decimal separator ends the reading, every other unit is skipped. The
	// separator is asked for only when a unit other than a digit or '-' comes.
	uint64 value = 0;
	bool beyond = false;
	bool negative = false;
	bool separatorKnown = false;
	UniChar separator = 0;
	for (int32 i = 0; i < fLength; ++i)
	{
		const UniChar unit = fString[i];
		if (unit >= u'0' && unit <= u'9')
		{
			const uint64 digit = uint64(unit - u'0');
			beyond = beyond || value > (UINT64_MAX - digit) / 10;
			value = value * 10 + digit;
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
	outValue = negative ? int64(0 - value) : int64(value);
	const uint64 limit = negative ? uint64(INT64_MAX) + 1 : uint64(INT64_MAX);
	return !beyond && value <= limit;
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
