#pragma once
// The typed value arrays: values holding a sequence of elements of one kind (kinds 100 to 111).
// `VArrayValue` keeps the elements in one raw block and gives what every array shares: 1-based
// element access, insertion, deletion, search, sorting (alone or together with other arrays)
// and the stream form. This header holds the arrays of inline elements (booleans packed as bits,
// integers, reals, dates and durations); the arrays of owned values are in VArrayString.h.
// `ISortable` and `QSort` are the quicksort that every array sort runs on.

#include "VValueSingle.h"

namespace plim {

class VFloat;
class VDuration;
class VTime;

// The relation that Find looks for between an element and the searched value.
enum CompareMethod : int32
{
	kCompareEqual = 0,
	kCompareLess = 1,
	kCompareLessOrEqual = 2,
	kCompareGreater = -1,
	kCompareGreaterOrEqual = -2
};

constexpr bool IsKnownCompareMethod(CompareMethod inMethod)
{
	return inMethod == kCompareEqual || inMethod == kCompareLess || inMethod == kCompareLessOrEqual ||
		   inMethod == kCompareGreater || inMethod == kCompareGreaterOrEqual;
}

// A sequence that the multi-criteria sort can reach: raw access to its storage, comparison and
// exchange of two 0-based positions. Several sequences sorted together form rows: every
// exchange is applied to all of them.
class ISortable
{
public:
	virtual ~ISortable() = default;

	virtual uint8* LockAndGetData() const { return nullptr; }
	virtual void UnlockData() const {}
	// inData is what LockAndGetData returned for the duration of the sort.
	virtual void SwapElements(uint8* inData, int inA, int inB) = 0;
	// -1, 0 or 1 (or another non-zero value): the element at inA against the one at inB.
	virtual int CompareElements(uint8* inData, int inA, int inB) = 0;

	// Sorts the 0-based inclusive range inFirst..inLast of the null-terminated list of sequences;
	// the first inCriteria sequences are compared in turn, each in its own direction.
	static void MultiCriteriaQSort(ISortable** inSequences, uint8* inDescending, int inCriteria, int inFirst,
								   int inLast);
	// The comparison of two positions through the criteria (the first non-zero one decides).
	static int MultiCriteriaCompare(ISortable** inSequences, uint8** inStorages, uint8* inDescending, int inCriteria,
									int inA, int inB);
	// Exchanges two positions in every sequence of the list.
	static void MultiCriteriaSwap(ISortable** inSequences, uint8** inStorages, int inA, int inB);
};

// Sorts inCount numbers in place with the same quicksort, comparing them directly. Not stable.
template <class T>
void QSort(T* ioData, int inCount, uint8 inDescending);

extern template void QSort<char>(char*, int, uint8);
extern template void QSort<int8>(int8*, int, uint8);
extern template void QSort<int16>(int16*, int, uint8);
extern template void QSort<int32>(int32*, int, uint8);
extern template void QSort<int64>(int64*, int, uint8);
extern template void QSort<long long>(long long*, int, uint8);
extern template void QSort<double>(double*, int, uint8);

// The abstract multiple value. Each typed setter falls back on a wider one, so an array accepts
// the setters of the types that widen to its own element type and ignores the others.
class VValueMultiple : public VValue
{
public:
	VValueMultiple() = default;
	VValueMultiple(const VValueMultiple& inOther) = default;
	~VValueMultiple() override = default;

	VValue* Clone() const override { return nullptr; }
	bool CanBeEvaluated() const override { return false; }

	virtual ValueKind GetValueKind() const { return ValueKind_Default; }
	virtual int GetCount() const = 0;
	virtual void FromBoolean(uint8 inValue, int inIndex) { FromWord(int16(inValue), inIndex); }
	virtual void FromByte(int8 inValue, int inIndex) { FromLong(int32(inValue), inIndex); }
	virtual void FromWord(int16 inValue, int inIndex) { FromLong(int32(inValue), inIndex); }
	virtual void FromLong(int32 inValue, int inIndex) { FromReal(Real(inValue), inIndex); }
	virtual void FromLong8(int64 inValue, int inIndex) { FromReal(Real(inValue), inIndex); }
	virtual void FromReal(Real, int) {}
	virtual void FromFloat(const VFloat&, int) {}
	virtual void FromString(const VString&, int) {}
	virtual void FromDuration(const VDuration&, int) {}
	virtual void FromTime(const VTime&, int) {}
	virtual CompareResult CompareTo(const VValueSingle&, uint8, int) const { return CompareResult_Uncomparable; }
};

// The abstract array. Public element indices count from 1; the element operations of the block
// machinery and of the sort count from 0. Arrays are plain values owned by their creator and
// used by one task at a time.
class VArrayValue : public VValueMultiple, public ISortable
{
public:
	~VArrayValue() override;

