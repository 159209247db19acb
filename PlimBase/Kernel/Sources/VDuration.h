#pragma once
// `VDuration` is the value of a signed span of time, counted in milliseconds (kind 9). It is
// what subtracting two times gives and what progress reports carry. Numbers converted to and
// from a duration are seconds, except the millisecond accessors and the texts of `FromString`,
// `GetString` and the JSON text; its XML text can be the ISO 8601 duration ("P1DT2H3M4.5S").

#include "VLong.h"

namespace plim
{

// Milliseconds in the units of durations and times.
constexpr int64 kMsPerSecond = 1000;
constexpr int64 kMsPerMinute = 60000;
constexpr int64 kMsPerHour = 3600000;
constexpr int64 kMsPerDay = 86400000;

// A sum of counts that wraps in 64 bits instead of overflowing (which C++ leaves undefined): the
// low 64 bits of the exact result.
constexpr int64 WrapAdd(int64 inA, int64 inB) { return int64(uint64(inA) + uint64(inB)); }

class VDuration : public VValueSingle
{
public:
	using InfoType = VValueInfo_scalar<VDuration, ValueKind_Duration, int64>;

	// Every constructor leaves the value dirty and not null.
	explicit VDuration(int64 inMilliseconds = 0) : fValue(inMilliseconds) {}
	// A copy is never null, whatever the source's null flag.
	VDuration(const VDuration& inOther) : VValueSingle(inOther), fValue(inOther.fValue) { _Stored(); }
	// With inZero the count 0, otherwise the count at inData.
	VDuration(const int64* inData, bool inZero) : fValue(inZero ? 0 : *inData) {}
	VDuration(const long long* inData, bool inZero) : fValue(inZero ? 0 : int64(*inData)) {}
	VDuration& operator=(const VDuration& inOther)
	{
		FromDuration(inOther);
		return *this;
	}
	~VDuration() override = default;

	const VValueInfo* GetValueInfo() const override;
	// 0 ms, not null, dirty.
	void Clear() override;
	VValue* Clone() const override { return new VDuration(*this); }
	bool CanBeEvaluated() const override { return true; }

	// Setters of the count; each clears the null flag and sets the dirty flag.
	void FromNbMilliseconds(int64 inMilliseconds);
	void FromNbSeconds(int64 inSeconds);
	void FromNbMinutes(int64 inMinutes);
	void FromNbHours(int64 inHours);
	void FromNbDays(int64 inDays);
	void SetDuration(int32 inDays, int32 inHours, int32 inMinutes, int32 inSeconds, int32 inMilliseconds);
	// Hours with a fraction, to the nearest millisecond (so GetDecimalHour reads back as the
	// count); AddDecimalHour adds them the same way.
	void FromDecimalHour(Real inHours);

	// Conversions of the count.
	int64 ConvertToMilliseconds() const { return fValue; }
	int64 ConvertToSeconds() const { return fValue / 1000; }
	int64 ConvertToMinutes() const { return fValue / 60000; }
	int64 ConvertToHours() const { return fValue / 3600000; }
	Real GetDecimalHour() const { return Real(fValue) / 3600000.0; }

	// The count split into days, hours, minutes, seconds and milliseconds by C division and
	// remainder, so every part of a negative duration is 0 or negative.
	int32 GetDay() const;
	int32 GetHour() const;
	int32 GetMinute() const;
	int32 GetSecond() const;
	int32 GetMillisecond() const;
	// The five parts; -1 in each for a null duration.
	void GetDuration(int32& outDays, int32& outHours, int32& outMinutes, int32& outSeconds,
	                 int32& outMilliseconds) const;
	// Appends days:hours:minutes:seconds:milliseconds in plain decimals (-1 for each when null).
	void GetFormattedString(VString& outText) const;

	// Arithmetic. Add, Substract, Multiply, Divide and Remainder leave the null flag as it is;
	// the others clear it and set the dirty flag. Products and sums are taken in 64 bits.
	void Add(const VDuration& inOther);
	void Substract(const VDuration& inOther);
	void AddDays(int32 inDays);
	void AddHours(int32 inHours);
	void AddMinutes(int32 inMinutes);
	void AddSeconds(int32 inSeconds);
	void AddMilliseconds(int64 inMilliseconds);
	void AddDuration(int32 inDays, int32 inHours, int32 inMinutes, int32 inSeconds, int32 inMilliseconds);
	void AddDecimalHour(Real inHours);
	// The day count becomes inDays; the time within the day stays.
	void AdjustDay(int32 inDays);
	// The part becomes the new value; a value beyond the part's range carries upwards.
	void AdjustHour(int32 inHours);
	void AdjustMinute(int32 inMinutes);
	void AdjustSecond(int32 inSeconds);
	void AdjustMillisecond(int32 inMilliseconds);
	// The count times or divided by a number, truncated toward zero.
	void Multiply(Real inFactor);
	void Divide(Real inDivisor);
	// The ratio of the two counts; this duration is unchanged.
	Real Divide(const VDuration& inOther) const;
	// The count modulo the other's; a zero divisor leaves the count unchanged.
	void Remainder(const VDuration& inOther);

	CompareResult CompareTo(const VDuration& inOther) const;
	bool operator==(const VDuration& inOther) const { return fValue == inOther.fValue; }
	bool operator!=(const VDuration& inOther) const { return fValue != inOther.fValue; }
	bool operator<(const VDuration& inOther) const { return fValue < inOther.fValue; }
	bool operator>(const VDuration& inOther) const { return fValue > inOther.fValue; }
	bool operator<=(const VDuration& inOther) const { return fValue <= inOther.fValue; }
	bool operator>=(const VDuration& inOther) const { return fValue >= inOther.fValue; }

