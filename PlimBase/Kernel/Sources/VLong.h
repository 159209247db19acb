#pragma once
// The fixed-size scalar values: `VBoolean`, `VByte`, `VWord`, `VLong`, `VLong8` and `VReal`,
// each a single value holding one number, with their descriptors. Their pointer forms are the
// raw number in host order (so bags and arrays compare and swap them in place); their stream
// forms are written in the stream's order. `VValueInfo_scalar` is the descriptor template of
// every value whose pointer form is one fixed-size number (the dates and durations use it too).

#include <cstring>
#include <type_traits>

#include "VValueSingle.h"

namespace plim {

// The descriptor of a value whose pointer form is one CType. T lets the descriptor set its
// content field `fValue` directly (a friend), since LoadFromPtr copies the stored number
// unchanged, without the reductions the value's own setters make.
template <class T, ValueKind KIND, class CType>
class VValueInfo_scalar : public VValueInfo
{
public:
	VValueInfo_scalar() : VValueInfo(KIND) {}

	VValue* Generate() const override { return new T(); }
	VValue* Generate(VBlob*) const override { return new T(); }

	VValue* LoadFromPtr(const void* inBackStore, bool) const override
	{
		T* value = new T();
		std::memcpy(&value->fValue, inBackStore, sizeof(CType));
		return value;
	}

	void* ByteSwapPtr(void* inBackStore, bool) const override
	{
		uint8* bytes = static_cast<uint8*>(inBackStore);
		for (size_t i = 0; i < sizeof(CType) / 2; ++i)
		{
			uint8 byte = bytes[i];
			bytes[i] = bytes[sizeof(CType) - 1 - i];
			bytes[sizeof(CType) - 1 - i] = byte;
		}
		return bytes + sizeof(CType);
	}

	CompareResult CompareTwoPtrToData(const void* inPtrToValueData1, const void* inPtrToValueData2,
									  uint8 inDiacritical = false) const override
	{
		return CompareNumbers(Read(inPtrToValueData1), Read(inPtrToValueData2), inDiacritical);
	}

	CompareResult CompareTwoPtrToDataBegining(const void* inPtrToValueData1, const void* inPtrToValueData2,
											  uint8 inDiacritical = false) const override
	{
		return CompareNumbers(Read(inPtrToValueData1), Read(inPtrToValueData2), inDiacritical);
	}

	// Without epsilon (the real descriptor replaces it with its own).
	CompareResult CompareTwoPtrToDataWithOptions(const void* inPtrToValueData1, const void* inPtrToValueData2,
												 const VCompareOptions&) const override
	{
		return CompareNumbers(Read(inPtrToValueData1), Read(inPtrToValueData2), true);
	}

	uint64 GetSizeOfValueDataPtr(const void*) const override { return sizeof(CType); }
	uint64 GetAvgSpace() const override { return sizeof(CType); }

	// The number stored at a (possibly unaligned) pointer form.
	static CType Read(const void* inPtrToValueData)
	{
		CType value;
		std::memcpy(&value, inPtrToValueData, sizeof(CType));
		return value;
	}

	// Numbers compare by their type's order. For doubles, without the diacritical flag two
	// numbers closer than 1e-6 are equal; a NaN on either side gives smaller.
	static CompareResult CompareNumbers(CType inA, CType inB, uint8 inDiacritical)
	{
		if constexpr (std::is_floating_point_v<CType>)
		{
			if (!inDiacritical)
			{
				CType difference = inA - inB;
				if (difference < 0)
					difference = -difference;
				if (difference < CType(0.000001))
					return CompareResult_Equal;
			}
			else if (inA == inB)
				return CompareResult_Equal;
			return inA > inB ? CompareResult_Bigger : CompareResult_Smaller;
		}
		else
		{
			return inA == inB ? CompareResult_Equal : (inA > inB ? CompareResult_Bigger : CompareResult_Smaller);
		}
	}
};

// What every scalar value shares: the one number fValue of type CType, its descriptor, the
// raw pointer forms and the stream forms (a 1-byte number travels in a 16-bit field), and the
// conversions through the accessor of the value's width (a byte goes through the word ones).
// Derived is the value class itself, so that Clone and the descriptor name it.
template <class Derived, class CType>
class VScalarValue : public VValueSingle
{
public:
	// The type of the stream field and of the conversions to and from the other values.
	using StreamType = std::conditional_t<(sizeof(CType) < 2), int16, CType>;

