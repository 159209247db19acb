#pragma once
// `VJSONValue` is the JSON value, held by value: a small tagged record that is a scalar (null,
// false, true, string, number, undefined, date) or a reference to a reference-counted container
// (`VJSONObject`, `VJSONArray`). A string value shares the buffer of the `VString` it was made
// from; copying a value shares its payload, never its characters. Values are what every JSON
// operation takes and returns, and what values and bags read and write as their JSON forms.

#include <atomic>
#include <cstring>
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
class VValue;
class VCompareOptions;
class VStorageLocker;
class IFile;

// Errors of the JSON subsystem (component 'plim').
constexpr VError kJSONErrJoinFailed = MakeKernelError(107);
constexpr VError kJSONErrStackExhausted = MakeKernelError(108);
constexpr VError kJSONErrCircular = MakeKernelError(900);
constexpr VError kJSONErrPathMissingBracket = MakeKernelError(901);
constexpr VError kJSONErrPathEmptyPart = MakeKernelError(902);
constexpr VError kJSONErrPathIndexOnNonArray = MakeKernelError(903);
constexpr VError kJSONErrPathBadIndex = MakeKernelError(904);
constexpr VError kJSONErrNativeObjectInText = MakeKernelError(911);

// The depth rule of every recursive JSON walk: true when the current task has 10,239 bytes of
// stack or less left, or when the nesting counted by StJSONDepth passes a bound that no sane
// document reaches (for threads whose stack the task manager cannot tell). The walk then throws
// kJSONErrStackExhausted and stops.
bool JSONStackIsLow();

// Counts one level of a recursive JSON walk on the current thread for the life of the object.
class StJSONDepth
{
public:
	StJSONDepth() { ++sDepth; }
	~StJSONDepth() { --sDepth; }
	StJSONDepth(const StJSONDepth&) = delete;
	StJSONDepth& operator=(const StJSONDepth&) = delete;
	static int32 Get() { return sDepth; }

private:
	static thread_local int32 sDepth;
};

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
	VJSONValue() : fType(kJSONTypeUndefined), fStamp(_NewStamp()), fDate(0) {}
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
	// Moves take the payload and the stamp without touching any count (inline: the reader and
	// the containers move values by the million).
	VJSONValue(VJSONValue&& inOther) noexcept : VObject(inOther), fType(inOther.fType), fStamp(inOther.fStamp)
	{
		_TakePayload(inOther);
	}
	~VJSONValue() override
	{
		if (_HoldsReference())
			_Dispose();
	}

	VJSONValue& operator=(const VJSONValue& inOther);
	VJSONValue& operator=(VJSONValue&& inOther) noexcept
	{
		if (this != &inOther)
		{
			if (_HoldsReference())
				_Dispose();
			fType = inOther.fType;
			fStamp = inOther.fStamp;
			_TakePayload(inOther);
		}
		return *this;
	}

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
	// Gives the value a fresh stamp (what touching a property's stamp does).
	void RenewStamp() { fStamp = _NewStamp(); }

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

	// A new typed value owned by the caller: booleans, strings, numbers and dates as themselves;
	// an object with a delegate as the delegate makes it; other containers as a null string, or,
	// with inMarkContainers, as a four-unit marker string (U+0001 U+0002 U+0003 then 1 for objects,
	// 2 for arrays).
	VValue* CreateVValue(bool inMarkContainers = false) const;

	// Reads at a dotted and indexed path ("a.b[2]", "list.length") of an object root: a true
	// value, a number truncated toward zero (saturated to the 32-bit range, NaN 0), a string.
	static bool GetBoolByPath(const VJSONValue& inRoot, const VString& inPath);
	static int32 GetLongByPath(const VJSONValue& inRoot, const VString& inPath);
	static bool GetStringByPath(const VJSONValue& inRoot, const VString& inPath, VString& outString);

	// -1, 0 or 1. Different kinds compare by kind number, except null and undefined (equal);
	// containers by identity; strings and numbers under the options.
	int32 CompareTo(const VJSONValue& inOther, const VCompareOptions& inOptions) const;
	// Same kind and, for containers, the same contents, recursively.
	bool DeepEqualTo(const VJSONValue& inOther, const VCompareOptions& inOptions) const;

	// Text entry points, served by the JSON text writer and importer.
	VError Stringify(VString& outText, JSONStringifyOptions inOptions = 0) const;
	VError ParseFromString(const VString& inText, bool inDates = false, bool inNonAmbiguousDates = false);
	VError LoadFromFile(IFile* inFile, bool inDates = false);
	VError SaveToFile(IFile* inFile, JSONStringifyOptions inOptions = 0) const;
	// A built-in exercise of the subsystem that checks nothing.
	static void test();

	// The constants of the value model.
	// The stamp counter, from which the threads take their blocks of stamps; atomic so that two
	// tasks never draw the same stamp.
	static std::atomic<uint32> sStamp;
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
	// Whether the kind is one whose payload may hold a count (a string buffer, a container).
	bool _HoldsReference() const
	{
		return ((1u << uint32(fType)) & ((1u << kJSONTypeString) | (1u << kJSONTypeObject) | (1u << kJSONTypeArray))) != 0;
	}
	// Copies the payload of a value of the same kind (just set) and leaves the source of a
	// counted kind holding none: an empty string, no container.
	void _TakePayload(VJSONValue& ioOther)
	{
		std::memcpy(static_cast<void*>(&fString), &ioOther.fString, sizeof(VInlineString));
		if (_HoldsReference())
			std::memset(static_cast<void*>(&ioOther.fString), 0, sizeof(VInlineString));
	}
	void _Dispose();
	void _CopyFrom(const VJSONValue& inOther);
	// A string value of the units, in a counted buffer of its own; the empty string holds none.
	// When the buffer cannot be had the error is pushed, the value is the empty string and the
	// result false (as a string whose buffer cannot be retained gives).
	bool _SetUnits(const UniChar* inUnits, int32 inLength);
	friend class VJSONObject;
	friend class VJSONArray;
	friend class VJSONGraph;
	friend class VJSONImporter;
	friend class VJSONBinaryImporter;
	friend class VJSONWriter;
	friend class VJSONBinaryWriter;
	friend class VJSONStringCache;
	// Takes over the caller's reference on a new container (no count is touched).
	void _AdoptObject(VJSONObject* inObject);
	void _AdoptArray(VJSONArray* inArray);
	// Each thread draws its stamps from a block taken from the counter at once: stamps stay
	// unique across tasks without an atomic operation per value.
	static uint32 _NewStamp()
	{
		if (tStampNext == tStampEnd)
		{
			tStampNext = sStamp.fetch_add(kStampBlock, std::memory_order_relaxed) + 1;
			tStampEnd = tStampNext + kStampBlock;
		}
		return tStampNext++;
	}
	static constexpr uint32 kStampBlock = 256;
	static inline thread_local uint32 tStampNext = 0;
	static inline thread_local uint32 tStampEnd = 0;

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

// Whether the value holds an object or an array, the members a graph can hold.
inline bool IsGraphContainer(const VJSONValue& inValue)
{
	return inValue.GetObject() != nullptr || inValue.GetArray() != nullptr;
}

}  // namespace plim

// The containers: including this header alone gives the whole value model.
#include "VJSONObject.h"
#include "VJSONArray.h"
