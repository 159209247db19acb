#pragma once
// `VValue` is the root of every typed value (numbers, booleans, dates, strings, blobs, arrays,
// bags): a null flag and a dirty flag, comparisons against values and raw pointer forms of the
// same kind, stream, pointer and JSON forms, and cloning. Each value class owns one descriptor
// (`VValueInfo`) registered under its kind number, so a value can be created from its kind
// (`VValue::NewValueFromValueKind`) and its raw pointer forms compared without making values.

#include "PlimTypes.h"
#include "VObject.h"

namespace plim {

class VValue;
class VValueSingle;
class VValueInfo;
class VString;
class VStream;
class VBlob;
class VIntlMgr;
class VJSONValue;
class VJSONObject;

// The result of every comparison of values.
enum CompareResult : int32
{
	CompareResult_Smaller = -1,
	CompareResult_Equal = 0,
	CompareResult_Bigger = 1,
	CompareResult_Uncomparable = -1000
};

// The result of a three-way order: negative, 0 or positive.
constexpr CompareResult CompareResultOfOrder(int inOrder)
{
	return inOrder < 0 ? CompareResult_Smaller : (inOrder > 0 ? CompareResult_Bigger : CompareResult_Equal);
}

// The order of two values of a type with == and >: equal, bigger, else (unordered too) smaller.
template <class T>
constexpr CompareResult CompareOrdered(T inA, T inB)
{
	return inA == inB ? CompareResult_Equal : (inA > inB ? CompareResult_Bigger : CompareResult_Smaller);
}

// The number of a value class in the registry of value kinds.
using ValueKind = uint16;

constexpr ValueKind ValueKind_Empty = 0;
constexpr ValueKind ValueKind_Boolean = 1;
constexpr ValueKind ValueKind_Byte = 2;
constexpr ValueKind ValueKind_Word = 3;
constexpr ValueKind ValueKind_Long = 4;
constexpr ValueKind ValueKind_Long8 = 5;
constexpr ValueKind ValueKind_Real = 6;
constexpr ValueKind ValueKind_Float = 7;
constexpr ValueKind ValueKind_Time = 8;
constexpr ValueKind ValueKind_Duration = 9;
constexpr ValueKind ValueKind_String = 10;
constexpr ValueKind ValueKind_Blob = 11;
constexpr ValueKind ValueKind_Image = 12;
constexpr ValueKind ValueKind_UUID = 13;
constexpr ValueKind ValueKind_ArrayBoolean = 100;
constexpr ValueKind ValueKind_ArrayByte = 101;
constexpr ValueKind ValueKind_ArrayWord = 102;
constexpr ValueKind ValueKind_ArrayLong = 103;
constexpr ValueKind ValueKind_ArrayLong8 = 104;
constexpr ValueKind ValueKind_ArrayReal = 105;
constexpr ValueKind ValueKind_ArrayFloat = 106;
constexpr ValueKind ValueKind_ArrayTime = 107;
constexpr ValueKind ValueKind_ArrayDuration = 108;
constexpr ValueKind ValueKind_ArrayString = 109;
constexpr ValueKind ValueKind_ArrayBlob = 110;
constexpr ValueKind ValueKind_ArrayImage = 111;
constexpr ValueKind ValueKind_Bag = 200;
constexpr ValueKind ValueKind_Default = 65535;

// The options of the comparisons whose names end in WithOptions. A plain record: callers set
// what they need; the defaults are a raw comparison (no manager, no wildcards, case and
// diacritics ignored, whole texts) with an epsilon of 0.
class VCompareOptions
{
public:
	VIntlMgr* GetIntlMgr() const { return fIntlMgr; }
	void SetIntlMgr(VIntlMgr* inIntlMgr) { fIntlMgr = inIntlMgr; }

	// Strings: compare with wildcards.
	bool IsLike() const { return fIsLike; }
	void SetLike(bool inLike) { fIsLike = inLike; }

	// Strings: case and diacritics count. Reals: exact comparison instead of the epsilon.
	bool IsDiacritical() const { return fIsDiacritical; }
	void SetDiacritical(bool inDiacritical) { fIsDiacritical = inDiacritical; }

	// Strings: only the beginning is compared.
	bool IsBeginsWith() const { return fIsBeginsWith; }
	void SetBeginsWith(bool inBeginsWith) { fIsBeginsWith = inBeginsWith; }

	// Reals: two values whose difference is smaller than the epsilon are equal.
	Real GetEpsilon() const { return fEpsilon; }
	void SetEpsilon(Real inEpsilon) { fEpsilon = inEpsilon; }

	// The JSON form holds only "diacritical" (a JSON boolean). Both return 0.
	VError ToJSON(VJSONObject* ioObject) const;
	VError FromJSON(const VJSONObject* inObject);

