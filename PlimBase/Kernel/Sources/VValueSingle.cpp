/*
 * Supplies the fallback behaviour of a single value: getters that give zero or a cleared target,
 * setters that ignore their argument, and debug, XML and JSON texts built on GetString and
 * FromString. Those texts go through virtual calls, so a subclass that overrides the two string
 * methods changes them together. ConvertTo and ConvertVValueToJSONScalar build new values owned by
 * the caller: they create a target, then let the content pass through GetValue, FromValue or a
 * typed getter.
 */
#include "VValueSingle.h"

#include <cstring>
#include <memory>

#include "VJSONValue.h"
#include "VLong.h"
#include "VString.h"

#include "VFloat.h"
#include "VDuration.h"
#include "VTime.h"
#include "VUUID.h"
#include "VError.h"

namespace plim {

namespace {

// The debug text needs the process's services; without a process object nothing is written.
bool ProcessExists() { return VErrorProcessLink::IsAttached(); }

}  // namespace

// The kinds declared after the single-value base, seen as single values for the conversions.
VValueSingle* VValueSingle::_AsSingle(VFloat& inValue) { return &inValue; }
// The conversion to the base needs the full class definitions, which are included here; the header
// only forward-declares the four classes, so these bodies cannot move there.
const VValueSingle* VValueSingle::_AsSingle(const VFloat& inValue) { return &inValue; }
VValueSingle* VValueSingle::_AsSingle(VDuration& inValue) { return &inValue; }
const VValueSingle* VValueSingle::_AsSingle(const VDuration& inValue) { return &inValue; }
VValueSingle* VValueSingle::_AsSingle(VTime& inValue) { return &inValue; }
const VValueSingle* VValueSingle::_AsSingle(const VTime& inValue) { return &inValue; }
VValueSingle* VValueSingle::_AsSingle(VUUID& inValue) { return &inValue; }
const VValueSingle* VValueSingle::_AsSingle(const VUUID& inValue) { return &inValue; }

// VValueSingle: overrides of VValue

CharSet VValueSingle::DebugDump(char* outBuffer, int& ioSize) const
{
	// ioSize is reset to 0 on this path, so a caller that reads it back never takes old buffer
	// content for text.
	if (!ProcessExists() || outBuffer == nullptr || ioSize <= 0)
	{
		ioSize = 0;
		return VTC_UTF_16;
	}
	VString text;
	GetString(text);
	int32 units = text.GetLength();
	// ioSize counts bytes and a unit takes two: a buffer of 7 bytes and a text of 5 units give 3
	// units, and ioSize comes back as 6.
	if (units > ioSize / 2)
		units = ioSize / 2;
	if (units > 0)
		std::memcpy(outBuffer, text.GetCPointer(), size_t(units) * sizeof(UniChar));
	ioSize = units * int(sizeof(UniChar));
	return VTC_UTF_16;
}

VError VValueSingle::FromJSONString(const VString& inJSONString, uint32)
{
	// FromString reports nothing, so the result is VE_OK even for a text the value could not use.
	FromString(inJSONString);
	return VE_OK;
}

VError VValueSingle::GetJSONString(VString& outJSONString, uint32) const
{
	GetString(outJSONString);
	return VE_OK;
}

VError VValueSingle::FromJSONValue(const VJSONValue&)
{
	Clear();
	return VE_UNIMPLEMENTED;
}

VError VValueSingle::GetJSONValue(VJSONValue& outJSONValue, uint32) const
{
	outJSONValue.SetNull();
	return VE_UNIMPLEMENTED;
}

// VValueSingle: getters

uint8 VValueSingle::GetBoolean() const
{
	return 0;
}

int8 VValueSingle::GetByte() const
{
	return 0;
}

int16 VValueSingle::GetWord() const
{
	return 0;
}

int32 VValueSingle::GetLong() const
{
	return 0;
}

int64 VValueSingle::GetLong8() const
{
	return 0;
}

int64 VValueSingle::GetLong8OrMilliSeconds() const
{
	// Goes through the virtual GetLong8, so a subclass that overrides only GetLong8 also answers
	// correctly here.
	return GetLong8();
}

Real VValueSingle::GetReal() const
{
	return 0.0;
}

void VValueSingle::GetFloat(VFloat& outValue) const
{
	if (VValueSingle* target = _AsSingle(outValue))
		target->Clear();
}

void VValueSingle::GetDuration(VDuration& outValue) const
{
	if (VValueSingle* target = _AsSingle(outValue))
		target->Clear();
}

void VValueSingle::GetTime(VTime& outValue) const
{
	if (VValueSingle* target = _AsSingle(outValue))
		target->Clear();
}

void VValueSingle::GetString(VString& outValue) const
{
	outValue.Clear();
}

void VValueSingle::GetVUUID(VUUID& outValue) const
{
	if (VValueSingle* target = _AsSingle(outValue))
		target->Clear();
}

void VValueSingle::GetValue(VValueSingle& outValue) const
{
	outValue.Clear();
}

// VValueSingle: setters (no effect by default)

void VValueSingle::FromBoolean(uint8) {}
// These setters leave the null flag alone as well as the content, which is why VEmpty, overriding
// none of them, stays null whatever is set.
void VValueSingle::FromByte(int8) {}
void VValueSingle::FromWord(int16) {}
void VValueSingle::FromLong(int32) {}
void VValueSingle::FromLong8(int64) {}
void VValueSingle::FromReal(Real) {}
void VValueSingle::FromFloat(const VFloat&) {}
void VValueSingle::FromDuration(const VDuration&) {}
void VValueSingle::FromTime(const VTime&) {}
void VValueSingle::FromString(const VString&) {}
void VValueSingle::FromVUUID(const VUUID&) {}
void VValueSingle::FromValue(const VValueSingle&) {}

// VValueSingle: XML text and comparison

void VValueSingle::GetXMLString(VString& outString, uint32) const
{
	GetString(outString);
}

bool VValueSingle::FromXMLString(const VString& inString)
{
	// As with FromJSONString, the result does not tell whether the text was understood.
	FromString(inString);
	return true;
}

bool VValueSingle::EqualTo(const VValueSingle& inValue, uint8 inDiacritical) const
{
	// Equality needs CompareResult_Equal exactly: an uncomparable pair is unequal, so a VEmpty is
	// not equal even to itself.
	return CompareTo(inValue, inDiacritical) == CompareResult_Equal;
}

// VValueSingle: conversions

VValue* VValueSingle::ConvertTo(ValueKind inKind) const
{
	// The smart pointer deletes the new value on the early return for a kind that is not a single
	// value; release() at the end hands it to the caller.
	std::unique_ptr<VValue> value(VValue::NewValueFromValueKind(inKind));
	if (value == nullptr)
		return nullptr;
	VValueSingle* single = value->IsVValueSingle();
	if (single == nullptr)
		return nullptr;
	GetValue(*single);
	// After the filling, which an empty value ignores: the copy is null exactly when this is.
	single->SetNull(IsNull());
	return value.release();
}

// The result is a new object owned by the caller. It can be null, when the clone of the default
// case is null or is not a single value.
VValueSingle* VValueSingle::ConvertVValueToJSONScalar(const VValueSingle& inValue, bool inDurationsInMilliseconds)
{
	switch (inValue.GetValueInfo()->GetKind())
	{
		case ValueKind_Byte:
		case ValueKind_Word:
		case ValueKind_Long:
		case ValueKind_Long8:
		case ValueKind_Float:
		case 16:
		{
			// The number is read even from a null source, so the null flag has to be copied
			// separately afterwards.
			VReal* real = new VReal(inValue.GetReal());
			real->SetNull(inValue.IsNull());
			return real;
		}

		case ValueKind_UUID:
		case 14:
		case 17:
		case 19:
		case 20:
		{
			VString* text = new VString();
			// No SetNull is needed here, because FromValue copies the null flag along with the
			// content.
			text->FromValue(inValue);
			return text;
		}

		case ValueKind_Duration:
		{
			// A duration of 1500 milliseconds becomes 1500 or 1.5, depending on the flag. Null is
			// tested first because the numeric setters clear the null flag.
			VReal* real = new VReal();
			if (inValue.IsNull())
				real->SetNull(true);
			else if (inDurationsInMilliseconds)
				real->FromLong8(inValue.GetLong8OrMilliSeconds());
			else
				real->FromReal(Real(inValue.GetLong8OrMilliSeconds()) / 1000.0);
			return real;
		}

		default:
		{
			std::unique_ptr<VValue> clone(inValue.Clone());
			VValueSingle* single = clone == nullptr ? nullptr : clone->IsVValueSingle();
			// Ownership leaves the smart pointer only once the clone is known to be a single
			// value; otherwise the clone is deleted and null returned.
			if (single != nullptr)
				clone.release();
			return single;
		}
	}
}

// Looks at the kind alone, so a false boolean also gives kJSONTypeTrue. Integer kinds give null
// here, but ConvertVValueToJSONScalar turns such values into reals, whose kind gives a number.
JSONType VValueSingle::ValueKindToJsonType(ValueKind inKind)
{
	switch (inKind)
	{
		case ValueKind_Boolean:
			return kJSONTypeTrue;
		case ValueKind_Real:
			return kJSONTypeNumber;
		case ValueKind_Time:
			return kJSONTypeDate;
		case ValueKind_String:
			return kJSONTypeString;
		default:
			return kJSONTypeNull;
	}
}

// VEmpty

const VValueInfo* VEmpty::GetValueInfo() const
{
	return &sInfo;
}

}  // namespace plim