	VScalarValue() : fValue(0) {}
	explicit VScalarValue(CType inValue) : fValue(inValue) {}
	VScalarValue(const VScalarValue& inOther) = default;
	VScalarValue& operator=(const VScalarValue& inOther) = default;
	~VScalarValue() override = default;

	const VValueInfo* GetValueInfo() const override;
	void Clear() override;
	VValue* Clone() const override;
	bool CanBeEvaluated() const override { return true; }

	bool FromValueSameKind(const VValue* inValue) override;

	const void* LoadFromPtr(const void* inData, uint8 inRefOnly = false) override;
	void* WriteToPtr(void* ioData, uint8 inRefOnly = false, uint64 inMax = 0) const override;
	using VValue::GetSpace;
	uint64 GetSpace(unsigned long long& ioReference, uint64 inMax = 0) const override;
	VError ReadFromStream(VStream* ioStream, int32 inParam = 0) override;
	VError WriteToStream(VStream* ioStream, int32 inParam = 0) const override;
	uint64 GetStreamSpace() const override { return sizeof(StreamType); }

	void GetFloat(VFloat& outValue) const override;
	void GetDuration(VDuration& outValue) const override;
	void GetString(VString& outValue) const override;
	void GetValue(VValueSingle& outValue) const override;

	void FromFloat(const VFloat& inValue) override;
	void FromDuration(const VDuration& inValue) override;
	void FromValue(const VValueSingle& inValue) override;

protected:
	// Sets the number, clears the null flag and marks the value dirty.
	void _Store(CType inValue);
	// Hands the number to outValue through the setter of the value's width, and back.
	void _Export(VValueSingle& outValue) const;
	static CType _Import(const VValueSingle& inValue);

	CType fValue;
};

// What the signed integers share besides: comparisons in their type's order, the JSON number,
// the accessors that narrow or widen, and the setters that narrow (reals truncated toward zero).
template <class Derived, class CType>
class VIntegerValue : public VScalarValue<Derived, CType>
{
public:
	using VScalarValue<Derived, CType>::VScalarValue;

	VError FromJSONValue(const VJSONValue& inJSONValue) override;
	VError GetJSONValue(VJSONValue& outJSONValue, uint32 inOptions = 0) const override;

	CompareResult CompareToSameKindWithOptions(const VValue* inValue, const VCompareOptions& inOptions) const override;
	bool EqualToSameKindWithOptions(const VValue* inValue, const VCompareOptions& inOptions) const override;
	CompareResult CompareToSameKindPtrWithOptions(const void* inPtrToValueData,
												  const VCompareOptions& inOptions) const override;
	bool EqualToSameKindPtrWithOptions(const void* inPtrToValueData, const VCompareOptions& inOptions) const override;
	CompareResult CompareToSameKind(const VValue* inValue, uint8 inDiacritical = false) const override;
	bool EqualToSameKind(const VValue* inValue, uint8 inDiacritical = false) const override;
	CompareResult CompareToSameKindPtr(const void* inPtrToValueData, uint8 inDiacritical = false) const override;
	bool EqualToSameKindPtr(const void* inPtrToValueData, uint8 inDiacritical = false) const override;

	uint8 GetBoolean() const override { return this->fValue != 0; }
	int8 GetByte() const override { return int8(this->fValue); }
	int16 GetWord() const override { return int16(this->fValue); }
	int32 GetLong() const override { return int32(this->fValue); }
	int64 GetLong8() const override { return int64(this->fValue); }
	Real GetReal() const override { return Real(this->fValue); }