	// Overrides of VValue.
	void Clear() override { SetCount(0); }
	// An array has no pointer form: nothing is read or written.
	const void* LoadFromPtr(const void* inData, uint8 inRefOnly = false) override;
	void* WriteToPtr(void* ioData, uint8 inRefOnly = false, uint64 inMax = 0) const override;
	bool CanBeEvaluated() const override { return true; }

	int GetCount() const override { return fCount; }

	virtual ValueKind GetElemValueKind() const = 0;
	// Grows (new elements zero) or shrinks the array; false when the block cannot be had.
	virtual bool SetCount(int inCount);
	// inNumber zero elements before inIndex (1 ≤ inIndex ≤ count + 1).
	virtual bool Insert(int inIndex, int inNumber);
	// inNumber elements from inIndex (1 ≤ inIndex, inIndex + inNumber - 1 ≤ count).
	virtual void Delete(int inIndex, int inNumber);
	// The 1-based position of the first element from inStart on (or back) that stands in the
	// relation to the value, -1 when there is none.
	virtual int Find(const VValueSingle& inValue, int inStart, uint8 inForward, CompareMethod inMethod) const = 0;
	// Sorts the elements inFirst..inLast (1-based, inclusive).
	virtual void Sort(int inFirst, int inLast, uint8 inDescending);
	// A fixed, repeatable shuffle.
	virtual void Unsort();
	virtual void FromValue(const VValueSingle& inValue, int inIndex) = 0;
	virtual void GetValue(VValueSingle& outValue, int inIndex) const = 0;
	// A new single value of the element kind, owned by the caller.
	virtual VValueSingle* CloneValue(int inIndex) const = 0;
	// Takes the content of an array of the same class.
	virtual bool Copy(const VArrayValue& inOther);
	// The data block (may be null); no locking takes place.
	uint8* LockAndGetData() const override { return fDataPtr; }
	void UnlockData() const override {}
	virtual void MoveElements(int inFrom, int inTo, int inNumber);
	virtual void DeleteElements(int inFirst, int inNumber);
	virtual void InitElements(int inFirst, int inNumber);

	// Resizes the block to inSize bytes (new bytes zero) without touching the count.
	bool SetDataSize(int inSize);
	int GetDataSize() const { return fDataSize; }
	bool ValidIndex(int inIndex) const { return inIndex >= 1 && inIndex <= fCount; }
	void Destroy() { SetCount(0); }

	// One element at the end, set by the matching setter; the new count (unchanged when the
	// array holds INT32_MAX elements or cannot grow).
	int AppendBoolean(uint8 inValue);
	int AppendByte(int8 inValue);
	int AppendWord(int16 inValue);
	int AppendLong(int32 inValue);
	int AppendLong8(int64 inValue);
	int AppendReal(Real inValue);
	int AppendFloat(const VFloat& inValue);
	int AppendString(const VString& inValue);
	int AppendDuration(const VDuration& inValue);
	int AppendTime(const VTime& inValue);

	// Sorts the first array and moves the elements of the further arrays (a null-terminated list
	// of VArrayValue*, at most 14 read) along, position by position. Each further array must
	// hold at least as many elements as the first.
	static void SynchronizedSort(uint8 inDescending, VArrayValue* inFirst, ...);

protected:
	explicit VArrayValue(int32 inElemSize) : fElemSize(inElemSize) {}
	// The copy starts empty; the concrete copy constructors call Copy.
	VArrayValue(const VArrayValue& inOther) : VValueMultiple(inOther), ISortable(), fElemSize(inOther.fElemSize) {}
	VArrayValue& operator=(const VArrayValue&) = delete;

