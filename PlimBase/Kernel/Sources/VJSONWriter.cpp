#include "VJSONWriter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "SanitizerBuild.h"
#include "VError.h"
#include "VErrorContext.h"
#include "IFileSystemObject.h"
#include "IJSONObject.h"
#include "VJSONBinaryWriter.h"
#include "VLong.h"
#include "VStringPrivate.h"
#include "VTask.h"
#include "VTime.h"

namespace plim {

const VString& VJSONWriter::BinaryObjectPropertyName()
{
	static const VString sName("__PRIVATE_BINARY_OBJECT");
	return sName;
}

// The text being written: the units are appended to chunks (the first on the stack, the next
// ones from the heap) and copied once into the string at the end, so a long text is neither
// copied again at each growth nor spread over fresh memory twice its size. When the chunks or
// the string cannot be had, every later write is a no-op and the writer fails with 'plim' 107.
class VJSONWriter::Output
{
public:
	Output() : fUnits(fFirst), fCapacity(kFirstUnits) {}
	Output(const Output&) = delete;
	Output& operator=(const Output&) = delete;

	bool Failed() const { return fFailed; }
	// Room for inCount more contiguous units, or null.
	UniChar* Reserve(int32 inCount)
	{
		if (inCount > fCapacity - fLength && !_NewChunk(inCount))
			return nullptr;
		return fUnits + fLength;
	}
	void Commit(int32 inCount) { fLength += inCount; }
	void Put(UniChar inUnit)
	{
		if (UniChar* out = Reserve(1))
		{
			*out = inUnit;
			++fLength;
		}
	}
	void Put(const UniChar* inUnits, int32 inCount)
	{
		if (inCount <= 0)
			return;
		if (UniChar* out = Reserve(inCount))
		{
			std::memcpy(out, inUnits, size_t(inCount) * sizeof(UniChar));
			fLength += inCount;
		}
	}
	void Put(const VString& inText) { Put(inText.GetCPointer(), inText.GetLength()); }
	void PutASCII(const char* inText, int32 inCount)
	{
		if (UniChar* out = Reserve(inCount))
		{
			for (int32 i = 0; i < inCount; ++i)
				out[i] = UniChar(uint8(inText[i]));
			fLength += inCount;
		}
	}
	template <size_t N>
	void PutASCII(const char (&inText)[N])
	{
		PutASCII(inText, int32(N - 1));
	}
	// Copies the units into the text; false when it cannot hold them.
	bool MoveTo(VString& outText)
	{
		const int64 total = fDone + fLength;
		if (fFailed || total > kMaxUnits)
			return false;
		outText.Clear();
		if (total == 0)
			return true;
		UniChar* out = outText.GetCPointerForWrite(int32(total));
		if (out == nullptr)
			return false;
		for (const Chunk& chunk : fChunks)
		{
			std::memcpy(out, chunk.fUnits.get(), size_t(chunk.fLength) * sizeof(UniChar));
			out += chunk.fLength;
		}
		std::memcpy(out, fUnits, size_t(fLength) * sizeof(UniChar));
		return outText.Validate(int32(total));
	}

private:
	static constexpr int32 kFirstUnits = 512;
	static constexpr int32 kChunkUnits = 32768;
	static constexpr int64 kMaxUnits = 0x7FFFFFF0;

	bool _NewChunk(int32 inCount)
	{
		if (fFailed || fDone + fLength + inCount > kMaxUnits)
		{
			fFailed = true;
			return false;
		}
		// The stack chunk's units open the first heap chunk, which needs room for them too.
		const bool fromFirst = fUnits == fFirst;
		const int32 capacity = std::max((fromFirst ? fLength : 0) + inCount, kChunkUnits);
		std::unique_ptr<UniChar[]> units(new (std::nothrow) UniChar[size_t(capacity)]);
		if (units == nullptr)
		{
			fFailed = true;
			return false;
		}
		if (fromFirst)
		{
			std::memcpy(units.get(), fFirst, size_t(fLength) * sizeof(UniChar));
		}
		else
		{
			fChunks.push_back(Chunk{std::move(fCurrent), fLength});
			fDone += fLength;
			fLength = 0;
		}
		fCurrent = std::move(units);
		fUnits = fCurrent.get();
		fCapacity = capacity;
		return true;
	}