	void FromBoolean(uint8 inValue) override;
	void FromByte(int8 inValue) override;
	void FromWord(int16 inValue) override;
	void FromLong(int32 inValue) override;
	void FromLong8(int64 inValue) override;
	void FromReal(Real inValue) override;

	// Against any value read as an integer of 32 bits, or 64 for the 64-bit integer.
	CompareResult CompareTo(const VValueSingle& inValue, uint8 inDiacritical = false) const override;

private:
	// The number of another value of the same class.
	static CType _Number(const VValue* inValue);
};

// A boolean held as one byte: 0 is false, any other byte true. FromBoolean and FromByte keep the
// byte they are given, and GetBoolean returns it, so a boolean can hold any byte.
class VBoolean : public VScalarValue<VBoolean, uint8>
{
public:
	using InfoType = VValueInfo_scalar<VBoolean, ValueKind_Boolean, uint8>;

	VBoolean() = default;
	// Stores 1 for true, 0 for false.
	explicit VBoolean(bool inValue) : VScalarValue(inValue ? 1 : 0) {}
	// With inInit the value is false; otherwise 1 when the byte at inDataPtr is not 0, else 0.
	VBoolean(const uint8* inDataPtr, bool inInit) : VScalarValue((!inInit && *inDataPtr != 0) ? 1 : 0) {}
	VBoolean(const VBoolean& inOther) = default;
	VBoolean& operator=(const VBoolean& inOther) = default;
	~VBoolean() override = default;

	VError FromJSONString(const VString& inJSONString, uint32 inOptions = 0) override;
	VError GetJSONString(VString& outJSONString, uint32 inOptions = 0) const override;
	VError FromJSONValue(const VJSONValue& inJSONValue) override;
	VError GetJSONValue(VJSONValue& outJSONValue, uint32 inOptions = 0) const override;

	CompareResult CompareToSameKindWithOptions(const VValue* inValue, const VCompareOptions& inOptions) const override;
	bool EqualToSameKindWithOptions(const VValue* inValue, const VCompareOptions& inOptions) const override;
	CompareResult CompareToSameKindPtrWithOptions(const void* inPtrToValueData,
												  const VCompareOptions& inOptions) const override;
	bool EqualToSameKindPtrWithOptions(const void* inPtrToValueData, const VCompareOptions& inOptions) const override;
	CompareResult CompareToSameKind(const VValue* inValue, uint8 inDiacritical = false) const override;
	bool EqualToSameKind(const VValue* inValue, uint8 inDiacritical = false) const override;
	CompareResult CompareToSameKindPtr(const void* inPtrToValueData, uint8 inDiacritical = false) const override;
	bool EqualToSameKindPtr(const void* inPtrToValueData, uint8 inDiacritical = false) const override;

	// The pointer forms hold 0 or 1; the stream field reads as 1 when it is not 0.
	const void* LoadFromPtr(const void* inData, uint8 inRefOnly = false) override;
	void* WriteToPtr(void* ioData, uint8 inRefOnly = false, uint64 inMax = 0) const override;
	VError ReadFromStream(VStream* ioStream, int32 inParam = 0) override;

	uint8 GetBoolean() const override { return fValue; }
	int8 GetByte() const override { return int8(fValue); }
	int16 GetWord() const override { return int16(fValue); }
	int32 GetLong() const override { return int32(fValue); }
	int64 GetLong8() const override { return int64(fValue); }
	Real GetReal() const override { return Real(fValue); }

	void FromBoolean(uint8 inValue) override;
	void FromByte(int8 inValue) override;
	void FromWord(int16 inValue) override;
	void FromLong(int32 inValue) override;
	void FromLong8(int64 inValue) override;
	void FromReal(Real inValue) override;
	void FromString(const VString& inValue) override;

	// "true" or "false"; from "1", "0", "true" or "false" (the words in any case).
	void GetXMLString(VString& outString, uint32 inOptions = 0) const override;
	bool FromXMLString(const VString& inString) override;