	// A zero-filled block for max(inCount, 0) elements of inElemSize bytes (constructors).
	void _AllocateElements(int inCount);
	// Resizes or allocates the block to inSize bytes, zero-filling the added bytes. On failure
	// the block is gone and the data size is 0. Size 0 frees the block.
	bool _ResizeBlock(int64 inSize);
	// Inserts one zero element after the last; false at the largest count or without memory.
	bool _InsertAtEnd();
	// The multi-criteria sort over this array alone, for Sort.
	void _SortAlone(int inFirst, int inLast, uint8 inDescending);
	// The body of CloneValue: a new single value of class S that GetValue fills.
	template <class S>
	VValueSingle* _CloneElementAs(int inIndex) const
	{
		S* value = new S();
		GetValue(*value, inIndex);
		return value;
	}
	// The stream header: 'VVAL' prefix when asked, the count.
	VError _WriteHeader(VStream* ioStream, int32 inParam) const;
	// Reads the count and resizes. False when the body is not to be read: outResult is then the
	// result of ReadFromStream. inMinElemBytes bounds the count by the bytes left in the stream.
	bool _ReadHeader(VStream* ioStream, int64 inMinElemBytes, VError& outResult);

	int32 fElemSize;
	int32 fCount = 0;
	uint8* fDataPtr = nullptr;
	int32 fDataSize = 0;
};

// The descriptor of an array class: new arrays are empty; nothing is swapped.
template <class T, ValueKind KIND, class CType>
class VValueInfo_array : public VValueInfo_default<T, KIND>
{
public:
	VValueInfo_array() = default;
};

// Booleans packed as bits, eight to a byte, the first element in the lowest bit of the first
// byte; a block for n elements holds (n + 8) >> 3 bytes. False sorts before true.
class VArrayBoolean : public VArrayValue
{
public:
	using InfoType = VValueInfo_array<VArrayBoolean, ValueKind_ArrayBoolean, unsigned char>;

	explicit VArrayBoolean(int inCount = 0);
	VArrayBoolean(const VArrayBoolean& inOther);
	~VArrayBoolean() override = default;

	const VValueInfo* GetValueInfo() const override;
	VValue* Clone() const override { return new VArrayBoolean(*this); }
	VError ReadFromStream(VStream* ioStream, int32 inParam = 0) override;
	VError WriteToStream(VStream* ioStream, int32 inParam = 0) const override;

	void FromBoolean(uint8 inValue, int inIndex) override;
	CompareResult CompareTo(const VValueSingle& inValue, uint8 inDiacritical, int inIndex) const override;

	ValueKind GetElemValueKind() const override { return ValueKind_Boolean; }
	bool SetCount(int inCount) override;
	void Delete(int inIndex, int inNumber) override;
	int Find(const VValueSingle& inValue, int inStart, uint8 inForward, CompareMethod inMethod) const override;
	void Sort(int inFirst, int inLast, uint8 inDescending) override;
	// The bits stay in place: a shuffle of packed bits has no use.
	void Unsort() override {}
	void FromValue(const VValueSingle& inValue, int inIndex) override;
	void GetValue(VValueSingle& outValue, int inIndex) const override;
	VValueSingle* CloneValue(int inIndex) const override;
	void MoveElements(int inFrom, int inTo, int inNumber) override;
	void InitElements(int inFirst, int inNumber) override;

	// The method is not used: an element matches when it equals the value.
	virtual int Find(uint8 inValue, int inStart, uint8 inForward, CompareMethod inMethod) const;
	virtual uint8 GetBoolean(int inIndex) const;
	void SwapElements(uint8* inData, int inA, int inB) override;
	int CompareElements(uint8* inData, int inA, int inB) override;

	static const InfoType sInfo;

private:
	bool _GetBit(int inPos) const { return (fDataPtr[inPos >> 3] & (1 << (inPos & 7))) != 0; }
	void _SetBit(int inPos, bool inSet)
	{
		if (inSet)
			fDataPtr[inPos >> 3] = uint8(fDataPtr[inPos >> 3] | (1 << (inPos & 7)));
		else
			fDataPtr[inPos >> 3] = uint8(fDataPtr[inPos >> 3] & ~(1 << (inPos & 7)));
	}
};

// The number of set bits of each byte value.
extern const uint8 sByteWeight[256];

// What the arrays of inline numbers share: elements of type T stored side by side, searched,
// compared and sorted with T's own operators.
template <class T>
class VArrayNumber : public VArrayValue
{
public:
	void Sort(int inFirst, int inLast, uint8 inDescending) override;

