#pragma once
// One ICU code-page converter (ucnv) behind the platform text converters. Each call reports
// exactly what it converted: a character cut at the end of the input and a character whose
// output does not fit are left unconsumed, never kept half inside the ICU object. Bytes that
// cannot be decoded give U+FFFD, characters that cannot be encoded give the set's own '?', and
// both count as consumed, so one bad character never stops a text. Calls are serialised, so one
// converter may be shared by several tasks. The header includes no ICU header.

#include <mutex>

#include <cstdint>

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
	int32_t GetMaxCharSize() const { return fMaxCharSize; }

	// Bytes to UTF-16, as much as fits. A shift state (ISO-2022, UTF-7) carries over to the
	// next call at the point where this one stopped. False with the ICU status in outStatus
	// (nothing converted) when ICU fails.
	bool ToUnicode(const uint8_t* inSource, uint64_t inSourceBytes, uint64_t& outBytesConsumed, char16_t* outDest,
	               int32_t inDestUnits, int32_t& outProducedUnits, int32_t& outStatus);

	// UTF-16 to bytes, as much as fits. A call that takes the whole input ends its bytes in
	// the set's initial shift state; one that stops early keeps the shift state for the next
	// call. A high surrogate ending the input is left unconsumed for the next call.
	bool FromUnicode(const char16_t* inSource, int32_t inUnits, int32_t& outUnitsConsumed, uint8_t* outDest,
	                 uint64_t inDestBytes, uint64_t& outBytesProduced, int32_t& outStatus);

	// The ICU name of a status, for error texts.
	static const char* GetStatusName(int32_t inStatus);

private:
	bool _FromUnicodeRun(const char16_t* inSource, int32_t inUnits, uint8_t* outDest, uint64_t inDestBytes,
	                     bool inFlush, uint64_t& outBytes, bool& outFits, int32_t& outStatus);
	// Puts the from-Unicode state back to the snapshot's (the initial state without one).
	bool _RestoreFromUnicode(void* inSnapshot);

	void* fConverter = nullptr; // UConverter*
	bool fStateful = false;     // keeps a shift state between characters
	int32_t fMaxCharSize = 1;
	std::mutex fMutex;
};

} // namespace plim