	CompareResult CompareTo(const VValueSingle& inValue, uint8 inDiacritical = false) const override;

	static const InfoType sInfo;

private:
	friend InfoType;
};

// A signed 8-bit integer.
class VByte : public VIntegerValue<VByte, int8>
{
public:
	using InfoType = VValueInfo_scalar<VByte, ValueKind_Byte, int8>;

	VByte() = default;
	explicit VByte(int8 inValue) : VIntegerValue(inValue) {}
	// With inInit the value is 0; otherwise the byte at inDataPtr.
	VByte(const int8* inDataPtr, bool inInit) : VIntegerValue(inInit ? 0 : *inDataPtr) {}
	VByte(const char* inDataPtr, bool inInit) : VIntegerValue(inInit ? 0 : int8(*inDataPtr)) {}
	VByte(const VByte& inOther) = default;
	VByte& operator=(const VByte& inOther) = default;
	~VByte() override = default;

	void FromString(const VString& inValue) override;

	static const InfoType sInfo;

private:
	friend InfoType;
};

// A signed 16-bit integer.
class VWord : public VIntegerValue<VWord, int16>
{
public:
	using InfoType = VValueInfo_scalar<VWord, ValueKind_Word, int16>;

	VWord() = default;
	explicit VWord(int16 inValue) : VIntegerValue(inValue) {}
	VWord(const int16* inDataPtr, bool inInit) : VIntegerValue(inInit ? 0 : *inDataPtr) {}
	VWord(const VWord& inOther) = default;
	VWord& operator=(const VWord& inOther) = default;
	~VWord() override = default;

	// Through the 32-bit reading of the text, narrowed.
	void FromString(const VString& inValue) override;

	static const InfoType sInfo;

private:
	friend InfoType;
};

// A signed 32-bit integer.
class VLong : public VIntegerValue<VLong, int32>
{
public:
	using InfoType = VValueInfo_scalar<VLong, ValueKind_Long, int32>;

	VLong() = default;
	explicit VLong(int32 inValue) : VIntegerValue(inValue) {}
	VLong(const int32* inDataPtr, bool inInit) : VIntegerValue(inInit ? 0 : *inDataPtr) {}
	VLong(const VLong& inOther) = default;
	VLong& operator=(const VLong& inOther) = default;
	~VLong() override = default;

	void FromString(const VString& inValue) override;

	static const InfoType sInfo;

private:
	friend InfoType;
};

// A signed 64-bit integer.
class VLong8 : public VIntegerValue<VLong8, int64>
{
public:
	using InfoType = VValueInfo_scalar<VLong8, ValueKind_Long8, int64>;

	VLong8() = default;
	explicit VLong8(int64 inValue) : VIntegerValue(inValue) {}
	VLong8(const int64* inDataPtr, bool inInit) : VIntegerValue(inInit ? 0 : *inDataPtr) {}
	VLong8(const long long* inDataPtr, bool inInit) : VIntegerValue(inInit ? 0 : int64(*inDataPtr)) {}
	VLong8(const VLong8& inOther) = default;
	VLong8& operator=(const VLong8& inOther) = default;
	~VLong8() override = default;

	// A null string makes the value null and keeps the number.
	void FromString(const VString& inValue) override;

	static const InfoType sInfo;

private:
	friend InfoType;
};

// An IEEE 754 double. Comparisons treat two reals closer than 1e-6 as equal unless asked for
// an exact comparison (the diacritical flag) or given an epsilon (the option forms).
class VReal : public VScalarValue<VReal, Real>
{
public:
	// The descriptor of kind 6: the scalar one, with the comparison with options of reals.
	class VValueInfo_real : public VValueInfo_scalar<VReal, ValueKind_Real, double>
	{
	public:
		CompareResult CompareTwoPtrToDataWithOptions(const void* inPtrToValueData1, const void* inPtrToValueData2,
													 const VCompareOptions& inOptions) const override;
	};
	using InfoType = VValueInfo_real;