	// A search for a number beside the search for a value, which each concrete class overrides.
	using VArrayValue::Find;
	virtual int Find(T inValue, int inStart, uint8 inForward, CompareMethod inMethod) const;

	// Binary search in an array sorted ascending; -1 when not found.
	int QuickFind(T inValue) const;

protected:
	explicit VArrayNumber(int inCount);
	// The copy starts empty: the concrete copy constructor calls Copy, which asks the class.
	VArrayNumber(const VArrayNumber& inOther) : VArrayValue(inOther) {}

	// The element at a 1-based index (the zero of T outside 1..count), and its setter (nothing
	// outside 1..count).
	T _GetNumber(int inIndex) const;
	void _SetNumber(T inValue, int inIndex);
	// The bodies of SwapElements and CompareElements, which each class declares itself so that
	// they keep their place after its typed getter.
	static void _SwapNumbers(uint8* ioData, int inA, int inB);
	static int _CompareNumbers(const uint8* inData, int inA, int inB);
};

extern template class VArrayNumber<int8>;
extern template class VArrayNumber<int16>;
extern template class VArrayNumber<int32>;
extern template class VArrayNumber<int64>;
extern template class VArrayNumber<Real>;

// Signed 8-bit integers.
class VArrayByte : public VArrayNumber<int8>
{
public:
	using InfoType = VValueInfo_array<VArrayByte, ValueKind_ArrayByte, char>;

	explicit VArrayByte(int inCount = 0);
	VArrayByte(const VArrayByte& inOther);
	~VArrayByte() override = default;

	const VValueInfo* GetValueInfo() const override;
	VValue* Clone() const override { return new VArrayByte(*this); }
	VError ReadFromStream(VStream* ioStream, int32 inParam = 0) override;
	VError WriteToStream(VStream* ioStream, int32 inParam = 0) const override;

	void FromByte(int8 inValue, int inIndex) override;
	CompareResult CompareTo(const VValueSingle& inValue, uint8 inDiacritical, int inIndex) const override;

	ValueKind GetElemValueKind() const override { return ValueKind_Byte; }
	// Searches the single value's GetWord cut to 8 bits.
	int Find(const VValueSingle& inValue, int inStart, uint8 inForward, CompareMethod inMethod) const override;
	void FromValue(const VValueSingle& inValue, int inIndex) override;
	void GetValue(VValueSingle& outValue, int inIndex) const override;
	VValueSingle* CloneValue(int inIndex) const override;

	using VArrayNumber<int8>::Find;
	virtual int8 GetByte(int inIndex) const;
	void SwapElements(uint8* inData, int inA, int inB) override;
	int CompareElements(uint8* inData, int inA, int inB) override;

	int8 GetMax() const;
	int8 GetMin() const;

	static const InfoType sInfo;
};

// Signed 16-bit integers.
class VArrayWord : public VArrayNumber<int16>
{
public:
	using InfoType = VValueInfo_array<VArrayWord, ValueKind_ArrayWord, short>;

	explicit VArrayWord(int inCount = 0);
	VArrayWord(const VArrayWord& inOther);
	~VArrayWord() override = default;

	const VValueInfo* GetValueInfo() const override;
	VValue* Clone() const override { return new VArrayWord(*this); }
	VError ReadFromStream(VStream* ioStream, int32 inParam = 0) override;
	VError WriteToStream(VStream* ioStream, int32 inParam = 0) const override;

	void FromWord(int16 inValue, int inIndex) override;
	CompareResult CompareTo(const VValueSingle& inValue, uint8 inDiacritical, int inIndex) const override;

	ValueKind GetElemValueKind() const override { return ValueKind_Word; }
	int Find(const VValueSingle& inValue, int inStart, uint8 inForward, CompareMethod inMethod) const override;
	void FromValue(const VValueSingle& inValue, int inIndex) override;
	void GetValue(VValueSingle& outValue, int inIndex) const override;
	VValueSingle* CloneValue(int inIndex) const override;

