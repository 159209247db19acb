#include "VDuration.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "CNumericLocale.h"
#include "VTimePrivate.h"
#include "VJSONValue.h"
#include "VLong.h"
#include "VStream.h"
#include "VString.h"

// The descriptor of kind 9 is defined with the time's, in the dates' source file, so that the
// two register in a fixed order.

namespace plim
{

namespace
{

// Products of counts wrap in 64 bits, as sums do.
int64 WrapMul(int64 inA, int64 inB) { return int64(uint64(inA) * uint64(inB)); }

int64 PartsToMilliseconds(int64 inDays, int64 inHours, int64 inMinutes, int64 inSeconds, int64 inMilliseconds)
{
	int64 total = WrapMul(inDays, kMsPerDay);
	total = WrapAdd(total, WrapMul(inHours, kMsPerHour));
	total = WrapAdd(total, WrapMul(inMinutes, kMsPerMinute));
	total = WrapAdd(total, WrapMul(inSeconds, kMsPerSecond));
	return WrapAdd(total, inMilliseconds);
}

// A real count of milliseconds to the nearest one (halves away from zero). The seconds a duration
// writes as a real are the nearest double to the count / 1,000, often just below it (1,001 ms is
// 1.0009999999999999 s), so a count read back by truncation would lose a millisecond.
int64 NearestMilliseconds(Real inMilliseconds) { return RealToLong8(std::round(inMilliseconds)); }

CompareResult CompareCounts(int64 inA, int64 inB)
{
	return inA == inB ? CompareResult_Equal : (inA > inB ? CompareResult_Bigger : CompareResult_Smaller);
}

int64 ReadCount(const void* inData)
{
	int64 count;
	std::memcpy(&count, inData, sizeof(count));
	return count;
}

// The seconds of a number text read as "%lf" reads it (0 when nothing is read), whole and
// milliseconds from its digits, all of them (leading zeros may make a short number long). A
// text that is the writer's image of a count of milliseconds (the seconds as a single-precision
// real, which can fall just below the millisecond it stands for: 16.001 is written
// 16.00099945068359) reads as that count.
DecimalSeconds ScanSeconds(const VString& inText)
{
	const std::string text = ToUTF8(inText);
	const char* buffer = text.c_str();
	double value = 0.0;
	int length = 0;
	StCNumericLocale cLocale;
	if (std::sscanf(buffer, "%lf%n", &value, &length) != 1)
		return DecimalSeconds();
	DecimalSeconds seconds = SecondsOfText(buffer, int32(length), value);
	const int32 next = seconds.fMilliseconds + (seconds.fNegative ? -1 : 1);
	// The writer's seconds are those of a minute, whose images a single-precision real keeps
	// apart; past them a real's image no longer names one millisecond.
	if (next > -1000 && next < 1000 && !seconds.fBeyond && seconds.fWhole > -60 && seconds.fWhole < 60)
	{
		char image[64];
		const float written = float(Real(next) / 1000.0) + float(seconds.fWhole);
		std::snprintf(image, sizeof(image), "%.14f", double(written));
		if (std::strcmp(image, buffer) == 0)
			seconds.fMilliseconds = next;
	}
	return seconds;
}

// The exact count of milliseconds of a text's parts, or false when it is past the signed 64 bits.
// The sum is taken in 128 bits, where no part can overflow it, so that parts past the bounds
// that others bring back give their exact sum.
bool ExactMilliseconds(int64 inYears, int64 inMonths, int64 inDays, int64 inHours, int64 inMinutes,
                       const DecimalSeconds& inSeconds, int64& outMilliseconds)
{
	const __int128 total = (__int128(inYears) * 360 + __int128(inMonths) * 30 + inDays) * kMsPerDay +
	                       __int128(inHours) * kMsPerHour + __int128(inMinutes) * kMsPerMinute +
	                       __int128(inSeconds.fWhole) * kMsPerSecond + inSeconds.fMilliseconds;
	if (inSeconds.fBeyond || total < INT64_MIN || total > INT64_MAX)
		return false;
	outMilliseconds = int64(total);
	return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Construction and setters

const VValueInfo* VDuration::GetValueInfo() const { return &sInfo; }

void VDuration::_Stored()
{
	SetNull(false);
	SetDirty(true);
}

void VDuration::_Store(int64 inMilliseconds)
{
	fValue = inMilliseconds;
	_Stored();
}

void VDuration::Clear() { _Store(0); }

void VDuration::FromNbMilliseconds(int64 inMilliseconds) { _Store(inMilliseconds); }

void VDuration::FromNbSeconds(int64 inSeconds) { _Store(WrapMul(inSeconds, kMsPerSecond)); }

void VDuration::FromNbMinutes(int64 inMinutes) { _Store(WrapMul(inMinutes, kMsPerMinute)); }

void VDuration::FromNbHours(int64 inHours) { _Store(WrapMul(inHours, kMsPerHour)); }

void VDuration::FromNbDays(int64 inDays) { _Store(WrapMul(inDays, kMsPerDay)); }

void VDuration::SetDuration(int32 inDays, int32 inHours, int32 inMinutes, int32 inSeconds,
                            int32 inMilliseconds)
{
	_Store(PartsToMilliseconds(inDays, inHours, inMinutes, inSeconds, inMilliseconds));
}

void VDuration::FromDecimalHour(Real inHours) { _Store(NearestMilliseconds(inHours * Real(kMsPerHour))); }

// ---------------------------------------------------------------------------------------------
// Parts

int32 VDuration::GetDay() const { return int32(fValue / kMsPerDay); }

int64 VDuration::_WholeDays() const { return fValue / kMsPerDay; }

int32 VDuration::GetHour() const { return int32((fValue % kMsPerDay) / kMsPerHour); }

int32 VDuration::GetMinute() const { return int32((fValue % kMsPerHour) / kMsPerMinute); }

int32 VDuration::GetSecond() const { return int32((fValue % kMsPerMinute) / kMsPerSecond); }

int32 VDuration::GetMillisecond() const { return int32(fValue % kMsPerSecond); }

void VDuration::GetDuration(int32& outDays, int32& outHours, int32& outMinutes, int32& outSeconds,
                            int32& outMilliseconds) const
{
	if (IsNull())
	{
		outDays = outHours = outMinutes = outSeconds = outMilliseconds = -1;
		return;
	}
	outDays = GetDay();
	outHours = GetHour();
	outMinutes = GetMinute();
	outSeconds = GetSecond();
	outMilliseconds = GetMillisecond();
}

void VDuration::GetFormattedString(VString& outText) const
{
	int32 days, hours, minutes, seconds, milliseconds;
	GetDuration(days, hours, minutes, seconds, milliseconds);
	// The day count in full: past 2^31 days it does not fit the 32-bit part.
	outText.AppendLong8(IsNull() ? int64(days) : _WholeDays());
	outText.AppendUniChar(u':');
	outText.AppendLong(hours);
	outText.AppendUniChar(u':');
	outText.AppendLong(minutes);
	outText.AppendUniChar(u':');
	outText.AppendLong(seconds);
	outText.AppendUniChar(u':');
	outText.AppendLong(milliseconds);
}

// ---------------------------------------------------------------------------------------------
// Arithmetic

void VDuration::Add(const VDuration& inOther)
{
	fValue = WrapAdd(fValue, inOther.fValue);
	SetDirty(true);
}

void VDuration::Substract(const VDuration& inOther)
{
	fValue = int64(uint64(fValue) - uint64(inOther.fValue));
	SetDirty(true);
}

void VDuration::AddDays(int32 inDays) { _Store(WrapAdd(fValue, WrapMul(inDays, kMsPerDay))); }

void VDuration::AddHours(int32 inHours) { _Store(WrapAdd(fValue, WrapMul(inHours, kMsPerHour))); }

void VDuration::AddMinutes(int32 inMinutes) { _Store(WrapAdd(fValue, WrapMul(inMinutes, kMsPerMinute))); }

void VDuration::AddSeconds(int32 inSeconds) { _Store(WrapAdd(fValue, WrapMul(inSeconds, kMsPerSecond))); }

void VDuration::AddMilliseconds(int64 inMilliseconds) { _Store(WrapAdd(fValue, inMilliseconds)); }

void VDuration::AddDuration(int32 inDays, int32 inHours, int32 inMinutes, int32 inSeconds,
                            int32 inMilliseconds)
{
	_Store(WrapAdd(fValue, PartsToMilliseconds(inDays, inHours, inMinutes, inSeconds, inMilliseconds)));
}

void VDuration::AddDecimalHour(Real inHours)
{
	_Store(WrapAdd(fValue, NearestMilliseconds(inHours * Real(kMsPerHour))));
}

void VDuration::AdjustDay(int32 inDays) { _Store(WrapAdd(fValue % kMsPerDay, WrapMul(inDays, kMsPerDay))); }

void VDuration::AdjustHour(int32 inHours)
{
	_Store(WrapAdd(fValue, WrapMul(int64(inHours) - GetHour(), kMsPerHour)));
}

void VDuration::AdjustMinute(int32 inMinutes)
{
	_Store(WrapAdd(fValue, WrapMul(int64(inMinutes) - GetMinute(), kMsPerMinute)));
}

void VDuration::AdjustSecond(int32 inSeconds)
{
	_Store(WrapAdd(fValue, WrapMul(int64(inSeconds) - GetSecond(), kMsPerSecond)));
}

void VDuration::AdjustMillisecond(int32 inMilliseconds)
{
	_Store(WrapAdd(fValue, int64(inMilliseconds) - GetMillisecond()));
}

void VDuration::Multiply(Real inFactor)
{
	fValue = RealToLong8(Real(fValue) * inFactor);
	SetDirty(true);
}

void VDuration::Divide(Real inDivisor)
{
	fValue = RealToLong8(Real(fValue) / inDivisor);
	SetDirty(true);
}

Real VDuration::Divide(const VDuration& inOther) const { return Real(fValue) / Real(inOther.fValue); }

void VDuration::Remainder(const VDuration& inOther)
{
	// A zero divisor has no remainder: the count stays. The lowest count modulo -1 is 0 (the
	// division itself would overflow).
	if (inOther.fValue == 0)
		return;
	fValue = inOther.fValue == -1 ? 0 : fValue % inOther.fValue;
	SetDirty(true);
}

CompareResult VDuration::CompareTo(const VDuration& inOther) const
{
	return CompareCounts(fValue, inOther.fValue);
}

// ---------------------------------------------------------------------------------------------
// JSON forms

VError VDuration::FromJSONString(const VString& inJSONString, uint32)
{
	_FromCountText(inJSONString, 1);
	return VE_OK;
}

VError VDuration::GetJSONString(VString& outJSONString, uint32) const
{
	outJSONString.Clear();
	outJSONString.AppendLong8(fValue);
	return VE_OK;
}

VError VDuration::FromJSONValue(const VJSONValue& inJSONValue)
{
	const Real milliseconds = std::round(inJSONValue.GetNumber() * 1000.0);
	if (inJSONValue.GetType() == kJSONTypeNull)
		SetNull(true);
	else if (!RealFitsLong8(milliseconds))
		_Refuse(); // past the 64-bit count, or not a number
	else
		_Store(RealToLong8(milliseconds));
	return VE_OK;
}

VError VDuration::GetJSONValue(VJSONValue& outJSONValue, uint32 inOptions) const
{
	if (IsNull())
		outJSONValue.SetNull();
	else if ((inOptions & 0x2) != 0)
		outJSONValue.SetNumber(Real(fValue));
	else
		outJSONValue.SetNumber(Real(fValue) / 1000.0);
	return VE_OK;
}

// ---------------------------------------------------------------------------------------------
// Comparisons

CompareResult VDuration::CompareToSameKindWithOptions(const VValue* inValue, const VCompareOptions&) const
{
	return CompareCounts(fValue, static_cast<const VDuration*>(inValue)->fValue);
}

bool VDuration::EqualToSameKindWithOptions(const VValue* inValue, const VCompareOptions&) const
{
	return fValue == static_cast<const VDuration*>(inValue)->fValue;
}

CompareResult VDuration::CompareToSameKindPtrWithOptions(const void* inPtrToValueData,
                                                         const VCompareOptions&) const
{
	return CompareCounts(fValue, ReadCount(inPtrToValueData));
}

bool VDuration::EqualToSameKindPtrWithOptions(const void* inPtrToValueData, const VCompareOptions&) const
{
	return fValue == ReadCount(inPtrToValueData);
}

CompareResult VDuration::CompareToSameKind(const VValue* inValue, uint8) const
{
	return CompareCounts(fValue, static_cast<const VDuration*>(inValue)->fValue);
}

bool VDuration::EqualToSameKind(const VValue* inValue, uint8) const
{
	return fValue == static_cast<const VDuration*>(inValue)->fValue;
}

bool VDuration::FromValueSameKind(const VValue* inValue)
{
	const VDuration* other = static_cast<const VDuration*>(inValue);
	fValue = other->fValue;
	SetNull(other->IsNull());
	SetDirty(true);
	return true;
}

CompareResult VDuration::CompareToSameKindPtr(const void* inPtrToValueData, uint8) const
{
	return CompareCounts(fValue, ReadCount(inPtrToValueData));
}

bool VDuration::EqualToSameKindPtr(const void* inPtrToValueData, uint8) const
{
	return fValue == ReadCount(inPtrToValueData);
}

CompareResult VDuration::CompareTo(const VValueSingle& inValue, uint8) const
{
	VDuration other;
	inValue.GetDuration(other);
	return CompareCounts(fValue, other.fValue);
}

// ---------------------------------------------------------------------------------------------
// Pointer and stream forms

const void* VDuration::LoadFromPtr(const void* inData, uint8)
{
	_Store(ReadCount(inData));
	return static_cast<const uint8*>(inData) + sizeof(int64);
}

void* VDuration::WriteToPtr(void* ioData, uint8, uint64) const
{
	std::memcpy(ioData, &fValue, sizeof(fValue));
	return static_cast<uint8*>(ioData) + sizeof(fValue);
}

uint64 VDuration::GetSpace(unsigned long long&, uint64) const { return sizeof(int64); }

VError VDuration::ReadFromStream(VStream* ioStream, int32 inParam)
{
	VError error = VValueSingle::ReadFromStream(ioStream, inParam);
	if (ioStream == nullptr || error != VE_OK)
		return error;
	int64 count = 0;
	ioStream->GetData(&count, sizeof(count), nullptr);
	if (ioStream->NeedSwap())
		VStream::SwapBytes(&count, sizeof(count));
	fValue = count;
	return ioStream->GetLastError();
}

VError VDuration::WriteToStream(VStream* ioStream, int32 inParam) const
{
	VError error = VValueSingle::WriteToStream(ioStream, inParam);
	if (ioStream == nullptr || error != VE_OK)
		return error;
	return ioStream->Put(fValue);
}

// ---------------------------------------------------------------------------------------------
// Getters and setters of the value interface

void VDuration::GetFloat(VFloat& outValue) const
{
	if (VValueSingle* target = _AsSingle(outValue))
		target->FromReal(Real(fValue) / 1000.0);
}

void VDuration::GetDuration(VDuration& outValue) const { outValue.fValue = fValue; }

void VDuration::GetString(VString& outValue) const
{
	outValue.Clear();
	if (!IsNull())
		outValue.AppendLong8(fValue);
}

void VDuration::GetValue(VValueSingle& outValue) const { outValue.FromDuration(*this); }

void VDuration::FromBoolean(uint8 inValue) { _Store(inValue != 0 ? kMsPerSecond : 0); }

void VDuration::FromByte(int8 inValue) { _Store(int64(inValue) * kMsPerSecond); }

void VDuration::FromWord(int16 inValue) { _Store(int64(inValue) * kMsPerSecond); }

void VDuration::FromLong(int32 inValue) { _Store(int64(inValue) * kMsPerSecond); }

void VDuration::FromLong8(int64 inValue) { _Store(WrapMul(inValue, kMsPerSecond)); }

void VDuration::FromReal(Real inValue) { _Store(NearestMilliseconds(inValue * 1000.0)); }

void VDuration::FromFloat(const VFloat& inValue)
{
	if (const VValueSingle* source = _AsSingle(inValue))
		_Store(source->GetLong8());
}

void VDuration::FromDuration(const VDuration& inValue) { _Store(inValue.fValue); }

void VDuration::FromString(const VString& inValue) { _FromCountText(inValue, 1); }

void VDuration::FromValue(const VValueSingle& inValue)
{
	// A text that the duration refuses leaves it null, whatever the text's own flag.
	SetNull(false);
	inValue.GetDuration(*this);
	SetNull(inValue.IsNull() || IsNull());
	SetDirty(true);
}

// ---------------------------------------------------------------------------------------------
// XML text: whole seconds, or ISO 8601

void VDuration::GetXMLString(VString& outString, uint32 inOptions) const
{
	if ((inOptions & 0x1) == 0)
	{
		outString.Clear();
		outString.AppendLong8(fValue / 1000);
		return;
	}

	int32 parts, hours, minutes, seconds, milliseconds;
	GetDuration(parts, hours, minutes, seconds, milliseconds);
	// The day count in full: past 2^31 days it does not fit the 32-bit part.
	const long long days = IsNull() ? parts : _WholeDays();
	// The seconds with their fraction, in single precision as the form has always shown them.
	const float fractional = float(Real(milliseconds) / 1000.0) + float(seconds);

	char buffer[256];
	if (!IsNull() && days == 0 && milliseconds == 0)
		std::snprintf(buffer, sizeof(buffer), "PT%dH%dM%dS", hours, minutes, seconds);
	else if (!IsNull() && days == 0)
		std::snprintf(buffer, sizeof(buffer), "PT%dH%dM%.14fS", hours, minutes, double(fractional));
	else if (!IsNull() && milliseconds == 0)
		std::snprintf(buffer, sizeof(buffer), "P%lldDT%dH%dM%dS", days, hours, minutes, seconds);
	else
		std::snprintf(buffer, sizeof(buffer), "P%lldDT%dH%dM%.14fS", days, hours, minutes, double(fractional));
	outString.FromCString(buffer);
}

bool VDuration::FromXMLString(const VString& inString)
{
	if (inString.GetLength() > 0 && inString.GetUniChar(1) == u'P')
		return _FromISO8601(inString);
	if (inString.FindUniChar(u':') == 0)
		return _FromCountText(inString, kMsPerSecond);
	return _FromCountText(inString, 1);
}

void VDuration::_Refuse()
{
	fValue = 0;
	SetNull(true);
	SetDirty(true);
}

bool VDuration::_FromCountText(const VString& inText, int64 inUnit)
{
	int64 count = 0;
	int64 milliseconds = 0;
	if (!inText.GetExactLong8(count) || __builtin_mul_overflow(count, inUnit, &milliseconds))
	{
		_Refuse();
		return false;
	}
	_Store(milliseconds);
	return true;
}

bool VDuration::_FromISO8601(const VString& inText)
{
	int64 years = 0, months = 0, days = 0, hours = 0, minutes = 0;
	DecimalSeconds seconds;
	bool inTimePart = false;
	bool exact = true;
	VString number;
	// A part takes the number text, which is emptied; a number past 64 bits refuses the text.
	auto take = [&number, &exact](int64& outPart)
	{
		exact = number.GetExactLong8(outPart) && exact;
		number.Clear();
	};
	for (int32 position = 2; position <= inText.GetLength(); ++position)
	{
		const UniChar unit = inText.GetUniChar(position);
		if (!inTimePart && unit == u'Y')
			take(years);
		else if (!inTimePart && unit == u'M')
			take(months);
		else if (!inTimePart && unit == u'D')
			take(days);
		else if (!inTimePart && unit == u'T')
			inTimePart = true;
		else if (inTimePart && unit == u'H')
			take(hours);
		else if (inTimePart && unit == u'M')
			take(minutes);
		else if (inTimePart && unit == u'S')
			seconds = ScanSeconds(number);
		else
			number.AppendUniChar(unit);
	}

	int64 milliseconds = 0;
	if (!exact || !ExactMilliseconds(years, months, days, hours, minutes, seconds, milliseconds))
	{
		_Refuse();
		return false;
	}
	_Store(milliseconds);
	return true;
}

} // namespace plim
