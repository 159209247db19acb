#pragma once
// `VJSONValue` is the JSON value, held by value: a small tagged record that is a scalar (null,
// false, true, string, number, undefined, date) or a reference to a reference-counted container
// (`VJSONObject`, `VJSONArray`). A string value shares the buffer of the `VString` it was made
// from; copying a value shares its payload, never its characters. Values are what every JSON
// operation takes and returns, and what values and bags read and write as their JSON forms.

#include <unordered_map>
#include <utility>
#include <vector>

#include "PlimTypes.h"
#include "VObject.h"
#include "VString.h"

namespace plim {

class VJSONObject;
class VJSONArray;
class IJSONObject;
class VTime;
class VStorageLocker;

// The kind of a value; the numbers are also the tags of binary JSON.
enum JSONType : int32
{
	kJSONTypeNull = 0,
	kJSONTypeFalse = 1,
	kJSONTypeTrue = 2,
	kJSONTypeString = 3,
	kJSONTypeNumber = 4,
	kJSONTypeObject = 5,
	kJSONTypeArray = 6,
	kJSONTypeUndefined = 7,
	kJSONTypeDate = 8
};

// Options of the text writer.
using JSONStringifyOptions = uint32;
constexpr JSONStringifyOptions kJSONStringifyQuoteStrings = 0x0001;
constexpr JSONStringifyOptions kJSONStringifyPretty = 0x0008;
constexpr JSONStringifyOptions kJSONStringifyRawStrings = 0x0010;
constexpr JSONStringifyOptions kJSONStringifyLocalDates = 0x0080;
constexpr JSONStringifyOptions kJSONStringifyRefuseNativeObjects = 0x0100;
constexpr JSONStringifyOptions kJSONStringifyDateOnly = 0x0200;
constexpr JSONStringifyOptions kJSONStringifyEscapeAmpApos = 0x0400;
constexpr JSONStringifyOptions kJSONStringifyBinaryFallback = 0x0800;
constexpr JSONStringifyOptions kJSONStringifyMarkCircular = 0x1000;

// Options of the text importer.
using JSONImportOptions = uint32;
constexpr JSONImportOptions kJSONImportMarkedDates = 0x40;
constexpr JSONImportOptions kJSONImportISODates = 0x80;
constexpr JSONImportOptions kJSONImportNonAmbiguousDates = 0x200;

class VJSONValue : public VObject
{
public:
	// Construction. A value built without arguments is undefined.
	VJSONValue();
	// The kind's default payload: the empty string, 0, a new empty object or array (whose first
	// reference the value takes), the date 0.
	explicit VJSONValue(JSONType inType);
	// A null container gives a null value.
	explicit VJSONValue(VJSONObject* inObject);
	explicit VJSONValue(VJSONArray* inArray);
	// Shares the string's buffer; a null string gives a null value.
	explicit VJSONValue(const VString& inString);
	explicit VJSONValue(const VInlineString& inString);
	explicit VJSONValue(double inNumber);
	// A date holding the time's UTC calendar date (the time of day is not kept); a null time
	// gives a null value.
	explicit VJSONValue(const VTime& inTime);
	VJSONValue(const VJSONValue& inOther);
	VJSONValue(VJSONValue&& inOther) noexcept;
	~VJSONValue() override;

	VJSONValue& operator=(const VJSONValue& inOther);
	VJSONValue& operator=(VJSONValue&& inOther) noexcept;

	// Kind.
	JSONType GetType() const { return fType; }
	bool IsNull() const { return fType == kJSONTypeNull; }
	bool IsUndefined() const { return fType == kJSONTypeUndefined; }
	bool IsBool() const { return fType == kJSONTypeFalse || fType == kJSONTypeTrue; }
	bool IsTrue() const { return fType == kJSONTypeTrue; }
	bool IsString() const { return fType == kJSONTypeString; }
	bool IsNumber() const { return fType == kJSONTypeNumber; }
	bool IsObject() const { return fType == kJSONTypeObject; }
	bool IsArray() const { return fType == kJSONTypeArray; }
	bool IsDate() const { return fType == kJSONTypeDate; }
	// The change stamp, taken from a global counter by every construction and copy.
	uint32 GetStamp() const { return fStamp; }

	// Setters: each releases the old payload.
	void SetNull();
	void SetUndefined();
	void SetString(const VString& inString);
	void SetString(const VInlineString& inString);
	void SetNumber(double inNumber);
	void SetBool(bool inValue);
	void SetObject(VJSONObject* inObject);
	void SetArray(VJSONArray* inArray);
	// Stores the packed calendar date without checking it.
	void SetDate(int16 inYear, int16 inMonth, int16 inDay);
	// The time's UTC date as SetDate stores it; a null time makes the value null.
	void SetTime(const VTime& inTime);
	// true → false, string → empty, number → 0, container → null, date → 0.
	void Clear();