	using VArrayNumber<int16>::Find;
	virtual int16 GetWord(int inIndex) const;
	void SwapElements(uint8* inData, int inA, int inB) override;
	int CompareElements(uint8* inData, int inA, int inB) override;

	int16 GetMax() const;
	int16 GetMin() const;

	static const InfoType sInfo;
};

// Signed 32-bit integers.
class VArrayLong : public VArrayNumber<int32>
{
public:
	using InfoType = VValueInfo_array<VArrayLong, ValueKind_ArrayLong, int>;

	explicit VArrayLong(int inCount = 0);
	VArrayLong(const VArrayLong& inOther);
	VArrayLong& operator=(const VArrayLong& inOther);
	~VArrayLong() override = default;

	const VValueInfo* GetValueInfo() const override;
	VValue* Clone() const override { return new VArrayLong(*this); }
	VError ReadFromStream(VStream* ioStream, int32 inParam = 0) override;
	VError WriteToStream(VStream* ioStream, int32 inParam = 0) const override;

	void FromLong(int32 inValue, int inIndex) override;
	CompareResult CompareTo(const VValueSingle& inValue, uint8 inDiacritical, int inIndex) const override;

	ValueKind GetElemValueKind() const override { return ValueKind_Long; }
	int Find(const VValueSingle& inValue, int inStart, uint8 inForward, CompareMethod inMethod) const override;
	void FromValue(const VValueSingle& inValue, int inIndex) override;
	void GetValue(VValueSingle& outValue, int inIndex) const override;
	VValueSingle* CloneValue(int inIndex) const override;

	using VArrayNumber<int32>::Find;
	virtual int32 GetLong(int inIndex) const;
	void SwapElements(uint8* inData, int inA, int inB) override;
	int CompareElements(uint8* inData, int inA, int inB) override;

	int32 GetMax() const;
	int32 GetMin() const;

	static const InfoType sInfo;
};

// Signed 64-bit integers.
class VArrayLong8 : public VArrayNumber<int64>
{
public:
	using InfoType = VValueInfo_array<VArrayLong8, ValueKind_ArrayLong8, long long>;

	explicit VArrayLong8(int inCount = 0);
	VArrayLong8(const VArrayLong8& inOther);
	~VArrayLong8() override = default;

	const VValueInfo* GetValueInfo() const override;
	VValue* Clone() const override { return new VArrayLong8(*this); }
	VError ReadFromStream(VStream* ioStream, int32 inParam = 0) override;
	VError WriteToStream(VStream* ioStream, int32 inParam = 0) const override;

	void FromLong8(int64 inValue, int inIndex) override;
	CompareResult CompareTo(const VValueSingle& inValue, uint8 inDiacritical, int inIndex) const override;

	ValueKind GetElemValueKind() const override { return ValueKind_Long8; }
	int Find(const VValueSingle& inValue, int inStart, uint8 inForward, CompareMethod inMethod) const override;
	void FromValue(const VValueSingle& inValue, int inIndex) override;
	void GetValue(VValueSingle& outValue, int inIndex) const override;
	VValueSingle* CloneValue(int inIndex) const override;

	using VArrayNumber<int64>::Find;
	virtual int64 GetLong8(int inIndex) const;
	void SwapElements(uint8* inData, int inA, int inB) override;
	int CompareElements(uint8* inData, int inA, int inB) override;

	static const InfoType sInfo;
};

// Doubles, compared with the ordinary operators (no epsilon; a NaN matches nothing).
class VArrayReal : public VArrayNumber<Real>
{
public:
	using InfoType = VValueInfo_array<VArrayReal, ValueKind_ArrayReal, double>;

	explicit VArrayReal(int inCount = 0);
	VArrayReal(const VArrayReal& inOther);
	~VArrayReal() override = default;

	const VValueInfo* GetValueInfo() const override;
	VValue* Clone() const override { return new VArrayReal(*this); }
	VError ReadFromStream(VStream* ioStream, int32 inParam = 0) override;
	VError WriteToStream(VStream* ioStream, int32 inParam = 0) const override;

	void FromReal(Real inValue, int inIndex) override;
	CompareResult CompareTo(const VValueSingle& inValue, uint8 inDiacritical, int inIndex) const override;

