#pragma once
// One ICU code-page converter (ucnv) behind the platform text converters. Each call reports
// exactly what it converted: a character cut at the end of the input and a character whose
// output does not fit are left unconsumed, never kept half inside the ICU object. Bytes that
// cannot be decoded give U+FFFD, characters that cannot be encoded give the set's own '?', and
// both count as consumed, so one bad character never stops a text. Calls are serialised, so one
// converter may be shared by several tasks. The header includes no ICU header.

#include <mutex>

#include "PlimTypes.h"

namespace plim
{

class ICUConverter
{
public:
	// Opens the ICU converter of that name; IsValid tells whether ICU carries it.
	explicit ICUConverter(const char* inName);
	~ICUConverter();
	ICUConverter(const ICUConverter&) = delete;
	ICUConverter& operator=(const ICUConverter&) = delete;

	bool IsValid() const { return fConverter != nullptr; }

	// The longest byte sequence of one character of the set.
	int32 GetMaxCharSize() const { return fMaxCharSize; }

	// Bytes to UTF-16, as much as fits. A shift state (ISO-2022, UTF-7) carries over to the
	// next call at the point where this one stopped. False with the ICU status in outStatus
	// (nothing converted) when ICU fails.
	bool ToUnicode(const uint8* inSource, uint64 inSourceBytes, uint64& outBytesConsumed, UniChar* outDest,
	               int32 inDestUnits, int32& outProducedUnits, int32& outStatus);

	// UTF-16 to bytes, as much as fits. A call that takes the whole input ends its bytes in
	// the set's initial shift state; one that stops early keeps the shift state for the next
	// call. A high surrogate ending the input is left unconsumed for the next call.
	bool FromUnicode(const UniChar* inSource, int32 inUnits, int32& outUnitsConsumed, uint8* outDest,
	                 uint64 inDestBytes, uint64& outBytesProduced, int32& outStatus);

	// The ICU name of a status, for error texts.
	static const char* GetStatusName(int32 inStatus);

private:
	bool _FromUnicodeRun(const UniChar* inSource, int32 inUnits, uint8* outDest, uint64 inDestBytes,
	                     bool inFlush, uint64& outBytes, bool& outFits, int32& outStatus);
	// Puts the from-Unicode state back to the snapshot's (the initial state without one).
	bool _RestoreFromUnicode(void* inSnapshot);

	void* fConverter = nullptr; // UConverter*
	bool fStateful = false;     // keeps a shift state between characters
	int32 fMaxCharSize = 1;
	std::mutex fMutex;
};

} // namespace plim