	struct Chunk
	{
		std::unique_ptr<UniChar[]> fUnits;
		int32 fLength;
	};
	// The full chunks, then the current one: fUnits (the stack chunk or fCurrent) and fLength.
	std::vector<Chunk> fChunks;
	std::unique_ptr<UniChar[]> fCurrent;
	int64 fDone = 0;
	UniChar* fUnits;
	int32 fLength = 0;
	int32 fCapacity;
	bool fFailed = false;
	UniChar fFirst[kFirstUnits];
};

namespace {

using vstring_detail::PlainJSONUnitsAt;
using vstring_detail::PutJSONEscape;
using vstring_detail::PutJSONEscapedUnits;

// The JSON form of a text of at most kShortText units, as VString::GetJSONString writes it,
// into room for ShortJSONStringRoom(inLength) units: quoted with 0x0001, copied as it is with
// 0x0010, otherwise with the double quote, the backslash, the control characters, DEL and
// surrogates without their pair escaped (and '&' and '\'' with 0x0400). Returns the end.
constexpr int32 kShortText = 4096;
constexpr int32 ShortJSONStringRoom(int32 inLength) { return 6 * inLength + 2; }

UniChar* PutShortJSONString(UniChar* outUnits, const UniChar* inUnits, int32 inLength, uint32 inOptions)
{
	const bool quote = (inOptions & kJSONStringifyQuoteStrings) != 0;
	if (quote)
		*outUnits++ = u'"';
	if ((inOptions & kJSONStringifyRawStrings) != 0)
	{
		std::memcpy(outUnits, inUnits, size_t(inLength) * sizeof(UniChar));
		outUnits += inLength;
	}
	else
	{
		outUnits = PutJSONEscapedUnits(outUnits, inUnits, inLength, (inOptions & kJSONStringifyEscapeAmpApos) != 0);
	}
	if (quote)
		*outUnits++ = u'"';
	return outUnits;
}

// The same for a text of any length: a short one in room reserved for its worst case at once,
// a longer one run by run (those that need no escape copied whole).
void PutJSONString(VJSONWriter::Output& ioOut, const UniChar* inUnits, int32 inLength, uint32 inOptions)
{
	if (inLength <= kShortText)
	{
		if (UniChar* const start = ioOut.Reserve(ShortJSONStringRoom(inLength)))
			ioOut.Commit(int32(PutShortJSONString(start, inUnits, inLength, inOptions) - start));
		return;
	}
	const bool quote = (inOptions & kJSONStringifyQuoteStrings) != 0;
	if (quote)
		ioOut.Put(u'"');
	const bool escapeAmpApos = (inOptions & kJSONStringifyEscapeAmpApos) != 0;
	if ((inOptions & kJSONStringifyRawStrings) != 0)
	{
		ioOut.Put(inUnits, inLength);
	}
	else
	{
		const UniChar* end = inUnits + inLength;
		const UniChar* run = inUnits;
		for (const UniChar* p = inUnits; p < end;)
		{
			if (const int32 plain = PlainJSONUnitsAt(p, end, escapeAmpApos))
			{
				p += plain;
				continue;
			}
			ioOut.Put(run, int32(p - run));
			if (UniChar* out = ioOut.Reserve(6))
				ioOut.Commit(int32(PutJSONEscape(out, *p) - out));
			run = ++p;
		}
		ioOut.Put(run, int32(end - run));
	}
	if (quote)
		ioOut.Put(u'"');
}

// The shortest text of a number of 1 or more, not an integer, with at most 7 decimals (the most
// common kind of real in documents), found without the general search: into at least 24 bytes,
// its length, or 0 when the number is not of that kind. The first count of decimals whose
// nearest digits read back as the number gives the fewest digits, and the fixed form is the
// shorter one for such numbers. The digits are scaled below 2^40, where the product's rounding
// is far below the 0.01 kept from a tie, so the nearest digits are those of the exact product;
// their quotient by an exact power of ten is the double a reader makes of the text.
int32 FormatShortDecimal(double inMagnitude, char* outText)
{
	static constexpr double kPowers[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7};
	if (!(inMagnitude >= 1 && inMagnitude < 1e11))
		return 0;
	for (int32 decimals = 1; decimals < 8; ++decimals)
	{
		const double scaled = inMagnitude * kPowers[decimals];
		if (scaled >= 0x1p40)
			return 0;
		// Rounded to the nearest (a tie is refused below); adding a half is exact at this size.
		const double digits = double(int64(scaled + 0.5));
		if (std::fabs(scaled - digits) > 0.49)
			return 0;
		if (digits / kPowers[decimals] != inMagnitude)
			continue;
		char units[24];
		const int32 length = int32(std::to_chars(units, units + sizeof(units), int64(digits)).ptr - units);
		const int32 whole = length - decimals;
		if (whole < 1 || units[length - 1] == '0')
			return 0;
		std::memcpy(outText, units, size_t(whole));
		outText[whole] = '.';
		std::memcpy(outText + whole + 1, units + whole, size_t(decimals));
		return length + 1;
	}
	return 0;
}

}  // namespace

int32 FormatJSONNumber(double inNumber, char* outText)
{
	// JSON has no NaN nor infinities.
	if (std::isnan(inNumber) || std::isinf(inNumber))
	{
		std::memcpy(outText, "null", 4);
		return 4;
	}
	// Below 1e14 an integer is one that its 64-bit conversion keeps.
	const bool small = std::fabs(inNumber) < 1e14;
	const bool integer = small ? double(int64(inNumber)) == inNumber : inNumber == std::trunc(inNumber);
	if (integer && small)
	{
		// The negative zero with a point: readers that take "-0" for an integer make it 0.
		if (inNumber == 0 && std::signbit(inNumber))
		{
			std::memcpy(outText, "-0.0", 4);
			return 4;
		}
		// An integer of at most 14 digits as its digits, which bag readers take for an integer.
		return int32(std::to_chars(outText, outText + 32, int64(inNumber)).ptr - outText);
	}
	// Otherwise the shortest digits that read back as the same double, in the shorter of the
	// fixed and exponent forms; a larger integer always with an exponent, which keeps it a real
	// for bag readers. The exponent is written with 'E'.
	if (!integer)
	{
		const bool negative = inNumber < 0;
		if (negative)
			*outText = '-';
		if (const int32 length = FormatShortDecimal(std::fabs(inNumber), outText + (negative ? 1 : 0)))
			return length + (negative ? 1 : 0);
	}
	char* end = integer ? std::to_chars(outText, outText + 32, inNumber, std::chars_format::scientific).ptr
						: std::to_chars(outText, outText + 32, inNumber).ptr;
	for (char* p = outText; p < end; ++p)
	{
		if (*p == 'e')
		{
			*p = 'E';
			break;
		}
	}
	return int32(end - outText);
}

bool JSONWalkStackIsLow()
{
#if PLIM_SANITIZER_BUILD
	constexpr unsigned long kReserve = 512 * 1024;
#else
	constexpr unsigned long kReserve = 64 * 1024;
#endif
	// The free stack is measured at the start of a walk and every 16 levels, which the reserve
	// covers many times over.
	const int32 depth = StJSONDepth::Get();
	if (depth % 16 != 0)
		return depth > 10000;
	return JSONStackIsLow() || VTaskMgr::sInstance.GetCurrentFreeStackSize() <= kReserve;
}

VJSONWriter::VJSONWriter(uint32 inOptions)
	: fOptions(inOptions), fLevel(0), fIndentUnit("\t"), fCurrentIndent((inOptions & kJSONStringifyPretty) ? "\n" : "")
{
}

VJSONWriter::~VJSONWriter() = default;

void VJSONWriter::IncrementLevel()
{
	++fLevel;
	if ((fOptions & kJSONStringifyPretty) != 0)
		fCurrentIndent.AppendString(fIndentUnit);
}

void VJSONWriter::DecrementLevel()
{
	--fLevel;
	if ((fOptions & kJSONStringifyPretty) != 0 && fCurrentIndent.GetLength() >= fIndentUnit.GetLength())
		fCurrentIndent.Truncate(fCurrentIndent.GetLength() - fIndentUnit.GetLength());
}

void VJSONWriter::InsertIndentString(VString& ioText) const
{
	if ((fOptions & kJSONStringifyPretty) != 0)
		ioText.Insert(fCurrentIndent, 1);
}

void VJSONWriter::AppendIndentString(VString& ioText) const
{
	if ((fOptions & kJSONStringifyPretty) != 0)
		ioText.AppendString(fCurrentIndent);
}

bool VJSONWriter::_IsOpen(const void* inContainer) const
{
	return std::find(fOpenContainers.begin(), fOpenContainers.end(), inContainer) != fOpenContainers.end();
}

template <class Writing>
VError VJSONWriter::_WriteInto(VString& outText, Writing&& inWriting)
{
	Output out;
	const VError error = inWriting(out);
	if (error != VE_OK)
		return error;
	if (!out.MoveTo(outText))
		return ThrowPlainError(kJSONErrJoinFailed);
	return VE_OK;
}

VError VJSONWriter::StringifyValue(const VJSONValue& inValue, VString& outText)
{
	return _WriteInto(outText, [&](Output& ioOut) { return _WriteValue(inValue, ioOut); });
}

VError VJSONWriter::StringifyObject(const VJSONObject* inObject, VString& outText)
{
	return _WriteInto(outText, [&](Output& ioOut) { return _WriteObject(inObject, ioOut); });
}

VError VJSONWriter::StringifyArray(const VJSONArray* inArray, VString& outText)
{
	return _WriteInto(outText, [&](Output& ioOut) { return _WriteArray(inArray, ioOut); });
}

void VJSONWriter::_Prefetch(const VJSONValue& inValue)
{
	// The walk goes from one heap block to the next: the next value's block is asked for while
	// the current one is written.
	if (inValue.IsString())
		__builtin_prefetch(inValue.fString.fString);
	else if (inValue.IsObject() && inValue.fObject != nullptr)
		__builtin_prefetch(inValue.fObject->fEntries.data());
	else if (inValue.IsArray() && inValue.fArray != nullptr)
		__builtin_prefetch(inValue.fArray->fValues.data());
}

// A member of a container: a number or a string, the most frequent, written in place; any other
// value through _WriteValue.
inline VError VJSONWriter::_WriteMember(const VJSONValue& inValue, Output& ioOut)
{
	if (inValue.IsNumber())
	{
		char text[40];
		ioOut.PutASCII(text, FormatJSONNumber(inValue.fNumber, text));
		return VE_OK;
	}
	if (inValue.IsString())
	{
		PutJSONString(ioOut, inValue.fString.fString, inValue.fString.fLength, fOptions);
		return VE_OK;
	}
	return _WriteValue(inValue, ioOut);
}

VError VJSONWriter::_WriteValue(const VJSONValue& inValue, Output& ioOut)
{
	switch (inValue.GetType())
	{
		case kJSONTypeFalse:
			ioOut.PutASCII("false");
			return VE_OK;
		case kJSONTypeTrue:
			ioOut.PutASCII("true");
			return VE_OK;
		case kJSONTypeString:
		case kJSONTypeNumber:
			return _WriteMember(inValue, ioOut);
		case kJSONTypeObject:
			return _WriteObject(inValue.GetObject(), ioOut);
		case kJSONTypeArray:
			return _WriteArray(inValue.GetArray(), ioOut);
		case kJSONTypeDate:
			return _WriteDate(inValue, ioOut);
		default:
			ioOut.PutASCII("null");
			return VE_OK;
	}
}

// Apart from the walk, whose calls are the more frequent the smaller their frames.
__attribute__((noinline)) VError VJSONWriter::_WriteDate(const VJSONValue& inValue, Output& ioOut)
{
	int16 year, month, day;
	inValue.GetDate(year, month, day);
	VTime time;
	if ((fOptions & kJSONStringifyLocalDates) != 0)
		time.FromLocalTime(year, month, day, 0, 0, 0, 0);
	else
		time.FromUTCTime(year, month, day, 0, 0, 0, 0);
	VString text;
	const VError error = time.GetJSONString(text, fOptions);
	ioOut.Put(text);
	return error;
}

VError VJSONWriter::_WriteObject(const VJSONObject* inObject, Output& ioOut)
{
	if (inObject == nullptr)
	{
		ioOut.PutASCII("undefined");
		return VE_OK;
	}
	if (_IsOpen(inObject))
	{
		if ((fOptions & kJSONStringifyMarkCircular) != 0)
		{
			ioOut.PutASCII("\"[circular]\"");
			return VE_OK;
		}
		return ThrowPlainError(kJSONErrCircular);
	}
	if (JSONWalkStackIsLow())
		return ThrowPlainError(kJSONErrStackExhausted);
	const StJSONDepth depth;
	fOpenContainers.push_back(inObject);
	const VError error = _WriteObjectContents(inObject, ioOut);
	fOpenContainers.pop_back();
	return error;
}

VError VJSONWriter::_WriteObjectContents(const VJSONObject* inObject, Output& ioOut)
{
	if (IJSONObject* delegate = inObject->GetDelegate())
	{
		if ((fOptions & kJSONStringifyRefuseNativeObjects) != 0 && delegate->IJSON_GetBinarySignature() != 0)
			return ThrowPlainError(kJSONErrNativeObjectInText);
		VError error = VE_OK;
		VString text;
		if (delegate->IJSON_Stringify(inObject, *this, text, &error) != kJSONStatusNotHandled)
		{
			ioOut.Put(text);
			return error;
		}
	}
	if (inObject->IsEmpty())
	{
		ioOut.PutASCII("{}");
		return VE_OK;
	}
	const bool pretty = (fOptions & kJSONStringifyPretty) != 0;
	ioOut.Put(u'{');
	IncrementLevel();
	VError error = VE_OK;
	size_t count = 0;
	auto writeProperty = [&](const UniChar* inName, int32 inLength, const VJSONValue& inValue) {
		const bool first = count++ == 0;
		if (!pretty && inLength <= kShortText)
		{
			// The comma, the name and the colon in one reservation.
			if (UniChar* const start = ioOut.Reserve(ShortJSONStringRoom(inLength) + 2))
			{
				UniChar* out = start;
				if (!first)
					*out++ = u',';
				out = PutShortJSONString(out, inName, inLength, fOptions);
				*out++ = u':';
				ioOut.Commit(int32(out - start));
			}
		}
		else
		{
			if (!first)
				ioOut.Put(u',');
			if (pretty)
				ioOut.Put(fCurrentIndent);
			PutJSONString(ioOut, inName, inLength, fOptions);
			if (pretty)
				ioOut.PutASCII(": ");
			else
				ioOut.Put(u':');
		}
		error = _WriteMember(inValue, ioOut);
	};
	if (!inObject->IsShared() && inObject->GetDelegate() == nullptr)
	{
		// The stored properties in place, in insertion order, as the ordered iterator reads an
		// unshared object's.
		const size_t entries = inObject->fEntries.size();
		for (size_t i = 0; i < entries && i < inObject->fEntries.size() && error == VE_OK; ++i)
		{
			const VJSONObject::Entry& entry = inObject->fEntries[i];
			if (i + 1 < entries)
				_Prefetch(inObject->fEntries[i + 1].fValue);
			writeProperty(entry.fName.fString.fString, entry.fName.fString.fLength, entry.fValue);
		}
	}
	else
	{
		for (VJSONPropertyConstOrderedIterator property(inObject, true); property.IsValid() && error == VE_OK; ++property)
		{
			const VString name(property.GetName());
			writeProperty(name.GetCPointer(), name.GetLength(), property.GetValue());
		}
	}
	DecrementLevel();
	if (error != VE_OK)
		return error;
	// A delegate that calls itself not empty but names nothing gives "{}".
	if (pretty && count > 0)
		ioOut.Put(fCurrentIndent);
	ioOut.Put(u'}');
	return VE_OK;
}

VError VJSONWriter::_WriteArray(const VJSONArray* inArray, Output& ioOut)
{
	if (inArray == nullptr)
	{
		ioOut.PutASCII("undefined");
		return VE_OK;
	}
	const size_t count = inArray->GetCount();
	if (count == 0)
	{
		ioOut.PutASCII("[]");
		return VE_OK;
	}
	if (_IsOpen(inArray))
		return ThrowPlainError(kJSONErrCircular);
	if (JSONWalkStackIsLow())
		return ThrowPlainError(kJSONErrStackExhausted);
	const StJSONDepth depth;
	fOpenContainers.push_back(inArray);
	IncrementLevel();
	const bool pretty = (fOptions & kJSONStringifyPretty) != 0;
	const bool shared = inArray->IsShared();
	ioOut.Put(u'[');
	VError error = VE_OK;
	for (size_t i = 0; i < count && error == VE_OK; ++i)
	{
		if (i > 0)
			ioOut.Put(u',');
		if (pretty)
			ioOut.Put(fCurrentIndent);
		if (shared || i >= inArray->fValues.size())
		{
			// A shared array is read element by element under its lock (undefined past its end).
			error = _WriteValue(inArray->GetAt(i), ioOut);
		}
		else
		{
			if (i + 2 < inArray->fValues.size())
			{
				// The container two ahead: its record; the next one: its contents.
				const VJSONValue& ahead = inArray->fValues[i + 2];
				if ((ahead.IsObject() || ahead.IsArray()) && ahead.fObject != nullptr)
					__builtin_prefetch(ahead.IsObject() ? static_cast<const void*>(ahead.fObject) : ahead.fArray);
			}
			if (i + 1 < inArray->fValues.size())
				_Prefetch(inArray->fValues[i + 1]);
			const VJSONValue& element = inArray->fValues[i];
			if (element.IsObject() || element.IsArray())
			{
				// Held while written: a delegate further down may change the array.
				const VJSONValue held(element);
				error = _WriteValue(held, ioOut);
			}
			else
			{
				error = _WriteMember(element, ioOut);
			}
		}
	}
	DecrementLevel();
	fOpenContainers.pop_back();
	if (error != VE_OK)
		return error;
	if (pretty)
		ioOut.Put(fCurrentIndent);
	ioOut.Put(u']');
	return VE_OK;
}

VError VJSONWriter::StringifyValueToFile(IFile* inFile, const VJSONValue& inValue, uint32 inOptions)
{
	if (inFile == nullptr)
		return VE_OK;
	VString text;
	const VError error = VJSONWriter(inOptions).StringifyValue(inValue, text);
	if (error != VE_OK)
		return error;
	return inFile->SetContentAsString(text, VTC_UTF_8, eCRM_NONE, true);
}

// ---------------------------------------------------------------------------------------------
// The value's text entry point

VError JSONStringifyValue(const VJSONValue& inValue, VString& outText, JSONStringifyOptions inOptions)
{
	if ((inOptions & kJSONStringifyBinaryFallback) == 0)
		return VJSONWriter(inOptions).StringifyValue(inValue, outText);

	VJSONWriter writer(inOptions | kJSONStringifyRefuseNativeObjects);
	VError error = VE_OK;
	{
		StErrorContextInstaller context(true, true);
		error = writer.StringifyValue(inValue, outText);
		if (error == kJSONErrNativeObjectInText || error == kJSONErrCircular)
			context.Flush();
	}
	if (error != kJSONErrNativeObjectInText && error != kJSONErrCircular)
		return error;

	VMemoryBuffer<> bytes;
	VJSONBinaryWriter binary(0x40);
	error = binary.StreamValue(inValue, bytes);
	if (error != VE_OK)
		return error;
	VString base64;
	if (bytes.GetDataSize() > 0)
		base64.EncodeBase64(bytes.GetDataPtr(), bytes.GetDataSize());
	VJSONObject* wrapper = new VJSONObject();
	wrapper->SetProperty(VJSONWriter::BinaryObjectPropertyName(), VJSONValue(base64));
	const VJSONValue wrapped(wrapper);
	wrapper->Release();
	return writer.StringifyValue(wrapped, outText);
}

VError VJSONValue::Stringify(VString& outText, JSONStringifyOptions inOptions) const
{
	return JSONStringifyValue(*this, outText, inOptions);
}

VError VJSONValue::SaveToFile(IFile* inFile, JSONStringifyOptions inOptions) const
{
	return VJSONWriter::StringifyValueToFile(inFile, *this, inOptions);
}

void VJSONValue::test()
{
	// A small tree written, read back and written again; nothing is checked or kept.
	VJSONObject* root = new VJSONObject();
	root->SetProperty(VString("name"), VJSONValue(VString("toolbox")));
	root->SetProperty(VString("count"), VJSONValue(3.0));
	root->SetProperty(VString("enabled"), sTrue);
	root->SetProperty(VString("nothing"), sNull);
	root->SetProperty(VString("gone"), sUndefined);
	VJSONArray* items = new VJSONArray(false);
	for (int i = 0; i < 2; ++i)
	{
		VJSONObject* item = new VJSONObject();
		item->SetProperty(VString("index"), VJSONValue(double(i)));
		items->Push(VJSONValue(item));
		item->Release();
	}
	root->SetProperty(VString("items"), VJSONValue(items));
	items->Release();
	const VJSONValue value(root);
	root->Release();
	VString text;
	value.Stringify(text, kJSONStringifyQuoteStrings);
	value.Stringify(text, kJSONStringifyQuoteStrings | kJSONStringifyPretty);
	VJSONValue parsed;
	parsed.ParseFromString(text);
	parsed.Stringify(text, kJSONStringifyQuoteStrings);
	VJSONValue array;
	array.ParseFromString(VString("[1,\"two\",[3]]"));
	array.GetString(text);
}

}  // namespace plim