	ValueKind GetElemValueKind() const override { return ValueKind_Real; }
	int Find(const VValueSingle& inValue, int inStart, uint8 inForward, CompareMethod inMethod) const override;
	void FromValue(const VValueSingle& inValue, int inIndex) override;
	void GetValue(VValueSingle& outValue, int inIndex) const override;
	VValueSingle* CloneValue(int inIndex) const override;

	using VArrayNumber<Real>::Find;
	virtual Real GetReal(int inIndex) const;
	void SwapElements(uint8* inData, int inA, int inB) override;
	int CompareElements(uint8* inData, int inA, int inB) override;

	// Statistics, 0 for an empty array. GetSquareSum is the sum of squared deviations from the
	// mean, GetStdDev their mean (no square root is taken).
	Real GetSum() const;
	Real GetAverage() const;
	Real GetSquareSum() const;
	Real GetStdDev() const;

	static const InfoType sInfo;
};

// Dates as their unsigned 64-bit stamps (year << 48 | month << 40 | day << 32 | milliseconds), so
// the unsigned order of the elements is the order of the dates.
class VArrayTime : public VArrayValue
{
public:
	using InfoType = VValueInfo_array<VArrayTime, ValueKind_ArrayTime, unsigned long long>;

	explicit VArrayTime(int inCount = 0);
	VArrayTime(const VArrayTime& inOther);
	~VArrayTime() override = default;

	const VValueInfo* GetValueInfo() const override;
	VValue* Clone() const override { return new VArrayTime(*this); }
	VError ReadFromStream(VStream* ioStream, int32 inParam = 0) override;
	VError WriteToStream(VStream* ioStream, int32 inParam = 0) const override;

	void FromTime(const VTime& inValue, int inIndex) override;
	CompareResult CompareTo(const VValueSingle& inValue, uint8 inDiacritical, int inIndex) const override;

	ValueKind GetElemValueKind() const override { return ValueKind_Time; }
	int Find(const VValueSingle& inValue, int inStart, uint8 inForward, CompareMethod inMethod) const override;
	void FromValue(const VValueSingle& inValue, int inIndex) override;
	void GetValue(VValueSingle& outValue, int inIndex) const override;
	VValueSingle* CloneValue(int inIndex) const override;

	virtual int Find(const VTime& inValue, int inStart, uint8 inForward, CompareMethod inMethod) const;
	// Outside 1..count the date is left unchanged.
	virtual void GetTime(VTime& outValue, int inIndex) const;
	void SwapElements(uint8* inData, int inA, int inB) override;
	int CompareElements(uint8* inData, int inA, int inB) override;

	static const InfoType sInfo;
};

// Durations as signed 64-bit millisecond counts.
class VArrayDuration : public VArrayValue
{
public:
	using InfoType = VValueInfo_array<VArrayDuration, ValueKind_ArrayDuration, long long>;

	explicit VArrayDuration(int inCount = 0);
	VArrayDuration(const VArrayDuration& inOther);
	~VArrayDuration() override = default;

	const VValueInfo* GetValueInfo() const override;
	VValue* Clone() const override { return new VArrayDuration(*this); }
	VError ReadFromStream(VStream* ioStream, int32 inParam = 0) override;
	VError WriteToStream(VStream* ioStream, int32 inParam = 0) const override;

	void FromDuration(const VDuration& inValue, int inIndex) override;
	CompareResult CompareTo(const VValueSingle& inValue, uint8 inDiacritical, int inIndex) const override;

	ValueKind GetElemValueKind() const override { return ValueKind_Duration; }
	int Find(const VValueSingle& inValue, int inStart, uint8 inForward, CompareMethod inMethod) const override;
	void FromValue(const VValueSingle& inValue, int inIndex) override;
	void GetValue(VValueSingle& outValue, int inIndex) const override;
	VValueSingle* CloneValue(int inIndex) const override;

	virtual int Find(const VDuration& inValue, int inStart, uint8 inForward, CompareMethod inMethod) const;
	// Outside 1..count the duration is set to 0 ms.
	virtual void GetDuration(VDuration& outValue, int inIndex) const;
	void SwapElements(uint8* inData, int inA, int inB) override;
	int CompareElements(uint8* inData, int inA, int inB) override;

	// Compares milliseconds.
	int QuickFind(const VDuration& inValue) const;

	static const InfoType sInfo;
};

}  // namespace plim
