#pragma once
// `VUUID` is the value of kind 13: a 16-byte universally unique identifier, null when its bytes
// are all zero, written as 32 upper-case hexadecimal digits. `VUUID(true)` makes a new one;
// UUIDs order byte-wise, so they serve as keys of ordered maps. `VUUIDBuffer` is the plain 16
// bytes, and `VUUID::sNullUUID` a shared null identifier.

#include "VValueSingle.h"

namespace plim {

class VUUID_info;

class VUUIDBuffer
{
public:
	uint8 fBytes[16];
};

class VUUID : public VValueSingle
{
public:
	// Null, all zero.
	VUUID();
	// With inGenerate, a new identifier (zero but not null when the platform has none).
	explicit VUUID(bool inGenerate);
	// The bytes; null when they are all zero.
	explicit VUUID(const VUUIDBuffer& inBuffer);
	explicit VUUID(const char* inCString);
	// The bytes and the null flag; the cached text is not copied.
	VUUID(const VUUID& inOther);
	VUUID& operator=(const VUUID& inOther);
	~VUUID() override;

	// Setting; each sets the dirty flag and refreshes the cached text.
	void FromBuffer(const VUUIDBuffer& inBuffer);
	// Up to 16 bytes: copied, the rest zero; exactly 32: hexadecimal digits (others count as
	// 0); any other length leaves the bytes. Null when all zero afterwards.
	void FromBuffer(const char* inCString);
	// 16 spaces overwritten by the text's first 16 UTF-8 bytes; not null.
	void BuildFromAnsiString(const VString& inString);
	// A new identifier; the old bytes stay when the platform has none.
	void Regenerate();
	void ToBuffer(VUUIDBuffer& outBuffer) const;
	const uint8* GetBytes() const { return fData.fBytes; }

	// The text form, made on first request when inCreate is set (null otherwise until then);
	// owned by the UUID and kept up to date with it.
	const VString* GetCachedConvertedString(bool inCreate = true) const;

	// Overrides of the value interface.
	const VValueInfo* GetValueInfo() const override;
	void Clear() override;
	VValue* Clone() const override;
	CompareResult CompareToSameKindWithOptions(const VValue* inValue, const VCompareOptions& inOptions) const override;
	bool EqualToSameKindWithOptions(const VValue* inValue, const VCompareOptions& inOptions) const override;
	CompareResult CompareToSameKindPtrWithOptions(const void* inPtrToValueData,
												  const VCompareOptions& inOptions) const override;
	bool EqualToSameKindPtrWithOptions(const void* inPtrToValueData, const VCompareOptions& inOptions) const override;
	CompareResult CompareToSameKind(const VValue* inValue, uint8 inDiacritical = false) const override;
	bool EqualToSameKind(const VValue* inValue, uint8 inDiacritical = false) const override;
	bool FromValueSameKind(const VValue* inValue) override;
	CompareResult CompareToSameKindPtr(const void* inPtrToValueData, uint8 inDiacritical = false) const override;
	bool EqualToSameKindPtr(const void* inPtrToValueData, uint8 inDiacritical = false) const override;

	const void* LoadFromPtr(const void* inData, uint8 inRefOnly = false) override;
	void* WriteToPtr(void* ioData, uint8 inRefOnly = false, uint64 inMax = 0) const override;
	using VValue::GetSpace;
	uint64 GetSpace(unsigned long long& ioReference, uint64 inMax = 0) const override;
	VError ReadFromStream(VStream* ioStream, int32 inParam = 0) override;
	VError WriteToStream(VStream* ioStream, int32 inParam = 0) const override;
	uint64 GetStreamSpace() const override { return 16; }

	VError GetJSONString(VString& outJSONString, uint32 inOptions = 0) const override;
	VError GetJSONValue(VJSONValue& outJSONValue, uint32 inOptions = 0) const override;
	VError FromJSONValue(const VJSONValue& inJSONValue) override;

	void GetString(VString& outValue) const override;
	void GetVUUID(VUUID& outValue) const override;
	void GetValue(VValueSingle& outValue) const override;
	// Takes 32 hexadecimal digits wherever they stand (dashes, braces and case do not matter);
	// with fewer, BuildFromAnsiString.
	void FromString(const VString& inValue) override;
	void FromVUUID(const VUUID& inValue) override;
	void FromValue(const VValueSingle& inValue) override;

	// The byte-wise order; -1000 against any other kind.
	CompareResult CompareTo(const VValueSingle& inValue, uint8 inDiacritical = false) const override;

	bool operator==(const VUUID& inOther) const;
	bool operator!=(const VUUID& inOther) const { return !(*this == inOther); }
	bool operator<(const VUUID& inOther) const;

	static const VUUID_info sInfo;
	static const VUUID sNullUUID;

protected:
	void DoNullChanged() override;

private:
	// After the bytes changed: null exactly when they are all zero.
	void _NullFromBytes();
	// Rewrites the cached text, when there is one, and gives it the null flag.
	void _UpdateCachedString() const;
	bool _IsZero() const;

	VUUIDBuffer fData;
	mutable VString* fCachedString;
};

// The descriptor of kind 13: pointer forms are the 16 bytes, compared byte-wise.
class VUUID_info : public VValueInfo_default<VUUID, ValueKind_UUID>
{
public:
	VValue* Generate() const override { return new VUUID(); }
	VValue* Generate(VBlob*) const override { return new VUUID(); }
	VValue* LoadFromPtr(const void* inBackStore, bool inRefOnly) const override;
	void* ByteSwapPtr(void* inBackStore, bool) const override { return inBackStore; }
	CompareResult CompareTwoPtrToData(const void* inPtrToValueData1, const void* inPtrToValueData2,
									  uint8 inDiacritical = false) const override;
	CompareResult CompareTwoPtrToDataBegining(const void* inPtrToValueData1, const void* inPtrToValueData2,
											  uint8 inDiacritical = false) const override;
	CompareResult CompareTwoPtrToDataWithOptions(const void* inPtrToValueData1, const void* inPtrToValueData2,
												 const VCompareOptions& inOptions) const override;
	uint64 GetSizeOfValueDataPtr(const void*) const override { return 16; }
	uint64 GetAvgSpace() const override { return 16; }
};

}  // namespace plim