	VIntlMgr* fIntlMgr = nullptr;
	bool fIsLike = false;
	bool fIsDiacritical = false;
	bool fIsBeginsWith = false;
	Real fEpsilon = 0.0;
};

class VValue : public VObject
{
public:
	// Bits of the flags byte. Bits 2 to 7 belong to the subclasses.
	static constexpr uint8 kFlagNull = 0x01;
	static constexpr uint8 kFlagDirty = 0x02;

	// Not null, dirty; with inNull, null and dirty.
	VValue() : fFlags(kFlagDirty) {}
	explicit VValue(bool inNull) : fFlags(inNull ? uint8(kFlagNull | kFlagDirty) : kFlagDirty) {}
	// A copy takes the source's null flag and is dirty.
	VValue(const VValue& inOther) : VObject(inOther), fFlags(uint8((inOther.fFlags & kFlagNull) | kFlagDirty)) {}
	// Takes the source's null flag and sets the dirty flag; the subclass bits stay.
	VValue& operator=(const VValue& inOther)
	{
		fFlags = uint8((fFlags & ~(kFlagNull | kFlagDirty)) | (inOther.fFlags & kFlagNull) | kFlagDirty);
		return *this;
	}
	~VValue() override = default;

	// Slots 1-2 are the destructor, 3 DebugDump (of VObject).

	// The descriptor of the value's class. The base returns the default descriptor (kind 65535).
	virtual const VValueInfo* GetValueInfo() const;
	virtual void Clear() {}
	virtual const VValueSingle* IsVValueSingle() const { return nullptr; }
	virtual VValueSingle* IsVValueSingle() { return nullptr; }

	// JSON forms. The base pushes and returns the kernel error 2 (no JSON form for this kind).
	virtual VError FromJSONString(const VString& inJSONString, uint32 inOptions = 0);
	virtual VError GetJSONString(VString& outJSONString, uint32 inOptions = 0) const;
	virtual VError FromJSONValue(const VJSONValue& inJSONValue);
	virtual VError GetJSONValue(VJSONValue& outJSONValue, uint32 inOptions = 0) const;

	// Comparisons with options. In all comparisons taking a value, inValue is of this value's
	// class; inPtrToValueData points at a pointer form of this kind. This value is the left
	// operand, except in the Swap_ forms.
	virtual CompareResult CompareToSameKindWithOptions(const VValue* inValue, const VCompareOptions& inOptions) const;
	virtual bool EqualToSameKindWithOptions(const VValue* inValue, const VCompareOptions& inOptions) const;
	virtual CompareResult CompareToSameKindPtrWithOptions(const void* inPtrToValueData,
														  const VCompareOptions& inOptions) const;
	virtual bool EqualToSameKindPtrWithOptions(const void* inPtrToValueData, const VCompareOptions& inOptions) const;
	virtual CompareResult Swap_CompareToSameKindPtrWithOptions(const void* inPtrToValueData,
															   const VCompareOptions& inOptions) const;

	// Comparisons with a value of the same class.
	virtual CompareResult CompareToSameKind(const VValue* inValue, uint8 inDiacritical = false) const;
	virtual CompareResult CompareBeginingToSameKind(const VValue* inValue, uint8 inDiacritical = false) const;
	virtual bool EqualToSameKind(const VValue* inValue, uint8 inDiacritical = false) const;

	// Copies the content and null flag of a value of the same class. The base copies nothing.
	virtual bool FromValueSameKind(const VValue* inValue);

	// Comparisons with a pointer form of the same kind.
	virtual CompareResult CompareToSameKindPtr(const void* inPtrToValueData, uint8 inDiacritical = false) const;
	virtual CompareResult Swap_CompareToSameKindPtr(const void* inPtrToValueData, uint8 inDiacritical = false) const;
	virtual CompareResult CompareBeginingToSameKindPtr(const void* inPtrToValueData,
													   uint8 inDiacritical = false) const;
	virtual CompareResult IsTheBeginingToSameKindPtr(const void* inPtrToValueData, uint8 inDiacritical = false) const;
	virtual bool EqualToSameKindPtr(const void* inPtrToValueData, uint8 inDiacritical = false) const;

