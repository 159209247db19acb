/*
 * Provides atomic operations on plain integers and pointers, and the reference counts built on
 * them. Both kinds of count step through VInterlocked, so when several tasks release at once, one
 * of them sees zero and frees the object. The debug dump has a raw form for subclasses to override
 * and a string form that calls it and decodes the bytes.
 */
#include "VObject.h"

#include <atomic>
#include <new>

#include "VString.h"
#include "VTextConverter.h"

namespace plim {

VCppMemMgr* VObject::sCppMemMgr = nullptr;

CharSet VObject::DebugDump(char*, int& ioSize) const
{
	ioSize = 0;
	return VTC_UTF_8;
}

void VObject::DebugDump(VString& outText) const
{
	char buffer[1024];
	int size = sizeof(buffer);
	const CharSet charSet = DebugDump(buffer, size);
	// An override may report a size that does not fit the buffer; it is treated as an empty dump,
	// so FromBlock never reads past the 1024 bytes.
	if (size < 0 || size > int(sizeof(buffer)))
		size = 0;
	outText.FromBlock(buffer, size_t(size), charSet);
}

void VObject::DebugGetClassName(VString& outName) const { outName.Clear(); }

// Every operation goes through std::atomic_ref with sequentially consistent ordering, which
// gives the full barrier the toolbox relies on.

int32 VInterlocked::Increment(int32* ioValue) { return std::atomic_ref<int32>(*ioValue).fetch_add(1) + 1; }
// fetch_sub returns the old value, so one is subtracted again: a count of 1 gives 0, which Release
// tests for.
int32 VInterlocked::Decrement(int32* ioValue) { return std::atomic_ref<int32>(*ioValue).fetch_sub(1) - 1; }
int64 VInterlocked::Increment(int64* ioValue) { return std::atomic_ref<int64>(*ioValue).fetch_add(1) + 1; }
int64 VInterlocked::Decrement(int64* ioValue) { return std::atomic_ref<int64>(*ioValue).fetch_sub(1) - 1; }

int32 VInterlocked::AtomicAdd(int32* ioValue, int32 inAdd)
{
	return std::atomic_ref<int32>(*ioValue).fetch_add(inAdd);
}

int64 VInterlocked::AtomicAdd64(int64* ioValue, int64 inAdd)
{
	return std::atomic_ref<int64>(*ioValue).fetch_add(inAdd);
}

int32 VInterlocked::CompareExchange(int32* ioValue, int32 inExpected, int32 inDesired)
{
	// A strong compare-exchange only fails when the value differs, so the value it reports is
	// the differing current value.
	int32 found = inExpected;
	std::atomic_ref<int32>(*ioValue).compare_exchange_strong(found, inDesired);
	return found;
}

void* VInterlocked::CompareExchangePtr(void** ioValue, void* inExpected, void* inDesired)
{
	void* found = inExpected;
	std::atomic_ref<void*>(*ioValue).compare_exchange_strong(found, inDesired);
	return found;
}

int32 VInterlocked::Exchange(int32* ioValue, int32 inNew) { return std::atomic_ref<int32>(*ioValue).exchange(inNew); }
int64 VInterlocked::Exchange(int64* ioValue, int64 inNew) { return std::atomic_ref<int64>(*ioValue).exchange(inNew); }

void* VInterlocked::ExchangeVoidPtr(void** ioValue, void* inNew)
{
	return std::atomic_ref<void*>(*ioValue).exchange(inNew);
}

bool VInterlocked::TestAndSet(int32* ioValue, int inBit)
{
	// The bit number wraps at 32, since a longer shift is undefined: bit 35 becomes 3 and the mask
	// 8.
	const uint32 mask = uint32(1) << (inBit & 31);
	const int32 before = std::atomic_ref<int32>(*ioValue).fetch_or(int32(mask));
	return (uint32(before) & mask) != 0;
}

bool VInterlocked::TestAndClear(int32* ioValue, int inBit)
{
	const uint32 mask = uint32(1) << (inBit & 31);
	// Clears the one bit and keeps the rest: for bit 3, 12 becomes 4 and the result is true.
	const int32 before = std::atomic_ref<int32>(*ioValue).fetch_and(int32(~mask));
	return (uint32(before) & mask) != 0;
}

int32 IRefCountable::Retain(const char*) const { return VInterlocked::Increment(&fRefCount); }

int32 IRefCountable::Release(const char*) const
{
	// The test and the result use this local copy, because the object may be gone after
	// DoOnRefCountZero.
	const int32 count = VInterlocked::Decrement(&fRefCount);
	if (count == 0)
		const_cast<IRefCountable*>(this)->DoOnRefCountZero();
	return count;
}

// The object must have been created with new.
void IRefCountable::DoOnRefCountZero() { delete this; }

int32 INonVirtualRefCountable::Retain() const { return VInterlocked::Increment(&fRefCount); }

int32 INonVirtualRefCountable::Release() const
{
	const int32 count = VInterlocked::Decrement(&fRefCount);
	if (count == 0)
		::operator delete(const_cast<INonVirtualRefCountable*>(this));
	return count;
}

}  // namespace plim