	VReal() = default;
	explicit VReal(Real inValue) : VScalarValue(inValue) {}
	VReal(const Real* inDataPtr, bool inInit) : VScalarValue(inInit ? 0.0 : *inDataPtr) {}
	VReal(const VReal& inOther) = default;
	VReal& operator=(const VReal& inOther) = default;
	~VReal() override = default;

	// The JSON text, as the JSON writer writes a number: the shortest digits that read back as
	// the same double; NaN and infinities give "null". Reading takes '.' or ',' as decimal point.
	VError FromJSONString(const VString& inJSONString, uint32 inOptions = 0) override;
	VError GetJSONString(VString& outJSONString, uint32 inOptions = 0) const override;
	VError FromJSONValue(const VJSONValue& inJSONValue) override;
	VError GetJSONValue(VJSONValue& outJSONValue, uint32 inOptions = 0) const override;

	CompareResult CompareToSameKindWithOptions(const VValue* inValue, const VCompareOptions& inOptions) const override;
	bool EqualToSameKindWithOptions(const VValue* inValue, const VCompareOptions& inOptions) const override;
	CompareResult CompareToSameKindPtrWithOptions(const void* inPtrToValueData,
												  const VCompareOptions& inOptions) const override;
	bool EqualToSameKindPtrWithOptions(const void* inPtrToValueData, const VCompareOptions& inOptions) const override;
	CompareResult CompareToSameKind(const VValue* inValue, uint8 inDiacritical = false) const override;
	bool EqualToSameKind(const VValue* inValue, uint8 inDiacritical = false) const override;
	CompareResult CompareToSameKindPtr(const void* inPtrToValueData, uint8 inDiacritical = false) const override;
	bool EqualToSameKindPtr(const void* inPtrToValueData, uint8 inDiacritical = false) const override;

	uint8 GetBoolean() const override { return fValue != 0.0; }
	int8 GetByte() const override;
	int16 GetWord() const override;
	int32 GetLong() const override;
	int64 GetLong8() const override;
	Real GetReal() const override { return fValue; }

	void FromBoolean(uint8 inValue) override;
	void FromByte(int8 inValue) override;
	void FromWord(int16 inValue) override;
	void FromLong(int32 inValue) override;
	void FromLong8(int64 inValue) override;
	void FromReal(Real inValue) override;
	// A null string makes the value null and keeps the number.
	void FromString(const VString& inValue) override;

	// The XML text: "%.14G" with '.' as decimal point, "NaN", "INF", "-INF". Reading accepts ','
	// as decimal point and refuses (false, value unchanged) a text that is not wholly a number.
	void GetXMLString(VString& outString, uint32 inOptions = 0) const override;
	bool FromXMLString(const VString& inString) override;

	CompareResult CompareTo(const VValueSingle& inValue, uint8 inDiacritical = false) const override;

	static void RealToXMLString(Real inValue, VString& outString);

	static const InfoType sInfo;

private:
	friend VValueInfo_scalar<VReal, ValueKind_Real, double>;
};

// The shared bodies are compiled once, in the scalars' source.
extern template class VScalarValue<VBoolean, uint8>;
extern template class VScalarValue<VByte, int8>;
extern template class VScalarValue<VWord, int16>;
extern template class VScalarValue<VLong, int32>;
extern template class VScalarValue<VLong8, int64>;
extern template class VScalarValue<VReal, Real>;
extern template class VIntegerValue<VByte, int8>;
extern template class VIntegerValue<VWord, int16>;
extern template class VIntegerValue<VLong, int32>;
extern template class VIntegerValue<VLong8, int64>;

// Truncation of a real toward zero with the result the x86-64 conversion instruction gives for
// a NaN or a number outside the target range (the lowest integer), without undefined behaviour.
int32 RealToLong(Real inValue);
int64 RealToLong8(Real inValue);
// Whether the real's truncation is a signed 64-bit integer (false for a NaN).
bool RealFitsLong8(Real inValue);

}  // namespace plim