	// The wildcard forms.
	virtual CompareResult CompareToSameKind_Like(const VValue* inValue, uint8 inDiacritical = false) const;
	virtual CompareResult CompareBeginingToSameKind_Like(const VValue* inValue, uint8 inDiacritical = false) const;
	virtual bool EqualToSameKind_Like(const VValue* inValue, uint8 inDiacritical = false) const;
	virtual CompareResult CompareToSameKindPtr_Like(const void* inPtrToValueData, uint8 inDiacritical = false) const;
	virtual CompareResult Swap_CompareToSameKindPtr_Like(const void* inPtrToValueData,
														 uint8 inDiacritical = false) const;
	virtual CompareResult CompareBeginingToSameKindPtr_Like(const void* inPtrToValueData,
															uint8 inDiacritical = false) const;
	virtual CompareResult IsTheBeginingToSameKindPtr_Like(const void* inPtrToValueData,
														  uint8 inDiacritical = false) const;
	virtual bool EqualToSameKindPtr_Like(const void* inPtrToValueData, uint8 inDiacritical = false) const;
	virtual bool Swap_EqualToSameKindPtr_Like(const void* inPtrToValueData, uint8 inDiacritical = false) const;

	// The pointer form: the content as a self-delimiting image in host byte order. Each returns
	// the position just after the form; GetSpace is the number of bytes WriteToPtr writes.
	// inMax (0 = no limit) bounds the written size. The flags and the reference are unused.
	virtual const void* LoadFromPtr(const void* inData, uint8 inRefOnly = false);
	virtual void* WriteToPtr(void* ioData, uint8 inRefOnly = false, uint64 inMax = 0) const;
	virtual uint64 GetSpace(unsigned long long& ioReference, uint64 inMax = 0) const;
	virtual bool CanBeStreamed() const { return false; }
	virtual uint64 GetFullSpaceOnDisk(unsigned long long& ioReference) const;
	// Both through a reference of the toolbox's own uint64. A class that gives its own space
	// brings these in beside its override (using VValue::GetSpace).
	template <OtherSpellingOf<unsigned long long> T>
	uint64 GetSpace(T& ioReference, uint64 inMax = 0) const
	{
		unsigned long long reference = ioReference;
		const uint64 space = GetSpace(reference, inMax);
		ioReference = T(reference);
		return space;
	}
	template <OtherSpellingOf<unsigned long long> T>
	uint64 GetFullSpaceOnDisk(T& ioReference) const
	{
		unsigned long long reference = ioReference;
		const uint64 space = GetFullSpaceOnDisk(reference);
		ioReference = T(reference);
		return space;
	}

	// The stream form, in the stream's byte order. Both return the stream's error afterwards.
	virtual VError ReadFromStream(VStream* ioStream, int32 inParam = 0);
	virtual VError WriteToStream(VStream* ioStream, int32 inParam = 0) const;
	virtual uint64 GetStreamSpace() const;

	// Hooks without behaviour in this toolbox.
	virtual VError Flush(void* inDataPtr, void* inContext) const;
	virtual void SetReservedBlobNumber(int32 inBlobNum);
	virtual VValue* FullyClone(bool inForAPush = false) const;
	virtual void RestoreFromPop(void* inContext);
	virtual void Detach(bool inMayEmpty = false);
	virtual void SetOutsidePath(const VString& inPath, bool inIsRelative = false);
	virtual void GetOutsidePath(VString& outPath, bool* outIsRelative);
	virtual void SetOutsideSuffixe(const VString& inExtension);
	virtual bool IsOutsidePath() const;
	virtual VError ReloadFromOutsidePath();
	virtual bool ForcePathIfEmpty() const;
	virtual void SetForcePathIfEmpty(bool inForcePathIfEmpty);
	virtual void SetHintRecNum(int32 inTableNum, int32 inFieldNum, int32 inHint);
	virtual void AssociateRecord(void* inPrimaryKey, int32 inFieldNum);
	virtual bool HasInternalPropertyChanged() const;
	virtual void ResetInternalPropertyChanged();
	virtual void AddJSONStamp();
	virtual VError ReadRawFromStream(VStream* ioStream, int32 inParam = 0);
	virtual void* GetDataBlob() const;

	// A new value of the same class and content, owned by the caller.
	virtual VValue* Clone() const = 0;
	virtual bool CanBeEvaluated() const { return true; }

	// Null and dirty flags. Setters of subclasses clear the null flag and set the dirty flag.
	bool IsNull() const { return (fFlags & kFlagNull) != 0; }
	bool IsDirty() const { return (fFlags & kFlagDirty) != 0; }
	// Inline: every setter of every value asks, and the flag is nearly always as wanted already.
	void SetNull(bool inSet)
	{
		if (((fFlags & kFlagNull) != 0) != inSet)
			_ChangeNull(inSet);
	}
	void SetDirty(bool inSet)
	{
		if (((fFlags & kFlagDirty) != 0) != inSet)
			_ChangeDirty(inSet);
	}