	// The JSON text is the decimal count of milliseconds, read back as FromString reads it. The
	// JSON value is null for a null duration, else a number: the milliseconds with option 0x2,
	// the seconds without; reading takes the number as seconds, to the nearest millisecond, so
	// that the seconds written read back as the same count (a JSON null makes it null, a number
	// past the 64-bit milliseconds makes it null with the count 0).
	VError FromJSONString(const VString& inJSONString, uint32 inOptions = 0) override;
	VError GetJSONString(VString& outJSONString, uint32 inOptions = 0) const override;
	VError FromJSONValue(const VJSONValue& inJSONValue) override;
	VError GetJSONValue(VJSONValue& outJSONValue, uint32 inOptions = 0) const override;

	// Comparisons by the signed count; null flags, options and the diacritical flag play no part.
	CompareResult CompareToSameKindWithOptions(const VValue* inValue,
	                                           const VCompareOptions& inOptions) const override;
	bool EqualToSameKindWithOptions(const VValue* inValue, const VCompareOptions& inOptions) const override;
	CompareResult CompareToSameKindPtrWithOptions(const void* inPtrToValueData,
	                                              const VCompareOptions& inOptions) const override;
	bool EqualToSameKindPtrWithOptions(const void* inPtrToValueData,
	                                   const VCompareOptions& inOptions) const override;
	CompareResult CompareToSameKind(const VValue* inValue, uint8 inDiacritical = false) const override;
	bool EqualToSameKind(const VValue* inValue, uint8 inDiacritical = false) const override;
	// Takes the other duration's count and null flag.
	bool FromValueSameKind(const VValue* inValue) override;
	CompareResult CompareToSameKindPtr(const void* inPtrToValueData,
	                                   uint8 inDiacritical = false) const override;
	bool EqualToSameKindPtr(const void* inPtrToValueData, uint8 inDiacritical = false) const override;

	// The pointer form is the 8-byte count in host order; the stream form the same count in the
	// stream's order (reading leaves the null flag as it is).
	const void* LoadFromPtr(const void* inData, uint8 inRefOnly = false) override;
	void* WriteToPtr(void* ioData, uint8 inRefOnly = false, uint64 inMax = 0) const override;
	using VValue::GetSpace;
	uint64 GetSpace(unsigned long long& ioReference, uint64 inMax = 0) const override;
	VError ReadFromStream(VStream* ioStream, int32 inParam = 0) override;
	VError WriteToStream(VStream* ioStream, int32 inParam = 0) const override;
	uint64 GetStreamSpace() const override { return 8; }

	// Getters: numbers are whole seconds (narrowed by keeping low bits), reals fractional
	// seconds; GetLong8OrMilliSeconds is the count.
	uint8 GetBoolean() const override { return fValue != 0; }
	int8 GetByte() const override { return int8(fValue / 1000); }
	int16 GetWord() const override { return int16(fValue / 1000); }
	int32 GetLong() const override { return int32(fValue / 1000); }
	int64 GetLong8() const override { return fValue / 1000; }
	int64 GetLong8OrMilliSeconds() const override { return fValue; }
	Real GetReal() const override { return Real(fValue) / 1000.0; }
	void GetFloat(VFloat& outValue) const override;
	// Sets the other's count only; its flags stay.
	void GetDuration(VDuration& outValue) const override;
	// The decimal count of milliseconds; an empty text for a null duration.
	void GetString(VString& outValue) const override;
	void GetValue(VValueSingle& outValue) const override;

	// Setters: booleans and integers are seconds, reals seconds truncated to the millisecond,
	// decimals and texts milliseconds.
	void FromBoolean(uint8 inValue) override;
	void FromByte(int8 inValue) override;
	void FromWord(int16 inValue) override;
	void FromLong(int32 inValue) override;
	void FromLong8(int64 inValue) override;
	// Seconds, to the nearest millisecond, as the JSON number is read.
	void FromReal(Real inValue) override;
	void FromFloat(const VFloat& inValue) override;
	// The other's count; its null flag is not copied.
	void FromDuration(const VDuration& inValue) override;
	// A text of milliseconds past the signed 64 bits makes the duration null with the count 0,
	// as it does the JSON text.
	void FromString(const VString& inValue) override;
	// The other value's duration, with its null flag; null as well when this duration refuses
	// the other's text.
	void FromValue(const VValueSingle& inValue) override;

	// Without option 0x1 the whole seconds in decimal; with it the ISO 8601 form. Reading takes
	// ISO 8601 ("P..."), a number of seconds (a text without ':'), or any other text as
	// FromString does. A text whose count is past the 64-bit milliseconds (a part or the sum of
	// the parts) is refused: the duration becomes null with the count 0, and the answer is false.
	void GetXMLString(VString& outString, uint32 inOptions = 0) const override;
	bool FromXMLString(const VString& inString) override;

	// Against any value read as a duration.
	CompareResult CompareTo(const VValueSingle& inValue, uint8 inDiacritical = false) const override;

	static const InfoType sInfo;

private:
	friend InfoType;
	// Sets the count, clears the null flag and sets the dirty flag.
	void _Store(int64 inMilliseconds);
	void _Stored();
	// Reads an ISO 8601 duration; years count 360 days and months 30. False, and refused, when
	// the count is past 64 bits.
	bool _FromISO8601(const VString& inText);
	// Reads the text's number as a count of inUnit milliseconds; false, and refused, past 64 bits.
	bool _FromCountText(const VString& inText, int64 inUnit);
	// A text past the count's bounds: the count 0, null, dirty.
	void _Refuse();
	// The whole days of the count, which GetDay narrows to 32 bits.
	int64 _WholeDays() const;

	int64 fValue;
};

} // namespace plim