	// Conversions.
	bool GetBool() const;
	double GetNumber() const;
	VError GetString(VString& outString) const;
	// A date gives that date at UTC midnight, a string the time read from its text; any other
	// kind clears the time and makes it null.
	void GetTime(VTime& outTime) const;
	// The date's parts and true; zeros and false for any other kind.
	bool GetDate(int16& outYear, int16& outMonth, int16& outDay) const;

	// Containers. The Get forms do not retain; RetainObject does (null unless an object).
	VJSONObject* GetObject() const { return fType == kJSONTypeObject ? fObject : nullptr; }
	VJSONArray* GetArray() const { return fType == kJSONTypeArray ? fArray : nullptr; }
	VJSONObject* RetainObject() const;
	// For objects only; other kinds give undefined and ignore the setting.
	VJSONValue GetProperty(const VString& inName) const;
	void SetProperty(const VString& inName, const VJSONValue& inValue) const;

	// Text entry points, served by the JSON text writer and importer.
	VError Stringify(VString& outText, JSONStringifyOptions inOptions = 0) const;
	VError ParseFromString(const VString& inText, bool inDates = false, bool inNonAmbiguousDates = false);

	// The constants of the value model.
	static uint32 sStamp;
	static const VJSONValue sUndefined;
	static const VJSONValue sNull;
	static const VJSONValue sTrue;
	static const VJSONValue sFalse;
	static const VString sUndefinedString;
	static const VString sNullString;
	static const VString sTrueString;
	static const VString sFalseString;
	static const VString sObjectString;

private:
	void _Dispose();
	void _CopyFrom(const VJSONValue& inOther);
	void _TakeFrom(VJSONValue& ioOther);
	static uint32 _NewStamp() { return ++sStamp; }

	JSONType fType;
	uint32 fStamp;
	union
	{
		VInlineString fString;
		double fNumber;
		VJSONObject* fObject;
		VJSONArray* fArray;
		int32 fDate;
	};
};

// A JSON object: named values in the order the names were first set. Reference-counted.
class VJSONObject : public VObject, public IRefCountable
{
public:
	// With (null, false, null): an empty, unshared object without delegate.
	explicit VJSONObject(IJSONObject* inDelegate = nullptr, bool inShared = false, VStorageLocker* inLocker = nullptr);
	~VJSONObject() override;

	// Sets or replaces a property with a copy of the value (a new name goes after the others,
	// a replaced one keeps its place); an undefined value removes it. Always true here.
	bool SetProperty(const VString& inName, const VJSONValue& inValue);
	void RemoveProperty(const VString& inName);
	// A copy of the property, undefined when it is missing.
	VJSONValue GetProperty(const VString& inName) const;
	bool HasProperty(const VString& inName) const;
	// True, with the output set, only for a JSON false or true.
	bool GetPropertyAsBool(const VString& inName, bool* outValue) const;

	// The properties in insertion order.
	size_t GetPropertyCount() const { return fProperties.size(); }
	const VString& GetNthPropertyName(size_t inIndex) const { return fProperties[inIndex].first; }
	const VJSONValue& GetNthPropertyValue(size_t inIndex) const { return fProperties[inIndex].second; }

private:
	struct NameHash
	{
		size_t operator()(const VString& inName) const { return inName.GetHashValue(); }
	};
	struct NameEqual
	{
		bool operator()(const VString& inA, const VString& inB) const { return inA.EqualToStringRaw(inB); }
	};

	std::vector<std::pair<VString, VJSONValue>> fProperties;
	std::unordered_map<VString, size_t, NameHash, NameEqual> fIndex;
};

// A JSON array. Reference-counted.
class VJSONArray : public VObject, public IRefCountable
{
public:
	// With false: an empty, unshared array.
	explicit VJSONArray(bool inShared = false);
	~VJSONArray() override;

	// Appends a copy of the value. Always true here.
	bool Push(const VJSONValue& inValue);
	// Removes every element.
	void Clear();
	size_t GetCount() const { return fValues.size(); }
	// A copy of the element, undefined out of range.
	VJSONValue GetNth(size_t inIndex) const;
	// The elements' texts joined with ','; null and undefined give empty texts.
	VError GetString(VString& outString) const;

private:
	std::vector<VJSONValue> fValues;
};

}  // namespace plim
