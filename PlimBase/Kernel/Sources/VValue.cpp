/*
 * Maps a 16-bit key to the descriptor of a value class and supplies the fallback behaviour of the
 * value and descriptor base classes. Descriptors enter the shared map from their constructors and
 * leave it from their destructors; creating a value by kind looks its descriptor up and asks it to
 * generate one. The comparison fallbacks funnel through virtual calls into a few root comparisons
 * that answer equal, so a class that overrides a root gets the derived forms with it. Flag changes
 * run through two helpers that call the subclass hooks, the null hook before the dirty one.
 */
#include "VValue.h"

#include <map>
#include <mutex>
#include <new>
#include <shared_mutex>

#include "VError.h"
#include "VJSONValue.h"
#include "VStream.h"
#include "VString.h"
#include "VValueSingle.h"

namespace plim {

namespace {

using ValueInfoMap = std::map<uint16, const VValueInfo*>;

// The registry of value kinds and its lock. Both are made on first use, whichever static
// descriptor registers first, and are never freed: descriptors unregister during exit.
// Nearly every registration happens before main, but the default descriptor registers on its
// first use, possibly while other threads look kinds up, hence the lock: lookups share it,
// registrations take it alone.
struct ValueInfoRegistry
{
	std::shared_mutex fMutex;
	ValueInfoMap* fInfos = nullptr;
};

ValueInfoRegistry& GetRegistry()
{
	static ValueInfoRegistry* sRegistry = new ValueInfoRegistry();
	return *sRegistry;
}

// The lock covers only the search. The returned pointer is not owned by the caller and is good
// only as long as the descriptor itself lives.
const VValueInfo* FindValueInfo(ValueKind inKind)
{
	ValueInfoRegistry& registry = GetRegistry();
	std::shared_lock<std::shared_mutex> lock(registry.fMutex);
	// The map does not exist until the first registration, so an earlier lookup finds nothing.
	if (registry.fInfos == nullptr)
		return nullptr;
	auto found = registry.fInfos->find(inKind);
	return found == registry.fInfos->end() ? nullptr : found->second;
}

// The descriptor of the classes without one of their own (kind and key 65535), made and
// registered once on first use; C++ runs the initialisation of a local static exactly once even
// when several threads arrive together, the others waiting for it.
const VValueInfo* GetDefaultValueInfo()
{
	// Construction registers the descriptor and takes the registry lock alone, so this must not be
	// reached by a thread that already holds that lock. Until the first call, this descriptor is
	// not in the map and a lookup of 65535 does not find it.
	static const VValueInfo_default<VEmpty, ValueKind_Default> sDefaultInfo;
	return &sDefaultInfo;
}

}  // namespace

// VCompareOptions

VError VCompareOptions::ToJSON(VJSONObject* ioObject) const
{
	if (ioObject == nullptr)
		return VE_INVALID_PARAMETER;
	ioObject->SetProperty(VString("diacritical"), VJSONValue(fIsDiacritical ? kJSONTypeTrue : kJSONTypeFalse));
	return VE_OK;
}

VError VCompareOptions::FromJSON(const VJSONObject* inObject)
{
	if (inObject == nullptr)
		return VE_INVALID_PARAMETER;
	// Read into a local first, so that the option keeps its present value when the property cannot
	// be read as a boolean.
	bool diacritical = false;
	if (inObject->GetPropertyAsBool(VString("diacritical"), &diacritical))
		fIsDiacritical = diacritical;
	return VE_OK;
}

// VValue: flags

void VValue::_ChangeNull(bool inSet)
{
	// SetNull calls this only when the bit differs from the one wanted, so the null hook runs once
	// per real change.
	if (inSet)
		fFlags |= kFlagNull;
	else
		fFlags &= uint8(~kFlagNull);
	// The hook already sees the new null bit, but the dirty bit is still as it was before the
	// change.
	DoNullChanged();
	// The hook may have touched the flags; the null bit is what was asked for.
	if (inSet)
		fFlags |= kFlagNull;
	else
		fFlags &= uint8(~kFlagNull);
	// Tested after the hook, which may have set the bit itself. From flags 0x00, setting null
	// gives 0x01, then 0x03, and runs both hooks; from 0x02 it gives 0x03 and runs only the null
	// hook.
	if ((fFlags & kFlagDirty) == 0)
	{
		// Set before the hook runs, so a SetDirty(true) made inside the hook finds the bit in
		// place and does not come back here.
		fFlags |= kFlagDirty;
		DoDirtyChanged();
	}
}

void VValue::_ChangeDirty(bool inSet)
{
	if (inSet)
		fFlags |= kFlagDirty;
	else
		fFlags &= uint8(~kFlagDirty);
	// Unlike the null bit, the dirty bit is not written again afterwards: what the hook leaves in
	// the flags stands.
	DoDirtyChanged();
}

// VValue: registry

void VValue::RegisterValueInfo(const VValueInfo* inInfo)
{
	if (inInfo == nullptr)
		return;
	ValueInfoRegistry& registry = GetRegistry();
	std::unique_lock<std::shared_mutex> lock(registry.fMutex);
	try
	{
		// Making the map and adding an entry can both run out of memory. The lock is released on
		// either path, and a map already made stays for later registrations.
		if (registry.fInfos == nullptr)
			registry.fInfos = new ValueInfoMap();
		(*registry.fInfos)[inInfo->GetKey()] = inInfo;
	}
	catch (const std::bad_alloc&)
	{
		// Not registered: the kind is simply not found.
	}
}

void VValue::UnregisterValueInfo(const VValueInfo* inInfo)
{
	if (inInfo == nullptr)
		return;
	ValueInfoRegistry& registry = GetRegistry();
	std::unique_lock<std::shared_mutex> lock(registry.fMutex);
	// Erasing an absent key does nothing, so a descriptor whose registration ran out of memory can
	// still be destroyed normally.
	if (registry.fInfos != nullptr)
		registry.fInfos->erase(inInfo->GetKey());
}

const VValueInfo* VValue::ValueInfoFromValueKind(ValueKind inKind)
{
	return FindValueInfo(inKind);
}

VValue* VValue::NewValueFromValueKind(ValueKind inKind)
{
	// The lock is already released when Generate runs, so a value's constructor may use the
	// registry itself.
	const VValueInfo* info = FindValueInfo(inKind);
	return info == nullptr ? nullptr : info->Generate();
}

// VValue: defaults of the virtual operations

const VValueInfo* VValue::GetValueInfo() const
{
	return GetDefaultValueInfo();
}

VError VValue::FromJSONString(const VString&, uint32)
{
	_ThrowError(VE_UNIMPLEMENTED);
	return VE_UNIMPLEMENTED;
}

VError VValue::GetJSONString(VString&, uint32) const
{
	// The output string is left untouched here, whereas GetJSONValue resets its output before
	// failing.
	_ThrowError(VE_UNIMPLEMENTED);
	return VE_UNIMPLEMENTED;
}

VError VValue::FromJSONValue(const VJSONValue&)
{
	_ThrowError(VE_UNIMPLEMENTED);
	return VE_UNIMPLEMENTED;
}

VError VValue::GetJSONValue(VJSONValue& outJSONValue, uint32) const
{
	outJSONValue.SetUndefined();
	_ThrowError(VE_UNIMPLEMENTED);
	return VE_UNIMPLEMENTED;
}

CompareResult VValue::CompareToSameKindWithOptions(const VValue*, const VCompareOptions&) const
{
	return CompareResult_Equal;
}

bool VValue::EqualToSameKindWithOptions(const VValue* inValue, const VCompareOptions& inOptions) const
{
	// Only 0 counts as equal: an uncomparable pair (-1000) is unequal, just like a smaller or
	// bigger one.
	return CompareToSameKindWithOptions(inValue, inOptions) == CompareResult_Equal;
}

CompareResult VValue::CompareToSameKindPtrWithOptions(const void*, const VCompareOptions&) const
{
	return CompareResult_Equal;
}

bool VValue::EqualToSameKindPtrWithOptions(const void* inPtrToValueData, const VCompareOptions& inOptions) const
{
	return CompareToSameKindPtrWithOptions(inPtrToValueData, inOptions) == CompareResult_Equal;
}

CompareResult VValue::Swap_CompareToSameKindPtrWithOptions(const void* inPtrToValueData,
														   const VCompareOptions& inOptions) const
{
	// Compares with this value on the left, then turns the answer round: if this value is bigger
	// (1), the pointer form is smaller (-1).
	return InvertCompResult(CompareToSameKindPtrWithOptions(inPtrToValueData, inOptions));
}

// Root of the comparisons between values: the beginning, equality and wildcard fallbacks all end
// here unless overridden. The forms with options have a root of their own.
CompareResult VValue::CompareToSameKind(const VValue*, uint8) const
{
	return CompareResult_Equal;
}

CompareResult VValue::CompareBeginingToSameKind(const VValue* inValue, uint8 inDiacritical) const
{
	return CompareToSameKind(inValue, inDiacritical);
}

bool VValue::EqualToSameKind(const VValue* inValue, uint8 inDiacritical) const
{
	return CompareToSameKind(inValue, inDiacritical) == CompareResult_Equal;
}

bool VValue::FromValueSameKind(const VValue*)
{
	return false;
}

// Root of the comparisons with pointer forms. It is separate from CompareToSameKind, so a class
// has to override both to order its values in both ways.
CompareResult VValue::CompareToSameKindPtr(const void*, uint8) const
{
	return CompareResult_Equal;
}

CompareResult VValue::Swap_CompareToSameKindPtr(const void* inPtrToValueData, uint8 inDiacritical) const
{
	return InvertCompResult(CompareToSameKindPtr(inPtrToValueData, inDiacritical));
}

CompareResult VValue::CompareBeginingToSameKindPtr(const void* inPtrToValueData, uint8 inDiacritical) const
{
	return CompareToSameKindPtr(inPtrToValueData, inDiacritical);
}

CompareResult VValue::IsTheBeginingToSameKindPtr(const void* inPtrToValueData, uint8 inDiacritical) const
{
	return CompareToSameKindPtr(inPtrToValueData, inDiacritical);
}

bool VValue::EqualToSameKindPtr(const void* inPtrToValueData, uint8 inDiacritical) const
{
	return CompareToSameKindPtr(inPtrToValueData, inDiacritical) == CompareResult_Equal;
}

CompareResult VValue::CompareToSameKind_Like(const VValue* inValue, uint8 inDiacritical) const
{
	return CompareToSameKind(inValue, inDiacritical);
}

CompareResult VValue::CompareBeginingToSameKind_Like(const VValue* inValue, uint8 inDiacritical) const
{
	return CompareBeginingToSameKind(inValue, inDiacritical);
}

bool VValue::EqualToSameKind_Like(const VValue* inValue, uint8 inDiacritical) const
{
	return EqualToSameKind(inValue, inDiacritical);
}

CompareResult VValue::CompareToSameKindPtr_Like(const void* inPtrToValueData, uint8 inDiacritical) const
{
	return CompareToSameKindPtr(inPtrToValueData, inDiacritical);
}

CompareResult VValue::Swap_CompareToSameKindPtr_Like(const void* inPtrToValueData, uint8 inDiacritical) const
{
	// Inverts the plain comparison, not CompareToSameKindPtr_Like, so overriding that one alone
	// does not change this result.
	return InvertCompResult(CompareToSameKindPtr(inPtrToValueData, inDiacritical));
}

CompareResult VValue::CompareBeginingToSameKindPtr_Like(const void* inPtrToValueData, uint8 inDiacritical) const
{
	return CompareBeginingToSameKindPtr(inPtrToValueData, inDiacritical);
}

CompareResult VValue::IsTheBeginingToSameKindPtr_Like(const void* inPtrToValueData, uint8 inDiacritical) const
{
	return IsTheBeginingToSameKindPtr(inPtrToValueData, inDiacritical);
}

bool VValue::EqualToSameKindPtr_Like(const void* inPtrToValueData, uint8 inDiacritical) const
{
	return EqualToSameKindPtr(inPtrToValueData, inDiacritical);
}

bool VValue::Swap_EqualToSameKindPtr_Like(const void* inPtrToValueData, uint8 inDiacritical) const
{
	// Equality has no left or right side, so nothing is inverted here.
	return EqualToSameKindPtr(inPtrToValueData, inDiacritical);
}

const void* VValue::LoadFromPtr(const void* inData, uint8)
{
	// No bytes are consumed, which agrees with WriteToPtr writing none and GetSpace answering 0. A
	// class with content must override the three together, or positions after its form will be
	// wrong.
	return inData;
}

void* VValue::WriteToPtr(void* ioData, uint8, uint64) const
{
	return ioData;
}

uint64 VValue::GetSpace(unsigned long long&, uint64) const
{
	return 0;
}

uint64 VValue::GetFullSpaceOnDisk(unsigned long long& ioReference) const
{
	return GetSpace(ioReference, 0);
}

VError VValue::ReadFromStream(VStream* ioStream, int32)
{
	// Nothing is read, but an error already standing in the stream is still reported to the
	// caller.
	return ioStream == nullptr ? VE_INVALID_PARAMETER : ioStream->GetLastError();
}

VError VValue::WriteToStream(VStream* ioStream, int32) const
{
	return ioStream == nullptr ? VE_INVALID_PARAMETER : ioStream->GetLastError();
}

uint64 VValue::GetStreamSpace() const
{
	// GetSpace needs a reference to work on; its final value is of no use here and is dropped.
	unsigned long long scratch = 0;
	return GetSpace(scratch, 0);
}

VError VValue::Flush(void*, void*) const
{
	return VE_OK;
}

void VValue::SetReservedBlobNumber(int32) {}

VValue* VValue::FullyClone(bool) const
{
	return Clone();
}

void VValue::RestoreFromPop(void*) {}

void VValue::Detach(bool) {}

void VValue::SetOutsidePath(const VString&, bool) {}

void VValue::GetOutsidePath(VString&, bool*) {}

void VValue::SetOutsideSuffixe(const VString&) {}

bool VValue::IsOutsidePath() const
{
	return false;
}

VError VValue::ReloadFromOutsidePath()
{
	return VE_OK;
}

bool VValue::ForcePathIfEmpty() const
{
	return false;
}

void VValue::SetForcePathIfEmpty(bool) {}

void VValue::SetHintRecNum(int32, int32, int32) {}

void VValue::AssociateRecord(void*, int32) {}

bool VValue::HasInternalPropertyChanged() const
{
	return false;
}

void VValue::ResetInternalPropertyChanged() {}

void VValue::AddJSONStamp() {}

VError VValue::ReadRawFromStream(VStream* ioStream, int32 inParam)
{
	// Goes through the virtual call, so a class that overrides ReadFromStream gets its own reader
	// here too.
	return ReadFromStream(ioStream, inParam);
}

void* VValue::GetDataBlob() const
{
	return nullptr;
}

// VValueInfo

VValueInfo::VValueInfo(ValueKind inKind) : fKind(inKind), fKey(inKind)
{
	// Members are initialised before the body runs, so the key is ready. Registration must not
	// call the descriptor's virtual methods, since the derived part is not built yet.
	VValue::RegisterValueInfo(this);
}

VValueInfo::VValueInfo(ValueKind inKind, uint16 inKey) : fKind(inKind), fKey(inKey)
{
	// Lookups go by key, not by kind: a descriptor given kind 11 and key 500 is found under 500.
	VValue::RegisterValueInfo(this);
}

VValueInfo::~VValueInfo()
{
	VValue::UnregisterValueInfo(this);
}

CompareResult VValueInfo::CompareTwoPtrToData(const void*, const void*, uint8) const
{
	return CompareResult_Equal;
}

CompareResult VValueInfo::CompareTwoPtrToDataBegining(const void*, const void*, uint8) const
{
	return CompareResult_Equal;
}

CompareResult VValueInfo::CompareTwoPtrToData_Like(const void* inPtrToValueData1, const void* inPtrToValueData2,
												   uint8 inDiacritical) const
{
	// Falls back on the plain comparison, so a kind without wildcards needs no override of its
	// own.
	return CompareTwoPtrToData(inPtrToValueData1, inPtrToValueData2, inDiacritical);
}

CompareResult VValueInfo::CompareTwoPtrToDataBegining_Like(const void* inPtrToValueData1,
														   const void* inPtrToValueData2, uint8 inDiacritical) const
{
	return CompareTwoPtrToDataBegining(inPtrToValueData1, inPtrToValueData2, inDiacritical);
}

CompareResult VValueInfo::CompareTwoPtrToDataWithOptions(const void*, const void*, const VCompareOptions&) const
{
	// Does not forward to CompareTwoPtrToData: a kind that orders its pointer forms must override
	// this one as well, or every pair compares as equal here.
	return CompareResult_Equal;
}

uint64 VValueInfo::GetSizeOfValueDataPtr(const void*) const
{
	// Matches a kind whose pointer form is empty; a kind that writes bytes must answer with their
	// real number.
	return 0;
}

uint64 VValueInfo::GetAvgSpace() const
{
	return 0;
}

}  // namespace plim
