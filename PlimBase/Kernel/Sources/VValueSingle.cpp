#include "VValueSingle.h"

#include <cstring>
#include <memory>

#include "VJSONValue.h"
#include "VLong.h"
#include "VString.h"

// The decimal, duration, time and UUID kinds take part in the conversions once their classes
// are part of the build (see _AsSingle).
#if __has_include("VFloat.h")
#include "VFloat.h"
#define PLIM_HAS_VFLOAT 1
#endif
#if __has_include("VDuration.h")
#include "VDuration.h"
#define PLIM_HAS_VDURATION 1
#endif
#if __has_include("VTime.h")
#include "VTime.h"
#define PLIM_HAS_VTIME 1
#endif
#if __has_include("VUUID.h")
#include "VUUID.h"
#define PLIM_HAS_VUUID 1
#endif
#if __has_include("VProcess.h")
#include "VProcess.h"
#define PLIM_HAS_VPROCESS 1
#endif

namespace plim {

namespace {

// The debug text needs the process's services; without a process object nothing is written.
bool ProcessExists()
{
#ifdef PLIM_HAS_VPROCESS
	return VProcess::sInstance != nullptr;
#else
	return false;
#endif
}

}  // namespace

// The later kinds as single values. Without their class no value of the kind can exist, so the
// reference cannot name one and there is nothing to convert.
#ifdef PLIM_HAS_VFLOAT
VValueSingle* VValueSingle::_AsSingle(VFloat& inValue) { return &inValue; }
const VValueSingle* VValueSingle::_AsSingle(const VFloat& inValue) { return &inValue; }
#else
VValueSingle* VValueSingle::_AsSingle(VFloat&) { return nullptr; }
const VValueSingle* VValueSingle::_AsSingle(const VFloat&) { return nullptr; }
#endif
#ifdef PLIM_HAS_VDURATION
VValueSingle* VValueSingle::_AsSingle(VDuration& inValue) { return &inValue; }
const VValueSingle* VValueSingle::_AsSingle(const VDuration& inValue) { return &inValue; }
#else
VValueSingle* VValueSingle::_AsSingle(VDuration&) { return nullptr; }
const VValueSingle* VValueSingle::_AsSingle(const VDuration&) { return nullptr; }
#endif
#ifdef PLIM_HAS_VTIME
VValueSingle* VValueSingle::_AsSingle(VTime& inValue) { return &inValue; }
const VValueSingle* VValueSingle::_AsSingle(const VTime& inValue) { return &inValue; }
#else
VValueSingle* VValueSingle::_AsSingle(VTime&) { return nullptr; }
const VValueSingle* VValueSingle::_AsSingle(const VTime&) { return nullptr; }
#endif
#ifdef PLIM_HAS_VUUID
VValueSingle* VValueSingle::_AsSingle(VUUID& inValue) { return &inValue; }
const VValueSingle* VValueSingle::_AsSingle(const VUUID& inValue) { return &inValue; }
#else
VValueSingle* VValueSingle::_AsSingle(VUUID&) { return nullptr; }
const VValueSingle* VValueSingle::_AsSingle(const VUUID&) { return nullptr; }
#endif

// VValueSingle: overrides of VValue

CharSet VValueSingle::DebugDump(char* outBuffer, int& ioSize) const
{
	if (!ProcessExists() || outBuffer == nullptr || ioSize <= 0)
	{
		ioSize = 0;
		return VTC_UTF_16;
	}
	VString text;
	GetString(text);
	int32 units = text.GetLength();
	if (units > ioSize / 2)
		units = ioSize / 2;
	if (units > 0)
		std::memcpy(outBuffer, text.GetCPointer(), size_t(units) * sizeof(UniChar));
	ioSize = units * int(sizeof(UniChar));
	return VTC_UTF_16;
}

VError VValueSingle::FromJSONString(const VString& inJSONString, uint32)
{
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
	FromString(inString);
	return true;
}

bool VValueSingle::EqualTo(const VValueSingle& inValue, uint8 inDiacritical) const
{
	return CompareTo(inValue, inDiacritical) == CompareResult_Equal;
}

// VValueSingle: conversions

VValue* VValueSingle::ConvertTo(ValueKind inKind) const
{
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
			text->FromValue(inValue);
			return text;
		}

		case ValueKind_Duration:
		{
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
			if (single != nullptr)
				clone.release();
			return single;
		}
	}
}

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