	// 1 and -1 exchanged; 0 and -1000 unchanged.
	static CompareResult InvertCompResult(CompareResult inResult)
	{
		return inResult == CompareResult_Bigger	   ? CompareResult_Smaller
			   : inResult == CompareResult_Smaller ? CompareResult_Bigger
												   : inResult;
	}

	// The registry of value kinds. A descriptor registers itself when it is constructed and
	// unregisters its key when it is destroyed; a second descriptor for a key replaces the first.
	static void RegisterValueInfo(const VValueInfo* inInfo);
	static void UnregisterValueInfo(const VValueInfo* inInfo);
	// The registered descriptor of the kind, or null.
	static const VValueInfo* ValueInfoFromValueKind(ValueKind inKind);
	// A new value of the kind owned by the caller, or null when the kind is not registered.
	static VValue* NewValueFromValueKind(ValueKind inKind);

protected:
	// Called by SetNull when the null flag changes, and by SetNull and SetDirty when the dirty
	// flag changes.
	virtual void DoNullChanged() {}
	virtual void DoDirtyChanged() {}

	// The changes themselves, with their hooks.
	void _ChangeNull(bool inSet);
	void _ChangeDirty(bool inSet);

	// The flags byte: bit 0 null, bit 1 dirty, bits 2-7 free for the subclass.
	uint8 fFlags;
};

// The descriptor of one value kind: creates values of its kind, reads them from their pointer
// form, and sizes, byte-swaps and compares pointer forms without creating values. Each value
// class owns one static instance, `sInfo`, constructed (and so registered) before main.
class VValueInfo : public VObject
{
public:
	// Kind and registry key both inKind, or the two given; registers itself under the key.
	explicit VValueInfo(ValueKind inKind);
	VValueInfo(ValueKind inKind, uint16 inKey);
	// Unregisters the key, whatever descriptor the entry holds then.
	~VValueInfo() override;

	VValueInfo(const VValueInfo&) = delete;
	VValueInfo& operator=(const VValueInfo&) = delete;

	// A new value of the kind, owned by the caller. The blob argument is not used.
	virtual VValue* Generate() const = 0;
	virtual VValue* Generate(VBlob* inBlob) const = 0;
	// A new value read from the pointer form at inBackStore, owned by the caller.
	virtual VValue* LoadFromPtr(const void* inBackStore, bool inRefOnly) const = 0;
	// Reverses the multi-byte fields of the pointer form in place; inFromNative says the data is
	// in host order before the swap. Returns the position after the swapped form.
	virtual void* ByteSwapPtr(void* inBackStore, bool inFromNative) const = 0;

	// Comparisons of two pointer forms (a is the left operand). The defaults say equal.
	virtual CompareResult CompareTwoPtrToData(const void* inPtrToValueData1, const void* inPtrToValueData2,
											  uint8 inDiacritical = false) const;
	virtual CompareResult CompareTwoPtrToDataBegining(const void* inPtrToValueData1, const void* inPtrToValueData2,
													  uint8 inDiacritical = false) const;
	virtual CompareResult CompareTwoPtrToData_Like(const void* inPtrToValueData1, const void* inPtrToValueData2,
												   uint8 inDiacritical = false) const;
	virtual CompareResult CompareTwoPtrToDataBegining_Like(const void* inPtrToValueData1,
														   const void* inPtrToValueData2,
														   uint8 inDiacritical = false) const;
	virtual CompareResult CompareTwoPtrToDataWithOptions(const void* inPtrToValueData1,
														 const void* inPtrToValueData2,
														 const VCompareOptions& inOptions) const;

	// The size of the pointer form at the pointer, and a typical one for reserving space.
	virtual uint64 GetSizeOfValueDataPtr(const void* inPtrToValueData) const;
	virtual uint64 GetAvgSpace() const;

	ValueKind GetKind() const { return fKind; }
	uint16 GetKey() const { return fKey; }

private:
	ValueKind fKind;
	uint16 fKey;
};

// The descriptor of a class without a pointer form of its own: Generate makes a T with its
// default constructor and LoadFromPtr lets a new T read the form; nothing is swapped.
template <class T, ValueKind KIND>
class VValueInfo_default : public VValueInfo
{
public:
	VValueInfo_default() : VValueInfo(KIND) {}
	VValueInfo_default(ValueKind inKind, uint16 inKey) : VValueInfo(inKind, inKey) {}

	VValue* Generate() const override { return new T(); }
	VValue* Generate(VBlob*) const override { return new T(); }
	VValue* LoadFromPtr(const void* inBackStore, bool inRefOnly) const override
	{
		T* value = new T();
		value->LoadFromPtr(inBackStore, inRefOnly);
		return value;
	}
	void* ByteSwapPtr(void* inBackStore, bool) const override { return inBackStore; }
};

}  // namespace plim
