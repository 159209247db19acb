#pragma once
// `VValueSingle` is the base of every value holding one item (numbers, booleans, strings, dates,
// durations, decimals, blobs, UUIDs). It has a getter and a setter per kind, so any single value
// can be read as, or set from, any other kind; the target of a conversion does the converting.
// `VEmpty` (kind 0) is the value that holds nothing: always null, uncomparable.

#include "VValue.h"

namespace plim {

class VFloat;
class VDuration;
class VTime;
class VUUID;
class VEmpty_info;

// The kinds of JSON values (defined with the JSON value).
enum JSONType : int32;

class VValueSingle : public VValue
{
public:
	VValueSingle() = default;
	explicit VValueSingle(bool inNull) : VValue(inNull) {}
	VValueSingle(const VValueSingle&) = default;
	VValueSingle& operator=(const VValueSingle&) = default;
	~VValueSingle() override = default;

	// Overrides of VValue.
	// The GetString text, cut to ioSize / 2 units, as UTF-16 without terminator; nothing when
	// there is no process object. Returns UTF-16.
	CharSet DebugDump(char* outBuffer, int& ioSize) const override;
	const VValueSingle* IsVValueSingle() const override { return this; }
	VValueSingle* IsVValueSingle() override { return this; }
	bool CanBeStreamed() const override { return true; }
	// The plain text forms: FromString and GetString; both return 0.
	VError FromJSONString(const VString& inJSONString, uint32 inOptions = 0) override;
	VError GetJSONString(VString& outJSONString, uint32 inOptions = 0) const override;
	// Without a JSON value form: the kernel error 2 is returned, not pushed. FromJSONValue
	// clears the value first; GetJSONValue makes the JSON value null.
	VError FromJSONValue(const VJSONValue& inJSONValue) override;
	VError GetJSONValue(VJSONValue& outJSONValue, uint32 inOptions = 0) const override;

	// Getters: the content read as another kind. The defaults give 0, false or a cleared target.
	virtual uint8 GetBoolean() const;
	virtual int8 GetByte() const;
	virtual int16 GetWord() const;
	virtual int32 GetLong() const;
	virtual int64 GetLong8() const;
	// Durations and times give their millisecond count; the others their GetLong8.
	virtual int64 GetLong8OrMilliSeconds() const;
	virtual Real GetReal() const;
	virtual void GetFloat(VFloat& outValue) const;
	virtual void GetDuration(VDuration& outValue) const;
	virtual void GetTime(VTime& outValue) const;
	virtual void GetString(VString& outValue) const;
	virtual void GetVUUID(VUUID& outValue) const;
	// Hands the content to the target's setter of this value's own kind; the target converts.
	virtual void GetValue(VValueSingle& outValue) const;

	// Setters: the numeric ones clear the null flag and set the dirty flag; those taking a value
	// copy its null flag. The defaults do nothing.
	virtual void FromBoolean(uint8 inValue);
	virtual void FromByte(int8 inValue);
	virtual void FromWord(int16 inValue);
	virtual void FromLong(int32 inValue);
	virtual void FromLong8(int64 inValue);
	virtual void FromReal(Real inValue);
	virtual void FromFloat(const VFloat& inValue);
	virtual void FromDuration(const VDuration& inValue);
	virtual void FromTime(const VTime& inValue);
	virtual void FromString(const VString& inValue);
	virtual void FromVUUID(const VUUID& inValue);
	// Reads the source through its getter of this value's own kind and copies its null flag.
	virtual void FromValue(const VValueSingle& inValue);

	// The XML text form: by default the GetString text (options ignored) and FromString.
	virtual void GetXMLString(VString& outString, uint32 inOptions = 0) const;
	virtual bool FromXMLString(const VString& inString);

	// Comparison with a single value of any kind.
	virtual CompareResult CompareTo(const VValueSingle& inValue, uint8 inDiacritical = false) const = 0;
	virtual bool EqualTo(const VValueSingle& inValue, uint8 inDiacritical = false) const;

	// A new value of the kind filled from this one (with this value's null flag), owned by the
	// caller; null when the kind is not registered or is not a single value.
	VValue* ConvertTo(ValueKind inKind) const;

	// Prepares a single value for JSON: integers, decimals and durations become reals, UUIDs
	// strings, anything else a clone. Durations count in seconds unless inDurationsInMilliseconds.
	static VValueSingle* ConvertVValueToJSONScalar(const VValueSingle& inValue, bool inDurationsInMilliseconds);
	// The JSON type a kind is written as: true for booleans, number for reals, date for
	// times, string for strings, null for anything else.
	static JSONType ValueKindToJsonType(ValueKind inKind);

protected:
	// The decimal, duration, time and UUID seen as single values, for the conversions of the
	// subclasses; null while the class of that kind is not part of the build.
	static VValueSingle* _AsSingle(VFloat& inValue);
	static VValueSingle* _AsSingle(VDuration& inValue);
	static VValueSingle* _AsSingle(VTime& inValue);
	static VValueSingle* _AsSingle(VUUID& inValue);
	static const VValueSingle* _AsSingle(const VFloat& inValue);
	static const VValueSingle* _AsSingle(const VDuration& inValue);
	static const VValueSingle* _AsSingle(const VTime& inValue);
	static const VValueSingle* _AsSingle(const VUUID& inValue);
};

// The value that holds nothing. It is null from its construction, ignores every setter and
// compares with nothing, itself included.
class VEmpty : public VValueSingle
{
public:
	VEmpty() : VValueSingle(true) {}
	VEmpty(const VEmpty&) = default;
	VEmpty& operator=(const VEmpty&) = default;
	~VEmpty() override = default;

	const VValueInfo* GetValueInfo() const override;
	VValue* Clone() const override { return new VEmpty(); }
	bool CanBeEvaluated() const override { return false; }
	CompareResult CompareTo(const VValueSingle&, uint8 = false) const override { return CompareResult_Uncomparable; }

	static const VEmpty_info sInfo;
};

// The descriptor of kind 0: every creation gives a new empty value; no pointer form.
class VEmpty_info : public VValueInfo
{
public:
	VEmpty_info() : VValueInfo(ValueKind_Empty) {}

	VValue* Generate() const override { return new VEmpty(); }
	VValue* Generate(VBlob*) const override { return new VEmpty(); }
	VValue* LoadFromPtr(const void*, bool) const override { return new VEmpty(); }
	void* ByteSwapPtr(void* inBackStore, bool) const override { return inBackStore; }
};

}  // namespace plim
